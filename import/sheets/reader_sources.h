#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "import/odbc/recordset.h"

namespace quillet {

// Stand-ins for the Microsoft drivers that this platform lacks, with the same tables.

// The workbook at `path` (.xlsx, .xlsm or .xls, told apart by their first bytes); a table
// is a sheet name followed by "$", such a name with a range ("Sheet1$A1:C5"), or a
// defined name (.xlsx only). nullptr when the file is no workbook.
std::unique_ptr<CDataSource> OpenWorkbookSource(const QString& path);

// The sheets and the defined names of the workbook at `path`, as a missing table's
// message lists them; nothing when the file is no workbook.
struct WorkbookContents {
    QStringList sheets;
    std::vector<std::pair<QString, QString>> definedNames;  // name, reference
};
std::optional<WorkbookContents> ReadWorkbookContents(const QString& path);

// The folder of text files at `folder`; a table is a file name in it ("data.csv", or the
// driver's "data#csv"). nullptr when the folder does not exist.
std::unique_ptr<CDataSource> OpenTextFolderSource(const QString& folder);

}  // namespace quillet
