/*
 * Gives a test a private OAuth world on the local machine and takes it down again. The constructor
 * makes certificates, installs the replacement browser, points the process environment at both,
 * and only then starts the authorization server. If either helper script fails, it returns before
 * touching the environment and no server exists, which is what Ok() reports. The settings and the
 * request helpers build their addresses from the running server's port, so they need Ok() first.
 * The destructor stops the server and puts the environment back.
 */
#include "tests/platform/oauth_peers.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

namespace quillet::test {

namespace {
const std::string kE2e = QUILLET_SOURCE_DIR "/tests/e2e/";
}

OAuthPeers::OAuthPeers(const std::string& certName)
    : m_savedPath(qgetenv("PATH")), m_savedCert(qgetenv("SSL_CERT_FILE")) {
    ProgramRun make;
    make.argv = {QUILLET_PYTHON, QUILLET_SOURCE_DIR "/tests/sender/peers/make_test_ca.py",
                 m_dir.Path("").string()};
    if (RunProgram(make) != 0) return;
    std::filesystem::create_directory(m_dir.Path("bin"));
    ProgramRun install;
    install.argv = {QUILLET_PYTHON, kE2e + "stand_in_browser.py", "--install",
                    m_dir.Path("bin").string()};
    if (RunProgram(install) != 0) return;
    // The new folder goes in front so that its programs are found first; the old PATH stays behind
    // the colon so that everything else still resolves.
    qputenv("PATH", QByteArray::fromStdString(m_dir.Path("bin").string()) + ':' + m_savedPath);
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(CaFile()));
    qputenv("STAND_IN_BROWSER_LOG", QByteArray::fromStdString(m_dir.Path("browser.log").string()));
    SetBrowserMode("approve");
    // `certName` picks a matching pair, so "otherca" loads otherca.pem and otherca.key, while
    // CaFile() stays ca.pem.
    m_server = std::make_unique<PortPeer>(std::vector<std::string>{
        QUILLET_PYTHON, kE2e + "oauth_server.py", "--cert", m_dir.Path(certName + ".pem").string(),
        "--key", m_dir.Path(certName + ".key").string(), "--log",
        m_dir.Path("oauth.log").string()});
}

OAuthPeers::~OAuthPeers() {
    if (m_server) m_server->Stop();
    qputenv("PATH", m_savedPath);
    // qgetenv gives an empty array for an unset variable, so empty is put back as unset.
    if (m_savedCert.isEmpty()) {
        qunsetenv("SSL_CERT_FILE");
    } else {
        qputenv("SSL_CERT_FILE", m_savedCert);
    }
    qunsetenv("STAND_IN_BROWSER_LOG");
    qunsetenv("STAND_IN_BROWSER_MODE");
}

OAuthConfig OAuthPeers::Config() const {
    return MakeOAuthConfig(OAuthProvider::Custom, "quillet-test", "", Base() + "/authorize",
                           Base() + "/token", Base() + "/device", "smtp.send offline");
}

void OAuthPeers::WriteSettings(ProfileStore& store, const std::string& user) const {
    const OAuthConfig config = Config();
    WriteIntSetting(store, Setting::SMTP_LOGIN, static_cast<unsigned>(LoginKind::OAuth));
    WriteIntSetting(store, Setting::OAUTH_PROVIDER, static_cast<unsigned>(OAuthProvider::Custom));
    WriteTextSetting(store, Setting::OAUTH_CLIENT_ID, config.clientId);
    WriteTextSetting(store, Setting::OAUTH_AUTH_URL, config.authUrl);
    WriteTextSetting(store, Setting::OAUTH_TOKEN_URL, config.tokenUrl);
    WriteTextSetting(store, Setting::OAUTH_DEVICE_URL, config.deviceUrl);
    WriteTextSetting(store, Setting::OAUTH_SCOPES, config.scopes);
    WriteTextSetting(store, Setting::SMTP_USER, user);
}

// Only the status matters here, but Post always writes the answer, so it needs a real string to
// write to.
bool OAuthPeers::Control(const std::string& what, const std::string& form) const {
    std::string body;
    return Post("/control/" + what, form, &body);
}

// Percent-encoding keeps characters with a meaning in forms intact: "a+b" is sent as
// "token=a%2Bb", where a bare plus would be read as a space.
bool OAuthPeers::Introspect(const QString& token, std::string* body) const {
    return Post("/introspect", "token=" + QUrl::toPercentEncoding(token).toStdString(), body);
}

// Blocks the caller by running a local event loop until the reply finishes. `body` must not be
// null and is filled on any status, not just 200.
bool OAuthPeers::Post(const std::string& path, const std::string& form, std::string* body) const {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QString::fromStdString(Base() + path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(20000);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default authorities for this request, so the check rests on the test CA alone.
    tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(CaFile())));
    request.setSslConfiguration(tls);
    QNetworkReply* reply = network.post(request, QByteArray::fromStdString(form));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A backstop behind the 20 second transfer timeout, which counts only time without progress; a
    // slow trickle ends here.
    QTimer::singleShot(25000, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    // Without an HTTP answer the attribute is invalid and converts to 0, so this is false.
    const bool ok = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    *body = reply->readAll().toStdString();
    delete reply;
    return ok;
}

// Changes the environment of the whole process, so it reaches programs started afterwards and not
// one already running.
void OAuthPeers::SetBrowserMode(const char* mode) {
    qputenv("STAND_IN_BROWSER_MODE", mode);
}

// The search moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

}  // namespace quillet::test
