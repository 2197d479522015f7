#pragma once

#include <QSettings>

#include "document/profile_store.h"

namespace quillet {

// The per-user QSettings in its native format: organisation "orvanne", application
// "Quillet" (~/.config/orvanne/Quillet.conf on Linux). The profile store and the
// recent-file list both live there. Each call makes a new object for one thread's use.
QSettings UserSettings();

// The per-user profile store on UserSettings(). Texts are stored as Unicode and
// converted to and from code page 932 here.
class QtProfileStore : public ProfileStore {
  public:
    std::string GetProfileString(const std::string& section, const std::string& key,
                                 const std::string& def) override;
    unsigned GetProfileInt(const std::string& section, const std::string& key,
                           unsigned def) override;
    bool WriteProfileString(const std::string& section, const std::string& key,
                            const std::string& value) override;
    bool WriteProfileInt(const std::string& section, const std::string& key,
                         unsigned value) override;
};

}  // namespace quillet
