#include "sendrun/send_ledger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace quillet {

namespace {

constexpr int64_t kMinute = 60 * 1000;
constexpr int64_t kDay = 24 * 60 * kMinute;

// The oldest time within `span` before now, when the window holds `cap` or more.
bool Full(const std::vector<int64_t>& times, int64_t now, int64_t span, unsigned cap,
          int64_t* freeAt) {
    if (cap == 0) return false;
    std::vector<int64_t> inside;
    for (const int64_t t : times) {
        if (t > now - span && t <= now) inside.push_back(t);
    }
    if (inside.size() < cap) return false;
    std::sort(inside.begin(), inside.end());
    // The window frees when enough of its oldest leave it for one more mail.
    *freeAt = inside[inside.size() - cap] + span;
    return true;
}

}  // namespace

std::string LedgerPath() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) return {};
    const QString folder = data + QStringLiteral("/orvanne/Quillet");
    if (!QDir().mkpath(folder)) return {};
    return QFile::encodeName(folder + QStringLiteral("/sent.ledger")).toStdString();
}

LedgerAnswer CheckCaps(const std::vector<int64_t>& times, int64_t now, unsigned perMinute,
                       unsigned perDay) {
    LedgerAnswer answer;
    if (Full(times, now, kDay, perDay, &answer.freeAt)) {
        answer.kind = LedgerAnswer::Kind::DayFull;
    } else if (Full(times, now, kMinute, perMinute, &answer.freeAt)) {
        answer.kind = LedgerAnswer::Kind::MinuteFull;
    }
    return answer;
}

LedgerAnswer TakeMailSlot(const std::string& path, int64_t now, unsigned perMinute,
                          unsigned perDay) {
    LedgerAnswer unusable;
    unusable.kind = LedgerAnswer::Kind::Unusable;
    if (path.empty()) return unusable;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return unusable;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    int locked;
    do {
        locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return unusable;

    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unusable;
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    std::vector<int64_t> times;
    const char* p = bytes.c_str();
    while (*p) {
        char* end = nullptr;
        const long long t = std::strtoll(p, &end, 10);
        if (end == p) {
            ++p;
            continue;
        }
        // What has left the day's window is dropped; a time ahead of now (a clock set back)
        // is kept, so that it still counts.
        if (t > now - kDay) times.push_back(t);
        p = end;
    }
    LedgerAnswer answer = CheckCaps(times, now, perMinute, perDay);
    if (answer.kind != LedgerAnswer::Kind::Taken) return answer;
    times.push_back(now);
    std::string text;
    for (const int64_t t : times) text += std::to_string(t) + "\n";
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return unusable;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return unusable;
        done += static_cast<size_t>(n);
    }
    return answer;
}

}  // namespace quillet
