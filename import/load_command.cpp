#include "import/load_command.h"

#include <QCoreApplication>
#include <QStringList>

#include "document/quillet_doc.h"
#include "import/data_source_dlg.h"
#include "import/odbc_module.h"
#include "platform/message_box.h"
#include "platform/module_loader.h"
#include "platform/translate.h"

namespace quillet {

// The ODBC import where it is linked in (the tests link it); the program has it in its
// module, loaded on the first import from a data source.
[[gnu::weak]] void ImportOdbc(CQuilletDoc& doc, const std::string& connect,
                              const std::string& table, RowStates states);

namespace {

constexpr TrContext Tr{"OnLoadMergeData"};

void DefaultOdbcImport(CQuilletDoc& doc, const std::string& connect, const std::string& table,
                       RowStates states) {
    if (ImportOdbc != nullptr) {
        ImportOdbc(doc, connect, table, states);
        return;
    }
    const auto import = reinterpret_cast<decltype(&quillet_import_odbc)>(
        ModuleSymbol(kOdbcModule, "quillet_import_odbc"));
    if (import == nullptr) {
        ShowMessage(Tr("ODBCドライバーにアクセスできませんでした。この機能は使えません。"),
                    MsgButtons::Ok);
        return;
    }
    import(&doc, &connect, &table, static_cast<int>(states));
}

OdbcImportHandler& OdbcImport() {
    static OdbcImportHandler handler = DefaultOdbcImport;
    return handler;
}

// The connection strings carry the driver only: the connection dialog asks for the rest.
const char* ConnectionString(int result) {
    switch (result) {
        case CDataSourceDlg::RESULT_EXCEL:
            return "driver={Microsoft Excel Driver (*.xls)}";
        case CDataSourceDlg::RESULT_ACCESS:
            return "driver={Microsoft Access Driver (*.mdb)}";
        case CDataSourceDlg::RESULT_TEXT:
            return "driver={Microsoft Text Driver (*.txt; *.csv)};";
        case CDataSourceDlg::RESULT_ANY_DB:
            return "";
        default:
            return nullptr;
    }
}

}  // namespace

bool AskBeforeImport(const CQuilletDoc& doc, RowStates* states) {
    const StateCounts counts = CountKeepableStates(doc);
    if (counts.Total() == 0) {
        *states = RowStates::Reset;
        return ShowMessage(
                   Tr("差込データをファイルから取り込みますか? 既存の差込データは削除されます。"),
                   MsgButtons::YesNo) == MsgAnswer::Yes;
    }
    QStringList kinds;
    if (counts.sent > 0) kinds << Tr("送信済 %1 行").arg(counts.sent);
    if (counts.invalid > 0) kinds << Tr("無効 %1 行").arg(counts.invalid);
    const QString question =
        Tr("差込データをファイルから取り込みますか? 既存の差込データは削除されます。\n\n"
           "いまの差込データには %1 があります。新しいデータのうち同じ送信先 (Envelope) の行に"
           "この状態を残しますか?\n\n"
           "[はい] 状態を残して取り込む\n[いいえ] すべて未処理として取り込む\n"
           "[キャンセル] 取り込まない")
            .arg(kinds.join(Tr("、")));
    switch (ShowMessage(question, MsgButtons::YesNoCancel)) {
        case MsgAnswer::Yes:
            *states = RowStates::Keep;
            return true;
        case MsgAnswer::No:
            *states = RowStates::Reset;
            return true;
        default:
            return false;
    }
}

void SetOdbcImportHandler(OdbcImportHandler handler) {
    OdbcImport() = handler ? std::move(handler) : OdbcImportHandler(DefaultOdbcImport);
}

void OnLoadMergeData(CQuilletDoc& doc) {
    RowStates states = RowStates::Reset;
    if (!AskBeforeImport(doc, &states)) return;
    int result = 0;
    std::string table;
    {
        CDataSourceDlg dlg;
        result = dlg.DoModal();
        table = dlg.m_szTable.data();
    }
    if (result == CDataSourceDlg::RESULT_TAB_TEXT) {
        ImportTabText(doc, states);
        return;
    }
    if (const char* connect = ConnectionString(result)) OdbcImport()(doc, connect, table, states);
}

}  // namespace quillet
