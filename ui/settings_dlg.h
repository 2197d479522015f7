#pragma once

#include <QDialog>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;

namespace quillet {

class ProfileStore;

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

    // The connection security (1030: none, STARTTLS, TLS), the login's user name (1031)
    // and the password (1032, masked; empty keeps the stored one). A server line that
    // names port 465 or 587 while the security is none shows a warning (1033); the port
    // used when the line names none is shown beside it (1034).
    unsigned m_nSecurity = 0;
    std::string m_strUser;
    QString m_password;

    // The security and the user name from the settings, and back: each written only when
    // it changed, so that a user who never sets them keeps the settings file as it was.
    // Saving a password puts it into the keyring; where there is none, the user is told
    // and the password is kept in this process's memory only.
    void LoadSecurity(ProfileStore& store);
    void SaveSecurity(ProfileStore& store);

    int DoModal();
    void UpdateControls();

    // Save: the first rule that fails shows its message, moves the focus to its control
    // and keeps the dialog open with the fields unchanged.
    void accept() override;

  private:
    QLineEdit* AddEdit(int id);
    void UpdatePortNote();

    QLineEdit* m_pSmtpFrom;
    QLineEdit* m_pMailServer;
    QLineEdit* m_pHeaderFrom;
    QLineEdit* m_pHeaderReply;
    QLineEdit* m_pDelay;
    QLineEdit* m_pCheckTo;
    QComboBox* m_pSecurity;
    QLineEdit* m_pUser;
    QLineEdit* m_pPassword;
    QLabel* m_pPortWarning;
    QLabel* m_pPortNote;
};

}  // namespace quillet
