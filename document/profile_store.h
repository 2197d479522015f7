#pragma once

#include <map>
#include <mutex>
#include <string>

namespace quillet {

// The per-user profile store: named text and integer values in sections.
// Texts are Shift_JIS bytes. Implementations must allow calls from the worker
// thread of a sending run as well as from the user-interface thread.
class ProfileStore {
  public:
    virtual ~ProfileStore() = default;
    // The stored text, or def when the value is absent.
    virtual std::string GetProfileString(const std::string& section, const std::string& key,
                                         const std::string& def) = 0;
    // The stored unsigned integer, or def when the value is absent.
    virtual unsigned GetProfileInt(const std::string& section, const std::string& key,
                                   unsigned def) = 0;
    virtual bool WriteProfileString(const std::string& section, const std::string& key,
                                    const std::string& value) = 0;
    virtual bool WriteProfileInt(const std::string& section, const std::string& key,
                                 unsigned value) = 0;
};

// A store held in memory, for tests.
class MemoryProfileStore : public ProfileStore {
  public:
    std::string GetProfileString(const std::string& section, const std::string& key,
                                 const std::string& def) override;
    unsigned GetProfileInt(const std::string& section, const std::string& key,
                           unsigned def) override;
    bool WriteProfileString(const std::string& section, const std::string& key,
                            const std::string& value) override;
    bool WriteProfileInt(const std::string& section, const std::string& key,
                         unsigned value) override;

    bool Contains(const std::string& section, const std::string& key) const;
    size_t WriteCount() const;

  private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_texts;
    std::map<std::string, unsigned> m_ints;
    size_t m_writes = 0;
};

// Reads another store once per value: the first read of a value goes to `backing`, later
// ones are answered from memory. Writes go through to `backing` and replace what was kept.
// A sending run reads its settings through one of these, so that a mail costs no reads of
// the settings file.
class CachedProfileStore : public ProfileStore {
  public:
    explicit CachedProfileStore(ProfileStore& backing) : m_backing(backing) {}
    std::string GetProfileString(const std::string& section, const std::string& key,
                                 const std::string& def) override;
    unsigned GetProfileInt(const std::string& section, const std::string& key,
                           unsigned def) override;
    bool WriteProfileString(const std::string& section, const std::string& key,
                            const std::string& value) override;
    bool WriteProfileInt(const std::string& section, const std::string& key,
                         unsigned value) override;

  private:
    ProfileStore& m_backing;
    std::mutex m_mutex;
    // By section, key and the default asked with (the backing store's answer depends on it).
    std::map<std::string, std::string> m_texts;
    std::map<std::string, unsigned> m_ints;
};

}  // namespace quillet
