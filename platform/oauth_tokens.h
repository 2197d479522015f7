#pragma once

#include <QString>
#include <chrono>
#include <string>

#include "document/settings.h"
#include "platform/oauth.h"

namespace quillet {

// The tokens of the OAuth 2.0 login: the refresh token in the desktop's Secret Service
// (one entry per client, user and token endpoint), the access token in this process's
// memory only. The Google desktop client's secret lives in the keyring too.

QString RefreshTokenKey(const OAuthConfig& config, const std::string& user);
QString ClientSecretKey(const OAuthConfig& config);

// The client of `config` with its secret from the keyring (empty where it holds none, or
// for Microsoft, whose clients have none), and `user` as the login hint.
OAuthClientConfig ClientFor(const OAuthConfig& config, const std::string& user);

// Keeps what a sign-in gave: the refresh token in the keyring (false, with the keyring's
// message in *error, when it cannot be stored) and the access token in memory.
bool KeepSignIn(const OAuthConfig& config, const std::string& user, const TokenReply& reply,
                QString* error);

// Deletes the refresh token from the keyring and forgets the access token. False, with the
// keyring's message, when the keyring could not be asked; an entry already gone is no
// failure.
bool SignOut(const OAuthConfig& config, const std::string& user, QString* error);

// An access token that stays valid for at least `validFor`: the one in memory, or one the
// token endpoint gives for the keyring's refresh token (a new refresh token it hands out
// replaces the old one in the keyring).
//   Ok:          *token holds it
//   NotSignedIn: the keyring holds no refresh token for this user
//   Refused:     the server refused the refresh token (revoked, expired, consent withdrawn)
//   Failed:      no keyring, or no usable answer from the token endpoint; *error says why
enum class AccessStatus { Ok, NotSignedIn, Refused, Failed };
AccessStatus FreshAccessToken(const OAuthConfig& config, const std::string& user,
                              std::chrono::seconds validFor, QString* token, QString* error);

// Forgets the access token in memory, so that the next FreshAccessToken refreshes.
void ForgetAccessToken(const OAuthConfig& config, const std::string& user);

}  // namespace quillet
