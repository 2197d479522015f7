#pragma once

#include <QString>
#include <vector>

#include "import/odbc/recordset.h"
#include "import/odbc/sheet_grid.h"

struct zip;

namespace quillet {

// An Excel workbook in the Office Open XML format (.xlsx, .xlsm), read with libzip and
// expat: the sheets, the defined names and the cells of one sheet at a time.
class CXlsxWorkbook {
  public:
    CXlsxWorkbook() = default;
    ~CXlsxWorkbook();
    CXlsxWorkbook(const CXlsxWorkbook&) = delete;
    CXlsxWorkbook& operator=(const CXlsxWorkbook&) = delete;

    // Reads the workbook part, the shared strings and the styles. False when the file
    // is not such a workbook.
    bool Open(const QString& path);

    struct Sheet {
        QString name;
        QString part;  // the worksheet's path inside the package
    };
    struct DefinedName {
        QString name;
        QString reference;  // "Sheet1!$A$1:$C$5"
    };
    const std::vector<Sheet>& Sheets() const { return m_sheets; }
    const std::vector<DefinedName>& DefinedNames() const { return m_names; }

    // The cells of a sheet as text: shared and inline strings, numbers as NumberText,
    // numbers in a date format as SerialDateText, booleans as "1" or "0"; error values
    // are left out. False when the sheet's part is missing or broken.
    bool ReadSheet(const Sheet& sheet, CSheetGrid* grid) const;

  private:
    bool ReadPart(const QString& part, void* parser) const;
    void Close();

    zip* m_zip = nullptr;
    std::vector<Sheet> m_sheets;
    std::vector<DefinedName> m_names;
    std::vector<QString> m_sharedStrings;
    std::vector<bool> m_dateStyles;  // by the cell's style index
    bool m_date1904 = false;
};

// The table that a table name selects in a workbook of these sheets and names, as the
// Excel driver reads it: "Sheet1$" the sheet's used range, "Sheet1$A1:C5" a range of the
// sheet, any other name a defined name. The sheet is found by name without case.
// False when no sheet or name matches.
struct WorkbookTable {
    QString sheet;
    std::optional<CellRange> range;  // empty: the sheet's used range
};
bool FindWorkbookTable(const QString& table, const QStringList& sheets,
                       const std::vector<std::pair<QString, QString>>& definedNames,
                       WorkbookTable* found);

}  // namespace quillet
