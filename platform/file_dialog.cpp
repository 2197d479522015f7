#include "platform/file_dialog.h"

#include <QFileDialog>

namespace quillet {

namespace {
QStringList& PendingNames() {
    static QStringList names;
    return names;
}

QString& LastStart() {
    static QString start;
    return start;
}

bool TakePending(QString& name, const QString& start) {
    LastStart() = start;
    if (PendingNames().isEmpty()) return false;
    name = PendingNames().takeFirst();
    return true;
}
}  // namespace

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
    if (TakePending(name, dir)) return name;
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter) {
    QString name;
    if (TakePending(name, dir)) return name;
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
    QString name;
    if (TakePending(name, dir)) return name;
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

}  // namespace quillet
