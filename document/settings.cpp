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
    {Setting::RETRY_ATTEMPTS, "RETRY_ATTEMPTS", 0, "", 3},
    {Setting::RETRY_WAITS, "RETRY_WAITS", 0, "60,300,900", 0},
    {Setting::MAILS_PER_MINUTE, "MAILS_PER_MINUTE", 0, "", 0},
    {Setting::MAILS_PER_DAY, "MAILS_PER_DAY", 0, "", 0},
};

// The dialog's six, the connection's two, the test mail's address, the attachment limit,
// the window's placement and column widths, the retries' two and the caps' two.
static_assert(std::size(kSettingDefs) ==
              std::size(kAllSettings) + std::size(kSecuritySettings) + 8);

std::vector<unsigned> ParseWaits(const std::string& text) {
    std::vector<unsigned> waits;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        const unsigned long value = strtoul(p, &end, 10);
        if (end == p) {
            ++p;
            continue;
        }
        waits.push_back(value < 1 ? 1 : value > 86400 ? 86400 : static_cast<unsigned>(value));
        p = end;
    }
    return waits;
}

}  // namespace

SmtpSecurity ReadSecuritySetting(ProfileStore& store) {
    const unsigned value = ReadIntSetting(store, Setting::SMTP_SECURITY);
    return value <= static_cast<unsigned>(SmtpSecurity::Tls) ? static_cast<SmtpSecurity>(value)
                                                             : SmtpSecurity::None;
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
    return 25;
}

long NamedPort(const std::string& serverLine) {
    long port = 0;
    for (size_t colon = serverLine.find(':'); colon != std::string::npos;
         colon = serverLine.find(':', colon + 1)) {
        char* end = nullptr;
        const char* digits = serverLine.c_str() + colon + 1;
        const long value = strtol(digits, &end, 10);
        port = end != digits ? value : 0;
    }
    return port;
}

const SettingDef& GetSettingDef(Setting setting) {
    for (const SettingDef& def : kSettingDefs) {
        if (def.setting == setting) return def;
    }
    throw std::logic_error("unknown setting");
}

std::vector<unsigned> ReadRetryWaits(ProfileStore& store) {
    std::vector<unsigned> waits = ParseWaits(ReadTextSetting(store, Setting::RETRY_WAITS));
    if (waits.empty()) waits = ParseWaits(GetSettingDef(Setting::RETRY_WAITS).textDefault);
    return waits;
}

std::string ReadTextSetting(ProfileStore& store, Setting setting) {
    const SettingDef& def = GetSettingDef(setting);
    return store.GetProfileString(kConfigSection, def.key, def.textDefault);
}

unsigned ReadIntSetting(ProfileStore& store, Setting setting) {
    const SettingDef& def = GetSettingDef(setting);
    return store.GetProfileInt(kConfigSection, def.key, def.intDefault);
}

void WriteTextSetting(ProfileStore& store, Setting setting, const std::string& value) {
    store.WriteProfileString(kConfigSection, GetSettingDef(setting).key, value);
}

void WriteIntSetting(ProfileStore& store, Setting setting, unsigned value) {
    store.WriteProfileInt(kConfigSection, GetSettingDef(setting).key, value);
}

}  // namespace quillet
