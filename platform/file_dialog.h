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

// The folder a file dialog starts in: documentFolder (the open document's folder) when
// there is one, else the user's documents folder (XDG_DOCUMENTS_DIR), else the home
// folder; never the folder the program was started in.
QString StartFolder(const QString& documentFolder = {});

// The data file the rows were last read from (empty: none, or a new document since): the
// first save proposes a name after it.
void RememberDataFile(const QString& path);
QString LastDataFile();

// What the last file dialog was asked with (also when a test's name answered it).
struct FileDialogRequest {
    QString caption;
    QString dir;
};
FileDialogRequest LastFileDialogRequest();

// Test seam: the next dialogs answer with these names in order instead of showing
// themselves (an empty name answers as a cancel).
void SetNextFileNames(const QStringList& names);
bool HasPendingFileNames();
// The folder or file the last dialog was asked to start from.
QString LastFileDialogStart();

}  // namespace quillet
