/*
 * Keeps texts and numbers in two separate maps, both keyed by section and key joined into one
 * string. Each public call holds the same mutex from start to end, so threads can share the store,
 * but a read followed by a write is two steps and not one atomic change.
 */
#include "document/profile_store.h"

namespace quillet {

namespace {
// Section a with key b gives a/b.
std::string FullKey(const std::string& section, const std::string& key) {
    return section + '/' + key;
}
}  // namespace

std::string MemoryProfileStore::GetProfileString(const std::string& section, const std::string& key,
                                                 const std::string& def) {
    std::lock_guard lock(m_mutex);
    // Uses find and not the index operator, which would insert an empty entry and make Contains
    // report a value nobody wrote.
    auto it = m_texts.find(FullKey(section, key));
    return it == m_texts.end() ? def : it->second;
}

unsigned MemoryProfileStore::GetProfileInt(const std::string& section, const std::string& key,
                                           unsigned def) {
    std::lock_guard lock(m_mutex);
    auto it = m_ints.find(FullKey(section, key));
    return it == m_ints.end() ? def : it->second;
}

bool MemoryProfileStore::WriteProfileString(const std::string& section, const std::string& key,
                                            const std::string& value) {
    std::lock_guard lock(m_mutex);
    m_texts[FullKey(section, key)] = value;
    // Counts calls, so writing the same value again still adds one.
    ++m_writes;
    return true;
}

bool MemoryProfileStore::WriteProfileInt(const std::string& section, const std::string& key,
                                         unsigned value) {
    std::lock_guard lock(m_mutex);
    m_ints[FullKey(section, key)] = value;
    ++m_writes;
    return true;
}

bool MemoryProfileStore::Contains(const std::string& section, const std::string& key) const {
    std::lock_guard lock(m_mutex);
    const std::string full = FullKey(section, key);
    return m_texts.count(full) != 0 || m_ints.count(full) != 0;
}

size_t MemoryProfileStore::WriteCount() const {
    std::lock_guard lock(m_mutex);
    return m_writes;
}

}  // namespace quillet
