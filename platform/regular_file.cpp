/*
 * Reads and replaces whole files for callers that hold only a path. Reading goes through one gate,
 * OpenRegularFile, whose descriptor the caller must close, and writing goes through a temporary
 * file that takes the target's place at the end. No state is kept between calls.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>

namespace quillet {

int OpenRegularFile(const QString& path) {
    if (path.isEmpty()) return -1;
    // O_NOCTTY keeps a terminal device at this path from becoming the process's controlling
    // terminal before the check below turns it away.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    // Asking the descriptor instead of the path judges the very file that was opened, even if the
    // path is renamed meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::string FolderOfFile(const QString& path) {
    return QFile::encodeName(QFileInfo(path).absolutePath()).toStdString();
}

bool IsRegularFile(const QString& path) {
    const int fd = OpenRegularFile(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::optional<QByteArray> ReadRegularFile(const QString& path) {
    const int fd = OpenRegularFile(path);
    if (fd < 0) return std::nullopt;
    QByteArray bytes;
    char block[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(block, static_cast<qsizetype>(got));
    }
    ::close(fd);
    return bytes;
}

bool WriteWholeFile(const QString& path, std::string_view bytes, QString* error) {
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        ok = file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
             static_cast<qint64>(bytes.size());
    }
    if (ok) ok = file.commit();
    if (!ok && error != nullptr) *error = file.errorString();
    return ok;
}

}  // namespace quillet
