#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "../sendrun/sendrun_test_support.h"
#include "document/archive.h"
#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/message_box.h"
#include "platform/qt_profile_store.h"
#include "platform/sjis_text.h"
#include "sendrun/send_command.h"

using namespace quillet;
using quillet::test::SmtpSink;

namespace {

const QString kQuillet = QStringLiteral(QUILLET_BINARY_DIR "/bin/quillet");

QString Mail(int i) {
    return QStringLiteral("user%1@example.com").arg(i);
}

void FillDoc(CQuilletDoc& doc, int rows) {
    doc.m_strEnvelopeTemplate = "<mail>";
    doc.m_strToTemplate = ToSjis(QStringLiteral("<name> 様 <<mail>>"));
    doc.m_strSubjectTemplate = ToSjis(QStringLiteral("<name>様へ 新製品のご案内"));
    doc.m_strBodyTemplate = ToSjis(QStringLiteral(
        "<name> 様\r\n\r\nいつもお世話になっております。\r\n.先頭の点も届きます。\r\n"));
    doc.m_strRows[0] = "name\tmail";
    for (int i = 1; i <= rows; ++i) {
        doc.m_strRows[i] = ToSjis(QStringLiteral("山田 太郎%1\t").arg(i)) + Mail(i).toStdString();
    }
    doc.m_nRowCount = rows + 1;
}

QByteArray DocBytes(CQuilletDoc& doc) {
    std::string bytes;
    CArchive ar = CArchive::ForStoring(bytes);
    doc.Serialize(ar);
    return QByteArray::fromStdString(bytes);
}

bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<int32_t> SavedStates(const QString& path) {
    const QByteArray bytes = ReadBytes(path);
    CQuilletDoc doc;
    CArchive ar = CArchive::ForLoading(std::string_view(bytes.constData(), bytes.size()));
    QList<int32_t> states;
    if (!doc.Serialize(ar)) return states;
    for (int i = 1; i < doc.m_nRowCount; ++i) states.append(doc.m_nRowState[i]);
    return states;
}

// A mail as it arrived, without what differs from one writing to the next: the Date line
// goes, and a Message-ID made for an empty template (time, random part, domain) becomes
// "<made>".
QByteArray WithoutDate(QByteArray mail) {
    static const QRegularExpression date(QStringLiteral("\r\nDate: [^\r\n]*"));
    static const QRegularExpression madeId(
        QStringLiteral("\r\nMessage-ID: <[0-9]{14}\\.[0-9a-f]{16}@[A-Za-z0-9.-]+>"));
    return QString::fromLatin1(mail)
        .remove(date)
        .replace(madeId, QStringLiteral("\r\nMessage-ID: <made>"))
        .toLatin1();
}

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// One tmux server of this test on a socket of its own, ended by its destructor.
class Tmux {
  public:
    explicit Tmux(const QString& folder)
        : m_socket(QStringLiteral("quillet-test-%1").arg(QCoreApplication::applicationPid())),
          m_config(folder + QStringLiteral("/tmux.conf")),
          m_status(folder + QStringLiteral("/status")) {
        // The pane stays when the program ends, so that its last lines can be read.
        WriteBytes(m_config, "set -g remain-on-exit on\n");
        QFile::remove(m_status);
    }
    ~Tmux() { Call({QStringLiteral("kill-server")}); }

    // Runs the command as the terminal's foreground job, as a shell would.
    bool Start(const QString& command) {
        return Call({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"),
                     QStringLiteral("run"), QStringLiteral("-x"), QStringLiteral("150"),
                     QStringLiteral("-y"), QStringLiteral("12"),
                     QStringLiteral("exec '%1' '%2' '%3' %4")
                         .arg(QStringLiteral(QUILLET_PYTHON),
                              QStringLiteral(QUILLET_SOURCE_DIR "/tests/headless/foreground.py"),
                              m_status, command)});
    }
    QString Screen() {
        return QString::fromUtf8(Output({QStringLiteral("capture-pane"), QStringLiteral("-p"),
                                         QStringLiteral("-t"), QStringLiteral("run")}));
    }
    void Interrupt() {
        Call({QStringLiteral("send-keys"), QStringLiteral("-t"), QStringLiteral("run"),
              QStringLiteral("C-c")});
    }
    // The program's exit status once it has ended, else -1.
    int ExitStatus() {
        const QByteArray status = ReadBytes(m_status).trimmed();
        return status.isEmpty() ? -1 : status.toInt();
    }
    // Waits up to `ms` for the screen to show text.
    bool WaitFor(const QString& text, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (Screen().contains(text)) return true;
            QThread::msleep(50);
        }
        return false;
    }

  private:
    QByteArray Output(const QStringList& arguments) {
        QProcess tmux;
        tmux.start(QStringLiteral("tmux"),
                   QStringList{QStringLiteral("-L"), m_socket, QStringLiteral("-f"), m_config} +
                       arguments);
        if (!tmux.waitForFinished(10000)) {
            tmux.kill();
            tmux.waitForFinished(2000);
            return {};
        }
        return tmux.readAllStandardOutput();
    }
    bool Call(const QStringList& arguments) {
        QProcess tmux;
        tmux.start(QStringLiteral("tmux"),
                   QStringList{QStringLiteral("-L"), m_socket, QStringLiteral("-f"), m_config} +
                       arguments);
        return tmux.waitForFinished(10000) && tmux.exitCode() == 0;
    }

    const QString m_socket;
    const QString m_config;
    const QString m_status;
};

}  // namespace

class HeadlessTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // The settings of this test and of the programs it starts, not the user's.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        QVERIFY(QFile::exists(kQuillet));
    }

    void init() {
        UserSettings().clear();
        QtProfileStore store;
        WriteTextSetting(store, Setting::SMTP_FROM, "sender@example.com");
        WriteTextSetting(store, Setting::HEADER_FROM, "\"Sender\" <sender@example.com>");
        WriteIntSetting(store, Setting::DELAY, 0);
    }

    // The same document through the Send command and through --send gives the same mails
    // (but for Date) and the same saved document.
    void headlessRunMatchesTheSendCommand() {
        SmtpSink desktop, headless;
        QVERIFY(desktop.Start());
        QVERIFY(headless.Start());
        QtProfileStore store;

        CQuilletDoc doc;
        FillDoc(doc, 3);
        doc.m_nRowState[2] = ROW_SENT;  // only unprocessed rows go
        const QString path = m_dir.filePath(QStringLiteral("same.qlt"));
        QVERIFY(WriteBytes(path, DocBytes(doc)));

        WriteTextSetting(store, Setting::MAILSERVER, desktop.Server().toStdString());
        SetMessageHandler([](const QString&, MsgButtons) { return MsgAnswer::Yes; });
        OnSend(doc, store);
        SetMessageHandler({});

        WriteTextSetting(store, Setting::MAILSERVER, headless.Server().toStdString());
        const Run run = RunQuillet({QStringLiteral("--send"), path});
        QCOMPARE(run.exitCode, 0);

        const QStringList both{Mail(1), Mail(3)};
        QCOMPARE(desktop.Recipients(), both);
        QCOMPARE(headless.Recipients(), both);
        for (int n = 1; n <= 2; ++n) {
            const QByteArray a = desktop.Raw(n), b = headless.Raw(n);
            QVERIFY(!a.isEmpty());
            QVERIFY(a.contains("\r\nDate: "));
            QCOMPARE(WithoutDate(b), WithoutDate(a));
        }
        QCOMPARE(ReadBytes(path), DocBytes(doc));
        QCOMPARE(SavedStates(path), (QList<int32_t>{ROW_SENT, ROW_SENT, ROW_SENT}));
        // Not a terminal: one tab-separated line per row sent.
        QCOMPARE(Lines(run.out), (QList<QByteArray>{"1\t2\tuser1@example.com\tsent",
                                                    "3\t2\tuser3@example.com\tsent"}));
    }

    // --limit stops after N mails as 次で停止 would; the next run takes the next N.
    void limitSendsTheNextRowsEachRun() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        QtProfileStore store;
        WriteTextSetting(store, Setting::MAILSERVER, sink.Server().toStdString());
        CQuilletDoc doc;
        FillDoc(doc, 20);
        const QString path = m_dir.filePath(QStringLiteral("limit.qlt"));
        QVERIFY(WriteBytes(path, DocBytes(doc)));

        Run run = RunQuillet(
            {QStringLiteral("--send"), path, QStringLiteral("--limit"), QStringLiteral("5")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(sink.Recipients().size(), 5);
        QList<int32_t> expected(20, ROW_UNPROCESSED);
        for (int i = 0; i < 5; ++i) expected[i] = ROW_SENT;
        QCOMPARE(SavedStates(path), expected);
        QCOMPARE(Lines(run.out).size(), 5);
        QCOMPARE(Lines(run.out).first(), QByteArray("1\t5\tuser1@example.com\tsent"));

        run = RunQuillet({QStringLiteral("--send"), path, QStringLiteral("--limit=5")});
        QCOMPARE(run.exitCode, 0);
        QStringList ten;
        for (int i = 1; i <= 10; ++i) ten.append(Mail(i));
        QCOMPARE(sink.Recipients(), ten);
        for (int i = 5; i < 10; ++i) expected[i] = ROW_SENT;
        QCOMPARE(SavedStates(path), expected);
    }

    // Every .eml of a dry run is the mail a real run puts on the wire (but for Date), the
    // document is untouched, and Python's email package reads each.
    void dryRunWritesWhatTheServerReceives() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        QtProfileStore store;
        WriteTextSetting(store, Setting::MAILSERVER, sink.Server().toStdString());
        CQuilletDoc doc;
        FillDoc(doc, 3);
        doc.m_nRowState[1] = ROW_ERROR;
        const QString path = m_dir.filePath(QStringLiteral("dry.qlt"));
        const QByteArray before = DocBytes(doc);
        QVERIFY(WriteBytes(path, before));
        const QString out = m_dir.filePath(QStringLiteral("dry-out/new"));

        Run run = RunQuillet({QStringLiteral("--dry-run"), path, out});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(ReadBytes(path), before);
        QCOMPARE(QDir(out).entryList(QDir::Files),
                 (QStringList{QStringLiteral("0002.eml"), QStringLiteral("0003.eml")}));
        QCOMPARE(sink.Recipients(), QStringList());

        run = RunQuillet({QStringLiteral("--send"), path});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(sink.Recipients(), (QStringList{Mail(2), Mail(3)}));
        for (int n = 1; n <= 2; ++n) {
            const QString eml =
                QDir(out).filePath(QStringLiteral("%1.eml").arg(n + 1, 4, 10, QLatin1Char('0')));
            QCOMPARE(WithoutDate(ReadBytes(eml)), WithoutDate(sink.Raw(n)));
            QProcess python;
            python.start(
                QStringLiteral(QUILLET_PYTHON),
                {QStringLiteral("-c"),
                 QStringLiteral("import email, email.policy, sys\n"
                                "m = email.message_from_binary_file(open(sys.argv[1], 'rb'),"
                                " policy=email.policy.default)\n"
                                "assert not m.defects, m.defects\n"
                                "print(m['Subject'].strip())\n"
                                "print(m.get_content().splitlines()[3])"),
                 eml});
            QVERIFY(python.waitForFinished(30000));
            QCOMPARE(python.exitCode(), 0);
            QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()),
                     QStringLiteral("山田 太郎%1様へ 新製品のご案内\n.先頭の点も届きます。\n")
                         .arg(n + 1));
        }
    }

    void failuresGiveTheirExitCodeAndLeaveTheDocument_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing document") << "missing" << 66 << "を開けませんでした";
        QTest::newRow("broken document") << "broken" << 65 << "ドキュメントとして読み込めません";
        QTest::newRow("folder not writable") << "folder" << 73 << "作れませんでした";
        QTest::newRow("no SMTP server") << "server" << 69 << "接続できません";
        QTest::newRow("nothing to send") << "empty" << 3 << "メッセージ本文がありません";
        QTest::newRow("the check finds an error")
            << "check" << 3 << "2\tエラー\t送信先(Envelope)\t<mail>\t行 1 と同じ送信先です";
        QTest::newRow("bad argument") << "usage" << 64 << "--limit";
    }
    void failuresGiveTheirExitCodeAndLeaveTheDocument() {
        QFETCH(QString, kind);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QtProfileStore store;
        // Port 1 of the loopback: nothing listens there.
        WriteTextSetting(store, Setting::MAILSERVER, "127.0.0.1:1");
        CQuilletDoc doc;
        FillDoc(doc, 2);
        if (kind == QLatin1String("empty")) doc.m_strBodyTemplate.clear();
        if (kind == QLatin1String("check")) doc.m_strRows[2] = doc.m_strRows[1];
        const QString path = m_dir.filePath(kind + QStringLiteral(".qlt"));
        QByteArray bytes = DocBytes(doc);
        if (kind == QLatin1String("broken")) bytes = bytes.left(bytes.size() / 2);
        if (kind != QLatin1String("missing")) QVERIFY(WriteBytes(path, bytes));
        const QString file = m_dir.filePath(QStringLiteral("a-file"));
        QVERIFY(WriteBytes(file, "x"));

        QStringList arguments{QStringLiteral("--send"), path};
        if (kind == QLatin1String("folder")) {
            arguments = {QStringLiteral("--dry-run"), path, file + QStringLiteral("/sub")};
        }
        if (kind == QLatin1String("usage")) arguments << QStringLiteral("--limit=0");
        const Run run = RunQuillet(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(QString::fromLocal8Bit(run.err).contains(message), run.err.constData());
        if (kind != QLatin1String("missing")) QCOMPARE(ReadBytes(path), bytes);
    }

    // Errors of the check stop a run only without --send-all; warnings never do.
    void sendAllSendsDespiteTheCheck() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        QtProfileStore store;
        WriteTextSetting(store, Setting::MAILSERVER, sink.Server().toStdString());
        CQuilletDoc doc;
        FillDoc(doc, 3);
        doc.m_strRows[2] = doc.m_strRows[1];
        doc.m_strRows[3] = ToSjis(QStringLiteral("ｶﾅ")) + doc.m_strRows[3];
        const QString path = m_dir.filePath(QStringLiteral("send-all.qlt"));
        QVERIFY(WriteBytes(path, DocBytes(doc)));

        const Run run = RunQuillet({QStringLiteral("--send"), path, QStringLiteral("--send-all")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(sink.Recipients(), (QStringList{Mail(1), Mail(1), Mail(3)}));
        const QString err = QString::fromLocal8Bit(run.err);
        QVERIFY2(err.contains(QStringLiteral("行 1 と同じ送信先です")), run.err.constData());
        QVERIFY2(err.contains(QStringLiteral("3\t警告\tSubject")), run.err.constData());
        QVERIFY2(!err.contains(QStringLiteral("--send-all を指定")), run.err.constData());
    }

    // A row whose envelope recipient merges to nothing is in error, even under --send-all:
    // "RCPT TO:<>" is no recipient, and the confirmation copy alone would be delivered.
    void emptyRecipientIsAnErrorUnderSendAll() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        QtProfileStore store;
        WriteTextSetting(store, Setting::MAILSERVER, sink.Server().toStdString());
        WriteTextSetting(store, Setting::SMTP_CHECK_TO, "copy@example.com");
        CQuilletDoc doc;
        FillDoc(doc, 3);
        doc.m_strRows[2] = ToSjis(QStringLiteral("山田 花子\t"));
        const QString path = m_dir.filePath(QStringLiteral("empty-rcpt.qlt"));
        QVERIFY(WriteBytes(path, DocBytes(doc)));

        const Run run = RunQuillet({QStringLiteral("--send"), path, QStringLiteral("--send-all")});
        QCOMPARE(sink.Recipients(), (QStringList{Mail(1), Mail(3)}));
        for (const QJsonObject& message : sink.Messages()) {
            QCOMPARE(message.value(QStringLiteral("rcpt_tos")).toArray().size(), 2);
        }
        QCOMPARE(SavedStates(path), (QList<int32_t>{ROW_SENT, ROW_ERROR, ROW_SENT}));
        QVERIFY2(run.out.contains("2\t3\t\terror\n"), run.out.constData());
    }

    // On a terminal the progress is one line that updates; the first Ctrl+C stops after the
    // mail in hand, a second one at once.
    void ctrlCUnderATerminal_data() {
        QTest::addColumn<int>("presses");
        QTest::newRow("once: after this mail") << 1;
        QTest::newRow("twice: at once") << 2;
    }
    void ctrlCUnderATerminal() {
        QFETCH(int, presses);
        // Each mail takes a second at its end of data, so that the keys land inside a run;
        // for the stop at once the server holds the reply, so that only a stop that does
        // not wait for it ends the program.
        SmtpSink sink;
        QVERIFY(sink.Start(presses == 1
                               ? QStringList{QStringLiteral("--data-delay"), QStringLiteral("1.0")}
                               : QStringList{QStringLiteral("--hold")}));
        QtProfileStore store;
        WriteTextSetting(store, Setting::MAILSERVER, sink.Server().toStdString());
        CQuilletDoc doc;
        FillDoc(doc, 8);
        const QString path = m_dir.filePath(QStringLiteral("tty%1.qlt").arg(presses));
        QVERIFY(WriteBytes(path, DocBytes(doc)));

        Tmux tmux(m_dir.path());
        QVERIFY(tmux.Start(
            QStringLiteral("/usr/bin/env XDG_CONFIG_HOME='%1' QT_QPA_PLATFORM=offscreen "
                           "'%2' --send '%3'")
                .arg(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")), kQuillet, path)));
        QVERIFY2(tmux.WaitFor(QStringLiteral("[1/8] user1@example.com"), 20000),
                 qPrintable(tmux.Screen()));
        if (presses == 1) {
            QVERIFY(tmux.WaitFor(QStringLiteral("[2/8] user2@example.com"), 20000));
            // One line, written over: the first row's text is gone from the screen.
            QVERIFY2(!tmux.Screen().contains(QStringLiteral("user1@example.com")),
                     qPrintable(tmux.Screen()));
        }

        QTRY_VERIFY_WITH_TIMEOUT(sink.DataStarted(), 20000);
        tmux.Interrupt();
        QVERIFY(tmux.WaitFor(QStringLiteral("この1通で停止します"), 5000));
        if (presses == 2) {
            tmux.Interrupt();
            QVERIFY(tmux.WaitFor(QStringLiteral("即時停止します"), 5000));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(tmux.ExitStatus() >= 0, qPrintable(tmux.Screen()), 20000);
        QCOMPARE(tmux.ExitStatus(), 2);

        const QList<int32_t> states = SavedStates(path);
        QCOMPARE(states.size(), 8);
        const int sent = static_cast<int>(states.count(ROW_SENT));
        QVERIFY(states.count(ROW_UNPROCESSED) >= 5);
        // The immediate stop leaves the mail in hand in flight: its row is an error, listed
        // on the terminal, for the user to decide.
        QCOMPARE(static_cast<int>(states.count(ROW_ERROR)), presses == 2 ? 1 : 0);
        if (presses == 1) {
            // The mail in hand went out and was recorded; nothing after it.
            QCOMPARE(sink.Recipients().size(), sent);
            QVERIFY(sent >= 2);
        } else {
            // Ended with the first mail's reply still to come.
            QCOMPARE(states.first(), ROW_ERROR);
            QCOMPARE(sent, 0);
            QCOMPARE(sink.Recipients(), QStringList());
        }
    }

  private:
    Run RunQuillet(const QStringList& arguments) {
        QProcess process;
        process.setProgram(kQuillet);
        process.setArguments(arguments);
        process.start();
        Run run;
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished(5000);
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        // What the program said is the first thing to read when a case fails.
        if (run.exitCode != 0)
            qInfo("quillet %s: %d\n%s", qPrintable(arguments.join(u' ')), run.exitCode,
                  run.err.constData());
        return run;
    }

    static QList<QByteArray> Lines(const QByteArray& out) {
        QList<QByteArray> lines;
        for (const QByteArray& line : out.split('\n')) {
            if (line.contains('\t')) lines.append(line);
        }
        return lines;
    }

    QTemporaryDir m_dir;
};

QTEST_MAIN(HeadlessTest)
#include "headless_test.moc"
