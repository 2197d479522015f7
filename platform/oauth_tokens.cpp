/*
 * Decides where a usable access token comes from: a map in memory, or else a refresh grant made
 * with the refresh token in the keyring. KeepSignIn fills both stores after a sign-in, and
 * FreshAccessToken renews them. One key, built from client, user and token endpoint, serves both
 * stores, so the functions here must agree on it.
 */
#include "platform/oauth_tokens.h"

#include <QHash>

#include "platform/keyring.h"

namespace quillet {

namespace {

struct AccessToken {
    QString token;
    QDateTime expires;  // invalid: no lifetime named, taken as valid for an hour from issue
};

QHash<QString, AccessToken>& AccessTokens() {
    static QHash<QString, AccessToken> tokens;
    return tokens;
}

void Remember(const QString& key, const TokenReply& reply) {
    AccessToken access{reply.accessToken, reply.expires};
    // Each stored entry thus has a valid expiry, which the comparison in FreshAccessToken relies
    // on.
    if (!access.expires.isValid()) access.expires = QDateTime::currentDateTimeUtc().addSecs(3600);
    AccessTokens().insert(key, access);
}

}  // namespace

// Changing this format would orphan tokens already in the keyring.
QString RefreshTokenKey(const OAuthConfig& config, const std::string& user) {
    return QStringLiteral("oauth2:%1:%2@%3")
        .arg(QString::fromStdString(config.clientId), QString::fromStdString(user),
             QString::fromStdString(config.tokenUrl));
}

// The user is not part of the key: one secret serves all accounts of a client.
QString ClientSecretKey(const OAuthConfig& config) {
    return QStringLiteral("oauth2-client-secret:%1@%2")
        .arg(QString::fromStdString(config.clientId), QString::fromStdString(config.tokenUrl));
}

OAuthClientConfig ClientFor(const OAuthConfig& config, const std::string& user) {
    OAuthClientConfig client;
    client.endpoints = config;
    client.loginHint = QString::fromStdString(user);
    if (config.provider != OAuthProvider::Microsoft) {
        QString secret;
        QString error;
        // A secret that cannot be read is no error here; the client is then treated as public.
        if (ReadPassword(ClientSecretKey(config), &secret, &error) == KeyringStatus::Ok) {
            client.clientSecret = secret;
        }
    }
    return client;
}

// Expects a reply with status Ok, which it does not check. The access token is remembered even
// when false is returned, so it still works until the process ends.
bool KeepSignIn(const OAuthConfig& config, const std::string& user, const TokenReply& reply,
                QString* error) {
    const QString key = RefreshTokenKey(config, user);
    Remember(key, reply);
    if (reply.refreshToken.isEmpty()) {
        *error = QObject::tr("サーバーがリフレッシュトークンを発行しませんでした");
        return false;
    }
    return StorePassword(key, reply.refreshToken, error) == KeyringStatus::Ok;
}

bool SignOut(const OAuthConfig& config, const std::string& user, QString* error) {
    const QString key = RefreshTokenKey(config, user);
    AccessTokens().remove(key);
    // Having nothing stored counts as signed out.
    return DeletePassword(key, error) != KeyringStatus::Unavailable;
}

void ForgetAccessToken(const OAuthConfig& config, const std::string& user) {
    AccessTokens().remove(RefreshTokenKey(config, user));
}

AccessStatus FreshAccessToken(const OAuthConfig& config, const std::string& user,
                              std::chrono::seconds validFor, QString* token, QString* error) {
    const QString key = RefreshTokenKey(config, user);
    const auto held = AccessTokens().constFind(key);
    // The token must outlast validFor: with 60 seconds asked, one expiring in exactly 60 is
    // renewed.
    if (held != AccessTokens().constEnd() &&
        QDateTime::currentDateTimeUtc().addSecs(validFor.count()) < held->expires) {
        *token = held->token;
        return AccessStatus::Ok;
    }
    QString refresh;
    switch (ReadPassword(key, &refresh, error)) {
        case KeyringStatus::Ok:
            break;
        case KeyringStatus::NotFound:
            return AccessStatus::NotSignedIn;
        case KeyringStatus::Unavailable:
            return AccessStatus::Failed;
    }
    // Events run during this wait and may change the map, so `held` is not used afterwards.
    const TokenReply reply = RefreshAccessToken(ClientFor(config, user), refresh);
    refresh.fill(QLatin1Char('\0'));
    switch (reply.status) {
        case TokenReply::Status::Ok:
            break;
        case TokenReply::Status::Refused:
            AccessTokens().remove(key);
            *error = reply.error;
            return AccessStatus::Refused;
        default:
            *error = reply.error;
            return AccessStatus::Failed;
    }
    Remember(key, reply);
    // An empty value means the earlier refresh token still holds and must not be overwritten.
    if (!reply.refreshToken.isEmpty()) {
        QString ignored;
        StorePassword(key, reply.refreshToken, &ignored);
    }
    *token = reply.accessToken;
    return AccessStatus::Ok;
}

}  // namespace quillet
