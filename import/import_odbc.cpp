#include <new>

#include "document/quillet_doc.h"
#include "document/sjis_bytes.h"
#include "import/import_rows.h"
#include "import/load_command.h"
#include "import/odbc/data_connection.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "platform/translate.h"

namespace quillet {

namespace {

constexpr TrContext Tr{"ImportOdbc"};

// Builds the rows of a result: each is cut to its limit, without leaving half of a
// double-byte character at its end.
class RowBuilder {
  public:
    explicit RowBuilder(ImportResult& result) : m_result(result) {}

    // Appends a value of the driver's to the row in code page 932, and stops adding once
    // the row is past its limit: what lies beyond it is cut anyway.
    void Append(const QString& value) {
        if (m_row.size() > kRowLimitBytes) return;
        m_row += ToSjis(value, &m_result.counts.charactersReplaced);
    }
    void Tab() { m_row += '\t'; }

    void Store() {
        if (m_row.size() > kRowLimitBytes) {
            ++m_result.counts.rowsCut;
            m_row.resize(SjisWholeLength(m_row, kRowLimitBytes));
        }
        m_result.rows.push_back(std::move(m_row));
        m_row.clear();
    }

    void Clear() { m_row.clear(); }

  private:
    ImportResult& m_result;
    std::string m_row;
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
        result.counts.columns = columns;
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
    result.counts.rowsRead = static_cast<int>(result.rows.size());
    return result;
}

void ImportOdbc(CQuilletDoc& doc, const std::string& connect, const std::string& table) {
    // The connection stage: the dialog completes the string, then the source opens.
    ImportResult result;
    try {
        const std::optional<OdbcConnection> completed = CompleteConnection(FromSjis(connect));
        if (!completed) return;
        result = ReadOdbcTable(*completed, table);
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
    bool queryFailed = result.error == ImportError::QueryFailed;
    if (queryFailed) {
        doc.UpdateAllViews(nullptr, HINT_STORE_EDITS, &doc);
    } else {
        try {
            StoreImportedRows(doc, result);
            if (result.error == ImportError::ReadFailed) {
                ShowMessage(Tr("アクセス中にエラーが発生しました。途中までしか読まれていません。"),
                            MsgButtons::Ok);
            }
            FinishImport(doc, result);
        } catch (const std::bad_alloc&) {
            queryFailed = true;
        }
    }
    if (queryFailed) ShowMessage(Tr("データベースファイルを開けませんでした。"), MsgButtons::Ok);
    doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);
}

}  // namespace quillet
