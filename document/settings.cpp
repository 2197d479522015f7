#include "document/settings.h"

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
    {Setting::TEST_MAIL_TO, "TEST_MAIL_TO", 0, "", 0},
};

// The dialog's six and the test mail's address.
static_assert(std::size(kSettingDefs) == std::size(kAllSettings) + 1);

}  // namespace

const SettingDef& GetSettingDef(Setting setting) {
    for (const SettingDef& def : kSettingDefs) {
        if (def.setting == setting) return def;
    }
    throw std::logic_error("unknown setting");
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
