#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPlainTextEdit;

namespace quillet {

// The result report: a message and a read-only text, used by the merge preview.
// Both fields are Shift_JIS.
class CResultReportDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CResultReportDlg(QWidget* parent = nullptr);

    std::string m_strText;     // edit 1010
    std::string m_strMessage;  // static text 1015

    // Puts the fields into the controls and runs the dialog.
    int DoModal();
    // Puts the fields into the controls without running the dialog (for DoModal and for
    // rendering the dialog).
    void UpdateControls();

  private:
    QLabel* m_pMessage;
    QPlainTextEdit* m_pText;
};

}  // namespace quillet
