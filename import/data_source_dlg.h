#pragma once

#include <QDialog>
#include <array>

#include "platform/control_ids.h"

class QKeyEvent;
class QLineEdit;

namespace quillet {

// Dialog 108: the choice of the merge data source. Each of the five buttons ends the
// dialog with its own result; Enter ends it with IDOK and Esc or the close box with
// IDCANCEL, and neither starts an import.
class CDataSourceDlg : public QDialog {
    Q_OBJECT

  public:
    enum : int {
        IDD = 108,
        IDC_TABLE = 1010,
        IDC_TAB_TEXT = 1024,
        IDC_EXCEL = 1025,
        IDC_ACCESS = 1026,
        IDC_TEXT = 1027,
        IDC_ANY_DB = 1028,
    };
    enum : int {
        RESULT_TAB_TEXT = 101,
        RESULT_EXCEL = 102,
        RESULT_ACCESS = 103,
        RESULT_TEXT = 104,
        RESULT_ANY_DB = 105,
    };
    static constexpr size_t kTableBytes = 999;

    CDataSourceDlg();

    // Runs the dialog modally and returns IDOK, IDCANCEL or one of the results above.
    int DoModal();
    // Fills the table name in, as the last import left it.
    void SetTable(const QString& table);

    // The table name as it stood when a source button was pressed: Shift_JIS, at most
    // kTableBytes bytes, zero-terminated.
    std::array<char, kTableBytes + 1> m_szTable{};

    void accept() override;
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void OnSource(int result, bool needsTable);
    // Stores the edit's text in m_szTable; returns the number of characters that code
    // page 932 could not hold.
    int StoreTableName();

    QLineEdit* m_table = nullptr;
};

}  // namespace quillet
