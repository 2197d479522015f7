#include "import/data_source_dlg.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "document/sjis_bytes.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "platform/translate.h"

namespace quillet {

namespace {

constexpr TrContext Tr{"CDataSourceDlg"};

}  // namespace

CDataSourceDlg::CDataSourceDlg() : QDialog(nullptr) {
    setObjectName(QStringLiteral("dialog%1").arg(IDD));
    setWindowTitle(Tr("差し込みデータソース選択 (Quillet)"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    struct Source {
        int id;
        const char* text;
        const char* explanation;
        int result;
        bool needsTable;
    };
    static constexpr Source kSources[] = {
        {IDC_TAB_TEXT, QT_TRANSLATE_NOOP("CDataSourceDlg", "タブ切りテキスト"),
         QT_TRANSLATE_NOOP("CDataSourceDlg", "テーブル名指定なし"), RESULT_TAB_TEXT, false},
        {IDC_EXCEL, QT_TRANSLATE_NOOP("CDataSourceDlg", "Excel (ODBC経由)"),
         QT_TRANSLATE_NOOP("CDataSourceDlg",
                           "シートまたは範囲の名前は、ブックを選ぶと一覧から選べます"),
         RESULT_EXCEL, false},
        {IDC_ACCESS, QT_TRANSLATE_NOOP("CDataSourceDlg", "Access (ODBC経由)"),
         QT_TRANSLATE_NOOP("CDataSourceDlg", "テーブル名にはAccessのテーブル名を指定"),
         RESULT_ACCESS, true},
        {IDC_TEXT, QT_TRANSLATE_NOOP("CDataSourceDlg", "Text (ODBC経由)"),
         QT_TRANSLATE_NOOP("CDataSourceDlg",
                           "テーブル名にはフォルダ名なしのファイル名(data.txtなど)を指定"),
         RESULT_TEXT, true},
        {IDC_ANY_DB, QT_TRANSLATE_NOOP("CDataSourceDlg", "任意DB (ODBC経由)"),
         QT_TRANSLATE_NOOP("CDataSourceDlg", "テーブル名にはそれぞれのドライバに応じた値を指定"),
         RESULT_ANY_DB, true},
    };

    auto* grid = new QGridLayout(this);
    int row = 0;
    for (const Source& source : kSources) {
        auto* button = new QPushButton(Tr(source.text), this);
        button->setObjectName(ControlName(source.id));
        // No button is the default one: Enter belongs to the dialog (IDOK).
        button->setAutoDefault(false);
        const int result = source.result;
        const bool needsTable = source.needsTable;
        connect(button, &QPushButton::clicked, this,
                [this, result, needsTable] { OnSource(result, needsTable); });
        grid->addWidget(button, row, 0);
        grid->addWidget(new QLabel(Tr(source.explanation), this), row, 1, 1, 2);
        ++row;
    }
    grid->setRowMinimumHeight(row++, 8);
    auto* label = new QLabel(Tr("テーブル名:"), this);
    m_table = new QLineEdit(this);
    m_table->setObjectName(ControlName(IDC_TABLE));
    label->setBuddy(m_table);
    grid->addWidget(label, row, 0);
    grid->addWidget(m_table, row, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
}

int CDataSourceDlg::DoModal() {
    return exec();
}

void CDataSourceDlg::SetTable(const QString& table) {
    m_table->setText(table);
    m_table->selectAll();
}

void CDataSourceDlg::accept() {
    done(IDOK);
}

// QDialog sends both Esc and the close box here.
void CDataSourceDlg::reject() {
    done(IDCANCEL);
}

void CDataSourceDlg::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter arrives with KeypadModifier set; masking it lets that key count as a
    // plain Enter.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (!enter || mods != Qt::NoModifier) {
        QDialog::keyPressEvent(event);
        return;
    }
    // A button that has the focus takes Enter, as push buttons do in any dialog.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
        button->click();
        return;
    }
    accept();
}

int CDataSourceDlg::StoreTableName() {
    int unmappable = 0;
    // Cut between characters: a lone lead byte at the end would take the "]" that closes
    // the name in the query.
    std::string table = ToSjis(m_table->text(), &unmappable);
    table.resize(SjisWholeLength(table, kTableBytes));
    // Clearing the whole array removes the tail of a longer name from an earlier click. As at most
    // 999 of the 1000 bytes are filled, a terminating zero always remains.
    std::fill(m_szTable.begin(), m_szTable.end(), '\0');
    std::copy(table.begin(), table.end(), m_szTable.begin());
    return unmappable;
}

void CDataSourceDlg::OnSource(int result, bool needsTable) {
    const int unmappable = StoreTableName();
    // Tab text takes no name; a workbook may go without one (its sheet is picked later),
    // but a name typed for it is checked as any other.
    if (result == RESULT_TAB_TEXT || (!needsTable && unmappable == 0)) {
        done(result);
        return;
    }
    if (m_szTable[0] == '\0') {
        ShowMessage(Tr("テーブル名が必要です。"), MsgButtons::Ok);
        return;
    }
    if (unmappable > 0) {
        // The name would reach the data source with "?" in it: show what is left and
        // let the user correct it.
        m_table->setText(FromSjis(m_szTable.data()));
        ShowMessage(
            Tr("テーブル名の中の Shift_JIS (コードページ 932) で表せない文字を「?」に置き換え"
               "ました。"),
            MsgButtons::Ok);
        return;
    }
    done(result);
}

}  // namespace quillet
