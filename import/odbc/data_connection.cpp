/*
 * Chooses how a completed connection is opened. A string whose driver is installed, or that names
 * none, goes to ODBC as it stands; otherwise the kind of driver decides between MDBTools and the
 * built-in readers. Each path hands its source to the caller, with nullptr as the one sign of
 * failure.
 */
#include "import/odbc/data_connection.h"

#include "import/odbc/connection_string.h"
#include "import/odbc/odbc_source.h"
#include "import/sheets/reader_sources.h"
#include "platform/regular_file.h"

namespace quillet {

namespace {

// Only the requested name is trimmed, so " sqlite3 " matches an installed "SQLite3".
bool IsInstalled(const QString& driver) {
    for (const QString& installed : InstalledOdbcDrivers()) {
        if (installed.compare(driver.trimmed(), Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

}  // namespace

std::unique_ptr<CDataSource> OpenDataSource(const OdbcConnection& connection) {
    CConnectionString connect(connection.connect);
    const QString driver = connect.Get(QStringLiteral("DRIVER"));
    if (driver.isEmpty() || IsInstalled(driver)) {
        return OpenOdbcSource(connection.connect, connection.user, connection.password);
    }
    switch (KindOfDriver(driver)) {
        case SourceKind::Access: {
            const QString mdbTools = InstalledMdbToolsDriver();
            if (mdbTools.isEmpty()) return nullptr;
            // The driver would wait on a FIFO or a device given as the database.
            if (!IsRegularFile(connect.Get(QStringLiteral("DBQ")))) return nullptr;
            // Only the database path is carried over; other attributes of the string were written
            // for the driver being replaced. User and password still travel as arguments.
            CConnectionString replaced;
            replaced.Set(QStringLiteral("DRIVER"), mdbTools);
            replaced.Set(QStringLiteral("DBQ"), connect.Get(QStringLiteral("DBQ")));
            return OpenOdbcSource(replaced.ToString(), connection.user, connection.password);
        }
        case SourceKind::Excel:
            return OpenWorkbookSource(connect.Get(QStringLiteral("DBQ")));
        case SourceKind::Text: {
            QString folder = connect.Get(QStringLiteral("DefaultDir"));
            // DefaultDir wins when both are given; DBQ is read only in its absence.
            if (folder.isEmpty()) folder = connect.Get(QStringLiteral("DBQ"));
            return OpenTextFolderSource(folder);
        }
        case SourceKind::Other:
            break;
    }
    return nullptr;
}

}  // namespace quillet
