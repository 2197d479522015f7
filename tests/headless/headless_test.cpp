#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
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
#include "sendrun/presend_check_dlg.h"
#include "sendrun/run_record.h"
#include "sendrun/send_command.h"
#include "sendrun/send_progress_dlg.h"
#include "ui/main_frame.h"

using namespace quillet;
using quillet::test::SmtpSink;

namespace {

// The build supplies the folder as a string literal, which the compiler joins with the rest of the
// path. The tmux test starts this same binary.
const QString kQuillet = QStringLiteral(QUILLET_BINARY_DIR "/bin/quillet");

// Document rows and expected recipients both come from here, so the number in an address tells
// which row a mail belongs to.
QString Mail(int i) {
    return QStringLiteral("user%1@example.com").arg(i);
}

// Row 0 holds the column names that the templates refer to and the data starts at row 1, so 3 rows
// give an m_nRowCount of 4.
void FillDoc(CQuilletDoc& doc, int rows) {
    doc.m_strEnvelopeTemplate = "<mail>";
    doc.m_strToTemplate = ToSjis(QStringLiteral("<name> 様 <<mail>>"));
    doc.m_strSubjectTemplate = ToSjis(QStringLiteral("<name>様へ 新製品のご案内"));
    // The last line starts with a dot, which SMTP doubles on the wire and the receiver has to
    // undo. It is the fourth line of the body, index 3 in the dry-run test's Python check.
    doc.m_strBodyTemplate = ToSjis(QStringLiteral(
        "<name> 様\r\n\r\nいつもお世話になっております。\r\n.先頭の点も届きます。\r\n"));
    doc.m_strRows[0] = "name\tmail";
    for (int i = 1; i <= rows; ++i) {
        doc.m_strRows[i] = ToSjis(QStringLiteral("山田 太郎%1\t").arg(i)) + Mail(i).toStdString();
    }
    doc.m_nRowCount = rows + 1;
}

// Gives both the file that a test writes and the bytes it expects to find afterwards. The document
// is not const because Serialize also loads.
QByteArray DocBytes(CQuilletDoc& doc) {
    std::string bytes;
    CArchive ar = CArchive::ForStoring(bytes);
    doc.Serialize(ar);
    return QByteArray::fromStdString(bytes);
}

// WriteOnly truncates, so nothing of an earlier, longer file remains. A short write counts as
// failure.
bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing file and an empty one look alike here, which ExitStatus uses while it polls.
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The header row is left out, so index 0 of the list is row 1. A file that does not load gives an
// empty list, which fails the callers' comparisons.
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
    // The match takes the line break before the header and leaves the one after it, so the
    // neighbouring lines stay properly separated.
    static const QRegularExpression date(QStringLiteral("\r\nDate: [^\r\n]*"));
    // The shape is strict, 14 digits, a dot and 16 hex digits before the @, so any other
    // Message-ID stays as it is and must be equal in both mails.
    static const QRegularExpression madeId(
        QStringLiteral("\r\nMessage-ID: <[0-9]{14}\\.[0-9a-f]{16}@[A-Za-z0-9.-]+>"));
    // Latin-1 maps each byte to one character and back, so the rest of the mail survives the trip
    // through QString unchanged.
    return QString::fromLatin1(mail)
        .remove(date)
        .replace(madeId, QStringLiteral("\r\nMessage-ID: <made>"))
        .toLatin1();
}

// WithoutDate, and the multipart boundary (made from the time) as "BOUNDARY".
QByteArray WithoutDateAndBoundary(const QByteArray& mail) {
    static const QRegularExpression boundary(QStringLiteral("boundary=\"([^\"]+)\""));
    QString text = QString::fromLatin1(WithoutDate(mail));
    const QRegularExpressionMatch found = boundary.match(text);
    if (found.hasMatch()) text.replace(found.captured(1), QStringLiteral("BOUNDARY"));
    return text.toLatin1();
}

// The attached files of a mail the sink stored, by file name.
QMap<QString, QByteArray> AttachedFiles(const QJsonObject& message) {
    QMap<QString, QByteArray> files;
    for (const QJsonValue& file : message.value(QStringLiteral("attachments")).toArray()) {
        files.insert(file[QStringLiteral("filename")].toString(),
                     QByteArray::fromBase64(file[QStringLiteral("data")].toString().toLatin1()));
    }
    return files;
}

// Every form in which a mail the sink received could carry text: its bytes, its decoded
// text part and each attached file decoded.
QList<QByteArray> MailContents(const SmtpSink& sink) {
    QList<QByteArray> contents;
    const QList<QJsonObject> messages = sink.Messages();
    for (int n = 1; n <= messages.size(); ++n) {
        contents << sink.Raw(n)
                 << messages[n - 1].value(QStringLiteral("body")).toString().toUtf8();
        for (const QByteArray& file : AttachedFiles(messages[n - 1])) contents << file;
    }
    return contents;
}

// A document as the window opens it, with the run's record beside it taken over.
struct OpenedDoc {
    CQuilletDoc doc;
    explicit OpenedDoc(const QString& path) {
        const QByteArray bytes = ReadBytes(path);
        CArchive ar = CArchive::ForLoading(std::string_view(bytes.constData(), bytes.size()));
        if (doc.Serialize(ar)) RecoverRunRecord(doc, path);
    }
    // The reply kept for row: the reason of a row refused before its mail was written.
    QString Reason(int32_t row) {
        const RowReply* reply = doc.m_delivery.Reply(doc, row);
        return reply && reply->step == kStepRefused ? QString::fromStdString(reply->text)
                                                    : QString();
    }
};

// A row of the attachment tests: its value of <file>, the name of the file its mail carries
// (empty: the row is refused) and a part of the reason it is refused for.
struct AttachmentRow {
    QString value;
    QString attached;
    QString reason;
};

// An exitCode of -1 means that the program crashed or did not end in time.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// One tmux server of this test on a socket of its own, ended by its destructor.
class Tmux {
  public:
    // The process id in the socket name keeps this server apart from the user's own and from
    // another test process running at the same time.
    explicit Tmux(const QString& folder)
        : m_socket(QStringLiteral("quillet-test-%1").arg(QCoreApplication::applicationPid())),
          m_config(folder + QStringLiteral("/tmux.conf")),
          m_status(folder + QStringLiteral("/status")) {
        // The pane stays when the program ends, so that its last lines can be read.
        WriteBytes(m_config, "set -g remain-on-exit on\n");
        // The data rows of a test share the folder. A status left by the previous row would make
        // ExitStatus report an end before the new program has run.
        QFile::remove(m_status);
    }
    // Needed even after the program has ended, because remain-on-exit keeps the pane, and with it
    // the server, alive.
    ~Tmux() { Call({QStringLiteral("kill-server")}); }

    // Runs the command as the terminal's foreground job, as a shell would.
    bool Start(const QString& command) {
        // The session is detached, so the test itself needs no terminal. The paths are quoted but
        // the command is not, because the shell has to split it into words for foreground.py. The
        // session name "run" is the target that Screen and Interrupt use.
        return Call({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"),
                     QStringLiteral("run"), QStringLiteral("-x"), QStringLiteral("150"),
                     QStringLiteral("-y"), QStringLiteral("12"),
                     QStringLiteral("exec '%1' '%2' '%3' %4")
                         .arg(QStringLiteral(QUILLET_PYTHON),
                              QStringLiteral(QUILLET_SOURCE_DIR "/tests/headless/foreground.py"),
                              m_status, command)});
    }
    // Captures just the visible screen, so text that the program has written over is gone from the
    // result.
    QString Screen() {
        return QString::fromUtf8(Output({QStringLiteral("capture-pane"), QStringLiteral("-p"),
                                         QStringLiteral("-t"), QStringLiteral("run")}));
    }
    // Sends the key through the pane's terminal, the way a user's key press arrives, rather than
    // signalling a process directly.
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
        // Looks about every 50 ms, and each look starts a tmux process, so the wait can run
        // somewhat past `ms`. Text that comes and goes between two looks is missed.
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
        // After kill, the second wait lets the process end before its QProcess is destroyed. The
        // caller gets an empty result, which WaitFor treats as text not shown yet.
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
        // A tmux that fails to start, runs past ten seconds or reports an error gives false.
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
        // A failure in initTestCase keeps the tests from running, so a missing binary is reported
        // once instead of by each of them.
        QVERIFY(QFile::exists(kQuillet));
    }

    // Clears what the previous test stored, then sets the values the tests share. MAILSERVER is
    // left out because it depends on the port of each test's own sink.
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
        // One sink per run, so that the recipients and mails of the two runs can be compared side
        // by side.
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
        // Answers Yes to whatever OnSend asks, so that it does not wait for a user. The handler is
        // taken out again right after the call.
        SetMessageHandler([](const QString&, MsgButtons) { return MsgAnswer::Yes; });
        // Changes the row states of the document in memory and is not given the path. The file
        // still holds the original states when the program reads it below.
        OnSend(doc, store);
        SetMessageHandler({});

        // Must come after OnSend and before the program starts, since both read the same setting.
        WriteTextSetting(store, Setting::MAILSERVER, headless.Server().toStdString());
        const Run run = RunQuillet({QStringLiteral("--send"), path});
        QCOMPARE(run.exitCode, 0);

        const QStringList both{Mail(1), Mail(3)};
        QCOMPARE(desktop.Recipients(), both);
        QCOMPARE(headless.Recipients(), both);
        // Two rows were sent, so n counts mails in order of arrival, not rows: mail 2 belongs to
        // row 3. The checks for content and a Date line keep two empty or dateless mails from
        // passing as equal.
        for (int n = 1; n <= 2; ++n) {
            const QByteArray a = desktop.Raw(n), b = headless.Raw(n);
            QVERIFY(!a.isEmpty());
            QVERIFY(a.contains("\r\nDate: "));
            QCOMPARE(WithoutDate(b), WithoutDate(a));
        }
        // The file was written by the program and the document was updated by OnSend, so equal
        // bytes mean that both recorded the run alike.
        QCOMPARE(ReadBytes(path), DocBytes(doc));
        QCOMPARE(SavedStates(path), (QList<int32_t>{ROW_SENT, ROW_SENT, ROW_SENT}));
        // Not a terminal: one tab-separated line per row sent.
        QCOMPARE(Lines(run.out), (QList<QByteArray>{"1\t2\tuser1@example.com\tsent",
                                                    "3\t2\tuser3@example.com\tsent"}));
    }

    // The day's cap is the user's, not a run's: three mails of a desktop run two hours ago
    // (on the run's clock) leave two of five for --send, which stops as --limit does and
    // says when the cap frees.
    void dayCapIsSharedWithTheDesktop() {
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data-cap")).toUtf8());
        SmtpSink sink;
        QVERIFY(sink.Start());
        QtProfileStore store;
        WriteTextSetting(store, Setting::MAILSERVER, sink.Server().toStdString());
        WriteIntSetting(store, Setting::MAILS_PER_DAY, 5);
        const auto twoHoursAgo = std::chrono::system_clock::now() - std::chrono::hours(2);
        quillet::test::SteppedClock clock(twoHoursAgo);
        const int64_t first = clock.Ms();
        {
            CQuilletDoc desktop;
            FillDoc(desktop, 3);
            CSendProgressDlg dlg;
            dlg.m_pDoc = &desktop;
            dlg.m_pSettings = &store;
            dlg.m_timings = {std::chrono::milliseconds(1), std::chrono::milliseconds(5),
                             std::chrono::milliseconds(0), &clock};
            dlg.DoModal();
            QCOMPARE(dlg.Outcomes().size(), size_t(3));
        }
        CQuilletDoc doc;
        FillDoc(doc, 5);
        const QString path = m_dir.filePath(QStringLiteral("daycap.qlt"));
        QVERIFY(WriteBytes(path, DocBytes(doc)));
        const Run run = RunQuillet({QStringLiteral("--send"), path});
        WriteIntSetting(store, Setting::MAILS_PER_DAY, 0);
        qunsetenv("XDG_DATA_HOME");

        QCOMPARE(sink.Recipients().size(), 5);
        QCOMPARE(SavedStates(path), (QList<int32_t>{ROW_SENT, ROW_SENT, ROW_UNPROCESSED,
                                                    ROW_UNPROCESSED, ROW_UNPROCESSED}));
        const QString freeAt = QDateTime::fromMSecsSinceEpoch(first + 24LL * 3600 * 1000)
                                   .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        QVERIFY2(
            QString::fromLocal8Bit(run.err).contains(
                QStringLiteral("1 日あたりの送信数の上限 (5 通) に達したため、送信を止めました。"
                               "残りの行は未処理のままです。次の 1 通を送れるのは %1 からです。")
                    .arg(freeAt)),
            run.err.constData());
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
        // Holds the expected states of all 20 rows and is carried on to the second run. Index i
        // stands for row i + 1.
        QList<int32_t> expected(20, ROW_UNPROCESSED);
        for (int i = 0; i < 5; ++i) expected[i] = ROW_SENT;
        QCOMPARE(SavedStates(path), expected);
        QCOMPARE(Lines(run.out).size(), 5);
        // The second field is the size of this run, 5, not the 20 rows of the document.
        QCOMPARE(Lines(run.out).first(), QByteArray("1\t5\tuser1@example.com\tsent"));

        // The file is not written anew, so this run depends on the states saved by the first one.
        // It also covers the --limit=5 spelling.
        run = RunQuillet({QStringLiteral("--send"), path, QStringLiteral("--limit=5")});
        QCOMPARE(run.exitCode, 0);
        QStringList ten;
        for (int i = 1; i <= 10; ++i) ten.append(Mail(i));
        // The sink keeps the recipients of both runs. The exact list of ten shows that no row was
        // sent twice or left out.
        QCOMPARE(sink.Recipients(), ten);
        for (int i = 5; i < 10; ++i) expected[i] = ROW_SENT;
        QCOMPARE(SavedStates(path), expected);
    }

    // A refused row's whole reply reaches the terminal: every line of a multi-line one, and
    // UTF-8 text as the server wrote it.
    void refusedRowsShowTheServersWholeReply() {
        SmtpSink server(QStringLiteral(QUILLET_REPLY_SERVER));
        QVERIFY(server.Start());
        QtProfileStore store;
        WriteTextSetting(store, Setting::MAILSERVER, server.Server().toStdString());
        CQuilletDoc doc;
        FillDoc(doc, 2);
        doc.m_strRows[1] = ToSjis(QStringLiteral("山田 太郎1\tm550@example.com"));
        doc.m_strRows[2] = ToSjis(QStringLiteral("山田 太郎2\tu550@example.com"));
        const QString path = m_dir.filePath(QStringLiteral("refused.qlt"));
        QVERIFY(WriteBytes(path, DocBytes(doc)));

        const Run run = RunQuillet({QStringLiteral("--send"), path});
        const QString err = QString::fromLocal8Bit(run.err);
        QVERIFY2(err.contains(QStringLiteral(
                     "行 1 (m550@example.com): 恒久的な拒否 (5xx): END 550 5.1.1 The email "
                     "account that you tried to reach does not exist. Please try | "
                     "double-checking the recipient's email address for typos or | "
                     "unnecessary spaces.\n")),
                 qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("行 2 (u550@example.com): 恒久的な拒否 (5xx): END 550 "
                                             "5.2.2 宛先のメールボックスが一杯です\n")),
                 qPrintable(err));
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
        // Neither the dry run nor the real one takes a row marked as an error, which leaves rows 2
        // and 3.
        doc.m_nRowState[1] = ROW_ERROR;
        const QString path = m_dir.filePath(QStringLiteral("dry.qlt"));
        const QByteArray before = DocBytes(doc);
        QVERIFY(WriteBytes(path, before));
        // Neither level of this path exists yet, so the program has to create both.
        const QString out = m_dir.filePath(QStringLiteral("dry-out/new"));

        Run run = RunQuillet({QStringLiteral("--dry-run"), path, out});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(ReadBytes(path), before);
        QCOMPARE(QDir(out).entryList(QDir::Files),
                 (QStringList{QStringLiteral("0002.eml"), QStringLiteral("0003.eml")}));
        // The server is set and listening, so an empty list shows that the dry run sent nothing.
        QCOMPARE(sink.Recipients(), QStringList());

        // Works on the same file, which the dry run left untouched, and therefore picks the same
        // rows.
        run = RunQuillet({QStringLiteral("--send"), path});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(sink.Recipients(), (QStringList{Mail(2), Mail(3)}));
        for (int n = 1; n <= 2; ++n) {
            // Files are named after the row in four digits and row 1 is skipped, so mail 1 is
            // compared with 0002.eml and mail 2 with 0003.eml.
            const QString eml =
                QDir(out).filePath(QStringLiteral("%1.eml").arg(n + 1, 4, 10, QLatin1Char('0')));
            QCOMPARE(WithoutDate(ReadBytes(eml)), WithoutDate(sink.Raw(n)));
            QProcess python;
            // An independent parser decodes the mail. A defect fails the assert and shows as a
            // non-zero exit code, and the two printed lines must match the filled-in subject and
            // the body line with its single leading dot.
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

    // `kind` selects the setup in the test function and also names the document file. `message` is
    // a piece of text that must appear in the error output.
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
        // Starts from a valid document, and each kind then spoils one thing. "server" changes
        // nothing here, so its run gets as far as the connection and fails there.
        CQuilletDoc doc;
        FillDoc(doc, 2);
        if (kind == QLatin1String("empty")) doc.m_strBodyTemplate.clear();
        // Two rows with the same address make the check report row 2 as a duplicate of row 1.
        if (kind == QLatin1String("check")) doc.m_strRows[2] = doc.m_strRows[1];
        const QString path = m_dir.filePath(kind + QStringLiteral(".qlt"));
        QByteArray bytes = DocBytes(doc);
        // Cuts the stored form in half, so that the load runs out of data.
        if (kind == QLatin1String("broken")) bytes = bytes.left(bytes.size() / 2);
        if (kind != QLatin1String("missing")) QVERIFY(WriteBytes(path, bytes));
        // A plain file used as a parent folder: "a-file/sub" cannot be created whatever rights the
        // user running the test has.
        const QString file = m_dir.filePath(QStringLiteral("a-file"));
        QVERIFY(WriteBytes(file, "x"));

        QStringList arguments{QStringLiteral("--send"), path};
        if (kind == QLatin1String("folder")) {
            arguments = {QStringLiteral("--dry-run"), path, file + QStringLiteral("/sub")};
        }
        // A limit of 0 is refused, and the error text has to name the option.
        if (kind == QLatin1String("usage")) arguments << QStringLiteral("--limit=0");
        const Run run = RunQuillet(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(QString::fromLocal8Bit(run.err).contains(message), run.err.constData());
        // Compares bytes, not loaded content, so the broken document is covered too.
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
        doc.m_strRows[3] = ToSjis(QStringLiteral("\uE000\uE001")) + doc.m_strRows[3];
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

    // Values that would name a file outside the folder, in the window and with --send: a
    // planted secret never reaches a mail, raw or decoded; each of those rows ends in error
    // with its reason in the check, the terminal, the replies and the report, and the rows
    // beside them attach their files, the same mails both ways. "@" stands for the folder
    // that holds the planted secret (x/) and the documents' folder (x/docs/).
    void hostileAttachmentValuesNeverReachAMail_data() {
        QTest::addColumn<QString>("attachments");
        QTest::addColumn<QList<AttachmentRow>>("rows");
        const QString blankName = QStringLiteral("請求 明細 山田.txt");
        const QString outside = QStringLiteral("テンプレートのフォルダの外");
        const QString badName = QStringLiteral("ファイル名に使えない文字");
        QTest::newRow("<file>")
            << QStringLiteral("<file>")
            << QList<AttachmentRow>{
                   {QStringLiteral("../secret.txt"), {}, outside},
                   {QStringLiteral("../../x/secret.txt"), {}, outside},
                   {QStringLiteral("@/secret.txt"), {}, outside},
                   {QStringLiteral("~/secret.txt"), {}, outside},
                   {QStringLiteral("link.txt"), {}, outside},
                   {blankName + QChar(0) + QStringLiteral("../secret.txt"), {}, badName},
                   {blankName + QStringLiteral("\r\n../secret.txt"), {}, badName},
                   {blankName, blankName, {}},
               };
        QTest::newRow("請求書/<番号>.pdf")
            << QStringLiteral("請求書/<file>.pdf")
            << QList<AttachmentRow>{
                   {QStringLiteral("../../secret"), {}, outside},
                   {QStringLiteral("7"), QStringLiteral("7.pdf"), {}},
               };
        QTest::newRow("an absolute folder in the template")
            << QStringLiteral("@/../common/<file>")
            << QList<AttachmentRow>{
                   {QStringLiteral("../x/secret.txt"), {}, outside},
                   {QStringLiteral("a.pdf"), QStringLiteral("a.pdf"), {}},
               };
    }
    void hostileAttachmentValuesNeverReachAMail() {
        QFETCH(QString, attachments);
        QFETCH(QList<AttachmentRow>, rows);
        const QByteArray token = QByteArray::number(QRandomGenerator::system()->generate64(), 16) +
                                 QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString root = scratch.filePath(QStringLiteral("x"));
        const QString docs = root + QStringLiteral("/docs");
        QVERIFY(QDir().mkpath(docs + QStringLiteral("/請求書")));
        QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("common"))));
        QVERIFY(WriteBytes(root + QStringLiteral("/secret.txt"), token));
        QVERIFY(WriteBytes(root + QStringLiteral("/secret.pdf"), token));
        QVERIFY(QFile::link(QStringLiteral("../secret.txt"), docs + QStringLiteral("/link.txt")));
        const QMap<QString, QByteArray> files{{QStringLiteral("請求 明細 山田.txt"), "明細の中身"},
                                              {QStringLiteral("7.pdf"), "%PDF-7"},
                                              {QStringLiteral("a.pdf"), "%PDF-a"}};
        QVERIFY(WriteBytes(docs + QStringLiteral("/請求 明細 山田.txt"),
                           files.value(QStringLiteral("請求 明細 山田.txt"))));
        QVERIFY(WriteBytes(docs + QStringLiteral("/請求書/7.pdf"),
                           files.value(QStringLiteral("7.pdf"))));
        QVERIFY(WriteBytes(scratch.filePath(QStringLiteral("common/a.pdf")),
                           files.value(QStringLiteral("a.pdf"))));

        CQuilletDoc doc;
        FillDoc(doc, int(rows.size()));
        doc.m_strRows[0] += "\tfile";
        doc.m_strAttachmentTemplate = ToSjis(QString(attachments).replace(u'@', root));
        QStringList sent;
        for (int i = 1; i <= rows.size(); ++i) {
            doc.m_strRows[i] += "\t" + ToSjis(QString(rows[i - 1].value).replace(u'@', root));
            if (!rows[i - 1].attached.isEmpty()) sent << Mail(i);
        }
        const QString windowDoc = docs + QStringLiteral("/window.qlt");
        const QString terminalDoc = docs + QStringLiteral("/terminal.qlt");
        QVERIFY(WriteBytes(windowDoc, DocBytes(doc)));
        QVERIFY(WriteBytes(terminalDoc, DocBytes(doc)));

        SmtpSink desktop, terminal;
        QVERIFY(desktop.Start());
        QVERIFY(terminal.Start());
        QtProfileStore store;

        // The terminal's check lists every refused row as an error and sends nothing.
        WriteTextSetting(store, Setting::MAILSERVER, terminal.Server().toStdString());
        Run run = RunQuillet({QStringLiteral("--send"), terminalDoc});
        QCOMPARE(run.exitCode, 3);
        QCOMPARE(terminal.Messages().size(), 0);
        QList<int> listed;
        for (const QByteArray& line : run.err.split('\n')) {
            if (line.contains("\t" + QStringLiteral("エラー\t添付ファイル\t").toLocal8Bit()))
                listed << line.left(line.indexOf('\t')).toInt();
        }
        QList<int> refused;
        for (int i = 1; i <= rows.size(); ++i) {
            if (rows[i - 1].attached.isEmpty()) refused << i;
        }
        QCOMPARE(listed, refused);
        // Sent all the same, the writer refuses them too and says why.
        run = RunQuillet({QStringLiteral("--send"), terminalDoc, QStringLiteral("--send-all")});
        QCOMPARE(run.exitCode, 1);

        // The window: the document opened from its file, the check's errors sent all the same.
        WriteTextSetting(store, Setting::MAILSERVER, desktop.Server().toStdString());
        std::vector<CheckFinding> findings;
        SetPresendHandler([&](const std::vector<CheckFinding>& found, bool) {
            findings = found;
            return PresendChoice::SendAll;
        });
        SetMessageHandler([](const QString&, MsgButtons) { return MsgAnswer::Yes; });
        {
            CQuilletDoc opened;
            CMySplit frame(opened, store);
            QVERIFY(frame.OpenDocumentFile(windowDoc));
            frame.Command(ID_SEND)->trigger();
            QVERIFY(frame.OnFileSave());
        }
        SetMessageHandler({});
        SetPresendHandler({});

        QCOMPARE(desktop.Recipients(), sent);
        QCOMPARE(terminal.Recipients(), sent);
        for (const SmtpSink* sink : {&desktop, &terminal}) {
            for (const QByteArray& content : MailContents(*sink)) {
                QVERIFY2(!content.contains(token), content.left(300).constData());
            }
        }
        OpenedDoc fromWindow(windowDoc), fromTerminal(terminalDoc);
        const QString windowReport =
            QString::fromStdString(DeliveryReport(fromWindow.doc, kDefaultAttachmentLimit));
        const QString terminalReport =
            QString::fromStdString(DeliveryReport(fromTerminal.doc, kDefaultAttachmentLimit));
        int mail = 0;
        for (int i = 1; i <= rows.size(); ++i) {
            const AttachmentRow& r = rows[i - 1];
            const QByteArray name = "row " + QByteArray::number(i);
            QList<CheckFinding> errors;
            for (const CheckFinding& f : findings) {
                if (f.row == i && SeverityOf(f.issue) == CheckSeverity::Error) errors << f;
            }
            if (!r.attached.isEmpty()) {
                ++mail;
                QVERIFY2(errors.isEmpty(), name.constData());
                const QMap<QString, QByteArray> got = AttachedFiles(desktop.Messages()[mail - 1]);
                QCOMPARE(got.keys(), QStringList{r.attached});
                QCOMPARE(got.first(), files.value(r.attached));
                QCOMPARE(AttachedFiles(terminal.Messages()[mail - 1]), got);
                QCOMPARE(WithoutDateAndBoundary(terminal.Raw(mail)),
                         WithoutDateAndBoundary(desktop.Raw(mail)));
                continue;
            }
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors[0].field, CheckField::Attachment);
            QCOMPARE(fromWindow.doc.m_nRowState[i], ROW_ERROR);
            QCOMPARE(fromTerminal.doc.m_nRowState[i], ROW_ERROR);
            // Its reason: on the terminal, in the replies beside each document, in the report.
            const QString reason = fromTerminal.Reason(i);
            QVERIFY2(reason.contains(r.reason), (name + ' ' + reason.toUtf8()).constData());
            QCOMPARE(fromWindow.Reason(i), reason);
            QVERIFY2(RowLine(run.err, i).contains(reason), name.constData());
            QVERIFY2(terminalReport.contains(reason) && windowReport.contains(reason),
                     name.constData());
        }
    }

    // --dry-run with three bad rows of six: the three good ones are written with their
    // files (relative to the document), the others named with their reason, status 1.
    void dryRunWritesTheRowsItCanAndNamesTheOthers() {
        QtProfileStore store;
        WriteIntSetting(store, Setting::ATTACH_LIMIT_MB, 1);
        const QString docs = m_dir.filePath(QStringLiteral("dry-files/docs"));
        QVERIFY(QDir().mkpath(docs + QStringLiteral("/請求書")));
        QVERIFY(WriteBytes(m_dir.filePath(QStringLiteral("dry-files/secret.txt")), "secret"));
        QVERIFY(WriteBytes(docs + QStringLiteral("/請求書/1.pdf"), "%PDF-1"));
        QFile big(docs + QStringLiteral("/請求書/6.pdf"));
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(3 * 512 * 1024));
        big.close();
        CQuilletDoc doc;
        FillDoc(doc, 6);
        doc.m_strRows[0] += ToSjis(QStringLiteral("\t番号"));
        const char* numbers[] = {"1", "nope", "1", "../../secret", "1", "6"};
        for (int i = 1; i <= 6; ++i) doc.m_strRows[i] += std::string("\t") + numbers[i - 1];
        doc.m_strAttachmentTemplate = ToSjis(QStringLiteral("請求書/<番号>.pdf"));
        const QString path = docs + QStringLiteral("/dry.qlt");
        QVERIFY(WriteBytes(path, DocBytes(doc)));
        const QString out = m_dir.filePath(QStringLiteral("dry-files/out"));

        // The relative path from the terminal's folder, as a shell would give it.
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(kQuillet,
                      {QStringLiteral("--dry-run"), QStringLiteral("dry-files/docs/dry.qlt"), out});
        QVERIFY(process.waitForFinished(120000));
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(QDir(out).entryList(QDir::Files),
                 (QStringList{QStringLiteral("0001.eml"), QStringLiteral("0003.eml"),
                              QStringLiteral("0005.eml")}));
        for (const QString& eml : QDir(out).entryList(QDir::Files)) {
            QVERIFY(ReadBytes(QDir(out).filePath(eml)).contains(QByteArray("%PDF-1").toBase64()));
        }
        const QString folder = QFileInfo(docs).absoluteFilePath();
        for (const QString& line :
             {QStringLiteral("次の 3 行のメールは書き出せませんでした:"),
              QStringLiteral("行 2: 添付ファイル %1/請求書/nope.pdf がありません。").arg(folder),
              QStringLiteral("行 4: 添付ファイル %1/請求書/../../secret.pdf は差込データ")
                  .arg(folder),
              QStringLiteral("行 6: 添付ファイルの合計 1572864 バイトが、1 通あたりの上限 1048576 "
                             "バイトを超えています。")}) {
            QVERIFY2(err.contains(line), qPrintable(err));
        }
        QVERIFY(QString::fromLocal8Bit(process.readAllStandardOutput())
                    .contains(QStringLiteral("3 通のメールを")));
    }

    // ATTACH_LIMIT_MB=1 and a file of 1.5 MiB: the terminal's check and the window's
    // 送信前チェック both report the row; sent all the same, its reason reaches the
    // terminal, the replies and the report.
    void sizeLimitInEveryCheck() {
        QtProfileStore store;
        WriteIntSetting(store, Setting::ATTACH_LIMIT_MB, 1);
        SmtpSink sink;
        QVERIFY(sink.Start());
        WriteTextSetting(store, Setting::MAILSERVER, sink.Server().toStdString());
        const QString docs = m_dir.filePath(QStringLiteral("limit-files"));
        QVERIFY(QDir().mkpath(docs));
        QFile big(docs + QStringLiteral("/big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(3 * 512 * 1024));
        big.close();
        CQuilletDoc doc;
        FillDoc(doc, 2);
        doc.m_strRows[0] += "\tfile";
        doc.m_strRows[1] += "\tbig.bin";
        doc.m_strAttachmentTemplate = "<file>";
        const QString path = docs + QStringLiteral("/limit.qlt");
        QVERIFY(WriteBytes(path, DocBytes(doc)));

        Run run = RunQuillet({QStringLiteral("--send"), path});
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(QString::fromLocal8Bit(run.err).contains(QStringLiteral(
                     "1\tエラー\t添付ファイル\t(テンプレート)\t添付ファイルの合計が 1 "
                     "通あたりの上限を超えています\tbig.bin")),
                 run.err.constData());

        std::vector<CheckFinding> findings;
        SetPresendHandler([&](const std::vector<CheckFinding>& found, bool) {
            findings = found;
            return PresendChoice::Cancel;
        });
        QStringList shown;
        SetMessageHandler([&](const QString& text, MsgButtons) {
            shown << text;
            return MsgAnswer::Ok;
        });
        {
            CQuilletDoc windowDoc;
            CMySplit frame(windowDoc, store);
            QVERIFY(frame.OpenDocumentFile(path));
            frame.Command(ID_PRESEND_CHECK)->trigger();
        }
        SetMessageHandler({});
        SetPresendHandler({});
        QCOMPARE(shown, QStringList());
        QCOMPARE(findings.size(), size_t(1));
        QCOMPARE(findings[0].row, 1L);
        QCOMPARE(findings[0].issue, CheckIssue::AttachmentTooLarge);

        run = RunQuillet({QStringLiteral("--send"), path, QStringLiteral("--send-all")});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(sink.Recipients(), QStringList{Mail(2)});
        const QString reason = QStringLiteral(
            "添付ファイルの合計 1572864 バイトが、1 通あたりの上限 1048576 バイトを超えています。");
        QVERIFY2(RowLine(run.err, 1).contains(reason), run.err.constData());
        OpenedDoc saved(path);
        QCOMPARE(saved.doc.m_nRowState[1], ROW_ERROR);
        QCOMPARE(saved.Reason(1), reason);
        QVERIFY(QString::fromStdString(DeliveryReport(saved.doc, kDefaultAttachmentLimit))
                    .contains(reason));
    }

  private:
    // Blocks until the program ends, for at most two minutes. On a timeout the returned Run keeps
    // its exitCode of -1, which none of the tests expects. The arguments go to the program without
    // a shell, so paths need no quoting.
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
        // QProcess gives no meaningful exit code after a crash, so a crash is turned into -1.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        // What the program said is the first thing to read when a case fails.
        if (run.exitCode != 0)
            qInfo("quillet %s: %d\n%s", qPrintable(arguments.join(u' ')), run.exitCode,
                  run.err.constData());
        return run;
    }

    // The line of the error stream about row, after a run: "行 N (recipient): why".
    static QString RowLine(const QByteArray& err, int row) {
        const QString start = QStringLiteral("quillet: 行 %1 (").arg(row);
        for (const QString& line : QString::fromLocal8Bit(err).split(QLatin1Char('\n'))) {
            if (line.startsWith(start)) return line;
        }
        return {};
    }

    // Keeps the tab-separated records and drops the rest, including the empty piece that split
    // leaves after the final line feed.
    static QList<QByteArray> Lines(const QByteArray& out) {
        QList<QByteArray> lines;
        for (const QByteArray& line : out.split('\n')) {
            if (line.contains('\t')) lines.append(line);
        }
        return lines;
    }

    // Shared by all tests and deleted with the object, so each document needs a file name of its
    // own. The settings folder lies in it too.
    QTemporaryDir m_dir;
};

// The Q_OBJECT class is defined in a .cpp file, so the code that moc generates for it has to be
// included below the class for the slots to be found.
QTEST_MAIN(HeadlessTest)
#include "headless_test.moc"
