/*
 * Shows a dialog that turns a partial connection string into one that can be opened. The driver
 * kind, read once from the string, decides which controls the constructor creates; the pointers to
 * the others stay null, so later code tests the kind or the pointer before using them.
 * Connection() computes the result from the controls on every call: UpdateOk uses it to enable OK,
 * and DoModal returns it after OK. CompleteConnection is the way in, and lets a handler answer
 * instead of the dialog.
 */
#include "import/odbc/connection_dlg.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "import/odbc/odbc_source.h"
#include "import/sheets/reader_sources.h"
#include "platform/file_dialog.h"

namespace quillet {

namespace {

// Starts out empty, which means that the dialog is shown.
ConnectionDialogHandler& Handler() {
    static ConnectionDialogHandler handler;
    return handler;
}

// The attribute that names the file or folder, by kind: the Text driver takes the
// folder as DefaultDir, the others the file as DBQ.
QString PathKey(SourceKind kind) {
    // The constructor reads the path under this key and Connection() writes it back under the same
    // one, so both must go through here.
    return kind == SourceKind::Text ? QStringLiteral("DefaultDir") : QStringLiteral("DBQ");
}

}  // namespace

// m_kind is computed from m_connect, so m_connect must stay declared before it in the class.
// Signals that lead to UpdateOk are connected only after the boxes are pre-filled, because m_ok is
// still null until the buttons exist near the end.
CConnectionDlg::CConnectionDlg(const QString& connectString, const QString& table)
    : m_connect(connectString),
      m_kind(KindOfDriver(m_connect.Get(QStringLiteral("DRIVER")))),
      m_table(table) {
    setWindowTitle(tr("データソースへの接続 (Quillet)"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    if (m_kind == SourceKind::Other) {
        m_dataSources = new QListWidget(this);
        m_dataSources->addItems(ConfiguredDataSources());
        const QString dsn = m_connect.Get(QStringLiteral("DSN"));
        // MatchFixedString ignores case, so a DSN of "sales" finds the entry "Sales".
        const auto matches = m_dataSources->findItems(dsn, Qt::MatchFixedString);
        if (!dsn.isEmpty() && !matches.isEmpty()) {
            m_dataSources->setCurrentItem(matches.front());
        }
        form->addRow(tr("データソース:"), m_dataSources);
        m_fullString = new QLineEdit(this);
        // With a DSN the list stands for the connection, and a text here would override it in
        // Connection().
        if (m_connect.Get(QStringLiteral("DSN")).isEmpty()) {
            CConnectionString shown = m_connect;
            // This box shows its text in the clear, so the password is removed from a copy;
            // m_connect is unchanged.
            shown.Remove(QStringLiteral("PWD"));
            m_fullString->setText(shown.ToString());
        }
        m_fullString->setPlaceholderText(tr("DRIVER={...};... (データソースを選ばないとき)"));
        form->addRow(tr("接続文字列:"), m_fullString);
        // A data source picked from the list replaces a string typed before.
        connect(m_dataSources, &QListWidget::currentRowChanged, this, [this](int row) {
            // Row -1 means that no item is current, which is no reason to drop a typed string.
            if (row >= 0) m_fullString->clear();
            // Needed besides the textChanged connection: clearing a box that is already empty
            // sends no signal, yet the new selection may make OK available.
            UpdateOk();
        });
        connect(m_fullString, &QLineEdit::textChanged, this, &CConnectionDlg::UpdateOk);
    } else {
        m_path = new QLineEdit(this);
        m_path->setText(m_connect.Get(PathKey(m_kind)));
        // A string may name the folder as DBQ only; it is shown from there, and Connection()
        // stores it as DefaultDir.
        if (m_kind == SourceKind::Text && m_path->text().isEmpty()) {
            m_path->setText(m_connect.Get(QStringLiteral("DBQ")));
        }
        auto* row = new QHBoxLayout;
        row->addWidget(m_path, 1);
        if (m_kind == SourceKind::Text) {
            auto* folder = new QPushButton(tr("フォルダ..."), this);
            auto* file = new QPushButton(tr("ファイル..."), this);
            row->addWidget(folder);
            row->addWidget(file);
            connect(folder, &QPushButton::clicked, this, &CConnectionDlg::OnBrowseFolder);
            connect(file, &QPushButton::clicked, this, &CConnectionDlg::OnBrowseFile);
        } else {
            auto* file = new QPushButton(tr("参照..."), this);
            row->addWidget(file);
            connect(file, &QPushButton::clicked, this, &CConnectionDlg::OnBrowseFile);
        }
        const QString label = m_kind == SourceKind::Excel    ? tr("ブック:")
                              : m_kind == SourceKind::Access ? tr("データベース:")
                                                             : tr("フォルダ:");
        form->addRow(label, row);
        connect(m_path, &QLineEdit::textChanged, this, &CConnectionDlg::UpdateOk);
        if (m_kind == SourceKind::Excel) {
            m_sheets = new QListWidget(this);
            form->addRow(tr("シート / 範囲名:"), m_sheets);
            connect(m_path, &QLineEdit::textChanged, this, &CConnectionDlg::ListSheets);
            // The path was filled in before the signal was connected, so the first listing has to
            // be started by hand.
            ListSheets();
        }
    }

    // A workbook has no users: Quillet reads it itself.
    if (m_kind != SourceKind::Excel) {
        m_user = new QLineEdit(this);
        m_user->setText(m_connect.Get(QStringLiteral("UID")));
        form->addRow(tr("ユーザー名:"), m_user);
        // Starts blank even when the string carries a PWD, so the user types it anew.
        m_password = new QLineEdit(this);
        m_password->setEchoMode(QLineEdit::Password);
        form->addRow(tr("パスワード:"), m_password);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The signals report only later changes; this sets OK for the pre-filled values.
    UpdateOk();
    resize(520, sizeHint().height());
}

void CConnectionDlg::OnBrowseFile() {
    QString filter;
    switch (m_kind) {
        case SourceKind::Excel:
            filter = tr("Excel ブック (*.xls *.xlsx *.xlsm)");
            break;
        case SourceKind::Access:
            filter = tr("Access データベース (*.mdb *.accdb)");
            break;
        default:
            filter = tr("テキスト ファイル (*.txt *.csv *.tab *.tsv)");
            break;
    }
    // For Text the box holds the folder itself, for the others a file, so /data/list.xls starts
    // the file dialog in /data.
    QString start = m_kind == SourceKind::Text ? m_path->text() : QFileInfo(m_path->text()).path();
    if (m_path->text().trimmed().isEmpty()) start = StartFolder();
    const QString path = GetOpenFileName(this, windowTitle(), start, filter);
    if (path.isEmpty()) return;
    RememberDataFile(path);
    // For Text the file picks its folder; its name is the table.
    m_path->setText(m_kind == SourceKind::Text ? QFileInfo(path).absolutePath() : path);
    // Setting the text has already run UpdateOk through textChanged, so FocusOk sees the current
    // state of OK.
    FocusOk();
}

void CConnectionDlg::ListSheets() {
    // Cleared before the checks, so a path that is no readable workbook leaves an empty list and
    // Connection() returns no table from an earlier one.
    m_sheets->clear();
    const QString path = m_path->text().trimmed();
    // This runs on each change of the path, keystrokes included; half-typed paths stop here before
    // any reading.
    if (!QFileInfo(path).isFile()) return;
    const std::optional<WorkbookContents> book = ReadWorkbookContents(path);
    if (!book) return;
    // The item's data is the table name as the reader takes it.
    for (const QString& sheet : book->sheets) {
        // An item built with the list as parent adds itself to it and is owned by it.
        auto* item = new QListWidgetItem(sheet, m_sheets);
        item->setData(Qt::UserRole, sheet + u'$');
    }
    for (const auto& [name, reference] : book->definedNames) {
        auto* item = new QListWidgetItem(tr("%1 (範囲名)").arg(name), m_sheets);
        item->setData(Qt::UserRole, name);
    }
    // Without a match the first entry is selected. The loop runs to the end, so the last match
    // wins: for the table "List", the sheet "List$" in row 0 matches without its "$", but a range
    // name "list" in row 1 then takes its place.
    int typed = 0;
    for (int row = 0; row < m_sheets->count(); ++row) {
        const QString name = m_sheets->item(row)->data(Qt::UserRole).toString();
        const bool sheet = name.endsWith(u'$');
        if (name.compare(m_table, Qt::CaseInsensitive) == 0 ||
            (sheet && name.chopped(1).compare(m_table, Qt::CaseInsensitive) == 0)) {
            typed = row;
        }
    }
    if (m_sheets->count() > 0) m_sheets->setCurrentRow(typed);
}

void CConnectionDlg::OnBrowseFolder() {
    const QString folder = GetExistingDirectory(
        this, windowTitle(), m_path->text().trimmed().isEmpty() ? StartFolder() : m_path->text());
    if (folder.isEmpty()) return;
    m_path->setText(folder);
    FocusOk();
}

void CConnectionDlg::FocusOk() {
    // With the file chosen, Return goes on with OK rather than opening the file dialog again.
    if (m_ok->isEnabled()) m_ok->setFocus(Qt::OtherFocusReason);
}

void CConnectionDlg::UpdateOk() {
    // Asking Connection() keeps one rule for what counts as complete. User, password and table
    // have no say in it.
    const OdbcConnection connection = Connection();
    m_ok->setEnabled(!connection.connect.isEmpty());
}

OdbcConnection CConnectionDlg::Connection() const {
    OdbcConnection connection;
    if (m_user != nullptr) connection.user = m_user->text();
    if (m_password != nullptr) connection.password = m_password->text();
    if (m_kind == SourceKind::Other) {
        // A typed string goes before the selected data source. With neither, connect stays empty
        // and OK is disabled.
        const QString full = m_fullString->text().trimmed();
        if (!full.isEmpty()) {
            connection.connect = full;
        } else if (QListWidgetItem* item = m_dataSources->currentItem()) {
            // Built afresh from the name alone: nothing of m_connect is carried over to a picked
            // data source.
            CConnectionString dsn;
            dsn.Set(QStringLiteral("DSN"), item->text());
            connection.connect = dsn.ToString();
        }
        return connection;
    }
    // An empty connect is the sign of an incomplete form, even if a user name is already filled
    // in.
    if (m_path->text().trimmed().isEmpty()) return connection;
    if (m_sheets != nullptr && m_sheets->currentItem() != nullptr) {
        connection.table = m_sheets->currentItem()->data(Qt::UserRole).toString();
    }
    // Works on a copy, so the driver and other attributes of the original string are kept and
    // repeated calls start from the same state.
    CConnectionString completed = m_connect;
    completed.Set(PathKey(m_kind), m_path->text().trimmed());
    connection.connect = completed.ToString();
    return connection;
}

std::optional<OdbcConnection> CConnectionDlg::DoModal() {
    if (exec() != QDialog::Accepted) return std::nullopt;
    // The controls outlive exec(), as they belong to this object, so they can still be read here.
    return Connection();
}

void SetConnectionDialogHandler(ConnectionDialogHandler handler) {
    // An empty handler brings the dialog back.
    Handler() = std::move(handler);
}

std::optional<OdbcConnection> CompleteConnection(const QString& connect, const QString& table) {
    // The handler is not told the table; its answer, nullopt for cancel included, is returned as
    // it is.
    if (Handler()) return Handler()(connect);
    CConnectionDlg dlg(connect, table);
    return dlg.DoModal();
}

}  // namespace quillet
