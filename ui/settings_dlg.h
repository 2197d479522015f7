#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

namespace quillet {

// The common settings dialog. The fields hold Shift_JIS text; DoModal puts them into
// the edit boxes, and Save copies the boxes back under the rules of the settings table
// (texts at most 100 bytes in code page 932, the interval a whole number 0 to 10).
class CSettingsDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CSettingsDlg(QWidget* parent = nullptr);

    std::string m_strSmtpFrom;     // 1010
    std::string m_strMailServer;   // 1011
    std::string m_strHeaderFrom;   // 1012
    std::string m_strHeaderReply;  // 1013
    unsigned m_nDelay = 0;         // 1023
    std::string m_strCheckTo;      // 1014

    int DoModal();
    void UpdateControls();

    // Save: the first rule that fails shows its message, moves the focus to its control
    // and keeps the dialog open with the fields unchanged.
    void accept() override;

  private:
    QLineEdit* AddEdit(int id);

    QLineEdit* m_pSmtpFrom;
    QLineEdit* m_pMailServer;
    QLineEdit* m_pHeaderFrom;
    QLineEdit* m_pHeaderReply;
    QLineEdit* m_pDelay;
    QLineEdit* m_pCheckTo;
};

}  // namespace quillet
