/*
 * Runs the command that loads merge data: a yes/no question, the data-source dialog, then the one
 * import that the dialog's result picks. Tab text goes to ImportTabText; the other four sources go
 * through a replaceable handler, which gets a connection string and the table name. Any other
 * result ends the command without touching the document.
 */
#include "import/load_command.h"

#include <QCoreApplication>

#include "document/quillet_doc.h"
#include "import/data_source_dlg.h"
#include "platform/message_box.h"
#include "platform/translate.h"

namespace quillet {

namespace {

constexpr TrContext Tr{"OnLoadMergeData"};

OdbcImportHandler& OdbcImport() {
    static OdbcImportHandler handler = ImportOdbc;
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
            // Empty but not nullptr, so OnLoadMergeData still starts the import; nullptr is what
            // stops it.
            return "";
        default:
            return nullptr;
    }
}

}  // namespace

void SetOdbcImportHandler(OdbcImportHandler handler) {
    OdbcImport() = handler ? std::move(handler) : OdbcImportHandler(ImportOdbc);
}

void OnLoadMergeData(CQuilletDoc& doc) {
    if (ShowMessage(Tr("差込データをファイルから取り込みますか? 既存の差込データは削除されます。"),
                    MsgButtons::YesNo) != MsgAnswer::Yes) {
        return;
    }
    int result = 0;
    std::string table;
    {
        // The inner block destroys this dialog before an import opens its own, so the result and
        // the table name are copied out first.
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
