/*
 * Reads .xlsx and .xlsm packages with libzip and Expat, one streaming pass for each XML part. Open
 * loads what all sheets share: the sheet list, the relationships that lead from a sheet to its
 * part, the shared strings, and which cell styles show dates. ReadSheet later parses one worksheet
 * part and uses those tables to turn raw cell values into text for a grid. The archive therefore
 * has to stay open between Open and the last ReadSheet. Each pass fills a SaxHandler with lambdas,
 * which the static Expat callbacks reach through the parser's user data.
 */
#include "import/sheets/xlsx_workbook.h"

#include <expat.h>
#include <zip.h>

#include <QByteArray>
#include <QFile>
#include <functional>
#include <map>

namespace quillet {

// One SAX pass over a part: the callbacks of the reader that runs it.
struct SaxHandler {
    // Gets the element's local name and Expat's attribute array, names and values by turns up to a
    // null pointer. A callback may be left unset.
    std::function<void(QLatin1StringView, const XML_Char**)> start;
    std::function<void(QLatin1StringView)> end;
    // Gets a pointer and a length, as the text has no terminating zero. One text may arrive in
    // several calls, so users of this append.
    std::function<void(const XML_Char*, int)> text;
};

namespace {

// Element names without their namespace prefix: writers differ in the prefixes they use.
QLatin1StringView LocalName(const XML_Char* name) {
    // Turns "x:sheet" into "sheet". The view points into Expat's own string and must not be kept
    // after the callback.
    const char* colon = std::strrchr(name, ':');
    return QLatin1StringView(colon ? colon + 1 : name);
}

// Compares names without their prefix, so "id" finds "r:id". A missing attribute gives a null
// string, which toInt reads as 0.
QString Attribute(const XML_Char** attributes, const char* wanted) {
    for (int i = 0; attributes[i]; i += 2) {
        if (LocalName(attributes[i]) == QLatin1StringView(wanted)) {
            return QString::fromUtf8(attributes[i + 1]);
        }
    }
    return {};
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* handler = static_cast<SaxHandler*>(data);
    // Calling an empty std::function would throw, so an unset callback is skipped.
    if (handler->start) handler->start(LocalName(name), attributes);
}
void XMLCALL OnEnd(void* data, const XML_Char* name) {
    auto* handler = static_cast<SaxHandler*>(data);
    if (handler->end) handler->end(LocalName(name));
}
void XMLCALL OnText(void* data, const XML_Char* text, int length) {
    auto* handler = static_cast<SaxHandler*>(data);
    if (handler->text) handler->text(text, length);
}

// Built-in number formats that show a date or a time.
bool IsBuiltInDateFormat(int id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

// A format code shows a date or time when it holds d, m, y, h or s outside quoted text,
// escapes and bracketed colours or locales ("[$-411]ggge\"年\"m\"月\"d\"日\"" does; "0.00" and
// "[Red]0" do not). Elapsed times ("[h]:mm") count as times.
bool IsDateFormatCode(const QString& code) {
    bool quoted = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (quoted) {
            if (c == u'"') quoted = false;
            continue;
        }
        if (c == u'"') {
            quoted = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            // These three take the next character as a literal, a width or a fill, so it is
            // skipped: in "0\d" the d is no day.
            ++i;
        } else if (c == u'[') {
            const qsizetype close = code.indexOf(u']', i);
            if (close < 0) return false;
            const QString inside = code.mid(i + 1, close - i - 1).toLower();
            // "[h]:mm" is a time by its bracket alone, while "[$-411]" and "[Red]" are stepped
            // over and the scan goes on behind them.
            if (!inside.isEmpty() &&
                (inside[0] == u'h' || inside[0] == u'm' || inside[0] == u's')) {
                return true;
            }
            i = close;
        } else {
            const QChar l = c.toLower();
            if (l == u'd' || l == u'm' || l == u'y' || l == u'h' || l == u's' || l == u'e' ||
                l == u'g') {
                return true;
            }
        }
    }
    return false;
}

// Resolves a relationship target against the folder of the part that names it.
QString ResolvePart(const QString& base, const QString& target) {
    // A target from the package's root loses its slash, because the entries in the archive are
    // named without one.
    if (target.startsWith(u'/')) return target.mid(1);
    QStringList parts = base.split(u'/', Qt::SkipEmptyParts);
    for (const QString& piece : target.split(u'/', Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("..")) {
            // With the base "xl", "../docs/a.xml" becomes "docs/a.xml"; a ".." above the root is
            // ignored.
            if (!parts.isEmpty()) parts.removeLast();
        } else if (piece != QLatin1String(".")) {
            parts << piece;
        }
    }
    return parts.join(u'/');
}

}  // namespace

CXlsxWorkbook::~CXlsxWorkbook() {
    Close();
}

void CXlsxWorkbook::Close() {
    // Discarding closes the archive without trying to write anything back.
    if (m_zip) zip_discard(m_zip);
    m_zip = nullptr;
}

// Feeds the part to `parser`, an Expat parser that the caller creates and frees. A missing part, a
// read error and malformed XML all return false.
bool CXlsxWorkbook::ReadPart(const QString& part, void* parser) const {
    zip_file_t* file = zip_fopen(m_zip, part.toUtf8().constData(), 0);
    if (!file) return false;
    // The part goes through in pieces of this size, so even a large sheet is never held whole as
    // XML.
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
        if (got < 0) {
            ok = false;
            break;
        }
        // The empty read at the end is still passed to Expat as the final piece, which is how a
        // document cut off in the middle is found to be an error.
        const bool last = got == 0;
        if (XML_Parse(static_cast<XML_Parser>(parser), buffer, static_cast<int>(got), last) ==
            XML_STATUS_ERROR) {
            ok = false;
            break;
        }
        if (last) break;
    }
    zip_fclose(file);
    return ok;
}

namespace {

// Runs one SAX pass of `handler` over a part of the package.
template <typename ReadPart>
bool Parse(const ReadPart& readPart, const QString& part, SaxHandler& handler) {
    // The encoding given here overrides the one the part declares.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) return false;
    // Expat keeps only this pointer. The handler outlives the parser, which is freed before this
    // function returns.
    XML_SetUserData(parser, &handler);
    XML_SetElementHandler(parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser, OnText);
    const bool ok = readPart(part, parser);
    XML_ParserFree(parser);
    return ok;
}

}  // namespace

bool CXlsxWorkbook::Open(const QString& path) {
    // Everything from an earlier workbook is cleared first, since the readers below append to
    // these lists.
    Close();
    m_sheets.clear();
    m_names.clear();
    m_sharedStrings.clear();
    m_dateStyles.clear();
    m_date1904 = false;
    int error = 0;
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!m_zip) return false;
    std::vector<std::pair<QString, QString>> sheetIds;
    std::map<QString, QString> targets;
    // All four must succeed. Shared strings and styles may be absent, but a part that exists and
    // cannot be parsed makes the whole open fail.
    if (!ReadWorkbookPart(&sheetIds) || !ReadRelationships(&targets) || !ReadSharedStrings() ||
        !ReadStyles()) {
        Close();
        return false;
    }
    // Joins each sheet's name to its part through the relationship id, in workbook order: "rId1"
    // may lead to "xl/worksheets/sheet1.xml". A sheet whose id has no target is left out.
    for (const auto& [name, id] : sheetIds) {
        const auto target = targets.find(id);
        if (target != targets.end()) m_sheets.push_back({name, target->second});
    }
    return true;
}

bool CXlsxWorkbook::Parse(const QString& part, SaxHandler& handler) const {
    auto read = [this](const QString& name, XML_Parser parser) { return ReadPart(name, parser); };
    // The qualification is needed: a plain Parse would find this member instead of the template.
    return quillet::Parse(read, part, handler);
}

bool CXlsxWorkbook::ReadWorkbookPart(std::vector<std::pair<QString, QString>>* sheetIds) {
    // The workbook: its sheets by relationship id, the calendar and the defined names.
    SaxHandler handler;
    bool inName = false;
    DefinedName name;
    handler.start = [&](QLatin1StringView element, const XML_Char** attributes) {
        if (element == QLatin1StringView("sheet")) {
            // Attribute compares the whole local name, so "id" takes the relationship id and not
            // the sheetId that stands beside it.
            sheetIds->emplace_back(Attribute(attributes, "name"), Attribute(attributes, "id"));
        } else if (element == QLatin1StringView("workbookPr")) {
            const QString value = Attribute(attributes, "date1904");
            // Both spellings of true are accepted; without the attribute the calendar stays the
            // 1900 one.
            m_date1904 = value == QLatin1String("1") || value == QLatin1String("true");
        } else if (element == QLatin1StringView("definedName")) {
            inName = true;
            // Starts with an empty reference, to which the text callback appends piece by piece.
            name = {Attribute(attributes, "name"), {}};
        }
    };
    handler.end = [&](QLatin1StringView element) {
        if (element == QLatin1StringView("definedName") && inName) {
            inName = false;
            // The name is stored only at its end tag, when the reference is complete.
            m_names.push_back(name);
        }
    };
    handler.text = [&](const XML_Char* text, int length) {
        if (inName) name.reference += QString::fromUtf8(text, length);
    };
    return Parse(QStringLiteral("xl/workbook.xml"), handler);
}

bool CXlsxWorkbook::ReadRelationships(std::map<QString, QString>* targets) const {
    SaxHandler handler;
    handler.start = [&](QLatin1StringView element, const XML_Char** attributes) {
        // Targets are relative to the folder of workbook.xml, hence the base "xl". If an id occurs
        // twice, the later one wins.
        if (element == QLatin1StringView("Relationship")) {
            (*targets)[Attribute(attributes, "Id")] =
                ResolvePart(QStringLiteral("xl"), Attribute(attributes, "Target"));
        }
    };
    return Parse(QStringLiteral("xl/_rels/workbook.xml.rels"), handler);
}

bool CXlsxWorkbook::ReadSharedStrings() {
    // The text runs of each item, without the phonetic guide (rPh) that Japanese workbooks
    // add to their strings.
    SaxHandler handler;
    // Text counts only while this is 0. An item with the runs 東 and 京 and the guide トウキョウ becomes
    // 東京.
    int phonetic = 0;
    bool inText = false;
    QString item;
    handler.start = [&](QLatin1StringView element, const XML_Char**) {
        if (element == QLatin1StringView("si")) item.clear();
        if (element == QLatin1StringView("rPh")) ++phonetic;
        if (element == QLatin1StringView("t")) inText = phonetic == 0;
    };
    handler.end = [&](QLatin1StringView element) {
        if (element == QLatin1StringView("t")) inText = false;
        if (element == QLatin1StringView("rPh")) --phonetic;
        // An empty item is stored too, because cells refer to strings by position and a gap would
        // shift all that follow.
        if (element == QLatin1StringView("si")) m_sharedStrings.push_back(item);
    };
    handler.text = [&](const XML_Char* text, int length) {
        if (inText) item += QString::fromUtf8(text, length);
    };
    // A workbook without strings has no such part.
    return zip_name_locate(m_zip, "xl/sharedStrings.xml", 0) < 0 ||
           Parse(QStringLiteral("xl/sharedStrings.xml"), handler);
}

bool CXlsxWorkbook::ReadStyles() {
    // Which cell formats show dates.
    SaxHandler handler;
    std::map<int, bool> customDates;
    bool inCellXfs = false;
    // The format ids are collected first and judged after the pass, so the order of the two lists
    // in the part does not matter.
    std::vector<int> formats;
    handler.start = [&](QLatin1StringView element, const XML_Char** attributes) {
        if (element == QLatin1StringView("numFmt")) {
            customDates[Attribute(attributes, "numFmtId").toInt()] =
                IsDateFormatCode(Attribute(attributes, "formatCode"));
        } else if (element == QLatin1StringView("cellXfs")) {
            inCellXfs = true;
        } else if (element == QLatin1StringView("xf") && inCellXfs) {
            // Cells name their style by its position in cellXfs, so xf elements that stand
            // elsewhere must not be counted.
            formats.push_back(Attribute(attributes, "numFmtId").toInt());
        }
    };
    handler.end = [&](QLatin1StringView element) {
        if (element == QLatin1StringView("cellXfs")) inCellXfs = false;
    };
    // Without a styles part m_dateStyles stays empty and every number is read as a plain number.
    if (zip_name_locate(m_zip, "xl/styles.xml", 0) >= 0 &&
        !Parse(QStringLiteral("xl/styles.xml"), handler)) {
        return false;
    }
    for (const int format : formats) {
        // A format code in the workbook takes precedence over the built-in meaning of its id. A
        // style with id 164 and the code "yyyy/mm/dd" is a date by its code; one with id 14 and no
        // code is a date by the built-in list.
        const auto custom = customDates.find(format);
        m_dateStyles.push_back(custom != customDates.end() ? custom->second
                                                           : IsBuiltInDateFormat(format));
    }
    return true;
}

// The reading of one worksheet part: where each cell stands and what it holds.
class CXlsxWorkbook::SheetReader {
  public:
    // Owns neither the book nor the grid; both must outlive the reader.
    SheetReader(const CXlsxWorkbook& book, CSheetGrid* grid) : m_book(book), m_grid(grid) {}

    void Start(QLatin1StringView element, const XML_Char** attributes) {
        if (element == QLatin1StringView("row")) {
            const int r = Attribute(attributes, "r").toInt();
            // A row without a number follows the one before it: after row 5 comes 6.
            m_row = r > 0 ? r : m_row + 1;
            // Back to 0, so that a first cell without a reference lands in column 1.
            m_column = 0;
        } else if (element == QLatin1StringView("c")) {
            int r = 0;
            int c = 0;
            // A reference without letters does not place a cell. Such a cell, or one with no
            // reference, goes to the next column: after "C2" it is column 4 of the same row.
            if (ParseCellReference(Attribute(attributes, "r"), &r, &c) && c > 0) {
                m_column = c;
                if (r > 0) m_row = r;
            } else {
                ++m_column;
            }
            // All that describes a cell is reset here, so nothing carries over from the previous
            // one. Without "t" the type is empty and the value is taken as a number; without "s"
            // the style is 0.
            m_type = Attribute(attributes, "t");
            m_style = Attribute(attributes, "s").toInt();
            m_value.clear();
            m_hasValue = false;
        } else if (element == QLatin1StringView("v")) {
            m_inValue = true;
            m_hasValue = true;
        } else if (element == QLatin1StringView("is")) {
            m_inInline = true;
            m_hasValue = true;
        } else if (element == QLatin1StringView("rPh")) {
            ++m_phonetic;
        } else if (element == QLatin1StringView("t") && m_inInline && m_phonetic == 0) {
            // Inline text may have several runs, and all of them are appended to the same value;
            // phonetic guides are left out as in the shared strings.
            m_inValue = true;
        }
    }

    void End(QLatin1StringView element) {
        if (element == QLatin1StringView("v") || element == QLatin1StringView("t")) {
            // Closing the value keeps other text in the sheet, such as a formula, out of m_value.
            m_inValue = false;
        } else if (element == QLatin1StringView("is")) {
            m_inInline = false;
        } else if (element == QLatin1StringView("rPh")) {
            --m_phonetic;
        } else if (element == QLatin1StringView("c") && m_hasValue) {
            // Only now is the value complete. A cell that had neither "v" nor "is", for instance
            // one with just a style, is not stored and reads as NULL.
            StoreCell();
        }
    }

    void Text(const XML_Char* text, int length) {
        if (m_inValue) m_value += QString::fromUtf8(text, length);
    }

  private:
    // The cell's value as the driver gives it, by the cell's type.
    void StoreCell() {
        // The value is a position in the shared strings, counted from 0: "3" is the fourth. A
        // position that is no number or out of range leaves the cell missing.
        if (m_type == QLatin1String("s")) {
            bool ok = false;
            const qsizetype index = m_value.trimmed().toLongLong(&ok);
            const auto& strings = m_book.m_sharedStrings;
            if (ok && index >= 0 && static_cast<size_t>(index) < strings.size()) {
                m_grid->Set(m_row, m_column, strings[static_cast<size_t>(index)]);
            }
        } else if (m_type == QLatin1String("inlineStr") || m_type == QLatin1String("str")) {
            // Text is stored untrimmed, unlike the other types, since its blanks belong to the
            // value.
            m_grid->Set(m_row, m_column, m_value);
        } else if (m_type == QLatin1String("b")) {
            m_grid->Set(m_row, m_column,
                        m_value.trimmed() == QLatin1String("1") ? QStringLiteral("1")
                                                                : QStringLiteral("0"));
        } else if (m_type == QLatin1String("e")) {
            // An error value (#N/A and the like) reads as NULL, as in the driver.
        } else if (m_type == QLatin1String("d")) {
            // The ISO form is brought into line with SerialDateText: "2024-03-15T08:30:00" becomes
            // "2024-03-15 08:30:00".
            m_grid->Set(m_row, m_column, m_value.trimmed().replace(u'T', u' '));
        } else {
            bool ok = false;
            const double number = m_value.trimmed().toDouble(&ok);
            // An empty or unreadable number leaves the cell missing instead of storing 0.
            if (!ok) return;
            const auto& dates = m_book.m_dateStyles;
            // A style beyond the known ones counts as no date. The value 45366 gives "2024-03-15
            // 00:00:00" in a date style of the 1900 calendar and "45366" in any other.
            const bool isDate = m_style >= 0 && static_cast<size_t>(m_style) < dates.size() &&
                                dates[static_cast<size_t>(m_style)];
            m_grid->Set(m_row, m_column,
                        isDate ? SerialDateText(number, m_book.m_date1904) : NumberText(number));
        }
    }

    const CXlsxWorkbook& m_book;
    CSheetGrid* m_grid;
    // Row and column 0 stand for the place before the first, so that counting on from them gives
    // 1.
    int m_row = 0;
    int m_column = 0;
    QString m_type;
    int m_style = 0;
    bool m_inValue = false;
    bool m_inInline = false;
    // A depth and not a flag, raised and lowered by the start and end of each guide.
    int m_phonetic = 0;
    QString m_value;
    bool m_hasValue = false;
};

// Each call has its own reader and parser and changes nothing in the book. If the part breaks off,
// false is returned and the grid keeps the cells stored so far, so the caller has to discard it.
bool CXlsxWorkbook::ReadSheet(const Sheet& sheet, CSheetGrid* grid) const {
    if (!m_zip) return false;
    SheetReader reader(*this, grid);
    SaxHandler handler;
    handler.start = [&reader](QLatin1StringView element, const XML_Char** attributes) {
        reader.Start(element, attributes);
    };
    handler.end = [&reader](QLatin1StringView element) { reader.End(element); };
    handler.text = [&reader](const XML_Char* text, int length) { reader.Text(text, length); };
    return Parse(sheet.part, handler);
}

}  // namespace quillet
