/*
 * Fronts the OAuth 2.0 sign-in and token refresh, whose work is done in a module loaded on first
 * use. The browser and device sign-ins each fill an OAuthFlowEvents with callbacks that emit their
 * own signals, then have MakeFlow create the flow and start it. If the module cannot be loaded
 * there is no flow, and the failure arrives through the same finished signal as any other result.
 * A refresh has no flow and returns its reply directly.
 */
#include "platform/oauth.h"

#include <QProcess>
#include <QTimer>

#include "platform/module_loader.h"
#include "platform/oauth_module.h"

namespace quillet {

namespace {

// The module's function `symbol`; null, with *error saying why for the user, when the
// module cannot be loaded.
template <typename Call>
Call ModuleCall(const char* symbol, QString* error) {
    const char* why = nullptr;
    const auto call = reinterpret_cast<Call>(ModuleSymbol(kOAuthModule, symbol, &why));
    if (call == nullptr) {
        *error = QObject::tr("OAuth 2.0 の部品 %1 を読み込めませんでした: %2")
                     .arg(QLatin1String(kOAuthModule), QString::fromLocal8Bit(why ? why : symbol));
    }
    return call;
}

// A flow of the module, or null when it cannot be loaded: `events.finished` then gets the
// failure once control is back in the event loop, as a flow would report it.
std::unique_ptr<OAuthFlow> MakeFlow(const char* symbol, QObject* context,
                                    const OAuthClientConfig& config,
                                    const OAuthFlowEvents& events) {
    TokenReply failed;
    // The browser factory's type is used for the device factory too, so both must keep the same
    // signature.
    if (const auto make = ModuleCall<decltype(&quillet_oauth_browser)>(symbol, &failed.error))
        return std::unique_ptr<OAuthFlow>(make(&config, &events));
    // Deferred because the caller is still inside Start at this point. The timer is tied to
    // context, so nothing is called if that object is destroyed first. The lambda holds copies,
    // since events and failed are locals that end before it runs.
    QTimer::singleShot(0, context, [finished = events.finished, failed] { finished(failed); });
    return nullptr;
}

// Reports through opened exactly once. A process that starts ends in finished, where only a normal
// exit with code 0 counts as success.
void OpenWithXdgOpen(const QUrl& url, std::function<void(bool)> opened) {
    // Not a child: a browser that xdg-open runs in the foreground outlives the sign-in.
    auto* process = new QProcess;
    QObject::connect(process, &QProcess::finished, process,
                     [process, opened](int code, QProcess::ExitStatus status) {
                         opened(status == QProcess::NormalExit && code == 0);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, opened](QProcess::ProcessError error) {
                         // A process that never started emits no finished signal, so this is the
                         // one error to report here. A crash, for example, emits finished as well
                         // and would otherwise be reported twice.
                         if (error != QProcess::FailedToStart) return;
                         opened(false);
                         process->deleteLater();
                     });
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // The address is passed as one argument without a shell, so characters such as "&" in its
    // query need no quoting.
    process->start(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

}  // namespace

// When the module cannot be loaded, the reply holds only the error text and is otherwise as
// default-constructed.
TokenReply RefreshAccessToken(const OAuthClientConfig& config, const QString& refreshToken,
                              int timeoutMs) {
    TokenReply reply;
    if (const auto refresh =
            ModuleCall<decltype(&quillet_oauth_refresh)>("quillet_oauth_refresh", &reply.error))
        refresh(&config, &refreshToken, timeoutMs, &reply);
    return reply;
}

BrowserSignIn::BrowserSignIn(OAuthClientConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_opener(OpenWithXdgOpen) {}

BrowserSignIn::~BrowserSignIn() = default;

// Without a flow the result is still true, because the failure is on its way through finished; a
// caller must not take true to mean that the browser was opened. The opener is copied into the
// events here, so one set later has no effect on this flow.
bool BrowserSignIn::Start(int timeoutMs) {
    OAuthFlowEvents events;
    events.opener = m_opener;
    events.browserFailed = [this] { Q_EMIT browserFailed(); };
    events.finished = [this](const TokenReply& reply) { Q_EMIT finished(reply); };
    m_flow = MakeFlow("quillet_oauth_browser", this, m_config, events);
    return !m_flow || m_flow->Start(timeoutMs);
}

void BrowserSignIn::Cancel() {
    if (m_flow) m_flow->Cancel();
}

// Empty until Start has created a flow, and also when the module could not be loaded.
QUrl BrowserSignIn::AuthorizationUrl() const {
    return m_flow ? m_flow->AuthorizationUrl() : QUrl();
}

QString BrowserSignIn::RedirectUri() const {
    return m_flow ? m_flow->RedirectUri() : QString();
}

DeviceSignIn::DeviceSignIn(OAuthClientConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config)) {}

DeviceSignIn::~DeviceSignIn() = default;

// Needs no opener: codeReady passes on the address and code for the user to enter, and finished
// brings the outcome.
void DeviceSignIn::Start() {
    OAuthFlowEvents events;
    events.codeReady = [this](const QString& uri, const QString& code, const QString& complete) {
        Q_EMIT codeReady(uri, code, complete);
    };
    events.finished = [this](const TokenReply& reply) { Q_EMIT finished(reply); };
    m_flow = MakeFlow("quillet_oauth_device", this, m_config, events);
    if (m_flow) m_flow->Start(0);
}

}  // namespace quillet
