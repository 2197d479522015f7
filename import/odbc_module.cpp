#include "import/odbc_module.h"

#include "import/load_command.h"

extern "C" {

void quillet_import_odbc(quillet::CQuilletDoc* doc, const std::string* connect,
                         const std::string* table) {
    quillet::ImportOdbc(*doc, *connect, *table);
}

}  // extern "C"
