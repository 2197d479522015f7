#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "import/odbc/recordset.h"

namespace quillet {

// Opens `connect` read-only through Qt SQL's ODBC driver, without any prompt of the
// driver's own; user and password travel beside the string and are kept nowhere else.
// nullptr when the driver manager or the driver refuses the connection.
std::unique_ptr<CDataSource> OpenOdbcSource(const QString& connect, const QString& user,
                                            const QString& password);

// What the driver manager has registered (odbcinst.ini and odbc.ini).
QStringList InstalledOdbcDrivers();
QStringList ConfiguredDataSources();

// The installed driver whose name holds "MDBTools", or an empty string.
QString InstalledMdbToolsDriver();

}  // namespace quillet
