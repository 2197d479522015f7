#pragma once

#include <QDialog>
#include <QList>
#include <string>

#include "document/settings.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QWidget;

namespace quillet {

class ProfileStore;
struct TokenReply;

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

    // The login (1035: なし, パスワード, OAuth 2.0) and, for OAuth 2.0, the provider (1036),
    // the client ID (1037), the Microsoft tenant (1038), the client secret (1039, masked,
    // kept in the keyring; empty keeps the stored one) and the custom provider's
    // endpoints and scopes (1040 to 1043). Choosing a preset fills the server line, the
    // security and, when it is empty, the user name (from the envelope sender). 1044 shows
    // the signed-in account; サインイン (1045) signs in in the browser, or with a code
    // where no browser starts, and サインアウト (1046) deletes the token from the keyring.
    unsigned m_nLogin = 0;
    unsigned m_nProvider = 0;
    std::string m_strClientId;
    std::string m_strTenant;
    std::string m_strAuthUrl;
    std::string m_strTokenUrl;
    std::string m_strDeviceUrl;
    std::string m_strScopes;
    QString m_clientSecret;
    std::string m_strAccount;  // the signed-in user; written at once by sign-in and sign-out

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
    void UpdateLoginControls();
    void ApplyPreset();
    // The OAuth settings as the boxes hold them now, and their user.
    OAuthConfig ShownOAuthConfig() const;
    // 接続テスト (1047): the server, security and login as shown, tried without a mail.
    void OnConnectionTest();
    void OnSignIn();
    void OnSignOut();
    void SignedIn(const OAuthConfig& config, const std::string& user, const TokenReply& reply);
    void EndSignIn(const QString& failure);
    void ShowAccount();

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
    QComboBox* m_pLogin;
    QLabel* m_pPasswordLabel;
    QWidget* m_pOAuthBox;
    QComboBox* m_pProvider;
    QLineEdit* m_pClientId;
    QLineEdit* m_pTenant;
    QLineEdit* m_pClientSecret;
    QLineEdit* m_pAuthUrl;
    QLineEdit* m_pTokenUrl;
    QLineEdit* m_pDeviceUrl;
    QLineEdit* m_pScopes;
    QList<QWidget*> m_tenantRow;
    QList<QWidget*> m_secretRow;
    QList<QWidget*> m_customRows;
    QLabel* m_pAccount;
    QPushButton* m_pSignIn;
    QPushButton* m_pSignOut;
    QPushButton* m_pConnectionTest;
    ProfileStore* m_pStore = nullptr;
    QProgressDialog* m_pSignInProgress = nullptr;
    QObject* m_pSignInFlow = nullptr;
};

}  // namespace quillet
