/*
 * Turns stored texts and numbers into the typed settings that the program works with. A read finds
 * the setting's row in a fixed table, asks the given store with the row's key and default, and
 * then maps numbers outside the known range to a fallback. Login kind, sending caps and OAuth
 * endpoints build on these reads, the latter two also on a table of provider presets. Nothing is
 * remembered between calls, so a change in the store shows at the next read.
 */
#include "document/settings.h"

#include <cstdlib>
#include <stdexcept>

namespace quillet {

namespace {

// The placeholders are shaped like the real values: an address without display name, a
// host name, and a display name in double quotes before the same address.
constexpr char kPlaceholderAddress[] = "quillet@localhost";
constexpr char kPlaceholderServer[] = "localhost";
constexpr char kPlaceholderHeaderFrom[] = "\"Quillet\" <quillet@localhost>";

// What GetProfileInt gives for a store that holds no SMTP_LOGIN.
constexpr unsigned kLoginUnset = 0xFFFFFFFFu;
// The caps need a mark of their own because their default in the table is 0, which is also what a
// user stores to have no cap.
constexpr unsigned kCapUnset = 0xFFFFFFFFu;

struct OAuthPreset {
    OAuthProvider provider;
    const char* server;
    const char* authUrl;  // "{tenant}" stands for the tenant
    const char* tokenUrl;
    const char* deviceUrl;
    const char* scopes;
    const char* extraAuthParams;
    // The sending limits the provider publishes, the default caps of a run through it.
    unsigned mailsPerMinute;
    unsigned mailsPerDay;
};

// The custom provider has no row on purpose: the failed lookup is what makes MakeOAuthConfig take
// the endpoints it was given. A limit of 0 means no cap, as in Google's mails per minute.
constexpr OAuthPreset kOAuthPresets[] = {
    {OAuthProvider::Microsoft, "smtp.office365.com:587",
     "https://login.microsoftonline.com/{tenant}/oauth2/v2.0/authorize",
     "https://login.microsoftonline.com/{tenant}/oauth2/v2.0/token",
     "https://login.microsoftonline.com/{tenant}/oauth2/v2.0/devicecode",
     "https://outlook.office.com/SMTP.Send offline_access", "", 30, 10000},
    {OAuthProvider::Google, "smtp.gmail.com:587", "https://accounts.google.com/o/oauth2/v2/auth",
     "https://oauth2.googleapis.com/token", "", "https://mail.google.com/",
     "access_type=offline&prompt=consent", 0, 2000},
};

// Null for the custom provider and for a number cast from the store that matches no row, so
// callers test the result before using it.
const OAuthPreset* FindPreset(OAuthProvider provider) {
    for (const OAuthPreset& preset : kOAuthPresets) {
        if (preset.provider == provider) return &preset;
    }
    return nullptr;
}

// Replaces the first mark only, which is enough as no preset URL holds two. A URL without the
// mark, such as Google's, comes back unchanged.
std::string WithTenant(std::string url, const std::string& tenant) {
    const std::string mark = "{tenant}";
    const size_t at = url.find(mark);
    if (at != std::string::npos) url.replace(at, mark.size(), tenant);
    return url;
}

// Rows are found by their first field, so their order is free, but a Setting without a row makes
// GetSettingDef throw. The assertion below compares only the number of rows: 6 + 2 + 4 + 9 + 4 + 1
// = 26. A new setting needs its row and a change to that sum.
constexpr SettingDef kSettingDefs[] = {
    {Setting::SMTP_FROM, "SMTP_FROM", 1010, kPlaceholderAddress, 0},
    {Setting::MAILSERVER, "MAILSERVER", 1011, kPlaceholderServer, 0},
    {Setting::HEADER_FROM, "HEADER_FROM", 1012, kPlaceholderHeaderFrom, 0},
    {Setting::HEADER_REPLY, "HEADER_REPLY", 1013, "", 0},
    {Setting::DELAY, "DELAY", 1023, "", 0},
    {Setting::SMTP_CHECK_TO, "SMTP_CHECK_TO", 1014, "", 0},
    {Setting::SMTP_SECURITY, "SMTP_SECURITY", 1030, "", 0},
    {Setting::SMTP_USER, "SMTP_USER", 1031, "", 0},
    {Setting::TEST_MAIL_TO, "TEST_MAIL_TO", 0, "", 0},
    {Setting::ATTACH_LIMIT_MB, "ATTACH_LIMIT_MB", 0, "", 10},
    {Setting::WINDOW_PLACEMENT, "WINDOW_PLACEMENT", 0, "", 0},
    {Setting::LIST_COLUMN_WIDTHS, "LIST_COLUMN_WIDTHS", 0, "", 0},
    {Setting::SMTP_LOGIN, "SMTP_LOGIN", 1035, "", kLoginUnset},
    {Setting::OAUTH_PROVIDER, "OAUTH_PROVIDER", 1036, "", 0},
    {Setting::OAUTH_CLIENT_ID, "OAUTH_CLIENT_ID", 1037, "", 0},
    {Setting::OAUTH_TENANT, "OAUTH_TENANT", 1038, kDefaultTenant, 0},
    {Setting::OAUTH_AUTH_URL, "OAUTH_AUTH_URL", 1040, "", 0},
    {Setting::OAUTH_TOKEN_URL, "OAUTH_TOKEN_URL", 1041, "", 0},
    {Setting::OAUTH_DEVICE_URL, "OAUTH_DEVICE_URL", 1042, "", 0},
    {Setting::OAUTH_SCOPES, "OAUTH_SCOPES", 1043, "", 0},
    {Setting::OAUTH_ACCOUNT, "OAUTH_ACCOUNT", 1044, "", 0},
    {Setting::RETRY_ATTEMPTS, "RETRY_ATTEMPTS", 0, "", 3},
    {Setting::RETRY_WAITS, "RETRY_WAITS", 0, "60,300,900", 0},
    {Setting::MAILS_PER_MINUTE, "MAILS_PER_MINUTE", 0, "", 0},
    {Setting::MAILS_PER_DAY, "MAILS_PER_DAY", 0, "", 0},
    {Setting::TEST_MAIL_MARK, "TEST_MAIL_MARK", 0, "", 0},
};

// The dialog's six, the connection's two, the test mail's address, the attachment limit,
// the window's placement and column widths, the login's nine, the retries' two, the caps'
// two and the test mail's mark.
static_assert(std::size(kSettingDefs) ==
              std::size(kAllSettings) + std::size(kSecuritySettings) + 4 + 9 + 4 + 1);

// Collects the numbers in the text and treats whatever lies between them as separators:
// "60,300,900" gives 60, 300 and 900, and "5x7" gives 5 and 7. A text without digits gives an
// empty list, which ReadRetryWaits relies on.
std::vector<unsigned> ParseWaits(const std::string& text) {
    std::vector<unsigned> waits;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        const unsigned long value = strtoul(p, &end, 10);
        // No number starts here, so one character is skipped; without that step the loop would
        // stay on the same comma forever.
        if (end == p) {
            ++p;
            continue;
        }
        // Each wait is held between one second and one day: 0 becomes 1 and 100000 becomes 86400.
        // A number too large for strtoul comes back as its maximum and also ends at 86400, so the
        // cast loses nothing.
        waits.push_back(value < 1 ? 1 : value > 86400 ? 86400 : static_cast<unsigned>(value));
        p = end;
    }
    return waits;
}

}  // namespace

SmtpSecurity ReadSecuritySetting(ProfileStore& store) {
    const unsigned value = ReadIntSetting(store, Setting::SMTP_SECURITY);
    // The value is unsigned, so the upper bound alone decides whether the cast yields a named
    // enumerator; a stored 3 gives None.
    return value <= static_cast<unsigned>(SmtpSecurity::Tls) ? static_cast<SmtpSecurity>(value)
                                                             : SmtpSecurity::None;
}

LoginKind ReadLoginKind(ProfileStore& store) {
    const unsigned value = ReadIntSetting(store, Setting::SMTP_LOGIN);
    // Stored kinds 0 to 2 end here. The unset mark is far above them and goes on to the user name
    // test, while another unknown number, such as 7, gives None even if a user name is stored.
    if (value <= static_cast<unsigned>(LoginKind::OAuth)) return static_cast<LoginKind>(value);
    if (value == kLoginUnset && !ReadTextSetting(store, Setting::SMTP_USER).empty()) {
        return LoginKind::Password;
    }
    return LoginKind::None;
}

void WriteLoginKind(ProfileStore& store, LoginKind kind) {
    // The comparison uses the kind as inferred: with no SMTP_LOGIN but a user name stored, writing
    // Password changes nothing. Since the inference reads SMTP_USER, a new user name has to be
    // stored before this call.
    if (ReadLoginKind(store) != kind) {
        WriteIntSetting(store, Setting::SMTP_LOGIN, static_cast<unsigned>(kind));
    }
}

MailCaps ReadMailCaps(ProfileStore& store) {
    MailCaps caps;
    // Only an OAuth login brings in a preset; a password login has none, even when its server is
    // one of the presets'.
    const OAuthPreset* preset =
        ReadLoginKind(store) == LoginKind::OAuth
            ? FindPreset(static_cast<OAuthProvider>(ReadIntSetting(store, Setting::OAUTH_PROVIDER)))
            : nullptr;
    // A cap the user has set, 0 included, stands; an unset one takes the preset's.
    const auto cap = [&store](Setting setting, unsigned presetValue) {
        // Asks the store directly, as ReadIntSetting would pass the table's 0 and hide whether the
        // user had set it. With Microsoft's preset and only MAILS_PER_DAY stored as 0, the result
        // is 30 a minute and no daily cap.
        const unsigned stored =
            store.GetProfileInt(kConfigSection, GetSettingDef(setting).key, kCapUnset);
        return stored != kCapUnset ? stored : presetValue;
    };
    caps.perMinute = cap(Setting::MAILS_PER_MINUTE, preset ? preset->mailsPerMinute : 0);
    caps.perDay = cap(Setting::MAILS_PER_DAY, preset ? preset->mailsPerDay : 0);
    return caps;
}

std::string PresetServer(OAuthProvider provider) {
    const OAuthPreset* preset = FindPreset(provider);
    return preset ? preset->server : "";
}

OAuthConfig MakeOAuthConfig(OAuthProvider provider, const std::string& clientId,
                            const std::string& tenant, const std::string& authUrl,
                            const std::string& tokenUrl, const std::string& deviceUrl,
                            const std::string& scopes) {
    OAuthConfig config;
    config.provider = provider;
    config.clientId = clientId;
    // Has to come before the URLs are built, since they take the tenant from config.
    config.tenant = tenant.empty() ? kDefaultTenant : tenant;
    // With a preset, the URL and scope arguments are ignored, so values left in the store from a
    // custom provider have no effect.
    if (const OAuthPreset* preset = FindPreset(provider)) {
        config.authUrl = WithTenant(preset->authUrl, config.tenant);
        config.tokenUrl = WithTenant(preset->tokenUrl, config.tenant);
        config.deviceUrl = WithTenant(preset->deviceUrl, config.tenant);
        config.scopes = preset->scopes;
        config.extraAuthParams = preset->extraAuthParams;
    } else {
        // A provider without a preset row is recorded as Custom, whatever number came in;
        // extraAuthParams stays empty.
        config.provider = OAuthProvider::Custom;
        config.authUrl = authUrl;
        config.tokenUrl = tokenUrl;
        config.deviceUrl = deviceUrl;
        config.scopes = scopes;
    }
    return config;
}

OAuthConfig ReadOAuthConfig(ProfileStore& store) {
    // Numbers above 2 are read as Microsoft, which is also what an absent setting gives through
    // the table's 0.
    const unsigned provider = ReadIntSetting(store, Setting::OAUTH_PROVIDER);
    return MakeOAuthConfig(provider <= static_cast<unsigned>(OAuthProvider::Custom)
                               ? static_cast<OAuthProvider>(provider)
                               : OAuthProvider::Microsoft,
                           ReadTextSetting(store, Setting::OAUTH_CLIENT_ID),
                           ReadTextSetting(store, Setting::OAUTH_TENANT),
                           ReadTextSetting(store, Setting::OAUTH_AUTH_URL),
                           ReadTextSetting(store, Setting::OAUTH_TOKEN_URL),
                           ReadTextSetting(store, Setting::OAUTH_DEVICE_URL),
                           ReadTextSetting(store, Setting::OAUTH_SCOPES));
}

unsigned DefaultPort(SmtpSecurity security) {
    switch (security) {
        case SmtpSecurity::StartTls:
            return 587;
        case SmtpSecurity::Tls:
            return 465;
        case SmtpSecurity::None:
            break;
    }
    // Reached for None and for a value outside the enumerators.
    return 25;
}

long NamedPort(const std::string& serverLine) {
    long port = 0;
    // Visits each colon and overwrites the port, so the last one decides: "host:25:587" gives 587,
    // and "host:25:" gives 0 because no digits follow the final colon. Without a colon the loop
    // does not run and 0 stands.
    for (size_t colon = serverLine.find(':'); colon != std::string::npos;
         colon = serverLine.find(':', colon + 1)) {
        char* end = nullptr;
        const char* digits = serverLine.c_str() + colon + 1;
        // Reading stops at the first character that is not a digit, so "host:587x" still names
        // 587. After a final colon it meets the string's terminating zero.
        const long value = strtol(digits, &end, 10);
        port = end != digits ? value : 0;
    }
    return port;
}

// The reference points into the constant table, so it stays valid for the whole run of the
// program.
const SettingDef& GetSettingDef(Setting setting) {
    for (const SettingDef& def : kSettingDefs) {
        if (def.setting == setting) return def;
    }
    throw std::logic_error("unknown setting");
}

std::vector<unsigned> ReadRetryWaits(ProfileStore& store) {
    std::vector<unsigned> waits = ParseWaits(ReadTextSetting(store, Setting::RETRY_WAITS));
    // An absent setting already got the default text from ReadTextSetting; this catches a stored
    // text without a number. The default holds three, so the result is never empty and a last wait
    // exists to repeat.
    if (waits.empty()) waits = ParseWaits(GetSettingDef(Setting::RETRY_WAITS).textDefault);
    return waits;
}

std::string ReadTextSetting(ProfileStore& store, Setting setting) {
    const SettingDef& def = GetSettingDef(setting);
    // The default stands in for an absent value only: a text stored as empty comes back empty.
    return store.GetProfileString(kConfigSection, def.key, def.textDefault);
}

unsigned ReadIntSetting(ProfileStore& store, Setting setting) {
    const SettingDef& def = GetSettingDef(setting);
    return store.GetProfileInt(kConfigSection, def.key, def.intDefault);
}

void WriteTextSetting(ProfileStore& store, Setting setting, const std::string& value) {
    store.WriteProfileString(kConfigSection, GetSettingDef(setting).key, value);
}

// Storing a number equal to the default still counts as setting it: a cap written as 0 overrides
// the preset's from then on.
void WriteIntSetting(ProfileStore& store, Setting setting, unsigned value) {
    store.WriteProfileInt(kConfigSection, GetSettingDef(setting).key, value);
}

}  // namespace quillet
