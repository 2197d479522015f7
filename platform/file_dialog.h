#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace quillet {

// File dialogs of the program. An empty result means the user cancelled.
QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter);
QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter);
QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir);

// Test seam: the next dialogs answer with these names in order instead of showing
// themselves (an empty name answers as a cancel).
void SetNextFileNames(const QStringList& names);
bool HasPendingFileNames();
// The folder or file the last dialog was asked to start from.
QString LastFileDialogStart();

}  // namespace quillet
