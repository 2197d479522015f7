/*
 * Keeps named texts and integers, either in maps in memory or by asking another store and
 * remembering its answers. Values are filed under section and key joined by a slash, with texts
 * and integers in separate maps. The methods of both stores lock their object's mutex before
 * touching a map, so threads take turns. The caching store keeps its lock while it calls the
 * backing store, which therefore must not call back into it.
 */
#include "document/profile_store.h"

namespace quillet {

namespace {
std::string FullKey(const std::string& section, const std::string& key) {
    return section + '/' + key;
}

// Section and key, then the default: neither a section nor a key holds a NUL.
std::string CacheKey(const std::string& section, const std::string& key, const std::string& def) {
    std::string full = FullKey(section, key);
    // The NUL keeps key and default apart: without it, key "A" with default "B" would share an
    // entry with key "AB" and an empty default.
    full += '\0';
    full += def;
    return full;
}

// Drops every kept answer for section/key, whatever default it was asked with.
template <typename Map>
void Forget(Map& kept, const std::string& section, const std::string& key) {
    std::string prefix = FullKey(section, key);
    // Ending the prefix in the NUL keeps a key such as "DELAY" from also matching "DELAY2".
    prefix += '\0';
    // The map is sorted, so the entries with this prefix lie side by side and the first mismatch
    // ends the loop.
    auto it = kept.lower_bound(prefix);
    while (it != kept.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
        it = kept.erase(it);
    }
}
}  // namespace

std::string MemoryProfileStore::GetProfileString(const std::string& section, const std::string& key,
                                                 const std::string& def) {
    std::lock_guard lock(m_mutex);
    auto it = m_texts.find(FullKey(section, key));
    // An integer stored under the same name is not found here: the text read then gives def.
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

std::string CachedProfileStore::GetProfileString(const std::string& section, const std::string& key,
                                                 const std::string& def) {
    std::lock_guard lock(m_mutex);
    const std::string cacheKey = CacheKey(section, key, def);
    auto it = m_texts.find(cacheKey);
    if (it == m_texts.end()) {
        // A default that comes back is kept too, so an absent value is asked for once per default.
        // A later change made directly in the backing store stays unseen here.
        it = m_texts.emplace(cacheKey, m_backing.GetProfileString(section, key, def)).first;
    }
    return it->second;
}

unsigned CachedProfileStore::GetProfileInt(const std::string& section, const std::string& key,
                                           unsigned def) {
    std::lock_guard lock(m_mutex);
    // ReadMailCaps and ReadIntSetting ask for the same cap with different defaults, so each needs
    // its own entry.
    const std::string cacheKey = CacheKey(section, key, std::to_string(def));
    auto it = m_ints.find(cacheKey);
    if (it == m_ints.end()) {
        it = m_ints.emplace(cacheKey, m_backing.GetProfileInt(section, key, def)).first;
    }
    return it->second;
}

bool CachedProfileStore::WriteProfileString(const std::string& section, const std::string& key,
                                            const std::string& value) {
    std::lock_guard lock(m_mutex);
    // Both maps are cleared, as this class does not know how the backing store answers a text read
    // of an integer or the reverse. The new value is not kept: the next read fetches it, also
    // after a failed write.
    Forget(m_texts, section, key);
    Forget(m_ints, section, key);
    return m_backing.WriteProfileString(section, key, value);
}

bool CachedProfileStore::WriteProfileInt(const std::string& section, const std::string& key,
                                         unsigned value) {
    std::lock_guard lock(m_mutex);
    Forget(m_texts, section, key);
    Forget(m_ints, section, key);
    return m_backing.WriteProfileInt(section, key, value);
}

}  // namespace quillet
