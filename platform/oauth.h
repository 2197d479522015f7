#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "document/settings.h"

namespace quillet {

class OAuthFlow;

// The OAuth 2.0 client of the SMTP login: the authorization-code grant with PKCE (S256)
// through the system browser and a loopback redirect, the device authorization grant for
// terminals without a browser, and the refresh-token grant. Every endpoint must be https;
// certificates are checked as for SMTP. Nothing here stores a token: see oauth_tokens.h.
// The requests themselves are made by a module loaded on the first sign-in or refresh
// (oauth_module.h); a module that cannot be loaded ends each of them as Failed.

// What a token endpoint answered.
struct TokenReply {
    enum class Status {
        Ok,
        Refused,   // the server refused the grant (invalid_grant and the like): sign in again
        Pending,   // device grant: the user has not approved yet (authorization_pending)
        SlowDown,  // device grant: poll less often
        Failed,    // no usable answer: network, TLS, an http endpoint, a malformed reply
    };
    Status status = Status::Failed;
    QString accessToken;
    QString refreshToken;  // empty when the server keeps the one it gave before
    QDateTime expires;     // UTC; invalid when the server named no lifetime
    QString error;         // for the user: the server's error code and description, or why
};

// The parameters common to every request of one provider.
struct OAuthClientConfig {
    OAuthConfig endpoints;
    QString clientSecret;  // empty: a public client
    QString loginHint;     // the user, suggested to the provider's sign-in page
};

// The refresh-token grant, waited for here (at most timeoutMs) while the event loop runs.
TokenReply RefreshAccessToken(const OAuthClientConfig& config, const QString& refreshToken,
                              int timeoutMs = 30000);

// The authorization-code grant in the browser. Start() listens on 127.0.0.1 at a port the
// system picks, opens the authorization URL through `openBrowser` (by default xdg-open,
// whose failure ends the sign-in with browserFailed) and waits for the one redirect: a
// wrong `state` or path ends the sign-in without a token, as does the time limit. The
// code is exchanged with the verifier and the same redirect URI.
class BrowserSignIn : public QObject {
    Q_OBJECT

  public:
    using Opener = std::function<void(const QUrl& url, std::function<void(bool)> opened)>;
    explicit BrowserSignIn(OAuthClientConfig config, QObject* parent = nullptr);
    ~BrowserSignIn() override;

    void SetOpener(Opener opener) { m_opener = std::move(opener); }
    // False when no loopback port could be had (finished is not emitted then).
    bool Start(int timeoutMs = 300000);
    void Cancel();
    // Empty until Start().
    QUrl AuthorizationUrl() const;
    QString RedirectUri() const;

  Q_SIGNALS:
    void browserFailed();
    void finished(const quillet::TokenReply& reply);

  private:
    OAuthClientConfig m_config;
    Opener m_opener;
    std::unique_ptr<OAuthFlow> m_flow;
};

// The device authorization grant (RFC 8628): asks the device endpoint for a code, emits
// codeReady with the page and the code the user enters there, then polls the token
// endpoint at the interval the server gives until the user approves, refuses, or the code
// expires.
class DeviceSignIn : public QObject {
    Q_OBJECT

  public:
    explicit DeviceSignIn(OAuthClientConfig config, QObject* parent = nullptr);
    ~DeviceSignIn() override;
    void Start();

  Q_SIGNALS:
    void codeReady(const QString& verificationUri, const QString& userCode,
                   const QString& completeUri);
    void finished(const quillet::TokenReply& reply);

  private:
    OAuthClientConfig m_config;
    std::unique_ptr<OAuthFlow> m_flow;
};

}  // namespace quillet
