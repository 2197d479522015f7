// The connection-security part of the settings dialog, and the login the Send command
// takes from the settings, with no keyring on the session bus.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "document/profile_store.h"
#include "document/settings.h"
#include "platform/keyring.h"
#include "sendrun/send_command.h"
#include "sendrun/sender_process.h"
#include "tests/ui/ui_test_support.h"
#include "ui/settings_dlg.h"

namespace quillet::test {

class SecuritySettingsTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() {
        // No Secret Service: the session bus is a socket that does not exist.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test-bus");
    }

    void portNote_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("security");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<QString>("note");
        QTest::newRow("465 without security") << "smtp.example.jp:465" << 0 << true << "";
        QTest::newRow("587 without security") << "smtp.example.jp:587" << 0 << true << "";
        QTest::newRow("465 with TLS") << "smtp.example.jp:465" << 2 << false << "";
        QTest::newRow("587 with STARTTLS") << "smtp.example.jp:587" << 1 << false << "";
        QTest::newRow("25 without security") << "smtp.example.jp:25" << 0 << false << "";
        QTest::newRow("no port, none") << "smtp.example.jp" << 0 << false << "25";
        QTest::newRow("no port, STARTTLS") << "smtp.example.jp" << 1 << false << "587";
        QTest::newRow("no port, TLS") << "smtp.example.jp" << 2 << false << "465";
        QTest::newRow("colon without number, TLS") << "smtp.example.jp:" << 2 << false << "465";
    }
    void portNote() {
        QFETCH(QString, server);
        QFETCH(int, security);
        QFETCH(bool, warned);
        QFETCH(QString, note);
        CSettingsDlg dlg;
        dlg.m_strMailServer = ToSjis(server);
        dlg.m_nSecurity = static_cast<unsigned>(security);
        dlg.UpdateControls();
        auto* warning = Control<QLabel>(&dlg, 1033);
        QCOMPARE(!warning->isHidden(), warned);
        QCOMPARE(warning->text().isEmpty(), !warned);
        const QString shown = Control<QLabel>(&dlg, 1034)->text();
        QCOMPARE(note.isEmpty() ? shown.isEmpty() : shown.contains(note), true);
    }

    // The warning follows the edits, not only the values the dialog opened with.
    void warningFollowsEdits() {
        CSettingsDlg dlg;
        dlg.UpdateControls();
        auto* warning = Control<QLabel>(&dlg, 1033);
        Control<QLineEdit>(&dlg, 1011)->setText(QStringLiteral("mail.example.jp:465"));
        QVERIFY(!warning->isHidden());
        Control<QComboBox>(&dlg, 1030)->setCurrentIndex(2);
        QVERIFY(warning->isHidden());
    }

    // Untouched security settings are not written: the file of a user who never sets
    // them stays as it was. Changed ones are, and come back on the next opening.
    void savesOnlyWhatChanged() {
        MemoryProfileStore store;
        {
            CSettingsDlg dlg;
            dlg.LoadSecurity(store);
            dlg.UpdateControls();
            dlg.accept();
            dlg.SaveSecurity(store);
        }
        QVERIFY(!store.Contains(kConfigSection, "SMTP_SECURITY"));
        QVERIFY(!store.Contains(kConfigSection, "SMTP_USER"));
        QCOMPARE(store.WriteCount(), size_t(0));
        {
            CSettingsDlg dlg;
            dlg.LoadSecurity(store);
            dlg.UpdateControls();
            Control<QComboBox>(&dlg, 1030)->setCurrentIndex(1);
            Control<QLineEdit>(&dlg, 1031)->setText(QStringLiteral("yamada"));
            dlg.accept();
            dlg.SaveSecurity(store);
        }
        QCOMPARE(ReadSecuritySetting(store), SmtpSecurity::StartTls);
        QCOMPARE(ReadTextSetting(store, Setting::SMTP_USER), std::string("yamada"));
        // A user name makes the password login, as it did before the login had a setting
        // of its own, and the store holds no more than it did then.
        QCOMPARE(ReadLoginKind(store), LoginKind::Password);
        QVERIFY(!store.Contains(kConfigSection, "SMTP_LOGIN"));
        QVERIFY(!store.Contains(kConfigSection, "OAUTH_PROVIDER"));
        QVERIFY(!store.Contains(kConfigSection, "OAUTH_TENANT"));
        CSettingsDlg dlg;
        dlg.LoadSecurity(store);
        dlg.UpdateControls();
        QCOMPARE(Control<QComboBox>(&dlg, 1030)->currentIndex(), 1);
        QCOMPARE(Control<QLineEdit>(&dlg, 1031)->text(), QStringLiteral("yamada"));
        QCOMPARE(Control<QLineEdit>(&dlg, 1032)->echoMode(), QLineEdit::Password);
        QVERIFY(Control<QLineEdit>(&dlg, 1032)->text().isEmpty());
    }

    // Without a keyring the password entered is not saved anywhere: the user is told,
    // and the run of this process uses it from memory without asking again.
    void withoutKeyringThePasswordStaysInMemory() {
        ScriptedMessages messages;
        MemoryProfileStore store;
        WriteTextSetting(store, Setting::MAILSERVER, "smtp.example.jp");
        CSettingsDlg dlg;
        dlg.m_strMailServer = "smtp.example.jp";
        dlg.LoadSecurity(store);
        dlg.UpdateControls();
        Control<QComboBox>(&dlg, 1030)->setCurrentIndex(2);
        Control<QLineEdit>(&dlg, 1031)->setText(QStringLiteral("memo"));
        Control<QLineEdit>(&dlg, 1032)->setText(QStringLiteral("in-memory-pw"));
        dlg.accept();
        dlg.SaveSecurity(store);
        QCOMPARE(messages.Texts().size(), 1);
        QVERIFY(messages.Texts()[0].contains(QStringLiteral("キーリング")));

        int asked = 0;
        SetPasswordPrompt([&](const QString&) {
            ++asked;
            return std::optional<QString>();
        });
        SenderLogin login;
        QVERIFY(GetSenderLogin(store, &login));
        SetPasswordPrompt(nullptr);
        QCOMPARE(asked, 0);
        QCOMPARE(login.security, SenderLogin::Security::Tls);
        QCOMPARE(login.user, std::string("memo"));
        QCOMPARE(login.password, std::string("in-memory-pw"));
    }

    // A login never saved: the keyring's absence is reported, the password is asked for
    // once and kept for the next run; a cancelled prompt cancels the run.
    void withoutKeyringTheRunAsks() {
        ScriptedMessages messages;
        MemoryProfileStore store;
        WriteTextSetting(store, Setting::MAILSERVER, "other.example.jp:587");
        WriteIntSetting(store, Setting::SMTP_SECURITY, 1);
        WriteTextSetting(store, Setting::SMTP_USER, "asked");
        SenderLogin login;
        SetPasswordPrompt([](const QString&) { return std::optional<QString>(); });
        QVERIFY(!GetSenderLogin(store, &login));
        int asked = 0;
        SetPasswordPrompt([&](const QString&) {
            ++asked;
            return std::optional<QString>(QStringLiteral("typed-pw"));
        });
        QVERIFY(GetSenderLogin(store, &login));
        QVERIFY(GetSenderLogin(store, &login));
        SetPasswordPrompt(nullptr);
        QCOMPARE(asked, 1);
        QCOMPARE(login.security, SenderLogin::Security::StartTls);
        QCOMPARE(login.password, std::string("typed-pw"));
        QVERIFY(messages.Texts().size() >= 2);
        QVERIFY(messages.Texts()[0].contains(QStringLiteral("キーリング")));
    }

    // Stores written before the login had a setting: a user name is a password login, none
    // is no login; an explicit kind wins over the name.
    void loginKindOfEarlierStores() {
        MemoryProfileStore store;
        QCOMPARE(ReadLoginKind(store), LoginKind::None);
        WriteTextSetting(store, Setting::SMTP_USER, "yamada");
        QCOMPARE(ReadLoginKind(store), LoginKind::Password);
        WriteLoginKind(store, LoginKind::Password);
        QVERIFY(!store.Contains(kConfigSection, "SMTP_LOGIN"));
        WriteLoginKind(store, LoginKind::None);
        QCOMPARE(ReadLoginKind(store), LoginKind::None);
        WriteLoginKind(store, LoginKind::OAuth);
        QCOMPARE(ReadLoginKind(store), LoginKind::OAuth);
        // OAuth never goes out without TLS, and says so.
        ScriptedMessages messages;
        SenderLogin login;
        QVERIFY(!GetSenderLogin(store, &login));
        QCOMPARE(messages.Texts().size(), 1);
        QVERIFY(messages.Texts().first().contains(QStringLiteral("暗号化")));
    }

    // Security none: no login whatever the user name, and nothing is asked.
    void noSecurityNoLogin() {
        MemoryProfileStore store;
        WriteTextSetting(store, Setting::SMTP_USER, "ignored");
        SetPasswordPrompt([](const QString&) -> std::optional<QString> {
            qFatal("asked for a password without security");
            return std::nullopt;
        });
        SenderLogin login;
        login.password = "stale";
        QVERIFY(GetSenderLogin(store, &login));
        SetPasswordPrompt(nullptr);
        QCOMPARE(login.security, SenderLogin::Security::None);
        QVERIFY(login.user.empty());
        QVERIFY(login.password.empty());
    }
};

}  // namespace quillet::test

QTEST_MAIN(quillet::test::SecuritySettingsTest)
#include "security_settings_test.moc"
