#pragma once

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

}  // namespace quillet
