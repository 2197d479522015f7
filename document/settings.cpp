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
    {Setting::SMTP_FROM, "SMTP_FROM", SettingKind::Text, kPlaceholderAddress, 0, kSettingTextLimit},
    {Setting::MAILSERVER, "MAILSERVER", SettingKind::Text, kPlaceholderServer, 0,
     kSettingTextLimit},
    {Setting::HEADER_FROM, "HEADER_FROM", SettingKind::Text, kPlaceholderHeaderFrom, 0,
     kSettingTextLimit},
    {Setting::HEADER_REPLY, "HEADER_REPLY", SettingKind::Text, "", 0, kSettingTextLimit},
    {Setting::DELAY, "DELAY", SettingKind::UnsignedInt, "", 0, kMaxDelay},
    {Setting::SMTP_CHECK_TO, "SMTP_CHECK_TO", SettingKind::Text, "", 0, kSettingTextLimit},
};

static_assert(std::size(kSettingDefs) == std::size(kAllSettings));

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
