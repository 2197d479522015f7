#pragma once

#include <string>

// The ODBC import as a module (modules/quillet-odbc.so beside the executable): Qt SQL, unixODBC
// and the workbook readers' libraries are mapped only when the user first imports from a
// data source. The load command calls it through ModuleSymbol where the import is not
// linked in.

namespace quillet {
class CQuilletDoc;
inline constexpr char kOdbcModule[] = "quillet-odbc.so";
}  // namespace quillet

extern "C" {
// ImportOdbc(*doc, *connect, *table, states), states being a RowStates.
void quillet_import_odbc(quillet::CQuilletDoc* doc, const std::string* connect,
                         const std::string* table, int states);
// ImportOdbcConnection over the connection string *connect (UTF-8, complete, its UID as
// the user, no password), without the connection dialog.
void quillet_import_odbc_connection(quillet::CQuilletDoc* doc, const std::string* connect,
                                    const std::string* table, int states);
}
