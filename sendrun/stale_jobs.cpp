/*
 * Names job files after the process that writes them, and later uses those names to delete the
 * files whose writer is gone. JobFileLeaf and ParseJobFileLeaf are the two directions of one name
 * format, so a change to one needs the same change in the other. A sweep lists the folder, parses
 * each name, asks WriterAlive about the process it names and unlinks what is left over. Nothing is
 * remembered between calls: the answers come from the folder and /proc each time.
 */
#include "sendrun/stale_jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "sendrun/sender_process.h"

namespace quillet {

namespace {

constexpr char kPrefix[] = "TMP";
constexpr char kSuffix[] = ".TMP";

// Field 22 of /proc/PID/stat, counted after the parenthesised command name, which may
// itself hold blanks and parentheses.
std::optional<unsigned long long> StartTicks(unsigned long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The search runs from the end because a command name such as "a) b" would otherwise end too
    // early and shift the fields.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // The text after the parenthesis begins with field 3, so the twentieth word read is field 22.
    for (int n = 3; n <= 22; ++n) {
        if (!(fields >> field)) return std::nullopt;
    }
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an older error would be mistaken for
    // one here.
    errno = 0;
    const unsigned long long ticks = std::strtoull(field.c_str(), &end, 10);
    if (errno != 0 || end == field.c_str() || *end != '\0') return std::nullopt;
    return ticks;
}

bool ProcessExists(unsigned long pid) {
    // kill(0, ...) and kill(-n, ...) address whole groups, so only a positive id is a test
    // of one process.
    if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) return false;
    // Signal 0 delivers nothing and only checks the target. EPERM means that the process exists
    // but belongs to another user.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Reads a hexadecimal number of upper-case digits without leading zeros (a lone "0"
// allowed) from `text` at `*at`, at most `maxDigits` long.
bool ReadHex(const std::string& text, size_t* at, size_t maxDigits, unsigned long long* value) {
    size_t i = *at;
    unsigned long long v = 0;
    while (i < text.size() && i - *at < maxDigits && IsHexDigit(text[i])) {
        // "1F40" builds up as 1, 31, 500, 8000.
        v = v * 16 + static_cast<unsigned>(text[i] <= '9' ? text[i] - '0' : text[i] - 'A' + 10);
        ++i;
    }
    const size_t digits = i - *at;
    // Refusing leading zeros gives each number a single spelling, the one "%lX" prints. On failure
    // *at and *value keep their old contents.
    if (digits == 0 || (digits > 1 && text[*at] == '0')) return false;
    *at = i;
    *value = v;
    return true;
}

bool HasAt(const std::string& text, size_t at, const char* part) {
    // A tail shorter than `part` compares unequal, but compare throws when `at` lies beyond the
    // end, so callers must keep it within the text.
    return text.compare(at, std::strlen(part), part) == 0;
}

}  // namespace

std::optional<JobWriter> WriterOf(unsigned long pid) {
    if (!ProcessExists(pid)) return std::nullopt;
    return JobWriter{pid, StartTicks(pid).value_or(0)};
}

JobWriter ThisWriter() {
    const auto self = static_cast<unsigned long>(getpid());
    return JobWriter{self, StartTicks(self).value_or(0)};
}

std::string JobFileLeaf(unsigned long stamp, const JobWriter& writer) {
    // With 64-bit numbers the longest name has 3+8+1+16+1+16+4 = 49 characters, so it fits with
    // its NUL.
    char name[64];
    std::snprintf(name, sizeof name, "%s%08lX-%lX-%llX%s", kPrefix, stamp & 0xFFFFFFFFUL,
                  writer.pid, writer.started, kSuffix);
    return name;
}

JobName ParseJobFileLeaf(const std::string& leaf, JobWriter* writer) {
    const size_t prefix = std::strlen(kPrefix);
    const size_t suffix = std::strlen(kSuffix);
    // The least length, 3+8+4 = 15, keeps the digit loop below inside the text.
    if (leaf.size() < prefix + 8 + suffix || !HasAt(leaf, 0, kPrefix)) return JobName::Other;
    for (size_t i = prefix; i < prefix + 8; ++i) {
        if (!IsHexDigit(leaf[i])) return JobName::Other;
    }
    size_t at = prefix + 8;
    if (leaf.size() == at + suffix && HasAt(leaf, at, kSuffix)) return JobName::Legacy;
    unsigned long long pid = 0;
    unsigned long long started = 0;
    if (!HasAt(leaf, at, "-")) return JobName::Other;
    ++at;
    if (!ReadHex(leaf, &at, 8, &pid) || !HasAt(leaf, at, "-")) return JobName::Other;
    ++at;
    // Sixteen digits are 64 bits, so the value cannot overflow.
    if (!ReadHex(leaf, &at, 16, &started)) return JobName::Other;
    // The exact length refuses anything after the suffix, such as ".TMP.bak".
    if (leaf.size() != at + suffix || !HasAt(leaf, at, kSuffix)) return JobName::Other;
    *writer = JobWriter{static_cast<unsigned long>(pid), started};
    return JobName::Current;
}

bool WriterAlive(const JobWriter& writer) {
    const std::optional<unsigned long long> started = StartTicks(writer.pid);
    // No such entry: the process has ended, or /proc cannot tell (not mounted, or hiding
    // other users' processes), and then the id alone has to do.
    if (!started) return ProcessExists(writer.pid);
    // A different start time means that the id now belongs to a later process.
    return *started == writer.started;
}

bool OtherQuilletRunning() {
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) return true;  // cannot tell: assume so
    const std::string self = std::to_string(getpid());
    while (const dirent* entry = readdir(proc.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos ||
            name == self) {
            continue;
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(("/proc/" + name + "/exe").c_str(), target, sizeof target - 1);
        // readlink fails for processes whose link this user may not read; they are passed over.
        if (n <= 0) continue;
        std::string program(target, static_cast<size_t>(n));
        // A program replaced on disk while it runs reads "... (deleted)".
        constexpr char kDeleted[] = " (deleted)";
        if (program.size() > sizeof kDeleted - 1 &&
            program.compare(program.size() - (sizeof kDeleted - 1), sizeof kDeleted - 1,
                            kDeleted) == 0) {
            program.erase(program.size() - (sizeof kDeleted - 1));
        }
        // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole text is compared.
        if (program.substr(program.rfind('/') + 1) == "quillet") return true;
    }
    return false;
}

int RemoveStaleJobFiles(const std::string& folder, bool legacyMayBeLive) {
    // The checks and removals below go through this descriptor, so they stay in the same folder
    // even if its path is renamed meanwhile.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return 0;
    DIR* entries = fdopendir(dir);
    if (entries == nullptr) {
        // fdopendir takes the descriptor over only when it succeeds; after that closedir closes
        // it.
        close(dir);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = readdir(entries)) {
        const std::string leaf = entry->d_name;
        JobWriter writer;
        const JobName kind = ParseJobFileLeaf(leaf, &writer);
        // `writer` is filled in only for a Current name, so the kind must be tested first.
        const bool stale = (kind == JobName::Current && !WriterAlive(writer)) ||
                           (kind == JobName::Legacy && !legacyMayBeLive);
        if (!stale) continue;
        struct stat st {};
        if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (unlinkat(dir, leaf.c_str(), 0) == 0) ++removed;
    }
    closedir(entries);
    return removed;
}

int RemoveStaleJobFiles() {
    const std::string folder = JobFolder();
    if (folder.empty()) return 0;
    return RemoveStaleJobFiles(folder, OtherQuilletRunning());
}

}  // namespace quillet
