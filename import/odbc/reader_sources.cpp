/*
 * Serves workbooks and folders of delimited text as data sources without an ODBC driver. The two
 * functions at the end check the path and build a source, whose CreateRecordset reads nothing yet:
 * it wraps a lambda that finds the table and fills a TableData once the recordset is opened. Each
 * lambda keeps a pointer to its source, so the source must outlive the recordsets it made.
 */
#include "import/odbc/reader_sources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "import/odbc/sheet_grid.h"
#include "import/odbc/text_table.h"
#include "import/odbc/xls_workbook.h"
#include "import/odbc/xlsx_workbook.h"

namespace quillet {

namespace {

// "Sheet1$A1:C5" sets a range and yields those cells alone; "Sheet1$" leaves it empty and yields
// the used range.
TableData TableOf(const CSheetGrid& grid, const WorkbookTable& found) {
    return found.range ? grid.ToTable(*found.range) : grid.ToTable();
}

class CXlsxSource : public CDataSource {
  public:
    bool Open(const QString& path) { return m_book.Open(path); }

    std::unique_ptr<CRecordset> CreateRecordset(const QString& table) override {
        return std::make_unique<CMemoryRecordset>([this, table](TableData* data) {
            QStringList sheets;
            for (const auto& sheet : m_book.Sheets()) sheets << sheet.name;
            std::vector<std::pair<QString, QString>> names;
            for (const auto& name : m_book.DefinedNames())
                names.emplace_back(name.name, name.reference);
            WorkbookTable found;
            if (!FindWorkbookTable(table, sheets, names, &found)) return false;
            CSheetGrid grid;
            const auto& all = m_book.Sheets();
            const auto sheet = std::find_if(all.begin(), all.end(),
                                            [&](const auto& s) { return s.name == found.sheet; });
            if (sheet == all.end() || !m_book.ReadSheet(*sheet, &grid)) return false;
            *data = TableOf(grid, found);
            return true;
        });
    }
    // Releases nothing: the workbook stays loaded until the source is destroyed.
    void Close() override {}

  private:
    CXlsxWorkbook m_book;
};

class CXlsSource : public CDataSource {
  public:
    bool Open(const QString& path) { return m_book.Open(path); }

    std::unique_ptr<CRecordset> CreateRecordset(const QString& table) override {
        return std::make_unique<CMemoryRecordset>([this, table](TableData* data) {
            WorkbookTable found;
            // No defined names are passed, so here a table can only be a sheet or a range of one.
            if (!FindWorkbookTable(table, m_book.Sheets(), {}, &found)) return false;
            CSheetGrid grid;
            // This reader takes a sheet by its position in Sheets(), not by its name.
            if (!m_book.ReadSheet(static_cast<int>(m_book.Sheets().indexOf(found.sheet)), &grid)) {
                return false;
            }
            *data = TableOf(grid, found);
            return true;
        });
    }
    void Close() override {}

  private:
    CXlsWorkbook m_book;
};

class CTextFolderSource : public CDataSource {
  public:
    explicit CTextFolderSource(QString folder) : m_folder(std::move(folder)) {}

    std::unique_ptr<CRecordset> CreateRecordset(const QString& table) override {
        return std::make_unique<CMemoryRecordset>([this, table](TableData* data) {
            const QDir folder(m_folder);
            QString path = folder.filePath(table);
            // The driver also takes the extension after a "#", as in "data#csv".
            const qsizetype hash = table.lastIndexOf(u'#');
            // The name as given is tried first, so a file really called "data#csv" wins over
            // "data.csv". Only the last "#" is replaced: "a#b#csv" becomes "a#b.csv". A "#" at the
            // very start is left alone.
            if (!QFileInfo(path).isFile() && hash > 0) {
                QString dotted = table;
                dotted[hash] = u'.';
                path = folder.filePath(dotted);
            }
            if (!QFileInfo(path).isFile()) return false;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) return false;
            const QString text = DecodeTextFile(file.readAll());
            // readAll returns what it got even when reading fails, so without this check a partial
            // file would pass as a shorter table.
            if (file.error() != QFileDevice::NoError) return false;
            *data = ParseTextTable(text, TextDelimiter(path, text));
            return true;
        });
    }
    void Close() override {}

  private:
    QString m_folder;
};

}  // namespace

std::unique_ptr<CDataSource> OpenWorkbookSource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray magic = file.read(8);
    file.close();
    // The leading bytes choose the reader, not the extension: an xlsx package named "book.xls"
    // still opens. A file shorter than a signature matches neither.
    if (magic.startsWith("PK\x03\x04")) {
        auto source = std::make_unique<CXlsxSource>();
        if (source->Open(path)) return source;
    } else if (magic.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        auto source = std::make_unique<CXlsSource>();
        if (source->Open(path)) return source;
    }
    return nullptr;
}

// Checks the folder only; a missing file shows up later, when its recordset is opened.
std::unique_ptr<CDataSource> OpenTextFolderSource(const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return nullptr;
    return std::make_unique<CTextFolderSource>(folder);
}

}  // namespace quillet
