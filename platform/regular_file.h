#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// Opens `path` for reading without waiting on it, and keeps it open only when it is a
// regular file: a FIFO that no writer opens, a device that never ends, a socket or a
// folder is refused before a byte is read. The descriptor (close-on-exec, blocking
// again), or -1.
int OpenRegularFile(const QString& path);

// Whether OpenRegularFile would take `path`.
bool IsRegularFile(const QString& path);

// The whole of a regular file; nothing when it cannot be opened, is no regular file or
// fails to read.
std::optional<QByteArray> ReadRegularFile(const QString& path);

// The folder that holds the file at `path`, absolute, in file system bytes: what a
// document's relative attachment paths start from (CQuilletDoc::m_strFolder).
std::string FolderOfFile(const QString& path);

// Replaces the file at `path` with `bytes` through QSaveFile, so that a failed write never
// leaves a half-written file. False on failure, with the file's own error text in *error.
bool WriteWholeFile(const QString& path, std::string_view bytes, QString* error);

}  // namespace quillet
