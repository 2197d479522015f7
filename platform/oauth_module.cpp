/*
 * Carries out the OAuth 2.0 exchanges over the network and reports each result as a TokenReply.
 * Token requests pass through PostTokenRequest, which adds the client's identity, posts the form
 * over https and turns the answer into a status that callers branch on. BrowserFlow listens on the
 * loopback address, sends the user to the authorization page, checks the redirect and exchanges
 * its code. DeviceFlow obtains a user code, then polls until the answer is final. Both own their
 * timer and network manager as child objects, and their Finish() lets a single result through. The
 * refresh grant waits in a local event loop instead.
 */
#include "platform/oauth_module.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace quillet {

namespace {

using Form = QList<std::pair<QString, QString>>;

QString Tr(const char* text) {
    return QObject::tr(text);
}

// application/x-www-form-urlencoded as RFC 6749 wants it: every byte but the unreserved
// ones escaped, so that a '+' or '/' in a token arrives as itself.
QByteArray EncodeForm(const Form& form) {
    QByteArray body;
    for (const auto& [name, value] : form) {
        if (!body.isEmpty()) body += '&';
        // Percent-encoding works on the UTF-8 bytes, so "a+b c" goes out as "a%2Bb%20c". A space
        // never becomes '+'.
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// Yields an empty QUrl for anything but a well-formed https URL with a host, so callers need just
// one isEmpty() test before sending credentials.
QUrl HttpsUrl(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()
               ? url
               : QUrl();
}

// The authorities the sender trusts too: the system's, and those of SSL_CERT_FILE when it
// names a file, as OpenSSL takes them for subqlt.
QSslConfiguration TrustedAuthorities() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    // The file adds to the system's authorities and does not replace them. The result of the call
    // is not looked at, so an unreadable file leaves the system's set in force.
    if (!file.isEmpty()) config.addCaCertificates(file, QSsl::Pem);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

// POSTs `form` to `url` and hands the HTTP status, the JSON object of the body and the
// network error (empty when the exchange itself worked) to `done`, once.
void PostForm(QNetworkAccessManager* network, const QUrl& url, const Form& form, int timeoutMs,
              std::function<void(int status, const QJsonObject& body, const QString& error)> done) {
    if (url.isEmpty()) {
        // Reported from the event loop, not from inside this call, so callers see the same order
        // as with a real request: PostForm returns first, then `done` runs.
        QTimer::singleShot(0, network, [done] {
            done(0, {}, Tr("エンドポイントが https の URL ではありません"));
        });
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    // A redirect is not followed, so the form with its codes, tokens or secret goes to the
    // configured endpoint alone. A 302 with no body reaches ParseTokenReply as status 302 and ends
    // as Failed with "HTTP 302".
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // Qt counts this time from the last bytes transferred, not from the start, so a reply that
    // trickles in can take longer in total.
    request.setTransferTimeout(timeoutMs);
    request.setSslConfiguration(TrustedAuthorities());
    QNetworkReply* reply = network->post(request, EncodeForm(form));
    // With `network` as the context, the callback is dropped once the manager is destroyed. The
    // flows own their manager, so deleting a flow also silences its open requests.
    QObject::connect(reply, &QNetworkReply::finished, network, [reply, done] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray bytes = reply->readAll();
        // A body that is not a JSON object becomes an empty object. An HTML page sent with a 502
        // therefore counts as a failed exchange below, while a 400 holding
        // {"error":"authorization_pending"} is passed on as an answer.
        const QJsonObject body = QJsonDocument::fromJson(bytes).object();
        // A 4xx with an OAuth error body is an answer, not a failure of the exchange.
        if (reply->error() != QNetworkReply::NoError && (status == 0 || body.isEmpty())) {
            done(status, {}, reply->errorString());
            return;
        }
        done(status, body, {});
    });
}

// Maps one answer to a TokenReply. The status starts as Failed and changes only for a complete
// token answer or an error code listed here, so an unknown code stays Failed but keeps its text
// for the user.
TokenReply ParseTokenReply(int status, const QJsonObject& body, const QString& networkError) {
    TokenReply reply;
    if (!networkError.isEmpty()) {
        reply.error = networkError;
        return reply;
    }
    const QString error = body.value(QLatin1String("error")).toString();
    // Both conditions are needed: an error member sent with status 200 is still treated as an
    // error.
    if (status == 200 && error.isEmpty()) {
        reply.accessToken = body.value(QLatin1String("access_token")).toString();
        reply.refreshToken = body.value(QLatin1String("refresh_token")).toString();
        const QString type = body.value(QLatin1String("token_type")).toString();
        // An answer without a usable bearer token is discarded whole. Both token fields are
        // cleared, so no caller can pick up a refresh token from a reply marked Failed.
        if (reply.accessToken.isEmpty() ||
            type.compare(QLatin1String("bearer"), Qt::CaseInsensitive) != 0) {
            reply.error =
                Tr("トークンエンドポイントの応答に Bearer のアクセストークンがありません");
            reply.accessToken.clear();
            reply.refreshToken.clear();
            return reply;
        }
        // Going through QVariant accepts the lifetime as a number or as a string, 3600 or "3600".
        // A missing, zero or negative value leaves `expires` invalid.
        const qint64 seconds = body.value(QLatin1String("expires_in")).toVariant().toLongLong();
        if (seconds > 0) reply.expires = QDateTime::currentDateTimeUtc().addSecs(seconds);
        reply.status = TokenReply::Status::Ok;
        return reply;
    }
    const QString description = body.value(QLatin1String("error_description")).toString();
    reply.error = description.isEmpty() ? error : error + QStringLiteral(": ") + description;
    // Keeps the error text from being empty on a bare failure, for example "HTTP 500" when the
    // body names no error.
    if (reply.error.isEmpty()) reply.error = Tr("HTTP %1").arg(status);
    if (error == QLatin1String("authorization_pending")) {
        reply.status = TokenReply::Status::Pending;
    } else if (error == QLatin1String("slow_down")) {
        reply.status = TokenReply::Status::SlowDown;
    } else if (error == QLatin1String("invalid_grant") ||
               error == QLatin1String("invalid_client") ||
               error == QLatin1String("unauthorized_client") ||
               error == QLatin1String("access_denied") || error == QLatin1String("expired_token") ||
               error == QLatin1String("invalid_scope")) {
        reply.status = TokenReply::Status::Refused;
    }
    return reply;
}

// Identifies the client in the form body, not in an Authorization header. The form is taken by
// value, so the caller's list stays as it was.
Form WithClient(const OAuthClientConfig& config, Form form) {
    form.append({QStringLiteral("client_id"), QString::fromStdString(config.endpoints.clientId)});
    if (!config.clientSecret.isEmpty())
        form.append({QStringLiteral("client_secret"), config.clientSecret});
    return form;
}

QByteArray Base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The page the browser shows after the redirect.
void AnswerBrowser(QTcpSocket* socket, int status, const QString& text) {
    // The text can include the error parameters of the redirect, so it is HTML-escaped before it
    // enters the page. The body is turned into UTF-8 first because Content-Length must count
    // bytes, not characters.
    const QByteArray body = QStringLiteral(
                                "<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\">"
                                "<title>Quillet</title></head><body><p>%1</p></body></html>")
                                .arg(text.toHtmlEscaped())
                                .toUtf8();
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                  "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store"
                  "\r\nConnection: close\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Closes only after the queued bytes are written, so the page still reaches the browser. The
    // disconnected signal then deletes the socket.
    socket->disconnectFromHost();
}

// Upper limit for what one connection may send as its request, counted over all pieces received so
// far.
constexpr qsizetype kMaxRequestBytes = 16384;

// PKCE: a verifier of 43 unreserved characters (32 random bytes, base64url) and its S256
// challenge.
struct Pkce {
    QByteArray verifier;
    QByteArray challenge;
};

// `bytes` random bytes from the system's generator, base64url without padding.
QByteArray RandomToken(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    // bounded(256) excludes its upper end, so each byte takes a value from 0 to 255.
    for (char& c : raw) c = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return Base64Url(raw);
}

// The hash covers the encoded verifier text, not the random bytes behind it, because the token
// endpoint sees just that text when it repeats the calculation.
QByteArray PkceChallenge(const QByteArray& verifier) {
    return Base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
}

Pkce MakePkce() {
    Pkce pkce;
    pkce.verifier = RandomToken(32);
    pkce.challenge = PkceChallenge(pkce.verifier);
    return pkce;
}

// Posts a form to the token endpoint and parses the answer. `done` runs once, on the
// thread of `network`. The request is abandoned after `timeoutMs`.
void PostTokenRequest(QNetworkAccessManager* network, const OAuthClientConfig& config,
                      const Form& form, std::function<void(const TokenReply&)> done,
                      int timeoutMs = 30000) {
    PostForm(network, HttpsUrl(config.endpoints.tokenUrl), WithClient(config, form), timeoutMs,
             [done](int status, const QJsonObject& body, const QString& error) {
                 done(ParseTokenReply(status, body, error));
             });
}

// Makes the asynchronous request look synchronous. The callback writes to locals by reference,
// which works because this function does not return before the loop ends and the manager is
// destroyed with it.
TokenReply RefreshToken(const OAuthClientConfig& config, const QString& refreshToken,
                        int timeoutMs) {
    QNetworkAccessManager network;
    QEventLoop loop;
    TokenReply result;
    // This is the result if the backstop timer ends the wait. A real reply overwrites it.
    result.error = Tr("トークンエンドポイントが時間内に応答しませんでした");
    bool done = false;
    PostTokenRequest(
        &network, config,
        {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
         {QStringLiteral("refresh_token"), refreshToken},
         {QStringLiteral("scope"), QString::fromStdString(config.endpoints.scopes)}},
        [&](const TokenReply& reply) {
            result = reply;
            done = true;
            loop.quit();
        },
        timeoutMs);
    // Limits the whole wait, since the transfer timeout covers idle time only. The extra second
    // lets the request's own timeout report first: with 30000 the loop ends at 31000 at the
    // latest.
    QTimer::singleShot(timeoutMs + 1000, &loop, &QEventLoop::quit);
    // A quit() before exec() has no effect, so entering the loop after the callback had run would
    // wait for the backstop.
    if (!done) loop.exec();
    return result;
}

// One browser sign-in, used for a single Start(). It moves from listening to exchanging
// (m_exchanging) to finished (m_done), and never back.
class BrowserFlow : public QObject, public OAuthFlow {
  public:
    BrowserFlow(OAuthClientConfig config, OAuthFlowEvents events);
    bool Start(int timeoutMs) override;
    void Cancel() override;
    QUrl AuthorizationUrl() const override { return m_authUrl; }
    QString RedirectUri() const override { return m_redirectUri; }

  private:
    void OnConnection();
    void OnRequest(QTcpSocket* socket);
    void Finish(const TokenReply& reply);

    OAuthClientConfig m_config;
    OAuthFlowEvents m_events;
    QTcpServer* m_server;
    QTimer* m_timer;
    QNetworkAccessManager* m_network;
    Pkce m_pkce;
    QByteArray m_state;
    // Sent in both the authorization request and the code exchange. The two must be identical, so
    // it is built once, in Start().
    QString m_redirectUri;
    QUrl m_authUrl;
    bool m_done = false;
    // Set once a valid redirect has been accepted. From then on, further requests are turned away
    // and a late report that the browser failed to open is ignored.
    bool m_exchanging = false;
};

BrowserFlow::BrowserFlow(OAuthClientConfig config, OAuthFlowEvents events)
    : m_config(std::move(config)),
      m_events(std::move(events)),
      m_server(new QTcpServer(this)),
      m_timer(new QTimer(this)),
      m_network(new QNetworkAccessManager(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        TokenReply reply;
        reply.error = Tr("ブラウザでのサインインが時間内に終わりませんでした");
        Finish(reply);
    });
    connect(m_server, &QTcpServer::newConnection, this, &BrowserFlow::OnConnection);
}

// Returns false only when listening fails. Later problems arrive through the callbacks after a
// return of true. The port is known only after listen(), so the redirect URI is built after it.
bool BrowserFlow::Start(int timeoutMs) {
    if (!m_server->listen(QHostAddress::LocalHost, 0)) return false;
    m_redirectUri = QStringLiteral("http://127.0.0.1:%1/").arg(m_server->serverPort());
    m_pkce = MakePkce();
    m_state = RandomToken(24);
    const QUrl base = HttpsUrl(m_config.endpoints.authUrl);
    // Both endpoints are checked before the browser opens, so the user is not sent to sign in when
    // the code could not be exchanged afterwards.
    if (base.isEmpty() || HttpsUrl(m_config.endpoints.tokenUrl).isEmpty()) {
        TokenReply reply;
        reply.error = Tr("エンドポイントが https の URL ではありません");
        QTimer::singleShot(0, this, [this, reply] { Finish(reply); });
        return true;
    }
    Form query = {
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("client_id"), QString::fromStdString(m_config.endpoints.clientId)},
        {QStringLiteral("redirect_uri"), m_redirectUri},
        {QStringLiteral("scope"), QString::fromStdString(m_config.endpoints.scopes)},
        {QStringLiteral("state"), QString::fromLatin1(m_state)},
        {QStringLiteral("code_challenge"), QString::fromLatin1(m_pkce.challenge)},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}};
    if (!m_config.loginHint.isEmpty())
        query.append({QStringLiteral("login_hint"), m_config.loginHint});
    // Keeps a query that the configured URL already has: "a=1" becomes
    // "a=1&response_type=code&...".
    QByteArray encoded = base.query(QUrl::FullyEncoded).toLatin1();
    if (!encoded.isEmpty()) encoded += '&';
    encoded += EncodeForm(query);
    // Appended as it stands, without EncodeForm, so the configured text must already be
    // percent-encoded.
    if (!m_config.endpoints.extraAuthParams.empty())
        encoded += '&' + QByteArray::fromStdString(m_config.endpoints.extraAuthParams);
    m_authUrl = base;
    m_authUrl.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    // Started before the opener is called, so a failure reported from within that call can still
    // stop it.
    m_timer->start(timeoutMs);
    // The opener may report after this flow has been deleted; the guarded pointer is null by then
    // and the report is ignored.
    QPointer<BrowserFlow> self(this);
    m_events.opener(m_authUrl, [self](bool opened) {
        // Ends the flow without Finish(), because browserFailed takes the place of finished here.
        // Setting m_done keeps the timeout and later requests from reporting a second result.
        if (self && !opened && !self->m_done && !self->m_exchanging) {
            self->m_server->close();
            self->m_done = true;
            self->m_timer->stop();
            self->m_events.browserFailed();
        }
    });
    return true;
}

// Reports the cancellation through finished with status Failed. After the flow has ended this does
// nothing.
void BrowserFlow::Cancel() {
    TokenReply reply;
    reply.error = Tr("サインインを取り消しました");
    Finish(reply);
}

void BrowserFlow::OnConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // The answer to the browser is written after the sign-in may have ended: the socket
        // lives until it has gone out.
        socket->setParent(nullptr);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The flow is the context here, so a socket that outlives it no longer calls into it.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnRequest(socket); });
    }
}

// Handles one readyRead. A request can arrive in several pieces, so the unfinished part is kept as
// a property of its socket until the blank line ends the header; connections do not mix.
void BrowserFlow::OnRequest(QTcpSocket* socket) {
    QByteArray buffer = socket->property("request").toByteArray() + socket->readAll();
    // Drops the connection without an answer. The sign-in itself keeps waiting.
    if (buffer.size() > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    if (!buffer.contains("\r\n\r\n")) {
        socket->setProperty("request", buffer);
        return;
    }
    socket->setProperty("request", QByteArray());
    // "GET /?code=abc&state=xyz HTTP/1.1" splits into three parts, and the middle one is the
    // target. Another method or shape gives an empty URL, which is answered with 404 below.
    const QList<QByteArray> line = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QUrl target = line.size() == 3 && line[0] == "GET"
                            ? QUrl(QString::fromLatin1(line[1]), QUrl::StrictMode)
                            : QUrl();
    // Connections accepted before the server closed can still deliver requests, so a second
    // redirect must not start a second exchange.
    if (m_done || m_exchanging) {
        AnswerBrowser(socket, 400, Tr("このサインインはもう終わっています。"));
        return;
    }
    // Browsers also ask for things like /favicon.ico. Such requests get a 404 and leave the
    // sign-in waiting for the real redirect.
    if (!target.isValid() || target.path() != QLatin1String("/") || !target.hasQuery()) {
        AnswerBrowser(socket, 404, Tr("見つかりません。"));
        return;
    }
    const QUrlQuery query(target);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    TokenReply failed;
    // The state is compared before the error and the code are considered, so neither is acted on
    // unless the answer belongs to this sign-in. A mismatch ends it as Failed, while an error from
    // the provider ends it as Refused.
    if (state.toLatin1() != m_state) {
        failed.error = Tr("サインインの応答の state が一致しません (別のページからの応答です)");
    } else if (!error.isEmpty()) {
        failed.status = TokenReply::Status::Refused;
        failed.error = Tr("サインインが拒否されました: %1 %2")
                           .arg(error, query.queryItemValue(QStringLiteral("error_description"),
                                                            QUrl::FullyDecoded));
    } else if (code.isEmpty()) {
        failed.error = Tr("サインインの応答に認可コードがありません");
    }
    // Each failing branch above sets a text, so an empty text means the redirect was accepted.
    if (!failed.error.isEmpty()) {
        AnswerBrowser(socket, 400, Tr("サインインできませんでした。%1").arg(failed.error));
        Finish(failed);
        return;
    }
    AnswerBrowser(socket, 200,
                  Tr("サインインしました。このページを閉じて Quillet に戻ってください。"));
    // No further redirect is expected, so the port is given up now. The timer keeps running: the
    // time limit covers the exchange too, and a token reply arriving after it is dropped by
    // Finish().
    m_server->close();
    m_exchanging = true;
    PostTokenRequest(m_network, m_config,
                     {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                      {QStringLiteral("code"), code},
                      {QStringLiteral("redirect_uri"), m_redirectUri},
                      {QStringLiteral("code_verifier"), QString::fromLatin1(m_pkce.verifier)}},
                     [this](const TokenReply& reply) { Finish(reply); });
}

// The one exit that emits finished. Timeout, cancellation and token reply can compete, and the
// first one wins. The callback comes last, so a handler that calls Cancel() finds m_done already
// set.
void BrowserFlow::Finish(const TokenReply& reply) {
    if (m_done) return;
    m_done = true;
    m_timer->stop();
    m_server->close();
    m_events.finished(reply);
}

// One device sign-in. There is no listener and no redirect, so both URL getters return empty
// values.
class DeviceFlow : public QObject, public OAuthFlow {
  public:
    DeviceFlow(OAuthClientConfig config, OAuthFlowEvents events);
    bool Start(int timeoutMs) override;
    void Cancel() override;
    QUrl AuthorizationUrl() const override { return {}; }
    QString RedirectUri() const override { return {}; }

  private:
    void Poll();
    void Finish(const TokenReply& reply);

    OAuthClientConfig m_config;
    OAuthFlowEvents m_events;
    QNetworkAccessManager* m_network;
    QTimer* m_timer;
    QByteArray m_deviceCode;
    // Wait between an answer and the next poll. Start() replaces it with the server's value, and
    // each slow_down lengthens it.
    int m_intervalMs = 5000;
    QDateTime m_deadline;
    bool m_done = false;
};

DeviceFlow::DeviceFlow(OAuthClientConfig config, OAuthFlowEvents events)
    : m_config(std::move(config)),
      m_events(std::move(events)),
      m_network(new QNetworkAccessManager(this)),
      m_timer(new QTimer(this)) {
    // Single shot, and restarted only when an answer has arrived, so two polls never overlap
    // however slow the server is.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &DeviceFlow::Poll);
}

void DeviceFlow::Cancel() {
    TokenReply reply;
    reply.error = Tr("サインインを取り消しました");
    Finish(reply);
}

// The time limit is ignored; the lifetime of the code sets the end instead. A missing endpoint is
// reported through finished after this returns.
bool DeviceFlow::Start(int) {
    const QUrl url = HttpsUrl(m_config.endpoints.deviceUrl);
    if (url.isEmpty()) {
        TokenReply reply;
        reply.error = Tr("このプロバイダーにはデバイス認可のエンドポイントがありません");
        QTimer::singleShot(0, this, [this, reply] { Finish(reply); });
        return true;
    }
    PostForm(
        m_network, url,
        WithClient(m_config,
                   {{QStringLiteral("scope"), QString::fromStdString(m_config.endpoints.scopes)}}),
        30000, [this](int status, const QJsonObject& body, const QString& error) {
            m_deviceCode = body.value(QLatin1String("device_code")).toString().toLatin1();
            const QString userCode = body.value(QLatin1String("user_code")).toString();
            QString uri = body.value(QLatin1String("verification_uri")).toString();
            // Accepts verification_url as well, the name some servers use for the same member.
            if (uri.isEmpty()) uri = body.value(QLatin1String("verification_url")).toString();
            if (!error.isEmpty() || status != 200 || m_deviceCode.isEmpty() || userCode.isEmpty() ||
                uri.isEmpty()) {
                TokenReply reply = ParseTokenReply(status, body, error);
                // A token in this answer is not taken as a sign-in: the reply is reset to Failed,
                // and the text below fills the gap that leaves.
                if (reply.status == TokenReply::Status::Ok) reply = {};
                if (reply.error.isEmpty())
                    reply.error = Tr("デバイス認可の応答にコードがありません");
                Finish(reply);
                return;
            }
            const qint64 expires = body.value(QLatin1String("expires_in")).toVariant().toLongLong();
            // A missing or non-numeric interval counts as 5 seconds. Zero and negative values are
            // raised to 1, so the flow polls at most about once a second.
            const int interval = body.value(QLatin1String("interval")).toInt(5);
            m_intervalMs = std::max(1, interval) * 1000;
            // Counted from the arrival of this answer, with 900 seconds assumed when the server
            // gives no positive lifetime.
            m_deadline = QDateTime::currentDateTimeUtc().addSecs(expires > 0 ? expires : 900);
            m_events.codeReady(uri, userCode,
                               body.value(QLatin1String("verification_uri_complete")).toString());
            m_timer->start(m_intervalMs);
        });
    return true;
}

// Asks once whether the user has decided. Only Pending and SlowDown lead to another poll; a token,
// a refusal or a failed request ends the flow.
void DeviceFlow::Poll() {
    PostTokenRequest(m_network, m_config,
                     {{QStringLiteral("grant_type"),
                       QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")},
                      {QStringLiteral("device_code"), QString::fromLatin1(m_deviceCode)}},
                     [this](const TokenReply& reply) {
                         const bool waiting = reply.status == TokenReply::Status::Pending ||
                                              reply.status == TokenReply::Status::SlowDown;
                         if (!waiting) {
                             Finish(reply);
                             return;
                         }
                         // Checked after the answer, so an approval found by the last poll still
                         // counts. The status matches what the server's own expired_token would
                         // give.
                         if (QDateTime::currentDateTimeUtc() >= m_deadline) {
                             TokenReply expired;
                             expired.status = TokenReply::Status::Refused;
                             expired.error = Tr("コードの有効期限が切れました");
                             Finish(expired);
                             return;
                         }
                         // The increase stays for all later polls: 5000 ms becomes 10000 after one
                         // slow_down and 15000 after two.
                         if (reply.status == TokenReply::Status::SlowDown) m_intervalMs += 5000;
                         m_timer->start(m_intervalMs);
                     });
}

void DeviceFlow::Finish(const TokenReply& reply) {
    if (m_done) return;
    m_done = true;
    m_timer->stop();
    m_events.finished(reply);
}

}  // namespace

}  // namespace quillet

extern "C" {

// Copies both structures into the flow, so the pointers need to be valid only during the call. The
// caller owns the returned object and has to call Start() on it.
quillet::OAuthFlow* quillet_oauth_browser(const quillet::OAuthClientConfig* config,
                                          const quillet::OAuthFlowEvents* events) {
    return new quillet::BrowserFlow(*config, *events);
}

// Same ownership and copying as quillet_oauth_browser. Of the callbacks, this flow uses only
// codeReady and finished.
quillet::OAuthFlow* quillet_oauth_device(const quillet::OAuthClientConfig* config,
                                         const quillet::OAuthFlowEvents* events) {
    return new quillet::DeviceFlow(*config, *events);
}

// Blocks until the grant ends or times out, then overwrites *reply completely.
void quillet_oauth_refresh(const quillet::OAuthClientConfig* config, const QString* refreshToken,
                           int timeoutMs, quillet::TokenReply* reply) {
    *reply = quillet::RefreshToken(*config, *refreshToken, timeoutMs);
}

}  // extern "C"
