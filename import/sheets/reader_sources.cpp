/*
 * Serves workbooks and folders of text files as data sources whose tables are parsed into memory.
 * Opening a workbook picks a reader by the file's first bytes and hands the opened source to a
 * callback, which either keeps it as a CDataSource or takes only its lists of sheets and defined
 * names. CreateRecordset reads no cells itself: it wraps a lambda that resolves the table name,
 * reads the cells or the text and fills a TableData. These lambdas hold a plain pointer to their
 * source, so a source must stay alive while a recordset made from it can still load.
 */
#include "import/sheets/reader_sources.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "import/sheets/sheet_grid.h"
#include "import/sheets/text_table.h"
#include "import/sheets/xls_workbook.h"
#include "import/sheets/xlsx_workbook.h"
#include "platform/regular_file.h"

namespace quillet {

namespace {

using DefinedNames = std::vector<std::pair<QString, QString>>;

// Reads the table that `table` names in a workbook of these sheets and defined names;
// readSheet reads the cells of the sheet at an index of `sheets`.
bool ReadWorkbookTable(const QString& table, const QStringList& sheets, const DefinedNames& names,
                       const std::function<bool(int, CSheetGrid*)>& readSheet, TableData* data) {
    // FindWorkbookTable returns the sheet as `sheets` spells it, so the exact indexOf works even
    // when the table was typed in another case: "sheet1$" finds "Sheet1".
    WorkbookTable found;
    if (!FindWorkbookTable(table, sheets, names, &found)) return false;
    const qsizetype index = sheets.indexOf(found.sheet);
    CSheetGrid grid;
    // *data is assigned only after the cells were read, so a failure leaves it as it was.
    if (index < 0 || !readSheet(static_cast<int>(index), &grid)) return false;
    *data = found.range ? grid.ToTable(*found.range) : grid.ToTable();
    return true;
}

class CXlsxSource : public CDataSource {
  public:
    // The workbook stays open for the life of the source, since the recordsets read their sheets
    // from it later.
    bool Open(const QString& path) { return m_book.Open(path); }

    WorkbookContents Contents() const {
        WorkbookContents contents;
        for (const auto& sheet : m_book.Sheets()) contents.sheets << sheet.name;
        for (const auto& name : m_book.DefinedNames())
            contents.definedNames.emplace_back(name.name, name.reference);
        return contents;
    }

    std::unique_ptr<CRecordset> CreateRecordset(const QString& table) override {
        // `table` is copied into the lambda, but the workbook is reached through `this`.
        return std::make_unique<CMemoryRecordset>([this, table](TableData* data) {
            const WorkbookContents contents = Contents();
            const auto readSheet = [this](int index, CSheetGrid* grid) {
                // The index comes from a list built from Sheets() in the same order, so it is in
                // range here too.
                return m_book.ReadSheet(m_book.Sheets()[static_cast<size_t>(index)], grid);
            };
            return ReadWorkbookTable(table, contents.sheets, contents.definedNames, readSheet,
                                     data);
        });
    }
    // Nothing is released here; the archive is closed when m_book is destroyed.
    void Close() override {}

  private:
    CXlsxWorkbook m_book;
};

class CXlsSource : public CDataSource {
  public:
    bool Open(const QString& path) { return m_book.Open(path); }
    // The list of defined names stays empty, so only sheets and their ranges can match.
    WorkbookContents Contents() const { return {m_book.Sheets(), {}}; }

    std::unique_ptr<CRecordset> CreateRecordset(const QString& table) override {
        return std::make_unique<CMemoryRecordset>([this, table](TableData* data) {
            const auto readSheet = [this](int index, CSheetGrid* grid) {
                // The position in Sheets() is also the sheet number that ReadSheet takes, so it is
                // passed on unchanged.
                return m_book.ReadSheet(index, grid);
            };
            return ReadWorkbookTable(table, m_book.Sheets(), {}, readSheet, data);
        });
    }
    void Close() override {}

  private:
    CXlsWorkbook m_book;
};

// Reads and parses a file anew each time a recordset's lambda runs; the source itself keeps only
// the folder's name.
class CTextFolderSource : public CDataSource {
  public:
    explicit CTextFolderSource(QString folder) : m_folder(std::move(folder)) {}

    std::unique_ptr<CRecordset> CreateRecordset(const QString& table) override {
        return std::make_unique<CMemoryRecordset>([this, table](TableData* data) {
            const QDir folder(m_folder);
            QString path = folder.filePath(table);
            // The driver also takes the extension after a "#", as in "data#csv".
            const qsizetype hash = table.lastIndexOf(u'#');
            // A file really named with "#" wins. Otherwise "data#csv" has its "#" at 4 and becomes
            // "data.csv"; a "#" at the very start is not replaced.
            if (!QFileInfo(path).isFile() && hash > 0) {
                QString dotted = table;
                dotted[hash] = u'.';
                path = folder.filePath(dotted);
            }
            if (!QFileInfo(path).isFile()) return false;
            // A FIFO or a device is refused without waiting on it.
            const std::optional<QByteArray> bytes = ReadRegularFile(path);
            if (!bytes) return false;
            TextEncoding encoding = TextEncoding::ShiftJis;
            const QString text = DecodeTextFile(*bytes, &encoding);
            *data = ParseTextTable(text, TextDelimiter(path, text));
            // This must follow the parse, whose result replaces the whole of *data.
            data->fileEncoding = encoding;
            return true;
        });
    }
    void Close() override {}

  private:
    QString m_folder;
};

}  // namespace

namespace {

// Opens the workbook at path as its first bytes tell and gives it to `use`; false when
// it is no workbook.
template <class Use>
bool OpenWorkbook(const QString& path, Use use) {
    // A FIFO or a device is refused without waiting on it.
    const int fd = OpenRegularFile(path);
    if (fd < 0) return false;
    QByteArray magic(8, '\0');
    const ssize_t got = ::read(fd, magic.data(), static_cast<size_t>(magic.size()));
    ::close(fd);
    // A file shorter than 8 bytes keeps just what was read, and a failed read leaves nothing,
    // which matches neither signature.
    magic.truncate(got > 0 ? static_cast<qsizetype>(got) : 0);
    if (magic.startsWith("PK\x03\x04")) {
        auto source = std::make_unique<CXlsxSource>();
        // The signature only chooses the reader. Open must still succeed, or control falls through
        // to the false at the end and `use` is not called.
        if (source->Open(path)) return use(std::move(source)), true;
    } else if (magic.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        auto source = std::make_unique<CXlsSource>();
        if (source->Open(path)) return use(std::move(source)), true;
    }
    return false;
}

}  // namespace

std::unique_ptr<CDataSource> OpenWorkbookSource(const QString& path) {
    std::unique_ptr<CDataSource> opened;
    // The lambda is generic because the two readers arrive as different unique_ptr types; both
    // convert to the base. If nothing opens, the result stays null.
    OpenWorkbook(path, [&opened](auto source) { opened = std::move(source); });
    return opened;
}

std::optional<WorkbookContents> ReadWorkbookContents(const QString& path) {
    std::optional<WorkbookContents> contents;
    // The source dies with the lambda's parameter, so the workbook is open only during this call.
    OpenWorkbook(path, [&contents](auto source) { contents = source->Contents(); });
    return contents;
}

std::unique_ptr<CDataSource> OpenTextFolderSource(const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return nullptr;
    return std::make_unique<CTextFolderSource>(folder);
}

}  // namespace quillet
