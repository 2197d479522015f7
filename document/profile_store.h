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

}  // namespace quillet
