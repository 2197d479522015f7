#pragma once

#include <QString>
#include <functional>
#include <string>

#include "import/import_rows.h"

namespace quillet {

class CQuilletDoc;

// The form's "差込ファイル読み込み": asks, shows the data-source dialog and starts the
// chosen import.
void OnLoadMergeData(CQuilletDoc& doc);

// The question before an import replaces the rows. Without sent or invalid rows: Yes or
// No. With them it names how many and asks whether to keep them (Yes, the default, sets
// Keep; No, Reset; Cancel stops). False: import nothing.
bool AskBeforeImport(const CQuilletDoc& doc, RowStates* states);
// The same with another first line than the question of a new import.
bool AskBeforeImport(const CQuilletDoc& doc, const QString& question, RowStates* states);

struct OdbcConnection;

// Tab-delimited text import: asks for the file, starting from the document's source when
// that is a tab text file, reads it and shows what came of it.
void ImportTabText(CQuilletDoc& doc, RowStates states = RowStates::Reset);
// The same for the file at path, without asking.
void ImportTabTextFile(CQuilletDoc& doc, const QString& path, RowStates states);

// Reads the tab-delimited text file at `path` without a word to the user: CannotOpen
// when it cannot be opened or is no regular file.
ImportResult ReadTabText(const QString& path);

// Import of one table of an ODBC data source: asks for the connection, reads the table
// and shows what came of it. connect is one of the four connection strings of the
// data-source dialog; table is at most 999 bytes (Shift_JIS).
void ImportOdbc(CQuilletDoc& doc, const std::string& connect, const std::string& table,
                RowStates states = RowStates::Reset);

// The same over a completed connection, without its dialog.
void ImportOdbcConnection(CQuilletDoc& doc, const OdbcConnection& connection,
                          const std::string& table, RowStates states);
// The same over a connection string as a document keeps it (UTF-8, UID the user).
void ImportCompleteConnection(CQuilletDoc& doc, const std::string& connect,
                              const std::string& table, RowStates states);

// The source an ODBC import of `table` (Shift_JIS) over connection leaves in the document:
// the connection string without its PWD, with the user as UID.
MergeSource OdbcMergeSource(const OdbcConnection& connection, const std::string& table);

// "再読み込み": imports again from the document's source, after the question before an
// import, without the data-source dialog. A tab text file and a workbook or text folder
// read by Quillet itself are read at once; any other ODBC source shows its connection
// dialog filled in, for the password that the document never keeps.
void OnReloadMergeData(CQuilletDoc& doc);

// Reads `table` (Shift_JIS) over a completed connection without a word to the user.
ImportResult ReadOdbcTable(const OdbcConnection& connection, const std::string& table);

// The ODBC import that the load command starts; tests replace it to see what reaches
// it. An empty handler restores the default: ImportOdbc where it is linked in (the
// quillet_import_odbc objects), else ImportOdbc of the module quillet-odbc.so.
using OdbcImportHandler = std::function<void(CQuilletDoc& doc, const std::string& connect,
                                             const std::string& table, RowStates states)>;
void SetOdbcImportHandler(OdbcImportHandler handler);

}  // namespace quillet
