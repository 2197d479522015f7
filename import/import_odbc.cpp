#include <new>
#include <string_view>

#include "document/quillet_doc.h"
#include "document/sjis_bytes.h"
#include "import/import_rows.h"
#include "import/load_command.h"
#include "import/odbc/connection_string.h"
#include "import/odbc/data_connection.h"
#include "import/sheets/reader_sources.h"
#include "import/sheets/sheet_grid.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "platform/translate.h"

namespace quillet {

namespace {

constexpr TrContext Tr{"ImportOdbc"};

// How many of the characters that ToSjis(value) replaced by "?" lie in `kept`, a start of
// that conversion ending between two characters. Code page 932 gives each character of
// the value one of its own, so the start of the value that `kept` holds converts to it.
int ReplacedIn(const QString& value, std::string_view kept) {
    size_t characters = 0;
    for (size_t i = 0; i < kept.size(); ++characters) {
        i += IsSjisLeadByte(static_cast<unsigned char>(kept[i])) ? 2 : 1;
    }
    qsizetype end = 0;
    for (; characters > 0 && end < value.size(); --characters) {
        const bool pair = value[end].isHighSurrogate() && end + 1 < value.size() &&
                          value[end + 1].isLowSurrogate();
        end += pair ? 2 : 1;
    }
    int replaced = 0;
    ToSjis(value.left(end), &replaced);
    return replaced;
}

// Builds the rows of a result: each is cut to its limit, without leaving half of a
// double-byte character at its end. A row adds its counts to the result only when it is
// stored.
class RowBuilder {
  public:
    explicit RowBuilder(ImportResult& result) : m_result(result) {}

    // Appends a value of the driver's to the row in code page 932, as far as the row's
    // limit; once the row is cut, nothing more is added.
    void Append(const QString& value) {
        if (m_cut) return;
        int replaced = 0;
        std::string text = ToSjis(value, &replaced);
        const size_t room = kRowLimitBytes - m_row.size();
        if (text.size() > room) {
            m_cut = true;
            text.resize(SjisWholeLength(text, room));
            // Only what the row keeps counts: the user never sees the rest.
            replaced = ReplacedIn(value, text);
        }
        m_row += text;
        m_replaced += replaced;
    }
    void Tab() {
        if (m_row.size() >= kRowLimitBytes) m_cut = true;
        if (!m_cut) m_row += '\t';
    }

    void Store() {
        if (m_cut) ++m_result.counts.rowsCut;
        m_result.counts.charactersReplaced += m_replaced;
        m_result.rows.push_back(std::move(m_row));
        m_row.clear();
        m_cut = false;
        m_replaced = 0;
    }

  private:
    ImportResult& m_result;
    std::string m_row;
    bool m_cut = false;
    int m_replaced = 0;
};

// The reading stage: the header row of the column names (when the result has a record),
// then a row of each record, up to the row limit. Sets ReadFailed when the recordset
// fails to open (no rows) or fails part way (the rows read whole are kept).
void ReadRecords(CRecordset* rs, ImportResult& result) {
    bool failed = false;
    try {
        if (!rs || !rs->Open()) {
            result.error = ImportError::ReadFailed;
            return;
        }
        result.replacesRows = true;
        if (const std::optional<TextEncoding> encoding = rs->FileEncoding()) {
            result.encoding = *encoding;
        }
        const int columns = rs->GetColumnCount();
        RowBuilder row(result);
        // An empty result stores one empty header row.
        for (int column = 0; !rs->IsEOF() && column < columns && !failed; ++column) {
            QString name;
            if (!rs->GetColumnName(column, &name)) failed = true;
            if (column > 0) row.Tab();
            row.Append(name);
        }
        while (!failed) {
            row.Store();
            if (rs->IsEOF()) break;
            if (result.rows.size() >= static_cast<size_t>(kMaxRows)) {
                result.counts.rowsDropped = rs->CountRemaining();
                break;
            }
            bool whole = true;
            for (int column = 0; column < columns && whole; ++column) {
                std::optional<QString> value;
                whole = rs->GetFieldValue(column, &value);
                if (column > 0) row.Tab();
                if (value) row.Append(*value);
            }
            if (!whole) {
                failed = true;
                break;
            }
            // A failed step to the next record still keeps the one read whole.
            if (!rs->MoveNext()) {
                failed = true;
                row.Store();
            }
        }
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    if (failed) result.error = ImportError::ReadFailed;
}

}  // namespace

ImportResult ReadOdbcTable(const OdbcConnection& connection, const std::string& table) {
    ImportResult result;
    std::unique_ptr<CDataSource> db;
    try {
        db = OpenDataSource(connection);
    } catch (const std::bad_alloc&) {
        // db stays empty and is reported as a source that cannot be reached.
    }
    if (!db) {
        result.error = ImportError::NoDriver;
        return result;
    }

    std::unique_ptr<CRecordset> rs;
    try {
        // A name that the source's SQL cannot hold whole names no table there: it fails
        // as a table that does not exist does.
        rs = db->CreateRecordset(FromSjis(table));
        ReadRecords(rs.get(), result);
    } catch (const std::bad_alloc&) {
        result.error = ImportError::QueryFailed;
    }
    if (rs) rs->Close();
    db->Close();
    // An empty result's header row is empty: it names no columns, whatever the table has.
    CountStoredRows(result);
    return result;
}

namespace {

// For a workbook read by Quillet whose table is none of its sheets and names, the one
// message that says so and names those there are; else empty.
QString MissingWorkbookTable(const OdbcConnection& connection, const std::string& table,
                             const ImportResult& result) {
    if (result.error != ImportError::ReadFailed || result.replacesRows) return {};
    const CConnectionString connect(connection.connect);
    if (KindOfDriver(connect.Get(QStringLiteral("DRIVER"))) != SourceKind::Excel) return {};
    const QString path = connect.Get(QStringLiteral("DBQ"));
    const std::optional<WorkbookContents> book = ReadWorkbookContents(path);
    WorkbookTable found;
    if (!book || FindWorkbookTable(FromSjis(table), book->sheets, book->definedNames, &found)) {
        return {};
    }
    QString text =
        Tr("ブック %1 に「%2」というシートも範囲名もありません。\nこのブックのシート: %3")
            .arg(path, FromSjis(table), book->sheets.join(Tr("、")));
    QStringList names;
    for (const auto& [name, reference] : book->definedNames) names << name;
    if (!names.isEmpty()) text += u'\n' + Tr("範囲名: %1").arg(names.join(Tr("、")));
    return text;
}

}  // namespace

MergeSource OdbcMergeSource(const OdbcConnection& connection, const std::string& table) {
    CConnectionString kept(connection.connect);
    kept.Remove(QStringLiteral("PWD"));
    if (!connection.user.isEmpty()) kept.Set(QStringLiteral("UID"), connection.user);
    return {MergeSource::Odbc, kept.ToString().toStdString(), FromSjis(table).toStdString()};
}

void ImportOdbc(CQuilletDoc& doc, const std::string& connect, const std::string& table,
                RowStates states) {
    // The connection stage: the dialog completes the string, then the source opens.
    std::optional<OdbcConnection> completed;
    try {
        completed = CompleteConnection(FromSjis(connect), FromSjis(table));
    } catch (const std::bad_alloc&) {
        completed = OdbcConnection{};
    }
    if (!completed) return;
    // A sheet picked in the dialog wins over the name typed before it.
    ImportOdbcConnection(doc, *completed,
                         completed->table.isEmpty() ? table : ToSjis(completed->table), states);
}

void ImportCompleteConnection(CQuilletDoc& doc, const std::string& connect,
                              const std::string& table, RowStates states) {
    const QString text = QString::fromStdString(connect);
    ImportOdbcConnection(doc, {text, CConnectionString(text).Get(QStringLiteral("UID")), {}}, table,
                         states);
}

void ImportOdbcConnection(CQuilletDoc& doc, const OdbcConnection& connection,
                          const std::string& table, RowStates states) {
    ImportResult result;
    try {
        result = ReadOdbcTable(connection, table);
    } catch (const std::bad_alloc&) {
        result = {};
        result.error = ImportError::NoDriver;
    }
    if (result.error == ImportError::NoDriver) {
        ShowMessage(Tr("ODBCドライバーにアクセスできませんでした。この機能は使えません。"),
                    MsgButtons::Ok);
        return;
    }

    // Every path from here refreshes the views, so each stores the form's edits first.
    if (const QString missing = MissingWorkbookTable(connection, table, result);
        !missing.isEmpty()) {
        doc.UpdateAllViews(nullptr, HINT_STORE_EDITS, &doc);
        ShowMessage(missing, MsgButtons::Ok);
        doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);
        return;
    }
    bool queryFailed = result.error == ImportError::QueryFailed;
    if (queryFailed) {
        doc.UpdateAllViews(nullptr, HINT_STORE_EDITS, &doc);
    } else {
        try {
            const StateCounts kept = StoreImportedRows(doc, result, states);
            if (result.replacesRows) doc.m_source = OdbcMergeSource(connection, table);
            if (result.error == ImportError::ReadFailed) {
                ShowMessage(Tr("アクセス中にエラーが発生しました。途中までしか読まれていません。"),
                            MsgButtons::Ok);
            }
            FinishImport(doc, result, states, kept);
        } catch (const std::bad_alloc&) {
            queryFailed = true;
        }
    }
    if (queryFailed) ShowMessage(Tr("データベースファイルを開けませんでした。"), MsgButtons::Ok);
    doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);
}

}  // namespace quillet
