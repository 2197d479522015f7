#pragma once

#include <QString>
#include <map>
#include <utility>
#include <vector>

#include "import/odbc/recordset.h"
#include "import/sheets/sheet_grid.h"

struct zip;

namespace quillet {

struct SaxHandler;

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
    class SheetReader;

    bool ReadPart(const QString& part, void* parser) const;
    // One SAX pass of `handler` over a part of the package.
    bool Parse(const QString& part, SaxHandler& handler) const;
    // The parts that Open reads, each false when it is missing or broken.
    bool ReadWorkbookPart(std::vector<std::pair<QString, QString>>* sheetIds);
    bool ReadRelationships(std::map<QString, QString>* targets) const;
    bool ReadSharedStrings();
    bool ReadStyles();
    void Close();

    zip* m_zip = nullptr;
    std::vector<Sheet> m_sheets;
    std::vector<DefinedName> m_names;
    std::vector<QString> m_sharedStrings;
    std::vector<bool> m_dateStyles;  // by the cell's style index
    bool m_date1904 = false;
};

}  // namespace quillet
