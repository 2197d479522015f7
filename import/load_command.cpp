/*
 * Starts the imports that replace a document's merge rows: a new one from a source picked in a
 * dialog, or a repeat of the one recorded in doc.m_source. Both commands first settle through
 * AskBeforeImport whether to go on and whether row states survive, then branch on the kind of
 * source. Tab text goes to the tab text functions. ODBC sources go through a replaceable handler
 * or, when a workbook, text folder or Access database is reloaded, through ImportKeptConnection.
 * By default both ODBC routes call the import directly where it is linked in and otherwise look it
 * up in the ODBC module.
 */
#include "import/load_command.h"

#include <QCoreApplication>
#include <QStringList>

#include "document/quillet_doc.h"
#include "import/data_source_dlg.h"
#include "import/odbc/connection_string.h"
#include "import/odbc_module.h"
#include "platform/message_box.h"
#include "platform/module_loader.h"
#include "platform/sjis_text.h"
#include "platform/translate.h"

namespace quillet {

// The ODBC import where it is linked in (the tests link it); the program has it in its
// module, loaded on the first import from a data source.
[[gnu::weak]] void ImportOdbc(CQuilletDoc& doc, const std::string& connect,
                              const std::string& table, RowStates states);
[[gnu::weak]] void ImportCompleteConnection(CQuilletDoc& doc, const std::string& connect,
                                            const std::string& table, RowStates states);

namespace {

constexpr TrContext Tr{"OnLoadMergeData"};

void DefaultOdbcImport(CQuilletDoc& doc, const std::string& connect, const std::string& table,
                       RowStates states) {
    // A weak function that nothing defines has a null address, so this test tells whether the
    // import is linked in. Without the weak attribute a program lacking it would not link.
    if (ImportOdbc != nullptr) {
        ImportOdbc(doc, connect, table, states);
        return;
    }
    // The cast takes its type from the declared function, so a changed signature in the header
    // reaches this call too. The symbol lookup itself checks no types.
    const auto import = reinterpret_cast<decltype(&quillet_import_odbc)>(
        ModuleSymbol(kOdbcModule, "quillet_import_odbc"));
    // Without the symbol the message is all that happens: the document keeps its rows.
    if (import == nullptr) {
        ShowMessage(Tr("ODBCドライバーにアクセスできませんでした。この機能は使えません。"),
                    MsgButtons::Ok);
        return;
    }
    import(&doc, &connect, &table, static_cast<int>(states));
}

// The same for a connection the document kept, without the connection dialog.
void ImportKeptConnection(CQuilletDoc& doc, const std::string& connect, const std::string& table,
                          RowStates states) {
    if (ImportCompleteConnection != nullptr) {
        ImportCompleteConnection(doc, connect, table, states);
        return;
    }
    const auto import = reinterpret_cast<decltype(&quillet_import_odbc_connection)>(
        ModuleSymbol(kOdbcModule, "quillet_import_odbc_connection"));
    if (import == nullptr) {
        ShowMessage(Tr("ODBCドライバーにアクセスできませんでした。この機能は使えません。"),
                    MsgButtons::Ok);
        return;
    }
    import(&doc, &connect, &table, static_cast<int>(states));
}

// Built on first use, so a handler can be set at any time. The reference lets SetOdbcImportHandler
// replace the stored function.
OdbcImportHandler& OdbcImport() {
    static OdbcImportHandler handler = DefaultOdbcImport;
    return handler;
}

// The connection strings carry the driver only: the connection dialog asks for the rest.
const char* ConnectionString(int result) {
    // An empty string and nullptr mean different things here: the empty one is a real choice that
    // carries no driver, nullptr tells the caller that there is no ODBC import to start.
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

// The source as the question names it: the workbook, database or folder, else the data
// source's name or the whole string.
QString DescribeConnection(const CConnectionString& connect) {
    switch (KindOfDriver(connect.Get(QStringLiteral("DRIVER")))) {
        case SourceKind::Excel:
        case SourceKind::Access:
            return connect.Get(QStringLiteral("DBQ"));
        case SourceKind::Text: {
            const QString folder = connect.Get(QStringLiteral("DefaultDir"));
            // A text source may name its folder under either attribute; DefaultDir wins when both
            // are set.
            return folder.isEmpty() ? connect.Get(QStringLiteral("DBQ")) : folder;
        }
        case SourceKind::Other:
            break;
    }
    const QString dsn = connect.Get(QStringLiteral("DSN"));
    return dsn.isEmpty() ? connect.ToString() : dsn;
}

}  // namespace

bool AskBeforeImport(const CQuilletDoc& doc, RowStates* states) {
    return AskBeforeImport(
        doc, Tr("差込データをファイルから取り込みますか? 既存の差込データは削除されます。"),
        states);
}

bool AskBeforeImport(const CQuilletDoc& doc, const QString& question, RowStates* states) {
    const StateCounts counts = CountKeepableStates(doc);
    // With no states to keep, Reset is stored before the question is shown, so it is set even when
    // the answer is No.
    if (counts.Total() == 0) {
        *states = RowStates::Reset;
        return ShowMessage(question, MsgButtons::YesNo) == MsgAnswer::Yes;
    }
    QStringList kinds;
    // Only kinds that occur are named: 3 sent and 0 invalid rows give one entry, 3 and 2 give two
    // entries joined by the separator below.
    if (counts.sent > 0) kinds << Tr("送信済 %1 行").arg(counts.sent);
    if (counts.invalid > 0) kinds << Tr("無効 %1 行").arg(counts.invalid);
    // The arg() call binds to the last Tr() text alone, not to the whole sum. A path with "%1" in
    // it, passed in as part of question, is therefore left as it is.
    const QString text =
        question + u'\n' + u'\n' +
        Tr("いまの差込データには %1 があります。新しいデータのうち同じ送信先 (Envelope) の行に"
           "この状態を残しますか?\n\n"
           "[はい] 状態を残して取り込む\n[いいえ] すべて未処理として取り込む\n"
           "[キャンセル] 取り込まない")
            .arg(kinds.join(Tr("、")));
    switch (ShowMessage(text, MsgButtons::YesNoCancel)) {
        case MsgAnswer::Yes:
            *states = RowStates::Keep;
            return true;
        case MsgAnswer::No:
            *states = RowStates::Reset;
            return true;
        // Cancel, like any other answer, leaves *states untouched; callers may use it only after
        // true.
        default:
            return false;
    }
}

void SetOdbcImportHandler(OdbcImportHandler handler) {
    // An empty std::function throws when called, so it is swapped for the default here and
    // OdbcImport() can be called without a test.
    OdbcImport() = handler ? std::move(handler) : OdbcImportHandler(DefaultOdbcImport);
}

void OnLoadMergeData(CQuilletDoc& doc) {
    RowStates states = RowStates::Reset;
    if (!AskBeforeImport(doc, &states)) return;
    const MergeSource& last = doc.m_source;
    int result = 0;
    std::string table;
    {
        // The block ends the dialog's life before an import starts; the result and the table name
        // are copied out of it first.
        CDataSourceDlg dlg;
        if (last.kind == MergeSource::Odbc) dlg.SetTable(QString::fromStdString(last.table));
        result = dlg.DoModal();
        table = dlg.m_szTable.data();
    }
    // Must come before ConnectionString, which has no string for tab text and would end the
    // command with nullptr.
    if (result == CDataSourceDlg::RESULT_TAB_TEXT) {
        ImportTabText(doc, states);
        return;
    }
    const char* connect = ConnectionString(result);
    if (connect == nullptr) return;
    // The connection dialog starts from the last source when that has the chosen driver.
    std::string start = connect;
    // If the last import read a workbook and Excel is chosen again, start becomes the whole kept
    // string, its DBQ included. If Access is chosen instead, the kinds differ and start stays the
    // bare driver string.
    if (last.kind == MergeSource::Odbc) {
        const CConnectionString lastString(QString::fromStdString(last.location));
        const CConnectionString chosen(QString::fromLatin1(connect));
        if (KindOfDriver(lastString.Get(QStringLiteral("DRIVER"))) ==
            KindOfDriver(chosen.Get(QStringLiteral("DRIVER")))) {
            // The document keeps the string in UTF-8, while the handler is given Shift_JIS.
            start = ToSjis(lastString.ToString());
        }
    }
    OdbcImport()(doc, start, table, states);
}

void OnReloadMergeData(CQuilletDoc& doc) {
    // A copy, because the import gets source.location by reference while it works on doc, whose
    // own m_source may change under it.
    const MergeSource source = doc.m_source;
    if (source.kind == MergeSource::None) {
        ShowMessage(Tr("再読み込みする読み込み元がありません。"
                       "「差込ファイル読み込み」で一度取り込んでください。"),
                    MsgButtons::Ok);
        return;
    }
    const QString location = QString::fromStdString(source.location);
    const CConnectionString connect(location);
    // The two-argument arg() fills both places in one pass, so a "%2" inside a file name is not
    // taken for a placeholder. For tab text the location is a plain path and the parsed connect
    // goes unused.
    const QString where =
        source.kind == MergeSource::TabText
            ? location
            : Tr("%1 の %2").arg(DescribeConnection(connect), QString::fromStdString(source.table));
    RowStates states = RowStates::Reset;
    if (!AskBeforeImport(
            doc,
            Tr("差込データを %1 から読み込み直しますか? 既存の差込データは削除されます。")
                .arg(where),
            &states)) {
        return;
    }
    if (source.kind == MergeSource::TabText) {
        ImportTabTextFile(doc, location, states);
        return;
    }
    const std::string table = ToSjis(QString::fromStdString(source.table));
    // These three kinds bypass OdbcImport(), so a handler set by a test does not see them; it sees
    // only the sources that reach the last line.
    switch (KindOfDriver(connect.Get(QStringLiteral("DRIVER")))) {
        case SourceKind::Excel:
        case SourceKind::Text:
        case SourceKind::Access:
            // Here the location goes on as the document keeps it, in UTF-8, and only the table is
            // in Shift_JIS. The handler below wants both converted.
            ImportKeptConnection(doc, source.location, table, states);
            return;
        case SourceKind::Other:
            break;
    }
    OdbcImport()(doc, ToSjis(location), table, states);
}

}  // namespace quillet
