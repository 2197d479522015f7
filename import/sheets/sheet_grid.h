#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "import/odbc/recordset.h"

namespace quillet {

// Rows and columns count from 1, as in a cell reference.
struct CellRange {
    int firstRow = 0;
    int firstColumn = 0;
    int lastRow = 0;
    int lastColumn = 0;
};

// The cells of one sheet that hold something, by row and column.
class CSheetGrid {
  public:
    void Set(int row, int column, QString text);
    // The range from the first to the last row and column that hold a cell, or nothing
    // for an empty sheet.
    std::optional<CellRange> UsedRange() const;
    // The range as a table: its first row names the columns (an empty name becomes
    // "F" and the column's number, as the Microsoft drivers name them), every further
    // row is a record; a missing cell is NULL.
    TableData ToTable(const CellRange& range) const;
    TableData ToTable() const;

  private:
    std::map<int, std::map<int, QString>> m_rows;
};

// "B12" -> row 12, column 2; "$B$12" too. Either part may be missing ("B", "12"), and is
// then 0. False for anything else.
bool ParseCellReference(const QString& text, int* row, int* column);
// "A1:C5" (or a single cell) into a range; a range of whole columns ("A:C") runs over
// every row.
bool ParseRangeReference(const QString& text, CellRange* range);
// "Sheet1!$A$1:$C$5" or "'My sheet'!A1:C5": the sheet name and the range.
bool ParseSheetReference(const QString& text, QString* sheet, CellRange* range);

// The text of a number as the Excel driver gives it: at most 15 significant digits,
// no trailing zeros ("42", "3.5", "1E+20").
QString NumberText(double value);
// A spreadsheet's day number as date and time: "2024-03-15 00:00:00". date1904 selects
// the workbook's other calendar.
QString SerialDateText(double serial, bool date1904);

// The table that a table name selects in a workbook of these sheets and names, as the
// Excel driver reads it: "Sheet1$" the sheet's used range, "Sheet1$A1:C5" a range of the
// sheet, any other name a defined name, or else the sheet of that name. The sheet is
// found by name without case. False when no sheet or name matches.
struct WorkbookTable {
    QString sheet;
    std::optional<CellRange> range;  // empty: the sheet's used range
};
bool FindWorkbookTable(const QString& table, const QStringList& sheets,
                       const std::vector<std::pair<QString, QString>>& definedNames,
                       WorkbookTable* found);

}  // namespace quillet
