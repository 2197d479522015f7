/*
 * Turns the sparse cells of a sheet into a table and works out which cells a table name means. A
 * reader fills the grid through Set, with numbers and dates already made into text by NumberText
 * and SerialDateText. FindWorkbookTable splits a table name into a sheet and an optional range,
 * using the reference parsers, and ToTable then cuts that range, or the used range, out of the
 * grid. Rows and columns in the grid count from 1; a 0 from ParseCellReference marks a part that
 * the reference lacks.
 */
#include "import/sheets/sheet_grid.h"

#include <QDate>
#include <cmath>
#include <limits>

namespace quillet {

namespace {

// The highest row a reference may name, and the last row of a range of whole columns.
constexpr int kAllRows = 1048576;

}  // namespace

void CSheetGrid::Set(int row, int column, QString text) {
    // Positions below 1 are dropped, so every key in the maps is a valid row or column.
    if (row < 1 || column < 1) return;
    m_rows[row][column] = std::move(text);
}

std::optional<CellRange> CSheetGrid::UsedRange() const {
    if (m_rows.empty()) return std::nullopt;
    // The maps are sorted, so the first and last keys give the rows. The columns start inverted,
    // at the maximum and 0, so that the first row with cells sets both.
    CellRange range{m_rows.begin()->first, std::numeric_limits<int>::max(), m_rows.rbegin()->first,
                    0};
    for (const auto& [row, cells] : m_rows) {
        if (cells.empty()) continue;
        range.firstColumn = std::min(range.firstColumn, cells.begin()->first);
        range.lastColumn = std::max(range.lastColumn, cells.rbegin()->first);
    }
    return range;
}

TableData CSheetGrid::ToTable(const CellRange& range) const {
    TableData table;
    // An inverted range gives a table without columns or records.
    if (range.lastColumn < range.firstColumn || range.lastRow < range.firstRow) return table;
    // Looks up with find, as operator[] would add empty cells to the maps and cannot be used on a
    // const grid.
    auto cell = [&](int row, int column) -> std::optional<QString> {
        const auto cells = m_rows.find(row);
        if (cells == m_rows.end()) return std::nullopt;
        const auto found = cells->second.find(column);
        if (found == cells->second.end()) return std::nullopt;
        return found->second;
    };
    for (int column = range.firstColumn; column <= range.lastColumn; ++column) {
        const std::optional<QString> name = cell(range.firstRow, column);
        // The number counts from the range's left edge, not the sheet's: in "C1:E5" an empty name
        // in column D becomes "F2".
        const int number = column - range.firstColumn + 1;
        table.columns << (name && !name->isEmpty() ? *name : QStringLiteral("F%1").arg(number));
    }
    // A range of whole columns ends with the last row that holds anything.
    const int lastRow = m_rows.empty() ? 0 : std::min(range.lastRow, m_rows.rbegin()->first);
    // For "A:C" with its last cell in row 40 this reads rows 2 to 40, not over a million. An empty
    // row in between still gives a record, all NULL.
    for (int row = range.firstRow + 1; row <= lastRow; ++row) {
        std::vector<std::optional<QString>> record;
        record.reserve(static_cast<size_t>(table.columns.size()));
        for (int column = range.firstColumn; column <= range.lastColumn; ++column) {
            std::optional<QString> value = cell(row, column);
            // A cell that holds empty text counts as missing.
            if (value && value->isEmpty()) value.reset();
            record.push_back(std::move(value));
        }
        table.records.push_back(std::move(record));
    }
    return table;
}

TableData CSheetGrid::ToTable() const {
    const std::optional<CellRange> used = UsedRange();
    return used ? ToTable(*used) : TableData{};
}

// The letters are a base-26 number whose digits run from A = 1 to Z = 26, so "AB" is 1 * 26 + 2 =
// 28. The outputs are written only on success.
bool ParseCellReference(const QString& text, int* row, int* column) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    long long c = 0;
    long long r = 0;
    if (i < n && text[i] == u'$') ++i;
    const qsizetype lettersStart = i;
    // The bound on c ends the loop before a long run of letters can overflow. "XFD" is 16384 and
    // passes; "XFE" is 16385 and is refused below.
    while (i < n && text[i].toUpper() >= u'A' && text[i].toUpper() <= u'Z' && c <= 16384) {
        c = c * 26 + (text[i].toUpper().unicode() - u'A' + 1);
        ++i;
    }
    const bool hasLetters = i > lettersStart;
    // This "$" belongs to the row. Without letters the first "$" was already taken above, so "$12"
    // passes and "$$12" does not.
    if (i < n && text[i] == u'$') {
        if (!hasLetters) return false;
        ++i;
    }
    const qsizetype digitsStart = i;
    while (i < n && text[i] >= u'0' && text[i] <= u'9' && r <= kAllRows) {
        r = r * 10 + (text[i].unicode() - u'0');
        ++i;
    }
    const bool hasDigits = i > digitsStart;
    if (i != n || (!hasLetters && !hasDigits) || c > 16384 || r > kAllRows) return false;
    // A written row 0 is refused, because 0 is how a missing row is reported.
    if (hasDigits && r == 0) return false;
    *row = static_cast<int>(r);
    *column = static_cast<int>(c);
    return true;
}

bool ParseRangeReference(const QString& text, CellRange* range) {
    // A single cell splits into one piece that is both front and back, so "B2" becomes the range
    // B2:B2.
    const QStringList ends = text.trimmed().split(u':');
    if (ends.size() > 2) return false;
    int r0 = 0, c0 = 0, r1 = 0, c1 = 0;
    if (!ParseCellReference(ends.front(), &r0, &c0)) return false;
    if (!ParseCellReference(ends.back(), &r1, &c1)) return false;
    if (c0 == 0 || c1 == 0) return false;  // whole rows name no columns to read
    if (r0 == 0 && r1 == 0) {
        r0 = 1;
        r1 = kAllRows;
    } else if (r0 == 0 || r1 == 0) {
        // One end with a row and the other without, as in "A1:C", is no range.
        return false;
    }
    *range = {std::min(r0, r1), std::min(c0, c1), std::max(r0, r1), std::max(c0, c1)};
    // The corners may be given in any order: "C5:A1" gives the same range as "A1:C5".
    return true;
}

bool ParseSheetReference(const QString& text, QString* sheet, CellRange* range) {
    QString reference = text.trimmed();
    if (reference.startsWith(u'=')) reference.remove(0, 1);
    // Several areas: the first one.
    QString name;
    qsizetype i = 0;
    // A quoted name ends at the first single quote that is not doubled, so 'It''s'!A1 names the
    // sheet It's and may itself contain "!".
    if (reference.startsWith(u'\'')) {
        for (i = 1; i < reference.size(); ++i) {
            if (reference[i] != u'\'') {
                name += reference[i];
            } else if (i + 1 < reference.size() && reference[i + 1] == u'\'') {
                name += u'\'';
                ++i;
            } else {
                break;
            }
        }
        // The closing quote was never found. Otherwise i moves past it, to where the "!" must
        // stand.
        if (i >= reference.size()) return false;
        ++i;
    } else {
        i = reference.indexOf(u'!');
        if (i < 0) return false;
        name = reference.left(i);
    }
    if (i >= reference.size() || reference[i] != u'!' || name.isEmpty()) return false;
    QString area = reference.mid(i + 1);
    const qsizetype comma = area.indexOf(u',');
    if (comma >= 0) area.truncate(comma);
    if (!ParseRangeReference(area, range)) return false;
    *sheet = name;
    return true;
}

QString NumberText(double value) {
    // The null string returned here ends up as NULL in the table.
    if (!std::isfinite(value)) return {};
    // Negative zero compares equal too, so it also reads "0".
    if (value == 0) return QStringLiteral("0");
    // Fifteen digits hide binary rounding: 0.30000000000000004 becomes "0.3".
    QString text = QString::number(value, 'g', 15);
    return text.toUpper();
}

QString SerialDateText(double serial, bool date1904) {
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466) return NumberText(serial);
    double days = std::floor(serial);
    // Rounding to whole seconds can reach a full day, which is carried over: 45366.999999 gives
    // 86400 seconds and becomes "2024-03-16 00:00:00".
    long long seconds = std::llround((serial - days) * 86400.0);
    if (seconds >= 86400) {
        days += 1;
        seconds -= 86400;
    }
    QDate date;
    if (date1904) {
        date = QDate(1904, 1, 1).addDays(static_cast<qint64>(days));
    } else if (days >= 61) {
        // Day 61 is 1 March 1900 from this base. Day 59 takes the other base, one day later, and
        // is 28 February.
        date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
    } else {
        // Before March 1900 the spreadsheet counts a 29 February that never was.
        date = QDate(1899, 12, 31).addDays(static_cast<qint64>(days));
    }
    const int s = static_cast<int>(seconds);
    return QStringLiteral("%1 %2:%3:%4")
        .arg(date.toString(QStringLiteral("yyyy-MM-dd")))
        .arg(s / 3600, 2, 10, QChar(u'0'))
        .arg(s / 60 % 60, 2, 10, QChar(u'0'))
        .arg(s % 60, 2, 10, QChar(u'0'));
}

bool FindWorkbookTable(const QString& table, const QStringList& sheets,
                       const std::vector<std::pair<QString, QString>>& definedNames,
                       WorkbookTable* found) {
    QString name = table;
    // A sheet name with blanks is written in single quotes: 'My sheet$'.
    if (name.size() >= 2 && name.startsWith(u'\'') && name.endsWith(u'\'')) {
        name = name.mid(1, name.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
    }
    // Returns the sheet's name as the workbook spells it, or an empty string when none matches.
    auto findSheet = [&](const QString& wanted) -> QString {
        for (const QString& sheet : sheets) {
            if (sheet.compare(wanted, Qt::CaseInsensitive) == 0) return sheet;
        }
        return {};
    };
    // Splitting at the last "$" lets a sheet's own name contain one: "A$B$" is the sheet "A$B".
    const qsizetype dollar = name.lastIndexOf(u'$');
    if (dollar >= 0) {
        const QString sheet = findSheet(name.left(dollar));
        const QString area = name.mid(dollar + 1);
        if (!sheet.isEmpty()) {
            if (area.isEmpty()) {
                *found = {sheet, std::nullopt};
                return true;
            }
            CellRange range;
            if (ParseRangeReference(area, &range)) {
                *found = {sheet, range};
                return true;
            }
        }
    }
    // A name with "$" whose sheet or range did not fit also comes here, and is then tried whole.
    for (const auto& [definedName, reference] : definedNames) {
        if (definedName.compare(name, Qt::CaseInsensitive) != 0) continue;
        QString sheet;
        CellRange range;
        // A defined name that matches settles the search. If it refers to no readable range of a
        // known sheet, a sheet of the same name is not tried.
        if (!ParseSheetReference(reference, &sheet, &range)) return false;
        sheet = findSheet(sheet);
        if (sheet.isEmpty()) return false;
        *found = {sheet, range};
        return true;
    }
    // No one types the driver's "$": a sheet's own name is the sheet.
    if (const QString sheet = findSheet(name); !sheet.isEmpty()) {
        *found = {sheet, std::nullopt};
        return true;
    }
    return false;
}

}  // namespace quillet
