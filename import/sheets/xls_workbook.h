#pragma once

#include <QStringList>

#include "import/sheets/sheet_grid.h"

namespace quillet {

// An Excel 97-2003 workbook (.xls), read with FreeXL. FreeXL reads no defined names, so
// only the sheets and ranges of sheets are tables here.
class CXlsWorkbook {
  public:
    CXlsWorkbook() = default;
    ~CXlsWorkbook();
    CXlsWorkbook(const CXlsWorkbook&) = delete;
    CXlsWorkbook& operator=(const CXlsWorkbook&) = delete;

    bool Open(const QString& path);
    const QStringList& Sheets() const { return m_sheets; }
    // The cells of sheet `index` as text: numbers as NumberText, dates and times as
    // "yyyy-MM-dd hh:mm:ss" (a date alone at midnight, a time alone on 1899-12-30).
    bool ReadSheet(int index, CSheetGrid* grid);

  private:
    const void* m_handle = nullptr;
    QStringList m_sheets;
};

}  // namespace quillet
