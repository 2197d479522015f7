#pragma once

#include <functional>
#include <string>

namespace quillet {

class CQuilletDoc;

// The form's "差込ファイル読み込み": asks, shows the data-source dialog and starts the
// chosen import.
void OnLoadMergeData(CQuilletDoc& doc);

// Tab-delimited text import.
void ImportTabText(CQuilletDoc& doc);

// Import of one table of an ODBC data source. connect is one of the four connection
// strings of the data-source dialog; table is at most 999 bytes (Shift_JIS).
void ImportOdbc(CQuilletDoc& doc, const std::string& connect, const std::string& table);

// The ODBC import that the load command starts; tests replace it to see what reaches
// it. An empty handler restores ImportOdbc.
using OdbcImportHandler =
    std::function<void(CQuilletDoc& doc, const std::string& connect, const std::string& table)>;
void SetOdbcImportHandler(OdbcImportHandler handler);

}  // namespace quillet
