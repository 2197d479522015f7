#include <QCoreApplication>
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

// The row cut to its limit, without leaving half of a double-byte character at its end.
std::string CutRow(const std::string& row) {
    return row.substr(0, SjisWholeLength(row, kRowLimitBytes));
}

// Appends a value of the driver's to the row in code page 932, and stops adding once the
// row is past its limit: what lies beyond it is cut anyway.
void Append(std::string& row, const QString& value, int* unmappable) {
    if (row.size() > kRowLimitBytes) return;
    row += ToSjis(value, unmappable);
}

}  // namespace

void ImportOdbc(CQuilletDoc& doc, const std::string& connect, const std::string& table) {
    // The connection stage: the dialog completes the string, then the source opens.
    std::unique_ptr<CDataSource> db;
    try {
        const std::optional<OdbcConnection> completed = CompleteConnection(FromSjis(connect));
        if (!completed) return;
        db = OpenDataSource(*completed);
    } catch (const std::bad_alloc&) {
        // db stays empty and is reported as a source that cannot be reached.
    }
    if (!db) {
        ShowMessage(Tr("ODBCドライバーにアクセスできませんでした。この機能は使えません。"),
                    MsgButtons::Ok);
        return;
    }

    std::unique_ptr<CRecordset> rs;
    int unmappable = 0;
    try {
        // The query stage. A name that the source's SQL cannot hold whole names no table
        // there: it fails as a table that does not exist does.
        rs = db->CreateRecordset(FromSjis(table));

        // The reading stage.
        bool failed = false;
        try {
            if (!rs || !rs->Open()) {
                failed = true;
            } else {
                BeginReplacingRows(doc);
                const int columns = rs->GetColumnCount();
                std::string row;
                // An empty result stores one empty header row.
                for (int column = 0; !rs->IsEOF() && column < columns && !failed; ++column) {
                    QString name;
                    if (!rs->GetColumnName(column, &name)) failed = true;
                    if (column > 0) row += '\t';
                    Append(row, name, &unmappable);
                }
                while (!failed) {
                    AppendRow(doc, CutRow(row));
                    if (rs->IsEOF() || doc.m_nRowCount >= kMaxRows) break;
                    row.clear();
                    bool whole = true;
                    for (int column = 0; column < columns && whole; ++column) {
                        std::optional<QString> value;
                        whole = rs->GetFieldValue(column, &value);
                        if (column > 0) row += '\t';
                        if (value) Append(row, *value, &unmappable);
                    }
                    if (!whole) {
                        failed = true;
                        break;
                    }
                    // A failed step to the next record still keeps the one read whole.
                    if (!rs->MoveNext()) {
                        failed = true;
                        AppendRow(doc, CutRow(row));
                    }
                }
            }
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        if (failed) {
            ShowMessage(Tr("アクセス中にエラーが発生しました。途中までしか読まれていません。"),
                        MsgButtons::Ok);
        }

        if (rs) rs->Close();
        FinishImport(doc, unmappable);
    } catch (const std::bad_alloc&) {
        ShowMessage(Tr("データベースファイルを開けませんでした。"), MsgButtons::Ok);
        if (rs) rs->Close();
    }

    db->Close();
    doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);
}

}  // namespace quillet
