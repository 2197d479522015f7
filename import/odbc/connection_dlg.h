#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "import/odbc/connection_string.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace quillet {

// A connection as the user completed it. The password goes only to the driver.
struct OdbcConnection {
    QString connect;
    QString user;
    QString password;
    // A workbook's sheet ("名簿$") or range name picked in the dialog; empty: the table
    // named before the dialog.
    QString table = {};
};

// The connection dialog that the driver manager does not show here, pre-filled from a
// connection string: the workbook or database file for Excel and Access, the folder (or a
// file in it) for Text, and for any source the configured data sources or a whole
// connection string. Every kind but a workbook asks for a user and a password; a
// workbook lists its sheets and range names to pick from.
class CConnectionDlg : public QDialog {
    Q_OBJECT

  public:
    // table: the name typed before, which picks its sheet in a workbook's list.
    explicit CConnectionDlg(const QString& connectString, const QString& table = {});

    // The completed connection, or nothing when the user cancelled.
    std::optional<OdbcConnection> DoModal();

    // The connection as the controls stand now.
    OdbcConnection Connection() const;

  private:
    void OnBrowseFile();
    // Lists the sheets and range names of the workbook in the path box.
    void ListSheets();
    void OnBrowseFolder();
    void FocusOk();
    void UpdateOk();

    CConnectionString m_connect;
    SourceKind m_kind;
    QLineEdit* m_path = nullptr;      // file for Excel and Access, folder for Text
    QListWidget* m_sheets = nullptr;  // Excel: the workbook's sheets and range names
    QString m_table;
    QListWidget* m_dataSources = nullptr;
    QLineEdit* m_fullString = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_ok = nullptr;
};

// Test seam: while a handler is set, it answers in place of the dialog, given the
// connection string that the dialog would be filled from.
using ConnectionDialogHandler =
    std::function<std::optional<OdbcConnection>(const QString& connect)>;
void SetConnectionDialogHandler(ConnectionDialogHandler handler);

// Shows the dialog, or asks the handler.
std::optional<OdbcConnection> CompleteConnection(const QString& connect, const QString& table = {});

}  // namespace quillet
