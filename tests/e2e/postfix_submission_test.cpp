// The desktop program sends three rows through a real submission server: Postfix on
// 127.0.0.1 with STARTTLS required and Dovecot SASL, started by the test as root without
// systemd (postfix_dovecot.sh), relaying to the local aiosmtpd sink. The login's password
// is the one a run keeps in memory, so no keyring is involved.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/keyring.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "sendrun/send_command.h"
#include "sendrun/test_mail.h"
#include "tests/sendrun/sendrun_test_support.h"
#include "ui/form_view.h"
#include "ui/main_frame.h"

using namespace quillet;
using namespace quillet::test;

namespace {

// QUILLET_SOURCE_DIR must be a string literal macro from the build, as it is joined to the path at
// compile time.
const QString kScript = QStringLiteral(QUILLET_SOURCE_DIR "/tests/e2e/postfix_dovecot.sh");

// A port on 127.0.0.1 that was free a moment ago.
int FreePort() {
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port asks the kernel to choose a free port, and getsockname then reads back
    // which one it bound. If either call fails, port stays 0, which StartServer takes as failure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(sock);
    return port;
}

// Returns the script's exit code, or -1 when it could not be started or ran for more than 30 s.
// Its output goes straight to the test's own.
int RunScript(const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("/bin/bash"), QStringList{kScript} + args);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    return process.exitCode();
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, so the helpers stand in plain
// private sections, where they are not taken for tests. Each test calls StartServer itself and can
// therefore also run alone. The server, its log and the sink are shared, so what one test sends is
// still there for the next.
class PostfixSubmissionTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_home;
    QTemporaryDir m_server{QStringLiteral("/tmp/quillet-postfix-XXXXXX")};
    // The text of each message box, in order. Nothing clears it, so a box shown earlier would also
    // be in the list that threeRowsThroughSubmission compares.
    QStringList m_shown;
    bool m_started = false;

  private Q_SLOTS:
    void initTestCase() {
        // A skip in initTestCase skips all the tests of the class.
        if (geteuid() != 0) QSKIP("Postfix's daemons need root to start");
        if (!QFile::exists(QStringLiteral("/usr/sbin/postfix")) ||
            !QFile::exists(QStringLiteral("/usr/sbin/dovecot"))) {
            QSKIP("postfix or dovecot-core is not installed");
        }
        QVERIFY(m_home.isValid() && m_server.isValid());
        // Set for the whole process, so child processes that inherit its environment look in the
        // temporary folder as well.
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_home.path().toUtf8());
        // Answers at once in place of a dialog that would wait for a user. Both yes/no kinds get
        // Yes, even the one that defaults to No, so the question before sending lets the run go
        // on.
        SetMessageHandler([this](const QString& text, MsgButtons buttons) {
            m_shown.append(text);
            return buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoDefaultNo
                       ? MsgAnswer::Yes
                       : MsgAnswer::Ok;
        });
    }
    void cleanupTestCase() {
        // The handler captures this, so it is dropped before the test object goes away.
        SetMessageHandler({});
        if (m_started) RunScript({QStringLiteral("stop"), m_server.path()});
    }

  private:
    // Postfix and Dovecot, started once for the test case, relaying to the sink.
    QString m_strServer;
    // Destroyed with the test object, thus after cleanupTestCase has stopped the servers that
    // relay to it.
    std::unique_ptr<SmtpSink> m_sink;
    // m_strServer is filled in only after every step has succeeded, so a non-empty value means the
    // servers are up. After a failure it stays empty, and the next test tries again with a new
    // sink and a new port.
    bool StartServer() {
        if (!m_strServer.isEmpty()) return true;
        m_sink = std::make_unique<SmtpSink>();
        if (!m_sink->Start()) return false;
        QProcess make;
        make.start(QStringLiteral(QUILLET_PYTHON),
                   {QStringLiteral(QUILLET_SOURCE_DIR "/tests/sender/peers/make_test_ca.py"),
                    m_home.path()});
        if (!make.waitForFinished(30000) || make.exitCode() != 0) return false;
        const int port = FreePort();
        if (port <= 0) return false;
        // Set before the script runs, so that cleanupTestCase also stops a start that failed
        // halfway.
        m_started = true;
        if (RunScript({QStringLiteral("start"), m_server.path(), QString::number(port),
                       QString::number(m_sink->Port()), QStringLiteral("quser"),
                       QStringLiteral("Sub-pass-1"), m_home.filePath(QStringLiteral("good.pem")),
                       m_home.filePath(QStringLiteral("good.key"))}) != 0) {
            return false;
        }
        // OpenSSL takes its default trusted certificates from this variable, which child processes
        // inherit from here.
        qputenv("SSL_CERT_FILE", m_home.filePath(QStringLiteral("ca.pem")).toUtf8());
        m_strServer = QStringLiteral("localhost:%1").arg(port);
        return true;
    }
    // The settings of a STARTTLS login as quser, its password in this run's memory.
    void SubmissionSettings(MemoryProfileStore& store) {
        const std::string server = m_strServer.toStdString();
        WriteTextSetting(store, Setting::MAILSERVER, server);
        WriteTextSetting(store, Setting::SMTP_FROM, "sender@example.com");
        WriteTextSetting(store, Setting::HEADER_FROM, "sender@example.com");
        WriteIntSetting(store, Setting::SMTP_SECURITY, 1);
        WriteTextSetting(store, Setting::SMTP_USER, "quser");
        // The key is made from the same user and server text as the settings above, and the
        // password must equal the one StartServer gives the script.
        RememberPassword(PasswordKey("quser", server), QStringLiteral("Sub-pass-1"));
    }
    // Reads the whole log anew on each call. A log that cannot be opened reads as empty, so counts
    // on it give 0.
    QByteArray PostfixLog() {
        QFile log(m_server.filePath(QStringLiteral("postfix.log")));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

  private Q_SLOTS:
    void threeRowsThroughSubmission() {
        QVERIFY(StartServer());
        SmtpSink& sink = *m_sink;
        // The log keeps growing over the tests, so only the logins added after this point are
        // counted.
        const int before = PostfixLog().count("sasl_method=PLAIN, sasl_username=quser");
        MemoryProfileStore store;
        SubmissionSettings(store);
        const std::string server = m_strServer.toStdString();

        CQuilletDoc doc;
        CMySplit frame(doc, store);
        frame.NewDocument();
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        // Row 0 holds the column names that <mail> and <name> refer to. It counts in m_nRowCount,
        // so 4 rows make 3 mails.
        doc.m_strRows[0] = "name\tmail";
        doc.m_strRows[1] = ToSjis(QStringLiteral("山田\tuser1@example.com"));
        doc.m_strRows[2] = ToSjis(QStringLiteral("佐藤\tuser2@example.com"));
        doc.m_strRows[3] = ToSjis(QStringLiteral("鈴木\tuser3@example.com"));
        doc.m_nRowCount = 4;
        CQLTFormView* form = frame.FormView();
        // The rows were written straight into the document, so the views have to be told of them.
        doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);
        QTest::keyClicks(form->Edit(1002), QStringLiteral("<mail>"));
        QTest::keyClicks(form->Edit(1003), QStringLiteral("Hello <name>"));
        QTest::keyClicks(form->Body(), QStringLiteral("Dear <name>"));

        // The checks below do not wait, so they rely on the run having ended by the time this
        // click returns.
        QTest::mouseClick(form->Button(1016), Qt::LeftButton);

        // Comparing the whole list also proves that the question was the only box: an error shown
        // during the run would add a second entry.
        QCOMPARE(m_shown,
                 QStringList{QStringLiteral("3 通のメールを送信します。\n\nSMTP サーバー: %1\n"
                                            "最初の送信先: user1@example.com (1 行目)"
                                            "\n\n送信を開始しますか?")
                                 .arg(QString::fromStdString(server))});
        for (int row = 1; row <= 3; ++row) {
            QVERIFY2(doc.m_nRowState[row] == ROW_SENT, PostfixLog().constData());
        }
        // Postfix relays on its own time.
        QTRY_COMPARE_WITH_TIMEOUT(sink.Messages().size(), 3, 30000);
        QStringList recipients = sink.Recipients();
        // Postfix may relay the three mails in any order.
        recipients.sort();
        QCOMPARE(recipients, (QStringList{QStringLiteral("user1@example.com"),
                                          QStringLiteral("user2@example.com"),
                                          QStringLiteral("user3@example.com")}));
        const QByteArray text = PostfixLog();
        QCOMPARE(text.count("sasl_method=PLAIN, sasl_username=quser") - before, 3);
        // Postfix's summary of one session: one mail per connection, with EHLO sent twice because
        // it is repeated after STARTTLS. Unlike the login count, this one, like the sink's 3
        // messages, covers everything since the server started, so the test has to stay ahead of
        // the others that send mail.
        QCOMPARE(text.count("ehlo=2 starttls=1 auth=1 mail=1 rcpt=1 data=1 quit=1"), 3);
    }

    // The test mail goes out as the run's mail of its row does: STARTTLS, the login, and
    // the row's attachment, whose bytes arrive as they are on the disk.
    void testMailThroughSubmissionWithItsAttachment() {
        QVERIFY(StartServer());
        SmtpSink& sink = *m_sink;
        const int before = sink.Messages().size();
        const QByteArray log = PostfixLog();
        MemoryProfileStore store;
        SubmissionSettings(store);

        QTemporaryDir folder;
        QByteArray bytes;
        // As 7 is odd, any 256 bytes in a row hold each value once, NUL, CR and LF included: i =
        // 36 gives 255 and i = 37 gives 262 % 256 = 6.
        for (int i = 0; i < 3000; ++i) bytes.append(static_cast<char>((i * 7 + 3) % 256));
        QFile file(folder.filePath(QStringLiteral("price.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        // Closing flushes the bytes to the disk before the mail is built from the file.
        file.close();
        CQuilletDoc doc;
        doc.m_strEnvelopeTemplate = "<mail>";
        doc.m_strToTemplate = "<mail>";
        doc.m_strSubjectTemplate = ToSjis(QStringLiteral("<name>様へ"));
        doc.m_strBodyTemplate = ToSjis(QStringLiteral("<name>様\r\n"));
        doc.m_strAttachmentTemplate = "<file>";
        doc.m_strFolder = folder.path().toStdString();
        doc.m_strRows[0] = "name\tmail\tfile";
        doc.m_strRows[1] = ToSjis(QStringLiteral("山田\tuser1@example.com\tprice.bin"));
        doc.m_nRowCount = 2;

        SenderLogin login;
        QVERIFY(GetSenderLogin(store, &login));
        const TestMailResult result =
            SendTestMail(doc, 1, store, login, "tester@example.com", true, {});
        QVERIFY2(result.outcome == TestMailOutcome::Sent,
                 qPrintable(TestMailResultText(result, 1, "tester@example.com")));
        QTRY_COMPARE_WITH_TIMEOUT(sink.Messages().size(), before + 1, 30000);
        QCOMPARE(sink.Recipients().last(), QStringLiteral("tester@example.com"));

        // Python's email package takes the attachment out of the mail as it arrived.
        QProcess read;
        // The script prints the first attachment's name, a line end and its bytes in hex, which
        // keeps binary data intact on standard output. The sink numbers its messages from 1, so
        // before + 1 is the mail just sent.
        read.start(QStringLiteral(QUILLET_PYTHON),
                   {QStringLiteral("-c"),
                    QStringLiteral("import email,email.policy,sys\n"
                                   "m=email.message_from_bytes(open(sys.argv[1],'rb').read(),"
                                   "policy=email.policy.default)\n"
                                   "a=list(m.iter_attachments())\n"
                                   "sys.stdout.write(a[0].get_filename()+'\\n'+"
                                   "a[0].get_payload(decode=True).hex())"),
                    sink.RawPath(before + 1)});
        QVERIFY(read.waitForFinished(30000) && read.exitCode() == 0);
        QCOMPARE(QString::fromUtf8(read.readAllStandardOutput()),
                 QStringLiteral("price.bin\n") + QString::fromLatin1(bytes.toHex()));
        // The log only grows, so cutting off its earlier length leaves the lines of this mail.
        const QByteArray added = PostfixLog().mid(log.size());
        QCOMPARE(added.count("sasl_method=PLAIN, sasl_username=quser"), 1);
        QCOMPARE(added.count("ehlo=2 starttls=1 auth=1 mail=1 rcpt=1 data=1 quit=1"), 1);
    }

    // A refused login: the test mail says what the server answered.
    void testMailRefusedLoginShowsTheReply() {
        QVERIFY(StartServer());
        MemoryProfileStore store;
        SubmissionSettings(store);
        CQuilletDoc doc;
        doc.m_strEnvelopeTemplate = "<mail>";
        doc.m_strToTemplate = "<mail>";
        doc.m_strSubjectTemplate = "test";
        doc.m_strBodyTemplate = "body\r\n";
        doc.m_strRows[0] = "mail";
        doc.m_strRows[1] = "user1@example.com";
        doc.m_nRowCount = 2;
        SenderLogin login;
        QVERIFY(GetSenderLogin(store, &login));
        // Only this copy of the login is changed; the password remembered for the run stays right
        // for other tests.
        login.password = "wrong";
        const TestMailResult result =
            SendTestMail(doc, 1, store, login, "tester@example.com", false, {});
        QCOMPARE(result.outcome, TestMailOutcome::SmtpFailed);
        const QString text = TestMailResultText(result, 1, "tester@example.com");
        // 535 with 5.7.8 is the SMTP reply for invalid credentials. The text has to carry it
        // together with the command it answered.
        QVERIFY2(text.contains(QStringLiteral("AUTH 535 5.7.8")), qPrintable(text));
    }
};

QTEST_MAIN(PostfixSubmissionTest)
#include "postfix_submission_test.moc"
