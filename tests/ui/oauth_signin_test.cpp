// The OAuth 2.0 login against the test authorization server, the stand-in browser and a
// throwaway gnome-keyring (run under with_keyring.sh): sign-in and sign-out in the settings
// dialog, the presets, and the run's access token (kept, refreshed when it would expire,
// refused with a message when the refresh token is revoked).
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "document/settings.h"
#include "platform/keyring.h"
#include "platform/oauth.h"
#include "platform/oauth_tokens.h"
#include "platform/qt_profile_store.h"
#include "sendrun/send_command.h"
#include "sendrun/sender_process.h"
#include "tests/platform/oauth_peers.h"
#include "tests/ui/ui_test_support.h"
#include "ui/settings_dlg.h"

namespace quillet::test {

namespace {

const std::string kUser = "taro@example.com";

QStringList FilesHolding(const QString& folder, const QByteArray& secret) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret)) {
            found << file.fileName();
        }
    }
    return found;
}

QString StoredRefreshToken(const OAuthConfig& config) {
    QString token;
    QString error;
    return ReadPassword(RefreshTokenKey(config, kUser), &token, &error) == KeyringStatus::Ok
               ? token
               : QString();
}

// Signs in as the stand-in browser approves, and keeps the tokens as the dialog does.
TokenReply SignInAndKeep(const OAuthPeers& peers) {
    OAuthClientConfig client;
    client.endpoints = peers.Config();
    client.loginHint = QString::fromStdString(kUser);
    BrowserSignIn signIn(client);
    QSignalSpy finished(&signIn, &BrowserSignIn::finished);
    if (!signIn.Start(60000) || (!finished.wait(60000) && finished.isEmpty())) return {};
    const TokenReply reply = finished.first().first().value<TokenReply>();
    QString error;
    if (reply.status == TokenReply::Status::Ok) KeepSignIn(peers.Config(), kUser, reply, &error);
    return reply;
}

bool Active(const OAuthPeers& peers, const QString& token) {
    std::string body;
    return peers.Introspect(token, &body) && body.find("\"active\": true") != std::string::npos &&
           body.find(kUser) != std::string::npos;
}

}  // namespace

class OAuthSignInTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
                 "run under dbus-run-session with with_keyring.sh");
        QVERIFY(QDir::homePath().contains(QStringLiteral("quillet-keyring-")));
        qRegisterMetaType<TokenReply>();
    }

    // サインイン in the dialog: the browser approves, the refresh token lands in the
    // keyring (in no file), the account shows, and Save keeps the custom provider.
    // サインアウト deletes the keyring entry.
    void dialogSignsInAndOut() {
        OAuthPeers peers;
        QVERIFY(peers.Ok());
        ScriptedMessages messages;
        QtProfileStore store;
        CSettingsDlg dlg;
        dlg.m_strSmtpFrom = kUser;
        dlg.LoadSecurity(store);
        dlg.UpdateControls();
        const OAuthConfig config = peers.Config();
        Control<QComboBox>(&dlg, 1030)->setCurrentIndex(1);
        Control<QComboBox>(&dlg, 1035)->setCurrentIndex(2);
        Control<QComboBox>(&dlg, 1036)->setCurrentIndex(2);
        QVERIFY(Control<QLineEdit>(&dlg, 1040)->isVisibleTo(&dlg));
        QVERIFY(!Control<QLineEdit>(&dlg, 1032)->isVisibleTo(&dlg));
        Control<QLineEdit>(&dlg, 1031)->setText(QString::fromStdString(kUser));
        Control<QLineEdit>(&dlg, 1037)->setText(QString::fromStdString(config.clientId));
        Control<QLineEdit>(&dlg, 1040)->setText(QString::fromStdString(config.authUrl));
        Control<QLineEdit>(&dlg, 1041)->setText(QString::fromStdString(config.tokenUrl));
        Control<QLineEdit>(&dlg, 1042)->setText(QString::fromStdString(config.deviceUrl));
        Control<QLineEdit>(&dlg, 1043)->setText(QString::fromStdString(config.scopes));
        auto* account = Control<QLabel>(&dlg, 1044);
        QCOMPARE(account->text(), QStringLiteral("サインインしていません"));

        QTest::mouseClick(Control<QPushButton>(&dlg, 1045), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(account->text(),
                                  QStringLiteral("サインイン中: taro@example.com"), 60000);
        QCOMPARE(messages.Texts(), QStringList());
        const QString refresh = StoredRefreshToken(config);
        QVERIFY(!refresh.isEmpty());
        QCOMPARE(ReadTextSetting(store, Setting::OAUTH_ACCOUNT), kUser);

        dlg.accept();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        dlg.SaveSecurity(store);
        QCOMPARE(ReadLoginKind(store), LoginKind::OAuth);
        const OAuthConfig saved = ReadOAuthConfig(store);
        QCOMPARE(saved.provider, OAuthProvider::Custom);
        QCOMPARE(saved.tokenUrl, config.tokenUrl);
        QCOMPARE(saved.authUrl, config.authUrl);
        UserSettings().sync();
        QCOMPARE(FilesHolding(QDir::homePath(), refresh.toLatin1()), QStringList());

        QTest::mouseClick(Control<QPushButton>(&dlg, 1046), Qt::LeftButton);
        QCOMPARE(account->text(), QStringLiteral("サインインしていません"));
        QCOMPARE(StoredRefreshToken(config), QString());
        QCOMPARE(ReadTextSetting(store, Setting::OAUTH_ACCOUNT), std::string());
    }

    // The run's token: the sign-in's while it outlasts the run; a fresh one from the
    // refresh token once it would not; and a revoked refresh token stops the run with a
    // message to sign in again, after which a new sign-in works.
    void runTakesAFreshToken() {
        OAuthPeers peers;
        QVERIFY(peers.Ok());
        QtProfileStore store;
        WriteIntSetting(store, Setting::SMTP_SECURITY, static_cast<unsigned>(SmtpSecurity::StartTls));
        peers.WriteSettings(store, kUser);
        ScriptedMessages messages;

        const TokenReply first = SignInAndKeep(peers);
        QCOMPARE(int(first.status), int(TokenReply::Status::Ok));
        SenderLogin login;
        QVERIFY(GetSenderLogin(store, &login));
        QVERIFY(login.bearer);
        QCOMPARE(login.user, kUser);
        QCOMPARE(QString::fromStdString(login.password), first.accessToken);
        QCOMPARE(Count(peers.ServerLog(), "\"grant\": \"refresh_token\""), 0);

        // A token that lives two seconds, expired before the next run.
        QVERIFY(peers.Control("access-life", "seconds=2"));
        const TokenReply brief = SignInAndKeep(peers);
        QCOMPARE(int(brief.status), int(TokenReply::Status::Ok));
        QVERIFY(peers.Control("access-life", "seconds=3600"));
        QTRY_VERIFY_WITH_TIMEOUT(!Active(peers, brief.accessToken), 20000);
        QVERIFY(GetSenderLogin(store, &login));
        QCOMPARE(Count(peers.ServerLog(), "\"grant\": \"refresh_token\""), 1);
        QVERIFY(QString::fromStdString(login.password) != brief.accessToken);
        QVERIFY(Active(peers, QString::fromStdString(login.password)));
        // The rotated refresh token replaced the old one in the keyring.
        QVERIFY(StoredRefreshToken(peers.Config()) != brief.refreshToken);
        QCOMPARE(messages.Texts(), QStringList());

        // Revoked, and this process's access token gone as in a new process.
        QVERIFY(peers.Control("revoke-refresh"));
        ForgetAccessToken(peers.Config(), kUser);
        QVERIFY(!GetSenderLogin(store, &login));
        QCOMPARE(messages.Texts().size(), 1);
        QVERIFY2(messages.Texts().first().contains(QStringLiteral("もう一度サインイン")),
                 qPrintable(messages.Texts().first()));
        QVERIFY(messages.Texts().first().contains(QStringLiteral("invalid_grant")));

        messages.Clear();
        QCOMPARE(int(SignInAndKeep(peers).status), int(TokenReply::Status::Ok));
        QVERIFY(GetSenderLogin(store, &login));
        QVERIFY(Active(peers, QString::fromStdString(login.password)));
        QCOMPARE(messages.Texts(), QStringList());

        // Without a sign-in at all: the message says how to sign in.
        QString error;
        QVERIFY(SignOut(peers.Config(), kUser, &error));
        QVERIFY(!GetSenderLogin(store, &login));
        QVERIFY(messages.Texts().last().contains(QStringLiteral("quillet --sign-in")));
    }

    // A preset fills the server, STARTTLS and the user (from the envelope sender), and
    // takes the tenant into its endpoints.
    void presetsFillTheServer() {
        MemoryProfileStore store;
        CSettingsDlg dlg;
        dlg.m_strSmtpFrom = "hanako@example.co.jp";
        dlg.m_strMailServer = "mail.example.co.jp";
        dlg.LoadSecurity(store);
        dlg.UpdateControls();
        auto* login = Control<QComboBox>(&dlg, 1035);
        auto* provider = Control<QComboBox>(&dlg, 1036);
        provider->setCurrentIndex(0);
        login->setCurrentIndex(2);
        Q_EMIT login->activated(2);
        QCOMPARE(Control<QLineEdit>(&dlg, 1011)->text(), QStringLiteral("smtp.office365.com:587"));
        QCOMPARE(Control<QComboBox>(&dlg, 1030)->currentIndex(), 1);
        QCOMPARE(Control<QLineEdit>(&dlg, 1031)->text(), QStringLiteral("hanako@example.co.jp"));
        QCOMPARE(Control<QLineEdit>(&dlg, 1038)->text(), QStringLiteral("organizations"));
        QVERIFY(!Control<QLineEdit>(&dlg, 1040)->isVisibleTo(&dlg));
        provider->setCurrentIndex(1);
        Q_EMIT provider->activated(1);
        QCOMPARE(Control<QLineEdit>(&dlg, 1011)->text(), QStringLiteral("smtp.gmail.com:587"));
        QVERIFY(Control<QLineEdit>(&dlg, 1039)->isVisibleTo(&dlg));
        QVERIFY(!Control<QLineEdit>(&dlg, 1038)->isVisibleTo(&dlg));

        const OAuthConfig contoso =
            MakeOAuthConfig(OAuthProvider::Microsoft, "id", "contoso.onmicrosoft.com", "", "", "", "");
        QCOMPARE(contoso.tokenUrl, std::string("https://login.microsoftonline.com/"
                                               "contoso.onmicrosoft.com/oauth2/v2.0/token"));
        QCOMPARE(contoso.scopes, std::string("https://outlook.office.com/SMTP.Send offline_access"));
        QCOMPARE(MakeOAuthConfig(OAuthProvider::Google, "id", "", "", "", "", "").scopes,
                 std::string("https://mail.google.com/"));
    }
};

}  // namespace quillet::test

QTEST_MAIN(quillet::test::OAuthSignInTest)
#include "oauth_signin_test.moc"
