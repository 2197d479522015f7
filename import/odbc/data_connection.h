#pragma once

#include <memory>

#include "import/odbc/connection_dlg.h"
#include "import/odbc/recordset.h"

namespace quillet {

// Opens a completed connection. A string that names a driver which is not installed
// still works for the Microsoft drivers this platform lacks: Access through the MDBTools
// driver, Excel workbooks and folders of text files through the readers. nullptr when
// the driver is missing for anything else, or the source refuses the connection.
std::unique_ptr<CDataSource> OpenDataSource(const OdbcConnection& connection);

}  // namespace quillet
