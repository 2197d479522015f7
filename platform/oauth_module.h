#pragma once

#include <QString>
#include <QUrl>
#include <functional>

#include "platform/oauth.h"

// The network half of the OAuth 2.0 client, in the module quillet-oauth.so that oauth.cpp
// loads on the first sign-in or refresh: Qt Network is mapped only then. A flow reports
// through the callbacks it was made with, on the thread that made it.

namespace quillet {

inline constexpr char kOAuthModule[] = "quillet-oauth.so";

struct OAuthFlowEvents {
    BrowserSignIn::Opener opener;  // the browser flow's way to the browser
    std::function<void()> browserFailed;
    std::function<void(const QString& verificationUri, const QString& userCode,
                       const QString& completeUri)>
        codeReady;
    std::function<void(const TokenReply& reply)> finished;
};

// One sign-in; deleting it abandons the sign-in without a report.
class OAuthFlow {
  public:
    virtual ~OAuthFlow() = default;
    // As BrowserSignIn::Start; the device flow never fails to start and has no time limit
    // of its own.
    virtual bool Start(int timeoutMs) = 0;
    virtual void Cancel() = 0;
    virtual QUrl AuthorizationUrl() const = 0;
    virtual QString RedirectUri() const = 0;
};

}  // namespace quillet

extern "C" {
// The authorization-code grant in the browser, and the device authorization grant, of
// *config; *events is copied.
quillet::OAuthFlow* quillet_oauth_browser(const quillet::OAuthClientConfig* config,
                                          const quillet::OAuthFlowEvents* events);
quillet::OAuthFlow* quillet_oauth_device(const quillet::OAuthClientConfig* config,
                                         const quillet::OAuthFlowEvents* events);
// The refresh-token grant, as RefreshAccessToken.
void quillet_oauth_refresh(const quillet::OAuthClientConfig* config, const QString* refreshToken,
                           int timeoutMs, quillet::TokenReply* reply);
}
