// Sending runs end to end: OnSend and its progress dialog with the real subqlt beside
// this test and a real SMTP server (aiosmtpd) on 127.0.0.1.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "sendrun/presend_check_dlg.h"
#include "sendrun/run_summary.h"
#include "sendrun/send_command.h"
#include "sendrun/send_progress_dlg.h"
#include "sendrun/send_worker.h"
#include "sendrun/sender_process.h"
#include "sendrun/stale_jobs.h"
#include "tests/sendrun/sendrun_test_support.h"

using namespace quillet;
using namespace quillet::test;

namespace {

// Stands for the question before a run in what the tests record: its text is the run's
// own, and confirmationQuestion checks it.
const QString kConfirm = QStringLiteral("[confirmation]");
// These texts are compared letter for letter with what the message handler records, and
// kJobFileQuestion, kStartQuestion and kStopQuestion are also keys into m_answers. If a message's
// wording changes in the program but not here, the comparison fails, and a scripted answer under
// the old text is not used: the handler falls back to its default answer.
const QString kNothingToSend = QStringLiteral("未処理の行がありません。送信するものはありません。");
const QString kNoBody = QStringLiteral("メッセージ本文がありません");
const QString kNoRows = QStringLiteral("差し込む文字列がありません");
const QString kNoEnvelope = QStringLiteral("送信先(Envelope)が指定されていません");
const QString kStopQuestion = QStringLiteral(
    "送信を今すぐ停止しますか?\n\n送信中の1通は止まらずに届くことがあります。その行は"
    "届いたかどうか分からない行としてエラーにし、一覧でお知らせします。");
const QString kJobFileQuestion = QStringLiteral(
    "差込データをファイルに一時保存するときに、エラーが発生しました。継続しますか ?");
const QString kStartQuestion = QStringLiteral(
    "差込データを処理するプロセスを起動するときに、エラーが発生しました。継続しますか ?");
const QString kStatusFailed =
    QStringLiteral("ダウンロード用のプロセス状態の取得に失敗しました。終了をお勧めします。");
const QString kInternalError = QStringLiteral("内部エラーです。");
const QString kStoppedInFlight = QStringLiteral(
    "即時停止したため、次の行のメールは届いたかどうかわかりません。これらの行をエラーにしました。"
    "届いたかどうか確かめてから状態を変えてください。");
// Stands in m_shown for the check's table, which a document with findings brings up.
const QString kPresendTable = QStringLiteral("[送信前チェック]");

// This process's id and start time as a job file name carries them.
QString ThisProcess() {
    // Both numbers are in upper-case hexadecimal, so process id 4660 would give "1234-" and then
    // the start time. jobFileNames puts the result where "#" stands in its expected paths and also
    // uses it to occupy a name beforehand.
    const JobWriter self = ThisWriter();
    return QStringLiteral("%1-%2").arg(QString::number(self.pid, 16).toUpper(),
                                       QString::number(self.started, 16).toUpper());
}

// MakeDoc cycles through these by (row - 1) % 10, so row 11 gets the first name again.
// deliversEveryRowWithItsMergedContent reads the same index to build its expected subject and
// body.
const char* const kNames[] = {"山田", "佐藤", "鈴木", "高橋", "田中",
                              "伊藤", "渡辺", "中村", "小林", "加藤"};

// Row numbers start at 1, as in the document. The row data, the expected recipients and the
// expected dialog texts share this one form, so a change here reaches them together; a few
// expected texts spell out user1 to user3 and would have to follow.
QString Mail(int row) {
    return QStringLiteral("user%1@example.com").arg(row);
}

// Stands in for the template form: records the hints and, on HINT_STORE_EDITS, writes
// what the user "typed" into the document.
class RecordingView : public View {
  public:
    // Kept in order of arrival and compared as a whole list, so one update too many, or one out of
    // turn, fails a test.
    std::vector<long> hints;
    // Empty means that nothing was typed in the form; OnUpdate then records the hint and leaves
    // the document alone.
    std::function<void(CQuilletDoc&)> storeEdits;
    // The hint is recorded before the edits run. `object` is cast back from void* only for
    // HINT_STORE_EDITS, so whoever sends that hint has to pass the CQuilletDoc itself; for the
    // other hints it is not looked at.
    void OnUpdate(View*, long hint, void* object) override {
        hints.push_back(hint);
        if (hint == HINT_STORE_EDITS && storeEdits) storeEdits(*static_cast<CQuilletDoc*>(object));
    }
};

// One reading of the progress dialog. The defaulted comparison covers the three fields: Drive uses
// it to drop a reading equal to the last, and the tests use it to compare whole lists.
struct Shown {
    QString status;
    QString percent;
    int bar;
    bool operator==(const Shown&) const = default;
};

// Fills doc with `rows` data rows (a name and an address each) and the settings of a
// run against `server`.
void MakeDoc(CQuilletDoc& doc, MemoryProfileStore& store, const QString& server, int rows) {
    doc.m_strEnvelopeTemplate = "<mail>";
    doc.m_strToTemplate = "<mail>";
    doc.m_strSubjectTemplate = ToSjis(QStringLiteral("<name>様へのお知らせ"));
    doc.m_strBodyTemplate = ToSjis(QStringLiteral("<name>様\r\nこんにちは。\r\n"));
    // Row 0 is the header and data starts at row 1. A test that needs another column appends a tab
    // and its name here and a tab and a value to the data rows, as
    // attachmentProblemsFailOnlyTheirRows does.
    doc.m_strRows[0] = "name\tmail";
    for (int i = 1; i <= rows; ++i) {
        doc.m_strRows[i] =
            ToSjis(QString::fromUtf8(kNames[(i - 1) % 10])) + "\t" + Mail(i).toStdString();
        // A run takes up only rows in this state. Tests that need other states overwrite them
        // after MakeDoc.
        doc.m_nRowState[i] = ROW_UNPROCESSED;
    }
    // The count includes the header, so three data rows give 4. Loops over the data therefore run
    // from 1 to below m_nRowCount, and a count of 1 means a header with no data.
    doc.m_nRowCount = rows + 1;
    WriteTextSetting(store, Setting::MAILSERVER, server.toStdString());
    WriteTextSetting(store, Setting::SMTP_FROM, "sender@example.com");
    WriteTextSetting(store, Setting::HEADER_FROM, "\"Sender\" <sender@example.com>");
    // One attempt a row: these runs end each row at its first reply (retries are
    // run_outcomes_test's).
    WriteIntSetting(store, Setting::RETRY_ATTEMPTS, 1);
}

// Counts the reads of each value that pass through to `backing`.
class CountingStore : public ProfileStore {
  public:
    // Keeps a reference, not a copy, so the backing store has to outlive this one. Values written
    // straight to the backing store, as MakeDoc does, leave the counts alone.
    explicit CountingStore(ProfileStore& backing) : m_backing(backing) {}
    std::string GetProfileString(const std::string& section, const std::string& key,
                                 const std::string& def) override {
        Count(key);
        return m_backing.GetProfileString(section, key, def);
    }
    unsigned GetProfileInt(const std::string& section, const std::string& key,
                           unsigned def) override {
        Count(key);
        return m_backing.GetProfileInt(section, key, def);
    }
    // Writes pass through uncounted; only reads are what the test limits.
    bool WriteProfileString(const std::string& section, const std::string& key,
                            const std::string& value) override {
        return m_backing.WriteProfileString(section, key, value);
    }
    bool WriteProfileInt(const std::string& section, const std::string& key,
                         unsigned value) override {
        return m_backing.WriteProfileInt(section, key, value);
    }
    // Returns a copy made under the lock, so the caller can walk the result while another thread
    // is still counting.
    std::map<std::string, int> Reads() {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }

  private:
    // Counts by key alone. The same key read from two sections would add up to 2 and look like a
    // repeated read.
    void Count(const std::string& key) {
        std::lock_guard lock(m_mutex);
        ++m_reads[key];
    }
    ProfileStore& m_backing;
    std::mutex m_mutex;
    std::map<std::string, int> m_reads;
};

// Counts the paint events of a widget.
class PaintCounter : public QObject {
  public:
    int paints = 0;
    // Returning false lets the event go on to the widget. Returning true would swallow it, and the
    // dialog would no longer react to events while being counted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Leaves out the header, so index 0 of the result is row 1. The list has m_nRowCount - 1 entries
// and is empty for a count of 0 or 1.
QList<int32_t> States(const CQuilletDoc& doc) {
    QList<int32_t> states;
    for (int i = 1; i < doc.m_nRowCount; ++i) states.append(doc.m_nRowState[i]);
    return states;
}

// Finds the dialog that OnSend creates for itself, to which the tests hold no pointer. A dialog
// that exists but is not visible is passed over, so Drive does nothing before the dialog shows and
// after it has closed.
CSendProgressDlg* OpenProgressDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dlg = qobject_cast<CSendProgressDlg*>(w); dlg && dlg->isVisible()) return dlg;
    }
    return nullptr;
}

// The open run summary, or null.
CRunSummaryDlg* OpenSummary() {
    // The summary is still open after OnSend has returned, which is why the tests look for it once
    // Drive is over. Null also tells a test that the command ended without one.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dlg = qobject_cast<CRunSummaryDlg*>(w); dlg && dlg->isVisible()) return dlg;
    }
    return nullptr;
}

QStringList FailedLines(const CRunSummaryDlg& dlg) {
    QStringList lines;
    for (int i = 0; i < dlg.m_lstFailed->count(); ++i) lines << dlg.m_lstFailed->item(i)->text();
    return lines;
}

// Subfolders are not counted, while special files such as sockets and pipes are, through
// QDir::System. A folder that does not exist gives 0 as well, so a result of 0 does not prove that
// the folder was ever made.
int FilesIn(const QString& folder) {
    return static_cast<int>(QDir(folder).entryList(QDir::Files | QDir::System).size());
}

}  // namespace

// The slots share one pattern: init gives each test, and each row of a _data table, a new runtime
// folder and installs the message handlers; the test runs the program's own command or dialog
// through Drive; cleanup waits for the workers and removes the handlers. What the user would see
// collects in m_shown and m_progress, and what the user would answer comes from m_answers.
class SendRunTest : public QObject {
    Q_OBJECT

  private:
    // Created by init and deleted by cleanup. It is a pointer because each test needs a folder of
    // its own: one test's leftover job files or journals would change the counts of the next.
    QTemporaryDir* m_runtime = nullptr;
    QStringList m_shown;
    // Answers by question text, used up from the front. Under kConfirm they belong to the question
    // before a run. Once a list is empty, or if there was none, the handler's default applies.
    QMap<QString, QList<MsgAnswer>> m_answers;
    // Milliseconds since the epoch at the moment the question before the run was answered.
    // intervalWaitsBeforeEveryMail measures the first wait from here.
    qint64 m_confirmedAt = 0;
    QString m_confirmText;  // the text of the last question before a run
    // What Drive saw of the dialog, with a reading left out if it equals the one before it.
    QList<Shown> m_progress;
    // Set by Drive and checked in cleanup, so a run that had to be cut off fails its test even
    // where the test's own checks would pass.
    bool m_watchdogFired = false;

    // The folder that job files go to while XDG_RUNTIME_DIR points at m_runtime. It only builds
    // the path: on a fresh m_runtime nothing exists there yet, and some tests put a link or a
    // plain file in its place.
    QString JobDir() const { return m_runtime->filePath(QStringLiteral("quillet")); }

    // Runs `body` (OnSend or a dialog's DoModal) with `tick` called every 10 ms while the
    // progress dialog is open; the progress it shows is recorded in m_progress. A run
    // still open after `limitMs` is stopped and counted as a failure.
    qint64 Drive(const std::function<void()>& body,
                 const std::function<void(CSendProgressDlg&, qint64)>& tick = {},
                 qint64 limitMs = 30000) {
        QElapsedTimer clock;
        clock.start();
        QTimer timer;
        timer.setInterval(10);
        // `body` blocks in the dialog's own event loop, and that loop also serves this timer. The
        // lambda therefore runs on the user-interface thread between the dialog's events, and a
        // tick may read labels and click buttons directly.
        QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
            CSendProgressDlg* dlg = OpenProgressDialog();
            if (!dlg) return;
            const Shown now{dlg->m_stcStatus->text(), dlg->m_stcPercent->text(),
                            dlg->m_ctlProgress->value()};
            // Runs before `tick`, so a tick finds the current reading in m_progress.last(). Only
            // the last entry is compared: a reading that comes back later is recorded again.
            if (m_progress.isEmpty() || !(m_progress.last() == now)) m_progress.append(now);
            if (clock.elapsed() > limitMs) {
                // Noted before the dialog is closed, because closing it ends `body`, and the test
                // would otherwise carry on as if the run had finished by itself.
                m_watchdogFired = true;
                // The order matters: an immediate stop that follows 次で停止 is not questioned again,
                // as stopNowWhileSenderRuns shows, so the reject below can end the dialog
                // directly.
                dlg->m_btnStopNext->click();
                dlg->reject();
                return;
            }
            if (tick) tick(*dlg, clock.elapsed());
        });
        timer.start();
        body();
        timer.stop();
        // The same clock that `tick` was given. A test can subtract the time of a key press from
        // this result to learn how long the run went on after it.
        return clock.elapsed();
    }

    QList<Shown> Sending() const {
        QList<Shown> sending;
        for (const Shown& s : m_progress) {
            // The second line, the time left, depends on the machine's speed.
            if (s.status != QStringLiteral("開始中 ..."))
                sending.append({s.status.section(QLatin1Char('\n'), 0, 0), s.percent, s.bar});
        }
        return sending;
    }

  private Q_SLOTS:
    void init() {
        // Made first, since the two environment variables set below point into it.
        m_runtime = new QTemporaryDir;
        QVERIFY(m_runtime->isValid());
        // Job files are placed by this variable, so setting it for each test keeps them out of the
        // real runtime folder and lets FilesIn count exactly those of the test.
        qputenv("XDG_RUNTIME_DIR", m_runtime->path().toLocal8Bit());
        // The journals of untitled documents.
        qputenv("XDG_DATA_HOME", m_runtime->path().toLocal8Bit());
        m_shown.clear();
        m_answers.clear();
        m_progress.clear();
        m_watchdogFired = false;
        m_confirmedAt = 0;
        m_confirmText.clear();
        // Stands in for the message boxes, so no test waits for a person. The lambda holds `this`,
        // and cleanup takes it out again before the test object can go away.
        SetMessageHandler([this](const QString& text, MsgButtons buttons) {
            // The question before a run is recognised by its buttons alone. If another message
            // came to use YesNoDefaultNo, it would be recorded as kConfirm too, and its text would
            // overwrite m_confirmText.
            const bool confirmation = buttons == MsgButtons::YesNoDefaultNo;
            if (confirmation) {
                m_confirmText = text;
                m_confirmedAt = QDateTime::currentMSecsSinceEpoch();
            }
            const QString shown = confirmation ? kConfirm : text;
            m_shown.append(shown);
            // Looked up by the recorded text, so the question before a run is found under kConfirm
            // and not under its real wording. The lookup makes an empty list for a text nobody
            // scripted, which then takes the default below.
            QList<MsgAnswer>& scripted = m_answers[shown];
            if (!scripted.isEmpty()) return scripted.takeFirst();
            // Without a script the answer is the one that goes on: Yes to both kinds of question,
            // Ok to a plain message. A test that wants a refusal has to script it.
            return buttons == MsgButtons::YesNo || confirmation ? MsgAnswer::Yes : MsgAnswer::Ok;
        });
        // The findings themselves are not looked at. Recording the table and answering SendAll
        // lets the command go on to its confirmation, so the order of the two in m_shown can be
        // checked.
        SetPresendHandler([this](const std::vector<CheckFinding>&, bool) {
            m_shown.append(kPresendTable);
            return PresendChoice::SendAll;
        });
    }

    void cleanup() {
        // A summary left open by one test would be found by OpenSummary in the next and taken for
        // that test's own.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<CRunSummaryDlg*>(w)) delete w;
        }
        // Workers left behind by an immediate stop reap their sender and end.
        QTRY_COMPARE_WITH_TIMEOUT(LiveSendWorkers(), 0, 15000);
        // Comes after the wait for the workers, because a worker reaps its sender before it ends.
        // Checked earlier, a sender that had just finished could still count as a zombie.
        QCOMPARE(ZombieChildren(), 0);
        QVERIFY(!m_watchdogFired);
        SetMessageHandler({});
        SetPresendHandler({});
        // Done last, when no worker is left that could still be using the folder.
        delete m_runtime;
        m_runtime = nullptr;
    }

    void deliversEveryRowWithItsMergedContent() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        CQuilletDoc doc;
        MemoryProfileStore store;
        // Three data rows and the header make four, so the percentages expected further down are 1
        // * 100 / 4 = 25, then 50 and 75. The run ends without showing 100.
        MakeDoc(doc, store, sink.Server(), 3);
        RecordingView view;
        doc.AddView(&view);

        Drive([&] { OnSend(doc, store); });

        // Just the confirmation: the check before sending found nothing in this document, or
        // kPresendTable would stand before it.
        QCOMPARE(m_shown, QStringList{kConfirm});
        QCOMPARE(States(doc), (QList<int32_t>{ROW_SENT, ROW_SENT, ROW_SENT}));
        QVERIFY(doc.IsModified());
        // Each row's state reaches the views as the run records it, then the whole refresh.
        QCOMPARE(view.hints, (std::vector<long>{HINT_STORE_EDITS, HINT_ROW_STATE, HINT_ROW_STATE,
                                                HINT_ROW_STATE, HINT_REFRESH}));
        const QList<QJsonObject> messages = sink.Messages();
        QCOMPARE(messages.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QString name = QString::fromUtf8(kNames[i]);
            const QJsonObject& m = messages[i];
            QCOMPARE(m.value(QStringLiteral("mail_from")).toString(),
                     QStringLiteral("sender@example.com"));
            // Compares the whole array, so a second recipient on a mail would fail the test as
            // much as a wrong one.
            QCOMPARE(m.value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray{Mail(i + 1)});
            QCOMPARE(m.value(QStringLiteral("to")).toString(), Mail(i + 1));
            // The encoded-word of the Japanese span stands between blanks.
            QCOMPARE(m.value(QStringLiteral("subject")).toString().trimmed(),
                     name + QStringLiteral("様へのお知らせ"));
            // The end-of-data mark adds one empty line to the delivered message.
            QCOMPARE(m.value(QStringLiteral("body"))
                         .toString()
                         .replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                     name + QStringLiteral("様\nこんにちは。\n\n"));
        }
        // The header row is counted in the divisor of the percentage; the text counts mails.
        QCOMPARE(Sending(), (QList<Shown>{{QStringLiteral("送信中(1/3 通、行 1) %1").arg(Mail(1)),
                                           QStringLiteral("25 %"), 25},
                                          {QStringLiteral("送信中(2/3 通、行 2) %1").arg(Mail(2)),
                                           QStringLiteral("50 %"), 50},
                                          {QStringLiteral("送信中(3/3 通、行 3) %1").arg(Mail(3)),
                                           QStringLiteral("75 %"), 75}}));
        // Every sender deleted its job file.
        QCOMPARE(FilesIn(JobDir()), 0);
        // `view` was declared after `doc` and is destroyed first. It has to leave the document's
        // list before that, or the document would keep a pointer to a view that no longer exists.
        doc.RemoveView(&view);
    }

    // A missing file, a folder (which root cannot read as a file either) and a file over
    // the limit: each fails its row without a question and without a mail, and the run goes
    // on to the next row.
    void attachmentProblemsFailOnlyTheirRows() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        QTemporaryDir files;
        QVERIFY(files.isValid());
        QVERIFY(QDir(files.path()).mkdir(QStringLiteral("folder")));
        QFile big(files.filePath(QStringLiteral("big.bin")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // One byte over the limit of 1 MB set below: 1048577 against 1048576, the two numbers in
        // the expected message. Resizing gives the file its length without writing that much data.
        QVERIFY(big.resize(1024 * 1024 + 1));
        big.close();
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server(), 5);
        WriteIntSetting(store, Setting::ATTACH_LIMIT_MB, 1);
        // Attachment names without a path are looked up here: "nope.pdf" in row 2 becomes this
        // folder, a slash and the name, just as the expected reason shows it.
        doc.m_strFolder = files.path().toStdString();
        doc.m_strAttachmentTemplate = "<file>";
        doc.m_strRows[0] += "\tfile";
        // One entry for each row from 1 to 5. The empty ones at both ends are mails without an
        // attachment, so a good row stands before and after the three bad ones and shows that the
        // run carried on.
        const char* attached[] = {"", "nope.pdf", "folder", "big.bin", ""};
        for (int i = 1; i <= 5; ++i) doc.m_strRows[i] += std::string("\t") + attached[i - 1];

        // Opened directly and not through OnSend, so that RowReasons can be read after the run.
        // There is no confirmation on this path, which is why m_shown is expected to be empty.
        CSendProgressDlg dlg;
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &store;

        Drive([&] { dlg.DoModal(); });

        QVERIFY(m_shown.isEmpty());
        QCOMPARE(States(doc),
                 (QList<int32_t>{ROW_SENT, ROW_ERROR, ROW_ERROR, ROW_ERROR, ROW_SENT}));
        QCOMPARE(sink.Recipients(), (QStringList{Mail(1), Mail(5)}));
        const QString folder = files.path() + QLatin1Char('/');
        const std::map<int32_t, QString> expected = {
            {2, QStringLiteral("添付ファイル %1nope.pdf がありません。").arg(folder)},
            {3, QStringLiteral("添付ファイル %1folder を読み込めません。").arg(folder)},
            {4, QStringLiteral("添付ファイルの合計 1048577 バイトが、1 通あたりの上限 1048576 "
                               "バイトを超えています。")}};
        // The maps have to match entirely, so rows 1 and 5, which were sent, may not carry a
        // reason.
        QCOMPARE(dlg.RowReasons(), expected);
        QCOMPARE(FilesIn(JobDir()), 0);
    }

    void refusedRecipientMarksOnlyItsRow() {
        SmtpSink sink;
        // The server refuses only this address, at the RCPT step. The two rows around it show that
        // the refusal neither ends the run nor marks a neighbour.
        QVERIFY(sink.Start({QStringLiteral("--refuse"), Mail(2)}));
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server(), 3);

        Drive([&] { OnSend(doc, store); });

        QCOMPARE(States(doc), (QList<int32_t>{ROW_SENT, ROW_ERROR, ROW_SENT}));
        QCOMPARE(sink.Recipients(), (QStringList{Mail(1), Mail(3)}));
        QCOMPARE(m_shown, QStringList{kConfirm});
        // The summary counts this run and names the refused row with its reason.
        CRunSummaryDlg* summary = OpenSummary();
        QVERIFY(summary);
        QVERIFY2(
            QRegularExpression(
                QStringLiteral(
                    "^送信済 2 通、エラー 1 通、未処理のまま 0 行 \\(かかった時間 \\d+ 秒\\)$"))
                .match(summary->m_stcCounts->text())
                .hasMatch(),
            qPrintable(summary->m_stcCounts->text()));
        QCOMPARE(
            FailedLines(*summary),
            QStringList{QStringLiteral(
                "2 行目 user2@example.com: 恒久的な拒否 (5xx): RCPT 550 5.1.1 recipient refused")});
    }

    // The summary counts only what this run did: rows sent before stay out of "sent",
    // and the rows a stop leaves are counted as unprocessed.
    void summaryOfAStoppedRunOverEarlierStates() {
        SmtpSink sink;
        // The server holds the first mail's reply until the stop is pressed.
        QVERIFY(sink.Start({QStringLiteral("--hold")}));
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server(), 5);
        // Rows 1 and 2 are finished before the run starts, so row 3 is the first mail the server
        // sees, and rows 4 and 5 are the ones the stop leaves.
        doc.m_nRowState[1] = ROW_SENT;
        doc.m_nRowState[2] = ROW_ERROR;
        bool pressed = false;

        Drive([&] { OnSend(doc, store); },
              [&](CSendProgressDlg& dlg, qint64) {
                  // The tick comes every 10 ms, so `pressed` limits the action to once. Waiting
                  // for DataStarted makes sure the stop falls while row 3 is in the server's hands
                  // and not before it.
                  if (pressed || !sink.DataStarted()) return;
                  pressed = true;
                  dlg.m_btnStopNext->click();
                  // Released only after the click. The other way round, row 3 could finish and row
                  // 4 start before the stop was noticed.
                  QVERIFY(sink.Release());
              });

        QVERIFY(pressed);
        // Row 3 still ends as sent, because 次で停止 lets the mail in hand finish. The summary below
        // therefore counts 1 sent, 0 errors and 2 unprocessed, though the document as a whole
        // holds two sent rows and one in error.
        QCOMPARE(States(doc),
                 (QList<int32_t>{ROW_SENT, ROW_ERROR, ROW_SENT, ROW_UNPROCESSED, ROW_UNPROCESSED}));
        CRunSummaryDlg* summary = OpenSummary();
        QVERIFY(summary);
        QVERIFY2(summary->m_stcCounts->text().startsWith(
                     QStringLiteral("送信済 1 通、エラー 0 通、未処理のまま 2 行 ")),
                 qPrintable(summary->m_stcCounts->text()));
        QCOMPARE(FailedLines(*summary), QStringList{});
    }

    void exitStatusInWords_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        // An exit status has only eight bits, so a sender that ends with -1 is seen as 255. The -1
        // in this table is something else: it stands for a sender ended by a signal, which has no
        // exit status. A number without its own wording is put into a general sentence.
        QTest::newRow("1") << 1
                           << QStringLiteral(
                                  "SMTP の対話が途中で失敗しました "
                                  "(サーバーが宛先などを拒否したか、接続が切れました)");
        QTest::newRow("255") << 255
                             << QStringLiteral(
                                    "サーバーに接続できないか、サーバーがメールの終わりで"
                                    "受け取りを拒否しました");
        QTest::newRow("signal") << -1 << QStringLiteral("送信プロセスが異常終了しました");
        QTest::newRow("other") << 3 << QStringLiteral("送信プロセスが終了状態 3 で終わりました");
    }
    void exitStatusInWords() {
        QFETCH(int, code);
        QFETCH(QString, reason);
        QCOMPARE(ExitStatusReason(code), reason);
    }

    void overLongEnvelopeFailsOnlyItsRow_data() {
        QTest::addColumn<bool>("copy");  // the long address is the confirmation copy's
        QTest::addColumn<QList<int32_t>>("states");
        QTest::addColumn<QStringList>("recipients");
        // In this case the long address stands in row 2 only, so its neighbours go out. In the
        // other it is the confirmation copy's address, which belongs to each mail of the run, so
        // all three rows fail and the server receives nothing.
        QTest::newRow("merged recipient") << false << QList<int32_t>{ROW_SENT, ROW_ERROR, ROW_SENT}
                                          << QStringList{Mail(1), Mail(3)};
        QTest::newRow("confirmation copy")
            << true << QList<int32_t>{ROW_ERROR, ROW_ERROR, ROW_ERROR} << QStringList{};
    }
    void overLongEnvelopeFailsOnlyItsRow() {
        QFETCH(bool, copy);
        QFETCH(QList<int32_t>, states);
        QFETCH(QStringList, recipients);
        SmtpSink sink;
        QVERIFY(sink.Start());
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server(), 3);
        // 300 bytes, 302 with the angle brackets of the path.
        const std::string address = std::string(288, 'a') + "@example.com";
        if (copy) {
            WriteTextSetting(store, Setting::SMTP_CHECK_TO, address);
        } else {
            // Replaces the whole row, name included, and keeps the tab between the two columns of
            // the header.
            doc.m_strRows[2] = "long\t" + address;
        }
        CSendProgressDlg dlg;
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &store;

        Drive([&] { dlg.DoModal(); });

        // No question: the row ends in error and the run goes on.
        QVERIFY(m_shown.isEmpty());
        QCOMPARE(States(doc), states);
        QCOMPARE(sink.Recipients(), recipients);
        const std::map<int32_t, QString> reasons = dlg.RowReasons();
        QCOMPARE(static_cast<int>(reasons.size()), copy ? 3 : 1);
        // Looks before reading, so that a missing reason shows up as a failed check with an empty
        // text; at() would throw instead.
        const QString reason = reasons.count(2) ? reasons.at(2) : QString();
        QVERIFY2(reason.contains(QStringLiteral("302 バイト")) &&
                     reason.contains(QStringLiteral("RFC 5321")) &&
                     reason.contains(QStringLiteral("256 バイトまで")),
                 qPrintable(reason));
        // The reason begins with 確認用 only when the copy's address is too long. That prefix tells
        // the user whether to correct a setting or a row.
        QCOMPARE(reason.startsWith(QStringLiteral("確認用")), copy);
        QCOMPARE(FilesIn(JobDir()), 0);
        // The summary gives these rows their reason in words, not an exit status.
        const RunSummary summary = SummarizeRun(doc, dlg.Outcomes(), std::chrono::milliseconds(0));
        QCOMPARE(summary.errors, copy ? 3 : 1);
        QCOMPARE(static_cast<int>(summary.failed.size()), copy ? 3 : 1);
        for (const FailedRow& failed : summary.failed)
            QCOMPARE(failed.reason, reasons.at(failed.row));
    }

    // The run is stopped at once while the worker stands between writing a job file and
    // starting its sender.
    void stopBetweenWriteAndStartLeavesNoFile() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server(), 2);
        CSendProgressDlg dlg;
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &store;
        // Atomic because the hook runs on the worker's thread while the test's thread reads the
        // values. filesSeen starts at -1, which no count can give, so a hook that never ran cannot
        // pass for an empty folder.
        std::atomic<int> written{0};
        std::atomic<int> filesSeen{-1};
        const QString jobDir = JobDir();
        // The hook may outlive the dialog, as the worker does. The two atomics it refers to stay
        // valid because the test waits for LiveSendWorkers to reach 0 before its locals go away.
        dlg.m_hooks.jobWritten = [&written, &filesSeen, jobDir](SendRun& run) {
            // Counts each job file but acts on the first only. The final count of 1 then shows
            // that no second row was taken up after the stop.
            if (written.fetch_add(1) > 0) return;
            filesSeen.store(FilesIn(jobDir));
            // The buttons belong to the user-interface thread, so the clicks are handed over to
            // it. Both happen in one call, and since 次で停止 comes first the immediate stop asks
            // nothing, which leaves m_shown empty.
            run.PostDialog([](CSendProgressDlg& d) {
                d.m_btnStopNext->click();
                d.m_btnStopNow->click();
                return MsgAnswer::Ok;
            });
            // Held here until the dialog has gone.
            run.Sleep(std::chrono::seconds(20), false);
        };

        Drive([&] { dlg.DoModal(); });
        QTRY_COMPARE_WITH_TIMEOUT(LiveSendWorkers(), 0, 10000);

        QCOMPARE(written.load(), 1);
        QCOMPARE(filesSeen.load(), 1);
        QCOMPARE(FilesIn(JobDir()), 0);
        // Both rows stay unprocessed and none becomes an error: no sender had been started for row
        // 1, so its mail cannot have gone out. Compare stopNowWhileSenderRuns, where one had.
        QCOMPARE(States(doc), (QList<int32_t>{ROW_UNPROCESSED, ROW_UNPROCESSED}));
        QVERIFY(sink.Messages().isEmpty());
        QCOMPARE(m_shown, QStringList{});
    }

    // The worker starts when the dialog shows, however it is shown.
    void dialogOpenedWithoutDoModalRuns() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server(), 2);
        CSendProgressDlg dlg;
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &store;
        // Set up before the dialog opens, so that the signal cannot come before anyone is
        // listening.
        QSignalSpy finished(&dlg, &QDialog::finished);

        // Returns at once, unlike DoModal. The wait that follows runs the event loop in which the
        // dialog works, and `dlg` has to stay alive until it has finished.
        dlg.open();
        QVERIFY(finished.wait(20000));

        QCOMPARE(States(doc), (QList<int32_t>{ROW_SENT, ROW_SENT}));
        QCOMPARE(sink.Recipients(), (QStringList{Mail(1), Mail(2)}));
    }

    void unreachableServerMarksEveryRowInError() {
        CQuilletDoc doc;
        MemoryProfileStore store;
        // Nothing listens on port 1 of the loopback: the sender ends with -1.
        MakeDoc(doc, store, QStringLiteral("127.0.0.1:1"), 2);
        CSendProgressDlg dlg;
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &store;
        dlg.m_timings = {std::chrono::milliseconds(1), std::chrono::milliseconds(5),
                         std::chrono::milliseconds(0)};
        Drive([&] { dlg.DoModal(); });
        QCOMPARE(States(doc), (QList<int32_t>{ROW_ERROR, ROW_ERROR}));
        QVERIFY(m_shown.isEmpty());
        QCOMPARE(dlg.Outcomes().size(), size_t(2));
        // Each outcome keeps the sender's exit status; 255 is -1 cut to eight bits. With the size
        // check above, this shows that both rows really started a sender.
        for (const RowOutcome& outcome : dlg.Outcomes()) QCOMPARE(outcome.exitCode, 255);
    }

    // Each setting is read once a run, and each sender's end is noticed when it comes: with
    // a look at the sender only once an hour, three mails still go out one after another.
    void settingsReadOnceAndSenderEndNoticedAtOnce() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server(), 3);
        // Only the dialog gets the counting store. MakeDoc has already written its settings
        // straight to `store`, so the counts hold nothing but the run's own reads.
        CountingStore counting(store);
        CSendProgressDlg dlg;
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &counting;
        // The hour is the time between two looks at the sender. If the run relied on looking
        // alone, the first mail would keep it past Drive's 30 seconds and the watchdog would fail
        // the test.
        dlg.m_timings = {std::chrono::milliseconds(1), std::chrono::hours(1),
                         std::chrono::milliseconds(0)};

        Drive([&] { dlg.DoModal(); });

        QCOMPARE(States(doc), (QList<int32_t>{ROW_SENT, ROW_SENT, ROW_SENT}));
        const std::map<std::string, int> reads = counting.Reads();
        // Shows that reads do pass through the counter. Without this, an empty map would satisfy
        // the loop below without proving anything.
        QCOMPARE(reads.count(GetSettingDef(Setting::MAILSERVER).key), size_t(1));
        for (const auto& [key, count] : reads) QVERIFY2(count == 1, key.c_str());
    }

    // Rows that fail at once follow each other with no pause. The dialog shows the row in
    // hand at most four times a second, and a row taken up within a quarter second of the
    // last repaint is shown when it is over: the last row's sender waits until it is seen.
    // The terminal run's dialog is never painted at all.
    void progressRepaintsAtMostFourTimesASecond_data() {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("dialog") << false;
        QTest::newRow("terminal run") << true;
    }
    void progressRepaintsAtMostFourTimesASecond() {
        QFETCH(bool, quiet);
        constexpr int kRows = 12;
        // Integer division with the header counted in: 12 * 100 / 13 = 92. This is the value the
        // bar shows for the last row, and the hook waits for it.
        constexpr int kLastPercent = kRows * 100 / (kRows + 1);
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, QStringLiteral("127.0.0.1:1"), kRows);
        CSendProgressDlg dlg;
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &store;
        dlg.m_bQuiet = quiet;
        dlg.m_timings = {std::chrono::milliseconds(1), std::chrono::milliseconds(5),
                         std::chrono::milliseconds(0)};
        PaintCounter painted;
        // The filter is on the dialog itself, so it counts the dialog's own paint events and not
        // those of its child widgets.
        dlg.installEventFilter(&painted);
        QElapsedTimer clock;
        clock.start();
        QList<qint64> changes;
        // Written on the user-interface thread and read by the worker in the hook. It starts at
        // -1, a value the bar never takes, so it cannot be mistaken for a percentage.
        std::atomic<int> shown{-1};
        // Fires only when the bar's value changes, so `changes` has one time for each new
        // percentage shown, not one for each row handled.
        connect(dlg.m_ctlProgress, &QProgressBar::valueChanged, &dlg, [&](int value) {
            changes.append(clock.elapsed());
            shown.store(value);
        });
        dlg.m_hooks.jobWritten = [&shown, quiet](SendRun& run) {
            // Only the last row is held back. In the quiet run the bar never moves, so waiting for
            // it would use up the whole limit.
            if (quiet || run.m_progressRow.load() != kRows) return;
            // Waits up to 2000 * 10 ms = 20 s, which stays below Drive's limit of 30 s. If the
            // percentage never appears, the check on `shown` fails rather than the watchdog.
            for (int i = 0; i < 2000 && shown.load() != kLastPercent; ++i) {
                run.Sleep(std::chrono::milliseconds(10), false);
            }
        };

        Drive([&] { dlg.DoModal(); });

        QCOMPARE(States(doc), QList<int32_t>(kRows, ROW_ERROR));
        if (quiet) {
            QCOMPARE(changes, QList<qint64>{});
            QCOMPARE(painted.paints, 0);
            return;
        }
        QCOMPARE(shown.load(), kLastPercent);
        QVERIFY(painted.paints > 0);
        for (qsizetype i = 1; i < changes.size(); ++i) {
            // Four times a second means 250 ms apart. The bound of 200 leaves room for a change
            // that is noted a little late followed by one noted on time.
            QVERIFY2(changes[i] - changes[i - 1] >= 200,
                     qPrintable(
                         QStringLiteral("%1 ms after the last").arg(changes[i] - changes[i - 1])));
        }
    }

    void skipsProcessedRowsAndCountsAllRows() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server(), 10);
        const int32_t before[] = {
            ROW_SENT,       ROW_SENT,        ROW_UNPROCESSED,
            ROW_ERROR,      ROW_INVALID,     ROW_UNPROCESSED,
            ROW_SENT,       ROW_UNPROCESSED, 7 /* unknown, shown as an error */,
            ROW_UNPROCESSED};
        // The array starts at 0 and the rows at 1, so before[2] is the state of row 3, the first
        // one to be sent.
        for (int i = 0; i < 10; ++i) doc.m_nRowState[i + 1] = before[i];

        Drive([&] { OnSend(doc, store); });

        QCOMPARE(sink.Recipients(), (QStringList{Mail(3), Mail(6), Mail(8), Mail(10)}));
        // The unknown value 7 comes out as it went in: the run neither sends such a row nor
        // rewrites its state.
        QCOMPARE(States(doc), (QList<int32_t>{ROW_SENT, ROW_SENT, ROW_SENT, ROW_ERROR, ROW_INVALID,
                                              ROW_SENT, ROW_SENT, ROW_SENT, 7, ROW_SENT}));
        // Two counts side by side. The text numbers the four mails of this run, while the
        // percentage follows the row's place among all eleven rows: 3 * 100 / 11 = 27, then 54 for
        // row 6, 72 for row 8 and 90 for row 10.
        QCOMPARE(Sending(), (QList<Shown>{{QStringLiteral("送信中(1/4 通、行 3) %1").arg(Mail(3)),
                                           QStringLiteral("27 %"), 27},
                                          {QStringLiteral("送信中(2/4 通、行 6) %1").arg(Mail(6)),
                                           QStringLiteral("54 %"), 54},
                                          {QStringLiteral("送信中(3/4 通、行 8) %1").arg(Mail(8)),
                                           QStringLiteral("72 %"), 72},
                                          {QStringLiteral("送信中(4/4 通、行 10) %1").arg(Mail(10)),
                                           QStringLiteral("90 %"), 90}}));
    }

    // With no row unprocessed the command says so and starts no run; a progress dialog
    // started on such a document anyway closes at once.
    void nothingToSendStartsNoRunAndADialogClosesAtOnce() {
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, QStringLiteral("127.0.0.1:1"), 3);
        doc.m_nRowState[1] = ROW_SENT;
        doc.m_nRowState[2] = ROW_ERROR;
        doc.m_nRowState[3] = ROW_INVALID;

        // Called without Drive, since no progress dialog is expected and there is nothing to
        // watch.
        OnSend(doc, store);
        QCOMPARE(m_shown, QStringList{kNothingToSend});
        QVERIFY(!doc.IsModified());
        QVERIFY(!OpenSummary());

        // A run would wait its ten seconds before a first mail; this one ends well before.
        WriteIntSetting(store, Setting::DELAY, 10);
        CSendProgressDlg dlg;
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &store;
        const qint64 took = Drive([&] { dlg.DoModal(); });

        QVERIFY2(took < 5000, qPrintable(QString::number(took)));
        QCOMPARE(States(doc), (QList<int32_t>{ROW_SENT, ROW_ERROR, ROW_INVALID}));
        // Still the single message from OnSend. The dialog that followed closed without showing
        // one of its own.
        QCOMPARE(m_shown, QStringList{kNothingToSend});
        QVERIFY(Sending().isEmpty());
    }

    void intervalWaitsBeforeEveryMail() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server(), 2);
        WriteIntSetting(store, Setting::DELAY, 3);

        Drive([&] { OnSend(doc, store); });

        QCOMPARE(States(doc), (QList<int32_t>{ROW_SENT, ROW_SENT}));
        const QList<QJsonObject> messages = sink.Messages();
        QCOMPARE(messages.size(), 2);
        const auto at = [&](int i) {
            // The server notes the time in seconds with a fraction; this turns it into the
            // milliseconds of m_confirmedAt, so the two can be subtracted.
            return qint64(messages[i].value(QStringLiteral("data_started")).toDouble() * 1000);
        };
        const qint64 first = at(0) - m_confirmedAt;
        const qint64 second = at(1) - at(0);
        // At least the interval; less than two of them, however loaded the machine.
        QVERIFY2(first >= 2900 && first < 6000, qPrintable(QString::number(first)));
        // The second wait follows the first mail, its polling and the pause.
        QVERIFY2(second >= 3000 && second < 6000, qPrintable(QString::number(second)));
    }

    void stopNextDuringMailFinishesIt() {
        SmtpSink sink;
        // The server holds the first mail's reply until the stop is pressed.
        QVERIFY(sink.Start({QStringLiteral("--hold")}));
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server(), 3);
        bool pressed = false;
        QString stopShown;
        bool stopEnabled = true;

        Drive([&] { OnSend(doc, store); },
              [&](CSendProgressDlg& dlg, qint64) {
                  if (pressed || !sink.DataStarted()) return;
                  pressed = true;
                  // Enter works the default button, 次で停止, and the dialog says so at once.
                  QWidget* focus = dlg.focusWidget();
                  // The key goes to the widget that has the focus, as a real key press would, and
                  // to the dialog itself if none has it.
                  QTest::keyClick(focus ? focus : &dlg, Qt::Key_Return);
                  // Read in the same tick, before the event loop runs again. The text and the
                  // disabled button must therefore have been set by the key press itself and not
                  // by a later message from the worker.
                  stopShown = dlg.m_stcStatus->text();
                  stopEnabled = dlg.m_btnStopNext->isEnabled();
                  // Last in the tick, so that the first mail cannot end before the stop has been
                  // taken in.
                  QVERIFY(sink.Release());
              });

        QVERIFY(pressed);
        QCOMPARE(stopShown, QStringLiteral("この1通で停止します"));
        QVERIFY(!stopEnabled);
        // It still says so when the mail in hand has gone and the dialog closes.
        QCOMPARE(m_progress.last().status, QStringLiteral("この1通で停止します"));
        QCOMPARE(States(doc), (QList<int32_t>{ROW_SENT, ROW_UNPROCESSED, ROW_UNPROCESSED}));
        QCOMPARE(sink.Recipients(), QStringList{Mail(1)});
        QCOMPARE(m_shown, QStringList{kConfirm});
    }

    // Pressed during the ten seconds before the first mail, 次で停止 ends the wait: the run
    // ends well before the wait would have.
    void stopNextDuringWaitEndsTheWait() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server(), 3);
        WriteIntSetting(store, Setting::DELAY, 10);
        qint64 pressedAt = -1;
        Shown whileWaiting;

        const qint64 took = Drive([&] { OnSend(doc, store); },
                                  [&](CSendProgressDlg& dlg, qint64 elapsed) {
                                      if (pressedAt >= 0) return;
                                      // Drive has just added the current reading, so the last
                                      // entry is what the dialog shows at the moment of the press.
                                      whileWaiting = m_progress.last();
                                      pressedAt = elapsed;
                                      dlg.m_btnStopNext->click();
                                  });

        QVERIFY(pressedAt >= 0);
        // The first tick comes early in the ten-second wait, so a run that sat the wait out would
        // need far more than the 5 seconds allowed here.
        QVERIFY2(took - pressedAt < 5000, qPrintable(QString::number(took - pressedAt)));
        QCOMPARE(whileWaiting, (Shown{QStringLiteral("開始中 ..."), QStringLiteral("0 %"), 0}));
        QCOMPARE(States(doc), (QList<int32_t>{ROW_UNPROCESSED, ROW_UNPROCESSED, ROW_UNPROCESSED}));
        QVERIFY(sink.Messages().isEmpty());
        QCOMPARE(m_shown, QStringList{kConfirm});
    }

    void stopNowAnsweredNoGoesOn() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server(), 3);
        // Has to be scripted: the default answer to a YesNo question is Yes, which would stop the
        // run.
        m_answers[kStopQuestion] = {MsgAnswer::No};
        bool pressed = false;

        Drive([&] { OnSend(doc, store); },
              [&](CSendProgressDlg& dlg, qint64) {
                  // Waits until a row is shown as being sent, so the question comes up in the
                  // middle of the run and not during its start.
                  if (pressed || Sending().isEmpty()) return;
                  pressed = true;
                  QWidget* focus = dlg.focusWidget();
                  // Escape makes a QDialog reject itself. Here that has to lead to the stop
                  // question, and with No the dialog stays open and the remaining rows are sent.
                  QTest::keyClick(focus ? focus : &dlg, Qt::Key_Escape);
              });

        QVERIFY(pressed);
        QCOMPARE(m_shown, (QStringList{kConfirm, kStopQuestion}));
        QCOMPARE(States(doc), (QList<int32_t>{ROW_SENT, ROW_SENT, ROW_SENT}));
        QCOMPARE(sink.Messages().size(), 3);
    }

    void stopNowWhileSenderRuns_data() {
        QTest::addColumn<bool>("afterStopNext");
        QTest::addColumn<QStringList>("shown");
        // The row left in flight is listed and marked as an error: its mail may have arrived.
        const QString listed = kStoppedInFlight + QStringLiteral("\n行 1: ") + Mail(1);
        QTest::newRow("close box, confirmed")
            << false << QStringList{kConfirm, kStopQuestion, listed};
        QTest::newRow("即時停止 after 次で停止 asks nothing")
            << true << QStringList{kConfirm, listed};
    }
    void stopNowWhileSenderRuns() {
        QFETCH(bool, afterStopNext);
        QFETCH(QStringList, shown);
        SmtpSink sink;
        // The server holds the reply to the mail in hand until the run has ended: only a
        // stop that does not wait for it ends the run.
        QVERIFY(sink.Start({QStringLiteral("--hold")}));
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server(), 3);
        qint64 pressedAt = -1;

        Drive([&] { OnSend(doc, store); },
              [&](CSendProgressDlg& dlg, qint64 elapsed) {
                  // DataStarted means the server has the mail in hand but has not replied. From
                  // this point the run cannot know whether the mail will arrive, which is the case
                  // under test.
                  if (pressedAt >= 0 || !sink.DataStarted()) return;
                  pressedAt = elapsed;
                  if (afterStopNext) {
                      dlg.m_btnStopNext->click();
                      dlg.m_btnStopNow->click();
                  } else {
                      dlg.close();
                  }
              });

        QVERIFY(pressedAt >= 0);
        QVERIFY(!m_watchdogFired);
        QVERIFY(sink.Messages().isEmpty());
        QCOMPARE(m_shown, shown);
        QCOMPARE(States(doc), (QList<int32_t>{ROW_ERROR, ROW_UNPROCESSED, ROW_UNPROCESSED}));
        // A reply is stored for the row although the server has sent none. It is the run's own
        // note of the stop, and ClassifyReply recognises it as a mail in flight.
        const RowReply* reply = doc.m_delivery.Reply(doc, 1);
        QVERIFY(reply);
        QCOMPARE(ClassifyReply(*reply), ReplyClass::InFlight);
        // The sender finishes on its own and deletes its job file; the worker records
        // nothing further, and nothing further is sent.
        QVERIFY(sink.Release());
        QTRY_COMPARE_WITH_TIMEOUT(sink.Messages().size(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(LiveSendWorkers(), 0, 10000);
        QCOMPARE(ZombieChildren(), 0);
        QCOMPARE(FilesIn(JobDir()), 0);
        // Checked again after the mail did arrive: the row stays in error. The late result of a
        // sender does not change the document once the run has been stopped.
        QCOMPARE(States(doc), (QList<int32_t>{ROW_ERROR, ROW_UNPROCESSED, ROW_UNPROCESSED}));
        QCOMPARE(sink.Recipients(), QStringList{Mail(1)});
    }

    void sendCommandChecks_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("formBody");  // typed in the form; null: nothing typed
        QTest::addColumn<int>("dataRows");      // -1: not even a header row; -2: two rows, sent
        QTest::addColumn<QString>("envelope");
        QTest::addColumn<int>("delay");  // -1: not stored
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("interval");

        // The last column is the interval after the command. Where a check on the body, the rows
        // or the envelope refuses, it is still the 7 put there by the test, so DELAY is taken over
        // only after those checks.
        const QString body = QStringLiteral("本文");
        const QString env = QStringLiteral("<mail>");
        QTest::newRow("empty body and no data: only the first refusal")
            << QString() << QString() << -1 << QString() << -1 << QStringList{kNoBody} << 7;
        QTest::newRow("header row only")
            << body << QString() << 0 << env << -1 << QStringList{kNoRows} << 7;
        QTest::newRow("empty envelope")
            << body << QString() << 2 << QString() << -1 << QStringList{kNoEnvelope} << 7;
        QTest::newRow("the form's body is taken over before the checks")
            << QString() << body << 0 << env << -1 << QStringList{kNoRows} << 7;
        // Blanks pass the command's own test; the row check finds them.
        QTest::newRow("envelope of blanks passes, DELAY absent gives 0")
            << body << QString() << 2 << QStringLiteral("   ") << -1
            << QStringList{kPresendTable, kConfirm} << 0;
        // With the row that follows, this marks the edge of the range: 10 is kept, and 11 becomes
        // 0 rather than being cut to 10.
        QTest::newRow("DELAY 11 gives 0")
            << body << QString() << 2 << env << 11 << QStringList{kConfirm} << 0;
        QTest::newRow("DELAY 10 stays")
            << body << QString() << 2 << env << 10 << QStringList{kConfirm} << 10;
        // The test casts the value back to unsigned before storing it, so the setting holds
        // 2147483649, more than an int can hold. It must give 0 like other values over 10 and not
        // turn into a negative interval.
        QTest::newRow("DELAY out of the int range gives 0")
            << body << QString() << 2 << env << int(0x80000001) << QStringList{kConfirm} << 0;
        // The interval is 10 here and not 7, so the setting has been taken over by the time the
        // command finds that no row is left to send.
        QTest::newRow("no row unprocessed: nothing to ask")
            << body << QString() << -2 << env << 10 << QStringList{kNothingToSend} << 10;
    }
    void sendCommandChecks() {
        QFETCH(QString, body);
        QFETCH(QString, formBody);
        QFETCH(int, dataRows);
        QFETCH(QString, envelope);
        QFETCH(int, delay);
        QFETCH(QStringList, shown);
        QFETCH(int, interval);

        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, QStringLiteral("127.0.0.1:1"),
                dataRows == -2 ? 2 : std::max(dataRows, 0));
        // MakeDoc cannot make a document without a header, so the count is set back to 0 here.
        if (dataRows == -1) doc.m_nRowCount = 0;
        if (dataRows == -2) doc.m_nRowState[1] = doc.m_nRowState[2] = ROW_SENT;
        doc.m_strBodyTemplate = ToSjis(body);
        doc.m_strEnvelopeTemplate = ToSjis(envelope);
        // A marker that no DELAY in the table would produce, so an interval the command did not
        // touch can be told from one it set.
        doc.m_nSendInterval = 7;
        if (delay != -1) WriteIntSetting(store, Setting::DELAY, static_cast<unsigned>(delay));
        RecordingView view;
        if (!formBody.isNull()) {
            view.storeEdits = [&](CQuilletDoc& d) { d.m_strBodyTemplate = ToSjis(formBody); };
        }
        doc.AddView(&view);
        // Answering No ends each case that gets as far as the question before a worker starts. In
        // the refused cases the question never comes and the script stays unused.
        m_answers[kConfirm] = {MsgAnswer::No};
        const QList<int32_t> before = States(doc);

        OnSend(doc, store);

        QCOMPARE(m_shown, shown);
        QCOMPARE(doc.m_nSendInterval, interval);
        QCOMPARE(States(doc), before);
        QVERIFY(!doc.IsModified());
        // The form is asked for its edits exactly once, also when the command is then refused, and
        // no refresh follows since nothing was sent.
        QCOMPARE(view.hints, std::vector<long>{HINT_STORE_EDITS});
        QCOMPARE(LiveSendWorkers(), 0);
        doc.RemoveView(&view);
    }

    // The question names the rows that will go out, the server and the first recipient,
    // and its default answer is No (the seam's YesNoDefaultNo); No sends nothing.
    void confirmationQuestion_data() {
        QTest::addColumn<QList<int32_t>>("states");
        QTest::addColumn<QString>("text");
        const int32_t u = ROW_UNPROCESSED;
        QTest::newRow("all four rows")
            << QList<int32_t>{u, u, u, u}
            << QStringLiteral(
                   "4 通のメールを送信します。\n\nSMTP サーバー: mail.example.jp:2525\n"
                   "最初の送信先: user1@example.com (1 行目)\n\n送信を開始しますか?");
        QTest::newRow("sent, error and invalid rows are not counted")
            << QList<int32_t>{ROW_SENT, ROW_ERROR, u, ROW_INVALID}
            << QStringLiteral(
                   "1 通のメールを送信します。\n\nSMTP サーバー: mail.example.jp:2525\n"
                   "最初の送信先: user3@example.com (3 行目)\n\n送信を開始しますか?");
    }
    void confirmationQuestion() {
        QFETCH(QList<int32_t>, states);
        QFETCH(QString, text);
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, QStringLiteral("mail.example.jp:2525"), 4);
        doc.m_strEnvelopeTemplate = ToSjis(QStringLiteral("<name> <<mail>>"));
        for (int i = 0; i < 4; ++i) doc.m_nRowState[i + 1] = states[i];
        m_answers[kConfirm] = {MsgAnswer::No};

        OnSend(doc, store);

        QCOMPARE(m_shown, QStringList{kConfirm});
        QCOMPARE(m_confirmText, text);
        QCOMPARE(States(doc), states);
        QVERIFY(!doc.IsModified());
    }

    void stoppedRunResumesAfterSaveAndReopen() {
        SmtpSink sink;
        // Slows the server down so that the first mail is still under way when a tick sees it and
        // presses the button. Unlike --hold, this needs no release afterwards.
        QVERIFY(sink.Start({QStringLiteral("--data-delay"), QStringLiteral("0.5")}));
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server(), 3);
        bool pressed = false;
        Drive([&] { OnSend(doc, store); },
              [&](CSendProgressDlg& dlg, qint64) {
                  if (pressed || !sink.DataStarted()) return;
                  pressed = true;
                  dlg.m_btnStopNext->click();
              });
        QCOMPARE(States(doc), (QList<int32_t>{ROW_SENT, ROW_UNPROCESSED, ROW_UNPROCESSED}));
        QVERIFY(doc.IsModified());

        // The archive stores into this string and the second one loads from it, so the save and
        // the reopening need no file on disk.
        std::string file;
        CArchive out = CArchive::ForStoring(file);
        QVERIFY(doc.Serialize(out));
        CQuilletDoc reopened;
        CArchive in = CArchive::ForLoading(file);
        QVERIFY(reopened.Serialize(in));
        QCOMPARE(States(reopened), (QList<int32_t>{ROW_SENT, ROW_UNPROCESSED, ROW_UNPROCESSED}));

        Drive([&] { OnSend(reopened, store); });

        QCOMPARE(States(reopened), (QList<int32_t>{ROW_SENT, ROW_SENT, ROW_SENT}));
        // Both runs used the same server, so the list covers them together. Each address stands in
        // it once: the second run did not send row 1 again.
        QCOMPARE(sink.Recipients(), (QStringList{Mail(1), Mail(2), Mail(3)}));
    }

    void jobFileCannotBeWritten_data() {
        QTest::addColumn<bool>("symlink");
        QTest::addColumn<QList<MsgAnswer>>("answers");
        QTest::newRow("folder is a symbolic link, Yes then No")
            << true << QList<MsgAnswer>{MsgAnswer::Yes, MsgAnswer::No};
        QTest::newRow("folder is a plain file, No") << false << QList<MsgAnswer>{MsgAnswer::No};
    }
    void jobFileCannotBeWritten() {
        QFETCH(bool, symlink);
        QFETCH(QList<MsgAnswer>, answers);
        SmtpSink sink;
        QVERIFY(sink.Start());
        const QString elsewhere = m_runtime->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(elsewhere));
        // The runtime folder is new, so the job folder does not exist yet and its name can be
        // taken by a link or a plain file.
        if (symlink) {
            QVERIFY(QFile::link(elsewhere, JobDir()));
        } else {
            QFile file(JobDir());
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server(), 3);
        m_answers[kJobFileQuestion] = answers;
        CSendProgressDlg dlg;
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &store;

        Drive([&] { dlg.DoModal(); });

        // One question for each answer: Yes goes on to the next row, which fails the same way, and
        // No ends the run. With Yes then No, row 3 is never tried.
        QCOMPARE(m_shown, QStringList(answers.size(), kJobFileQuestion));
        QCOMPARE(States(doc), (QList<int32_t>{ROW_UNPROCESSED, ROW_UNPROCESSED, ROW_UNPROCESSED}));
        // The link points at this folder. If the run had followed it, a job file would have been
        // written here.
        QCOMPARE(FilesIn(elsewhere), 0);
        QVERIFY(sink.Messages().isEmpty());
    }

    // A bearer token the server refuses at AUTH is renewed once on the user-interface
    // thread and the row sent again with the new one; a renewal that fails or whose token
    // is refused too ends the run at that row, with no second renewal.
    void refusedBearerRenewedOnce_data() {
        QTest::addColumn<QString>("renewed");  // the new token; empty: the renewal fails
        QTest::addColumn<QList<int32_t>>("states");
        QTest::addColumn<QString>("tokens");  // the tokens the senders got, in turn
        // Four tokens for three rows: row 1 is tried with "stale", refused, and sent again with
        // "fresh"; rows 2 and 3 use the new token from the start.
        QTest::newRow("renewed") << QStringLiteral("fresh")
                                 << QList<int32_t>{ROW_SENT, ROW_SENT, ROW_SENT}
                                 << QStringLiteral("stale fresh fresh fresh");
        QTest::newRow("renewalFails")
            << QString() << QList<int32_t>{ROW_ERROR, ROW_UNPROCESSED, ROW_UNPROCESSED}
            << QStringLiteral("stale");
        // A token that works once: the second refusal of the run gets no renewal.
        QTest::newRow("renewedOnlyOnceARun")
            << QStringLiteral("once") << QList<int32_t>{ROW_SENT, ROW_ERROR, ROW_UNPROCESSED}
            << QStringLiteral("stale once once");
        QTest::newRow("renewedTokenRefusedToo")
            << QStringLiteral("stale-again")
            << QList<int32_t>{ROW_ERROR, ROW_UNPROCESSED, ROW_UNPROCESSED}
            << QStringLiteral("stale stale-again");
    }
    void refusedBearerRenewedOnce() {
        QFETCH(QString, renewed);
        QFETCH(QList<int32_t>, states);
        QFETCH(QString, tokens);
        // Stands in for subqlt: notes the token of its login pipe, and refuses any but
        // "fresh" (and "once" the first time) as a provider refuses an expired token.
        const QString out = m_runtime->filePath(QStringLiteral("tokens"));
        QFile::remove(out);
        const QString program = m_runtime->filePath(QStringLiteral("bearer-subqlt"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(
            QStringLiteral(
                "#!/bin/sh\n"
                "case \"$*\" in *--auth-bearer*) ;; *) exit 9;; esac\n"
                "rm -f \"$2\"\n"
                "token=$(tr '\\0' '\\n' <&3 | sed -n 2p)\n"
                "seen=$(cat '%1' 2>/dev/null)\n"
                "printf '%s ' \"$token\" >> '%1'\n"
                "case \"$token:$seen\" in once:*once*) ;; once:*) "
                "printf '0\\tEND\\t250\\t2.0.0\\tok\\n' >&4; exit 0;; esac\n"
                "if [ \"$token\" = fresh ]; then printf '0\\tEND\\t250\\t2.0.0\\tok\\n' >&4; "
                "exit 0; fi\n"
                "printf '5\\tAUTH\\t535\\t5.7.8\\trefused\\n' >&4\nexit 5\n")
                .arg(out)
                .toUtf8());
        // Closing writes the text out, and Linux refuses to execute a file that is still open for
        // writing.
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner));
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, QStringLiteral("127.0.0.1:1"), 3);
        CSendProgressDlg dlg;
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &store;
        dlg.m_strSenderProgram = program.toStdString();
        // The last field marks the password as a bearer token; the script ends with status 9 if
        // --auth-bearer is missing from its arguments.
        dlg.m_login = {SenderLogin::Security::StartTls, "u@example.com", "stale", true};
        int renewals = 0;
        bool onUiThread = true;
        // Called for a new token after a refusal. An empty `renewed` returns false, which stands
        // for a failed renewal; the password it has set by then does not reach a sender, as the
        // noted tokens show.
        dlg.m_renewLogin = [&](SenderLogin& login) {
            ++renewals;
            onUiThread = onUiThread && QThread::currentThread() == qApp->thread();
            login.password = renewed.toStdString();
            return !renewed.isEmpty();
        };

        Drive([&] { dlg.DoModal(); });

        QCOMPARE(States(doc), states);
        // One in each case of the table, also where the renewal fails or the new token is refused,
        // so no case leads to a second renewal.
        QCOMPARE(renewals, 1);
        QVERIFY(onUiThread);
        QFile noted(out);
        QVERIFY(noted.open(QIODevice::ReadOnly));
        // The script writes a blank after each token, so the last one is trimmed away before the
        // comparison.
        QCOMPARE(QString::fromUtf8(noted.readAll()).trimmed(), tokens);
        QCOMPARE(FilesIn(JobDir()), 0);
    }

    void senderCannotBeStarted() {
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, QStringLiteral("127.0.0.1:1"), 3);
        // Yes goes on to row 2, which fails the same way, and No ends the run there. That makes
        // two questions and two job files, and row 3 is never tried.
        m_answers[kStartQuestion] = {MsgAnswer::Yes, MsgAnswer::No};
        CSendProgressDlg dlg;
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &store;
        dlg.m_strSenderProgram =
            m_runtime->filePath(QStringLiteral("no-such-subqlt")).toStdString();

        Drive([&] { dlg.DoModal(); });

        QCOMPARE(m_shown, (QStringList{kStartQuestion, kStartQuestion}));
        QCOMPARE(States(doc), (QList<int32_t>{ROW_UNPROCESSED, ROW_UNPROCESSED, ROW_UNPROCESSED}));
        // Nobody took the two job files over, so they stay.
        QCOMPARE(FilesIn(JobDir()), 2);
        const QFileInfo job(QDir(JobDir()).entryInfoList(QDir::Files).first());
        QVERIFY(job.fileName().startsWith(QStringLiteral("TMP")));
        // The job file holds the mail and its recipient, so nobody but its owner may read or write
        // it.
        QCOMPARE(job.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                      QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
    }

    void journalCannotBeWrittenStartsNoSender() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server(), 3);
        // The folder "gone" does not exist, so the journal cannot be created there.
        doc.m_delivery.SetJournalPath(
            m_runtime->filePath(QStringLiteral("gone/doc.qlt.journal")).toStdString());
        const QString question =
            QStringLiteral("送信の記録 (ジャーナル) を書き込めませんでした。継続しますか ?");
        m_answers[question] = {MsgAnswer::Yes, MsgAnswer::No};
        CSendProgressDlg dlg;
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &store;

        Drive([&] { dlg.DoModal(); });

        QCOMPARE(m_shown, (QStringList{question, question}));
        QCOMPARE(States(doc), (QList<int32_t>{ROW_UNPROCESSED, ROW_UNPROCESSED, ROW_UNPROCESSED}));
        // A sender may start only once its attempt is in the journal; otherwise a mail could go
        // out with no record of it. No mail, no job file and rows still unprocessed show that the
        // run stopped short of that.
        QVERIFY(sink.Messages().isEmpty());
        QCOMPARE(FilesIn(JobDir()), 0);
    }

    void unreadableExitStatusGivesError() {
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, QStringLiteral("127.0.0.1:1"), 1);
        CSendProgressDlg dlg;
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &store;
        dlg.m_timings = {std::chrono::milliseconds(1), std::chrono::milliseconds(5),
                         std::chrono::milliseconds(0)};
        // With SIGCHLD ignored the kernel reaps the sender itself, so its status is gone.
        struct sigaction ignore {
        }, saved{};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        // The setting holds for the whole process, so the old one is kept in `saved`.
        QCOMPARE(sigaction(SIGCHLD, &ignore, &saved), 0);
        Drive([&] { dlg.DoModal(); });
        // Put back before the checks below, which leave the function when they fail. With SIGCHLD
        // still ignored, the later tests would lose the exit status of their senders too.
        sigaction(SIGCHLD, &saved, nullptr);

        QCOMPARE(m_shown, QStringList{kStatusFailed});
        QCOMPARE(States(doc), QList<int32_t>{ROW_ERROR});
    }

    void internalErrorEndsTheProgram() {
        // Needs a process of its own, because the behaviour under test ends the program and would
        // take the test run with it.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        // Starts this same test program; main sees the argument and runs InternalErrorChild
        // instead of the tests.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--internal-error-child")});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // InternalErrorChild returns 3 if the dialog comes back, so 0 shows that the program was
        // ended from within the run.
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), kInternalError);
    }

    // One entry in the job folder, named for a writer; "ours" stands for this process.
    void staleJobFiles_data() {
        QTest::addColumn<QString>("writer");  // ours, child, ended, reused, legacy, other, dir
        QTest::addColumn<bool>("legacyMayBeLive");
        QTest::addColumn<bool>("kept");
        QTest::newRow("this process") << QStringLiteral("ours") << false << true;
        QTest::newRow("another live process") << QStringLiteral("child") << false << true;
        // legacyMayBeLive is true here, yet the file goes: the flag protects only names that carry
        // no writer, not those whose writer can be looked up.
        QTest::newRow("a process that has ended") << QStringLiteral("ended") << true << false;
        QTest::newRow("a live id with another start time (id reused)")
            << QStringLiteral("reused") << false << false;
        QTest::newRow("an earlier build's name, no other quillet")
            << QStringLiteral("legacy") << false << false;
        QTest::newRow("an earlier build's name, another quillet running")
            << QStringLiteral("legacy") << true << true;
        QTest::newRow("not a job file name") << QStringLiteral("other") << false << true;
        QTest::newRow("a folder named like an ended writer's file")
            << QStringLiteral("dir") << false << true;
    }
    void staleJobFiles() {
        QFETCH(QString, writer);
        QFETCH(bool, legacyMayBeLive);
        QFETCH(bool, kept);
        // The name of a file is appended to this directly, so the path ends in a slash. The folder
        // has to exist after the call too, since files are created in it without further
        // preparation.
        const QString folder = QString::fromStdString(JobFolder());
        QVERIFY(!folder.isEmpty());

        // A child that sleeps is a live process; one that has been reaped, an ended one.
        QProcess child;
        // Sleeps longer than the test takes, so it is still alive when the stale files are
        // removed.
        child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        QVERIFY(child.waitForStarted(5000));
        const auto childPid = static_cast<unsigned long>(child.processId());
        const std::optional<JobWriter> live = WriterOf(childPid);
        QVERIFY(live.has_value());
        QVERIFY(live->started != 0);
        QProcess gone;
        gone.start(QStringLiteral("/bin/true"), {});
        QVERIFY(gone.waitForStarted(5000));
        // The id is read while QProcess still knows it; after waitForFinished it would be 0. Once
        // the process has been reaped, the id names a process that no longer exists.
        const JobWriter ended{static_cast<unsigned long>(gone.processId()), live->started};
        QVERIFY(gone.waitForFinished(5000));

        JobWriter named = ThisWriter();
        if (writer == QStringLiteral("child")) named = *live;
        if (writer == QStringLiteral("ended") || writer == QStringLiteral("dir")) named = ended;
        // The process id is alive but the start time is not its own. This is what a file looks
        // like whose writer has ended and whose id the system has given to another process.
        if (writer == QStringLiteral("reused")) named.started += 1;
        // The name is built by the program's own function from a number and a writer, so the test
        // follows its format. The two names below are spelled out because that function cannot
        // produce them: one has no writer and the other an unreadable one.
        QString leaf = QString::fromStdString(JobFileLeaf(0x1234ABCD, named));
        if (writer == QStringLiteral("legacy")) leaf = QStringLiteral("TMP1234ABCD.TMP");
        if (writer == QStringLiteral("other")) leaf = QStringLiteral("TMP1234ABCD-x.TMP");
        const QString path = folder + leaf;
        if (writer == QStringLiteral("dir")) {
            QVERIFY(QDir().mkdir(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("SubQuillet\n");
        }
        // A name of a live writer beside it is never touched.
        const QString ours = folder + QString::fromStdString(JobFileLeaf(1, ThisWriter()));
        QFile ownFile(ours);
        QVERIFY(ownFile.open(QIODevice::WriteOnly));
        ownFile.close();

        // Runs while the child is still asleep, since the case of another live process depends on
        // it. The child is ended straight afterwards, before a failing check could leave the
        // function.
        const int removed = RemoveStaleJobFiles(folder.toStdString(), legacyMayBeLive);
        child.kill();
        child.waitForFinished(5000);

        QCOMPARE(QFileInfo::exists(path), kept);
        // Exactly one file goes or none. A count of 2 would mean that the file of this live
        // process had been taken as well.
        QCOMPARE(removed, kept ? 0 : 1);
        QVERIFY(QFile::exists(ours));
    }

    void otherQuilletIsFoundByItsProgramName() {
        // Any program named quillet counts, this test's sleep among them.
        const QString program = m_runtime->filePath(QStringLiteral("quillet"));
        // A copy under the other name is enough, because the search goes by the program's name and
        // not by what it does.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        QProcess other;
        other.start(program, {QStringLiteral("30")});
        QVERIFY(other.waitForStarted(5000));
        // Kept in a variable so that the copy is ended before the check, which leaves the function
        // when it fails.
        const bool found = OtherQuilletRunning();
        other.kill();
        other.waitForFinished(5000);
        QVERIFY(found);
    }

    void jobFileNames_data() {
        QTest::addColumn<QString>("runtime");   // "tmp": the test's folder; empty: unset
        QTest::addColumn<int>("prepare");       // 0 nothing, 1 folder 0755, 2 name taken, 3 symlink
        QTest::addColumn<QString>("expected");  // "@": the test's folder
        // "#": this process's id and start time, as the name carries them.
        QTest::newRow("fresh folder")
            << QStringLiteral("tmp") << 0 << QStringLiteral("@/quillet/TMP1234ABCD-#.TMP");
        // The folder is made beforehand with mode 0755. The same path is expected back, and the
        // check at the end requires its mode to be 0700 by then.
        QTest::newRow("a wider folder of ours is narrowed")
            << QStringLiteral("tmp") << 1 << QStringLiteral("@/quillet/TMP1234ABCD-#.TMP");
        // The number in the name goes up by one, from 1234ABCD to 1234ABCE, when a file of that
        // name is already there.
        QTest::newRow("a taken name is passed over")
            << QStringLiteral("tmp") << 2 << QStringLiteral("@/quillet/TMP1234ABCE-#.TMP");
        QTest::newRow("a symbolic link is refused") << QStringLiteral("tmp") << 3 << QString();
        QTest::newRow("no runtime folder: /tmp")
            << QString() << 0 << QStringLiteral("/tmp/quillet-%1/TMP1234ABCD-#.TMP").arg(getuid());
        QTest::newRow("runtime folder that does not exist: /tmp")
            << QStringLiteral("missing") << 0
            << QStringLiteral("/tmp/quillet-%1/TMP1234ABCD-#.TMP").arg(getuid());
        QTest::newRow("relative runtime folder: /tmp")
            << QStringLiteral("relative") << 0
            << QStringLiteral("/tmp/quillet-%1/TMP1234ABCD-#.TMP").arg(getuid());
    }
    void jobFileNames() {
        QFETCH(QString, runtime);
        QFETCH(int, prepare);
        QFETCH(QString, expected);
        // The cases change the variable for the whole process, so the old value is kept and put
        // back right after the call, before any check can leave the function.
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) qunsetenv("XDG_RUNTIME_DIR");
        if (runtime == QStringLiteral("relative")) qputenv("XDG_RUNTIME_DIR", "run/user");
        if (runtime == QStringLiteral("missing")) {
            qputenv("XDG_RUNTIME_DIR", (m_runtime->path() + QStringLiteral("/gone")).toLocal8Bit());
        }
        const std::string folder = JobDir().toStdString();
        if (prepare == 1) QCOMPARE(mkdir(folder.c_str(), 0755), 0);
        if (prepare == 2) {
            QCOMPARE(mkdir(folder.c_str(), 0700), 0);
            // Carries this process's own id and start time. With another writer in it the name
            // would differ, and the wanted one would still be free.
            QFile taken(JobDir() + QStringLiteral("/TMP1234ABCD-%1.TMP").arg(ThisProcess()));
            QVERIFY(taken.open(QIODevice::WriteOnly));
        }
        // The link leads to an existing folder, so it is refused for being a link and not for
        // pointing nowhere.
        if (prepare == 3) QVERIFY(QFile::link(m_runtime->path(), JobDir()));

        const QString name = QString::fromStdString(MakeJobFileName(0x1234ABCD));
        qputenv("XDG_RUNTIME_DIR", saved);

        QCOMPARE(name, QString(expected)
                           .replace(QStringLiteral("@"), m_runtime->path())
                           .replace(QStringLiteral("#"), ThisProcess()));
        // The refused case returns an empty name, and there is no folder to look at.
        if (!name.isEmpty()) {
            struct stat st {};
            // lstat does not follow links, so a link in place of the folder would fail the S_ISDIR
            // check below even if it led to a folder.
            QCOMPARE(lstat(QFileInfo(name).path().toLocal8Bit().constData(), &st), 0);
            QVERIFY(S_ISDIR(st.st_mode));
            QCOMPARE(st.st_mode & 0777, 0700u);
        }
    }
};

namespace {

// Run as a child by internalErrorEndsTheProgram: a run on a document without data rows
// must show its message and end the program with exit code 0.
int InternalErrorChild(int argc, char** argv) {
    // main branches off before it creates a QApplication, because a process can have only one and
    // this child makes its own.
    QApplication app(argc, argv);
    SetMessageHandler([](const QString& text, MsgButtons) {
        std::printf("%s\n", text.toUtf8().constData());
        // Standard output is a pipe to the parent here and is buffered. Flushing at once gets the
        // text across however the program ends afterwards.
        std::fflush(stdout);
        return MsgAnswer::Ok;
    });
    CQuilletDoc doc;
    // A header and no data rows. OnSend would refuse such a document before a run, so the dialog
    // is started directly to reach the internal error.
    doc.m_nRowCount = 1;
    CSendProgressDlg dlg;
    dlg.m_pDoc = &doc;
    dlg.DoModal();
    // Reached only if DoModal returns, which means the program was not ended. The parent expects 0
    // and fails on this value.
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    // The flag counts only as the first argument, which is how internalErrorEndsTheProgram passes
    // it. Other arguments go on to QTest, which uses them to pick tests.
    if (argc > 1 && std::string(argv[1]) == "--internal-error-child") {
        return InternalErrorChild(argc, argv);
    }
    QApplication app(argc, argv);
    SendRunTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "sendrun_test.moc"
