// 接続テスト in the settings dialog: subqlt --probe against a local server that answers as
// providers do, with certificates made for the test, each outcome in the user's words.
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "document/profile_store.h"
#include "document/settings.h"
#include "tests/sendrun/sendrun_test_support.h"
#include "tests/ui/ui_test_support.h"
#include "ui/settings_dlg.h"

namespace quillet::test {

namespace {

// Decodes the literals as UTF-8, which the Japanese texts need.
QStringList Words(std::initializer_list<const char*> words) {
    QStringList list;
    for (const char* w : words) list << QString::fromUtf8(w);
    return list;
}

}  // namespace

// Each row of the data table sets up a server, fills in the dialog and presses the test button.
// The temporary folder holds the certificates, keys and password file that the rows share.
class ConnectionTestTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_home;

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        // No Secret Service: the password comes from the box.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test-bus");
        // Writes the test authority and the certificates into the folder. The rows later pick a
        // pair by name, such as expired.pem with expired.key.
        QProcess make;
        make.start(QStringLiteral(QUILLET_PYTHON),
                   {QStringLiteral(QUILLET_SOURCE_DIR "/tests/sender/peers/make_test_ca.py"),
                    m_home.path()});
        QVERIFY(make.waitForFinished(30000) && make.exitCode() == 0);
        // OpenSSL takes its default authorities from this file, and child processes inherit the
        // variable, so certificates issued by the test authority are accepted.
        qputenv("SSL_CERT_FILE", m_home.filePath(QStringLiteral("ca.pem")).toLocal8Bit());
        QFile password(m_home.filePath(QStringLiteral("password")));
        // Seven bytes with no line break: the password that the rows logging in with success must
        // type.
        QVERIFY(password.open(QIODevice::WriteOnly) && password.write("Right-1") == 7);
    }

    // The expected words are fragments, cut where the message holds something that varies, such as
    // the port, the TLS version or a date.
    void eachOutcomeInItsWords_data() {
        QTest::addColumn<QString>("certificate");  // empty: nothing listens
        QTest::addColumn<QStringList>("serverOptions");
        QTest::addColumn<int>("security");  // 1 STARTTLS, 2 SSL/TLS
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("said");  // in this order
        const QStringList login{QStringLiteral("--user"), QStringLiteral("quser")};
        const QStringList tls{QStringLiteral("--implicit-tls")};
        QTest::newRow("good") << "good" << login << 1 << "Right-1"
                              << Words({"○ サーバー localhost (ポート",
                                        "○ STARTTLS を受け付けました。", "○ 暗号化しました (TLSv1.",
                                        "発行者: ", "有効期限: ", "○ サーバーが提供する機能: ",
                                        "AUTH", "○ ログインできました (",
                                        "接続テストに成功しました (メールは送っていません)。"});
        // The same server as in the good row; only the typed password differs, so the refusal
        // comes at AUTH, after encryption.
        QTest::newRow("wrong password") << "good" << login << 1 << "Wrong-2"
                                        << Words({"× AUTH "
                                                  "で失敗しました。\nログインが拒否されました。ユー"
                                                  "ザー名かパスワードが違います。\n"
                                                  "サーバーの応答: 535 5.7.8 ",
                                                  "接続テストは AUTH で失敗しました。"});
        // The server starts unencrypted while the dialog asks for SSL/TLS; the next row is the
        // reverse. Both must name the setting to change to.
        QTest::newRow("TLS on the STARTTLS port")
            << "good" << login << 2 << "Right-1"
            << Words({"このポートは暗号化せずに応答しました。接続の暗号化を「STARTTLS」にしてくださ"
                      "い。"});
        QTest::newRow("STARTTLS on the TLS port")
            << "good" << login + tls << 1 << "Right-1"
            << Words({"このポートは最初から TLS "
                      "で応答します。接続の暗号化を「SSL/TLS」にしてください。"});
        // Two fragments, because the expiry date stands between them.
        QTest::newRow("expired certificate")
            << "expired" << login << 1 << "Right-1"
            << Words({"× TLS で失敗しました。\nサーバーの証明書は ", " に期限が切れています。"});
        QTest::newRow("wrong-host certificate")
            << "wronghost" << login << 1 << "Right-1"
            << Words(
                   {"サーバーの証明書は wrong.example に発行されたもので、このサーバー名のものでは"
                    "ありません。"});
        QTest::newRow("untrusted certificate")
            << "selfsigned" << login << 1 << "Right-1"
            << Words({"サーバーの証明書は信頼できる認証局が発行したものではありません"});
        // Without the user option the server has no login to offer, although the dialog still has
        // a name and a password.
        QTest::newRow("no AUTH offered")
            << "good" << QStringList{} << 1 << "Right-1"
            << Words({"× AUTH で失敗しました。\nサーバーはこのログインの方式 (AUTH) "
                      "を提供していません。"});
        QTest::newRow("unreachable")
            << "" << QStringList{} << 1 << "Right-1"
            << Words({"× CONNECT で失敗しました。\nサーバーに接続できませんでした。",
                      "接続テストは CONNECT で失敗しました。"});
    }
    void eachOutcomeInItsWords() {
        QFETCH(QString, certificate);
        QFETCH(QStringList, serverOptions);
        QFETCH(int, security);
        QFETCH(QString, password);
        QFETCH(QStringList, said);
        SmtpSink server{QStringLiteral(QUILLET_PROVIDER_SERVER)};
        // Used as it stands when the row names no certificate: no server is started, and the
        // connection is expected to fail.
        QString address = QStringLiteral("127.0.0.1:1");
        if (!certificate.isEmpty()) {
            QStringList options{
                QStringLiteral("--cert"), m_home.filePath(certificate + QStringLiteral(".pem")),
                QStringLiteral("--key"), m_home.filePath(certificate + QStringLiteral(".key"))};
            if (serverOptions.contains(QStringLiteral("--user"))) {
                options << QStringLiteral("--password-file")
                        << m_home.filePath(QStringLiteral("password"));
            }
            QVERIFY(server.Start(options + serverOptions));
            // The name matters and not only the address: it is what the certificate is checked
            // against, and the good row expects to see it in the message.
            address = QStringLiteral("localhost:%1").arg(server.Port());
        }

        MemoryProfileStore store;
        CSettingsDlg dlg;
        // Loaded from an empty store, so each row starts from the same defaults before anything is
        // typed.
        dlg.LoadSecurity(store);
        dlg.UpdateControls();
        // As typed, not saved.
        Control<QLineEdit>(&dlg, 1011)->setText(address);
        // The index is the table's number: 1 for STARTTLS, 2 for SSL/TLS.
        Control<QComboBox>(&dlg, 1030)->setCurrentIndex(security);
        Control<QLineEdit>(&dlg, 1031)->setText(QStringLiteral("quser"));
        Control<QLineEdit>(&dlg, 1032)->setText(password);
        // Must be in place before the click, since the result box comes up during it. The single
        // text is read straight after.
        ScriptedMessages messages;
        QTest::mouseClick(Control<QPushButton>(&dlg, 1047), Qt::LeftButton);

        QCOMPARE(messages.Texts().size(), 1);
        const QString text = messages.Texts().first();
        qsizetype at = 0;
        for (const QString& part : said) {
            // Each search starts where the last fragment ended, so the steps must appear in the
            // table's order. A fragment that occurs only earlier in the message counts as not
            // found.
            const qsizetype found = text.indexOf(part, at);
            QVERIFY2(
                found >= 0,
                qPrintable(
                    QStringLiteral("「%1」 not after %2 in:\n%3").arg(part).arg(at).arg(text)));
            at = found + part.size();
        }
        // Nothing was saved and no mail went out.
        QVERIFY(store.WriteCount() == 0);
        QFile events(server.Folder() + QStringLiteral("/events.jsonl"));
        // The server's event log is looked at only if it can be opened; a row without a server has
        // none to read.
        if (events.open(QIODevice::ReadOnly)) QVERIFY(!events.readAll().contains("\"mail\""));
    }
};

}  // namespace quillet::test

QTEST_MAIN(quillet::test::ConnectionTestTest)
#include "connection_test_test.moc"
