#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "document/settings.h"

class QNetworkAccessManager;
class QTcpServer;
class QTcpSocket;
class QTimer;

namespace quillet {

// The OAuth 2.0 client of the SMTP login: the authorization-code grant with PKCE (S256)
// through the system browser and a loopback redirect, the device authorization grant for
// terminals without a browser, and the refresh-token grant. Every endpoint must be https;
// certificates are checked as for SMTP. Nothing here stores a token: see oauth_tokens.h.

// PKCE: a verifier of 43 unreserved characters (32 random bytes, base64url) and its S256
// challenge.
struct Pkce {
    QByteArray verifier;
    QByteArray challenge;
};
Pkce MakePkce();
QByteArray PkceChallenge(const QByteArray& verifier);
// `bytes` random bytes from the system's generator, base64url without padding.
QByteArray RandomToken(int bytes);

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

// Posts a form to the token endpoint and parses the answer. `done` runs once, on the
// thread of `network`. The request is abandoned after `timeoutMs`.
void PostTokenRequest(QNetworkAccessManager* network, const OAuthClientConfig& config,
                      const QList<std::pair<QString, QString>>& form,
                      std::function<void(const TokenReply&)> done, int timeoutMs = 30000);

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
    QUrl AuthorizationUrl() const { return m_authUrl; }
    QString RedirectUri() const { return m_redirectUri; }

  Q_SIGNALS:
    void browserFailed();
    void finished(const quillet::TokenReply& reply);

  private:
    void OnConnection();
    void OnRequest(QTcpSocket* socket);
    void Finish(const TokenReply& reply);

    OAuthClientConfig m_config;
    Opener m_opener;
    QTcpServer* m_server;
    QTimer* m_timer;
    QNetworkAccessManager* m_network;
    Pkce m_pkce;
    QByteArray m_state;
    QString m_redirectUri;
    QUrl m_authUrl;
    bool m_done = false;
    bool m_exchanging = false;
};

// The device authorization grant (RFC 8628): asks the device endpoint for a code, emits
// codeReady with the page and the code the user enters there, then polls the token
// endpoint at the interval the server gives until the user approves, refuses, or the code
// expires.
class DeviceSignIn : public QObject {
    Q_OBJECT

  public:
    explicit DeviceSignIn(OAuthClientConfig config, QObject* parent = nullptr);
    void Start();

  Q_SIGNALS:
    void codeReady(const QString& verificationUri, const QString& userCode,
                   const QString& completeUri);
    void finished(const quillet::TokenReply& reply);

  private:
    void Poll();
    void Finish(const TokenReply& reply);

    OAuthClientConfig m_config;
    QNetworkAccessManager* m_network;
    QTimer* m_timer;
    QByteArray m_deviceCode;
    int m_intervalMs = 5000;
    QDateTime m_deadline;
    bool m_done = false;
};

}  // namespace quillet
