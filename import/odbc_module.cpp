/*
 * Exposes the two ODBC imports under unmangled C names. Every pointer must be non-null, as each is
 * dereferenced at once, and states must hold a RowStates value, since the cast checks nothing.
 */
#include "import/odbc_module.h"

#include "import/load_command.h"

extern "C" {

void quillet_import_odbc(quillet::CQuilletDoc* doc, const std::string* connect,
                         const std::string* table, int states) {
    quillet::ImportOdbc(*doc, *connect, *table, static_cast<quillet::RowStates>(states));
}

void quillet_import_odbc_connection(quillet::CQuilletDoc* doc, const std::string* connect,
                                    const std::string* table, int states) {
    quillet::ImportCompleteConnection(*doc, *connect, *table,
                                      static_cast<quillet::RowStates>(states));
}

}  // extern "C"
