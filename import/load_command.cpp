#include "import/load_command.h"

#include <QCoreApplication>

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
                              const std::string& table);

namespace {

constexpr TrContext Tr{"OnLoadMergeData"};

void DefaultOdbcImport(CQuilletDoc& doc, const std::string& connect, const std::string& table) {
    if (ImportOdbc != nullptr) {
        ImportOdbc(doc, connect, table);
        return;
    }
    const auto import = reinterpret_cast<decltype(&quillet_import_odbc)>(
        ModuleSymbol(kOdbcModule, "quillet_import_odbc"));
    if (import == nullptr) {
        ShowMessage(Tr("ODBCドライバーにアクセスできませんでした。この機能は使えません。"),
                    MsgButtons::Ok);
        return;
    }
    import(&doc, &connect, &table);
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

void SetOdbcImportHandler(OdbcImportHandler handler) {
    OdbcImport() = handler ? std::move(handler) : OdbcImportHandler(DefaultOdbcImport);
}

void OnLoadMergeData(CQuilletDoc& doc) {
    if (ShowMessage(Tr("差込データをファイルから取り込みますか? 既存の差込データは削除されます。"),
                    MsgButtons::YesNo) != MsgAnswer::Yes) {
        return;
    }
    int result = 0;
    std::string table;
    {
        CDataSourceDlg dlg;
        result = dlg.DoModal();
        table = dlg.m_szTable.data();
    }
    if (result == CDataSourceDlg::RESULT_TAB_TEXT) {
        ImportTabText(doc);
        return;
    }
    if (const char* connect = ConnectionString(result)) OdbcImport()(doc, connect, table);
}

}  // namespace quillet
