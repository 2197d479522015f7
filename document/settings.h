#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "document/profile_store.h"

namespace quillet {

// The common settings of section "Config": one table of store keys, the settings
// dialog's controls and defaults. The dialog, the settings store and the job file all go
// through it. The connection security and the login's user name follow the six common
// ones; the password is never a setting (it lives in the desktop's keyring). TEST_MAIL_TO
// is the address the test mail command last sent to; the settings dialog does not show it,
// nor the main window's placement and the merge list's column widths, which the window
// keeps itself.
enum class Setting {
    SMTP_FROM,
    MAILSERVER,
    HEADER_FROM,
    HEADER_REPLY,
    DELAY,
    SMTP_CHECK_TO,
    SMTP_SECURITY,
    SMTP_USER,
    TEST_MAIL_TO,
    ATTACH_LIMIT_MB,  // the attachments' bytes a mail may carry, in MiB; not in the dialog
    // The main window's normal geometry and whether it was maximized, "x,y,width,height,0|1"
    // in the screen's device-independent pixels; empty until the window first closes.
    WINDOW_PLACEMENT,
    // The widths the user gave the merge list's columns by hand, "w0,w1,..." by column
    // (the Status column first); 0 or a missing entry leaves a column fitted to its contents.
    LIST_COLUMN_WIDTHS,
    // The login (a LoginKind) and, for OAuth 2.0, the provider (an OAuthProvider), the
    // application's client ID, the Microsoft tenant, and the custom provider's endpoints
    // and scopes. OAUTH_ACCOUNT is the user whose refresh token the keyring holds, shown
    // by the settings dialog; the tokens themselves are never settings.
    SMTP_LOGIN,
    OAUTH_PROVIDER,
    OAUTH_CLIENT_ID,
    OAUTH_TENANT,
    OAUTH_AUTH_URL,
    OAUTH_TOKEN_URL,
    OAUTH_DEVICE_URL,
    OAUTH_SCOPES,
    OAUTH_ACCOUNT,
    // A row refused for a while (4xx, or no connection before the greeting) is tried this
    // many times in all; RETRY_WAITS gives the seconds waited after the first, second, ...
    // refusal, "60,300,900" (the last repeats). A 421 pauses the whole run by the same
    // waits. Not in the dialog.
    RETRY_ATTEMPTS,
    RETRY_WAITS,
    // The caps of this user's mails a minute and a day, shared by every document and
    // `--send`; 0: none. Not in the dialog: a provider's preset fills them.
    MAILS_PER_MINUTE,
    MAILS_PER_DAY,
    // Whether the test mail's subject starts with 「[テスト]」 (0 or 1), as last chosen.
    TEST_MAIL_MARK,
};

struct SettingDef {
    Setting setting;
    const char* key;          // in the profile store
    int controlId;            // the settings dialog's edit box; 0: none
    const char* textDefault;  // for text settings
    unsigned intDefault;      // for the integer setting
};

inline constexpr char kConfigSection[] = "Config";
// The byte limit of every text setting, and the upper bound of DELAY.
inline constexpr unsigned kSettingTextLimit = 100;
inline constexpr unsigned kMaxDelay = 10;

// The six settings in the order the settings dialog exchanges and writes them.
inline constexpr Setting kAllSettings[] = {Setting::SMTP_FROM,   Setting::MAILSERVER,
                                           Setting::HEADER_FROM, Setting::HEADER_REPLY,
                                           Setting::DELAY,       Setting::SMTP_CHECK_TO};

// The connection security and the login, in the order the settings dialog shows them.
// SMTP_SECURITY holds a SmtpSecurity value; SMTP_USER empty means no login.
inline constexpr Setting kSecuritySettings[] = {Setting::SMTP_SECURITY, Setting::SMTP_USER};
enum class SmtpSecurity : unsigned { None = 0, StartTls = 1, Tls = 2 };

// The stored security; a value outside the three counts as none.
SmtpSecurity ReadSecuritySetting(ProfileStore& store);

// The login. Stores written before it existed hold no SMTP_LOGIN: a user name then means
// a password login, none no login. A password login without a user name logs in not at
// all, as before.
enum class LoginKind : unsigned { None = 0, Password = 1, OAuth = 2 };
LoginKind ReadLoginKind(ProfileStore& store);
// Writes the kind only when it differs from what the store reads as now, so that a user
// who keeps the login as it was keeps the settings file as it was.
void WriteLoginKind(ProfileStore& store, LoginKind kind);

// The OAuth 2.0 providers. The two presets fix the endpoints, the scopes and the server;
// the custom one takes every endpoint from the settings.
enum class OAuthProvider : unsigned { Microsoft = 0, Google = 1, Custom = 2 };

struct OAuthConfig {
    OAuthProvider provider = OAuthProvider::Microsoft;
    std::string clientId;
    std::string tenant;  // Microsoft only
    std::string authUrl;
    std::string tokenUrl;
    std::string deviceUrl;  // empty: the provider offers no device authorization
    std::string scopes;     // separated by spaces
    // What the authorization request adds for the provider ("name=value&..."): Google
    // gives a refresh token only when asked for offline access.
    std::string extraAuthParams;
};

inline constexpr char kDefaultTenant[] = "organizations";

// A run's caps on the mails it hands to senders, 0 for none. The settings' own where the
// user set them (0 included); else, for an OAuth 2.0 login through a preset, the limits
// that provider publishes (Microsoft 365: 30 a minute and 10,000 a day; Google Workspace:
// 2,000 a day); else none.
struct MailCaps {
    unsigned perMinute = 0;
    unsigned perDay = 0;
};
MailCaps ReadMailCaps(ProfileStore& store);

// The preset's server line and security ("smtp.office365.com:587", STARTTLS); empty for
// the custom provider.
std::string PresetServer(OAuthProvider provider);

// The provider's endpoints and scopes: the preset's (with `tenant`, or the default
// tenant when it is empty), or for the custom provider the given ones.
OAuthConfig MakeOAuthConfig(OAuthProvider provider, const std::string& clientId,
                            const std::string& tenant, const std::string& authUrl,
                            const std::string& tokenUrl, const std::string& deviceUrl,
                            const std::string& scopes);
OAuthConfig ReadOAuthConfig(ProfileStore& store);

// The port a server line without one gets under `security`: 25, 587 or 465.
unsigned DefaultPort(SmtpSecurity security);

// The port that a server line ("host" or "host:port") names, or 0 when it names none: the
// number after its last colon, read as the sender reads it.
long NamedPort(const std::string& serverLine);

const SettingDef& GetSettingDef(Setting setting);

// RETRY_WAITS as seconds, each at least 1; the default's when the text holds none.
std::vector<unsigned> ReadRetryWaits(ProfileStore& store);

std::string ReadTextSetting(ProfileStore& store, Setting setting);
unsigned ReadIntSetting(ProfileStore& store, Setting setting);
void WriteTextSetting(ProfileStore& store, Setting setting, const std::string& value);
void WriteIntSetting(ProfileStore& store, Setting setting, unsigned value);

}  // namespace quillet
