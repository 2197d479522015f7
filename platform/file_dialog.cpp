/*
 * Answers requests for a file or folder name, either from a queue of prepared names or from Qt's
 * own dialogs. The three dialog functions go through TakePending first, which records the request
 * and then tries the queue; a real dialog opens only when the queue is empty. The queue, the last
 * request and the remembered data file are process-wide function-local statics without a lock.
 */
#include "platform/file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace quillet {

namespace {
QStringList& PendingNames() {
    static QStringList names;
    return names;
}

FileDialogRequest& LastRequest() {
    static FileDialogRequest request;
    return request;
}

QString& DataFile() {
    static QString path;
    return path;
}

QString& LastStart() {
    static QString start;
    return start;
}

// Records the request before looking at the queue, so the last request is known for real dialogs
// too. The result tells whether the queue answered, not whether a name was chosen: with "a.csv"
// and "" queued, the first call yields "a.csv", the second an empty name that counts as a cancel,
// and the third returns false.
bool TakePending(const QString& caption, const QString& dir, QString& name) {
    LastRequest() = {caption, dir};
    LastStart() = dir;
    if (PendingNames().isEmpty()) return false;
    name = PendingNames().takeFirst();
    return true;
}
}  // namespace

QString StartFolder(const QString& documentFolder) {
    if (!documentFolder.isEmpty() && QFileInfo(documentFolder).isDir()) return documentFolder;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

void RememberDataFile(const QString& path) {
    DataFile() = path;
}

QString LastDataFile() {
    return DataFile();
}

FileDialogRequest LastFileDialogRequest() {
    return LastRequest();
}

// Replaces whatever is still queued rather than adding to it.
void SetNextFileNames(const QStringList& names) {
    PendingNames() = names;
}

bool HasPendingFileNames() {
    return !PendingNames().isEmpty();
}

QString LastFileDialogStart() {
    return LastStart();
}

QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter) {
    QString name;
    if (TakePending(caption, dir, name)) return name;
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter) {
    QString name;
    if (TakePending(caption, dir, name)) return name;
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
    QString name;
    if (TakePending(caption, dir, name)) return name;
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

}  // namespace quillet
