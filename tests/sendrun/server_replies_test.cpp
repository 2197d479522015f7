// The server's reply for each row: a run against a server that refuses in every way the
// list tells apart, through the real main window, the real worker and the real subqlt. The
// rows show the server's code and text, the delivery report holds them, the replies outlive
// a save and an open, and the saved document file is what it has always been.

#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/file_dialog.h"
#include "platform/message_box.h"
#include "sendrun/run_record.h"
#include "sendrun/run_summary.h"
#include "sendrun/send_worker.h"
#include "tests/sendrun/sendrun_test_support.h"
#include "ui/list_view.h"
#include "ui/main_frame.h"

using namespace quillet;
using namespace quillet::test;

namespace {

// One recipient and what the run must leave for it in the document, the tooltip, the summary and
// the report. Code 0 with an empty enhanced code and text stands for a row that got no reply; the
// step then says how far the mail had come.
struct Expected {
    const char* local;  // the recipient's local part: the server's behaviour
    int32_t state;
    const char* step;
    int code;
    const char* enhanced;
    const char* text;
    ReplyClass replyClass;
    // Already in CSV form: a text with a comma is put in quotes, and a quote inside it is doubled,
    // so Content "rejected" becomes "Content ""rejected""". Without a reply the three fields after
    // the step stay empty, as in RCPT,,, for the dropped connection.
    const char* report;  // the report's line after the time
};

// The order matters. Entry i is document row i + 1, the first and last entries are the two mails
// the server is expected to store, and the journal test takes its rows 1 to 3 from the first three
// entries. Put a new refusal between the first and the last.
const Expected kRows[] = {
    {"ok", ROW_SENT, "END", 250, "2.0.0", "OK stored", ReplyClass::Accepted,
     "END,250,2.0.0,OK stored"},
    {"t451", ROW_ERROR, "END", 451, "4.3.0", "Temporary failure, try later", ReplyClass::Temporary,
     "END,451,4.3.0,\"Temporary failure, try later\""},
    {"p550", ROW_ERROR, "END", 550, "5.7.1", "Message refused by policy", ReplyClass::Permanent,
     "END,550,5.7.1,Message refused by policy"},
    {"p554", ROW_ERROR, "END", 554, "5.6.0", "Content \"rejected\"", ReplyClass::Permanent,
     "END,554,5.6.0,\"Content \"\"rejected\"\"\""},
    {"r452", ROW_ERROR, "RCPT", 452, "4.5.3", "Too many recipients", ReplyClass::Temporary,
     "RCPT,452,4.5.3,Too many recipients"},
    {"m550", ROW_ERROR, "END", 550, "5.1.1",
     "The email account that you tried to reach does not exist. Please try | double-checking "
     "the recipient's email address for typos or | unnecessary spaces.",
     ReplyClass::Permanent,
     "END,550,5.1.1,The email account that you tried to reach does not exist. Please try | "
     "double-checking the recipient's email address for typos or | unnecessary spaces."},
    {"u550", ROW_ERROR, "END", 550, "5.2.2", "宛先のメールボックスが一杯です",
     ReplyClass::Permanent, "END,550,5.2.2,宛先のメールボックスが一杯です"},
    {"drop", ROW_ERROR, "RCPT", 0, "", "", ReplyClass::ConnectionLost, "RCPT,,,"},
    {"store", ROW_ERROR, "END", 0, "", "", ReplyClass::NoReplyAfterData, "END,,,"},
};
constexpr int kCount = int(std::size(kRows));

QString Address(int i) {
    return QStringLiteral("%1@example.com").arg(QLatin1String(kRows[i].local));
}

// Fills the same rows and templates each time, which the byte comparison of the saved file depends
// on. Row 0 holds the column name that the <mail> templates refer to, so the recipients start at
// row 1.
void FillRows(CQuilletDoc& doc) {
    doc.m_strRows[0] = "mail";
    for (int i = 0; i < kCount; ++i) doc.m_strRows[i + 1] = Address(i).toStdString();
    // The count includes the row of column names: nine recipients make ten rows.
    doc.m_nRowCount = kCount + 1;
    doc.m_strEnvelopeTemplate = "<mail>";
    doc.m_strToTemplate = "<mail>";
    doc.m_strSubjectTemplate = "s";
    doc.m_strBodyTemplate = "body\r\n";
}

// A file that can't be opened gives an empty array, so the caller's own check on the content
// fails.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Qt Test runs the slots in the order they are declared, on one object. The message list therefore
// carries over from slot to slot: each must leave it empty, since the sending test counts its
// messages without clearing first.
class ServerRepliesTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_home;
    // The text of each message box shown since the list was last cleared, oldest first.
    QStringList m_shown;

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        // The settings and data folders are moved into the temporary folder before any test asks
        // for a path, so journals of untitled documents land there and not in the user's own
        // folder.
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_home.path().toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
        // Answers each box at once, so no test waits for a user. A box with only an OK button gets
        // Ok and any other gets Yes, which is what lets the send confirmation through.
        SetMessageHandler([this](const QString& text, MsgButtons buttons) {
            m_shown.append(text);
            return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::Yes;
        });
    }
    // The handler holds a pointer to this object, so it is taken out before the object goes.
    void cleanupTestCase() { SetMessageHandler({}); }

    // Lays down two journals with the same content, named for a process that has ended and for one
    // still running, so only the process number in the name can make the difference.
    void leftUntitledJournalIsReportedOnce() {
        const pid_t dead = fork();
        // _exit leaves without running the exit handlers or flushing the buffers the child copied
        // from the test.
        if (dead == 0) _exit(0);
        // Until it is waited for, an ended child keeps its process number and would still look
        // present.
        QCOMPARE(waitpid(dead, nullptr, 0), dead);
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(QDir().mkpath(folder));
        const QString gone =
            QDir(folder).filePath(QStringLiteral("untitled-%1-1-0.journal").arg(dead));
        // The process that started this test serves as the other program still running.
        const QString alive =
            QDir(folder).filePath(QStringLiteral("untitled-%1-1-0.journal").arg(getppid()));
        RowReply sent;
        sent.state = ROW_SENT;
        sent.recipient = "a@example.com";
        // Row 1 has both a sending and an ended record, so its outcome is known. Row 2 has only
        // the sending record, which leaves it in flight.
        const std::string journal =
            JournalRunRecord(1) + JournalSendingRecord(1, 5, 1, "a@example.com") +
            JournalEndedRecord(1, sent) + JournalSendingRecord(2, 6, 2, "b@example.com");
        QVERIFY(WriteFileDurably(gone.toStdString(), journal));
        QVERIFY(WriteFileDurably(alive.toStdString(), journal));
        m_shown.clear();

        QCOMPARE(ReportLeftUntitledJournals(), 1);
        QCOMPARE(m_shown.size(), 1);
        // Row 2 is listed as in flight, while row 1 comes under the sent rows, whose count is 1.
        QVERIFY2(m_shown[0].contains(QStringLiteral("\n行 2: b@example.com")),
                 qPrintable(m_shown[0]));
        QVERIFY2(m_shown[0].contains(QStringLiteral("送信済の行: 1\n行 1: a@example.com")),
                 qPrintable(m_shown[0]));
        // Told once; a journal of a program still running is not its to tell.
        QCOMPARE(ReportLeftUntitledJournals(), 0);
        QVERIFY(QFile::exists(gone + QStringLiteral(".seen")));
        QVERIFY(QFile::exists(alive));
        QFile::remove(gone + QStringLiteral(".seen"));
        QFile::remove(alive);
        m_shown.clear();
    }

    // Opens one document three times: with the journal of a broken run beside it, again after
    // closing without a save, and once more after a save. The message and the modified flag must
    // differ each time as the journal is used up.
    void openingTakesAnUnsavedRunsJournalOver() {
        CQuilletDoc saved;
        FillRows(saved);
        const QString path = m_home.filePath(QStringLiteral("ended.qlt"));
        // The document is written without a window, so the journal made below is the only record
        // of a run beside it.
        std::string bytes;
        CArchive ar = CArchive::ForStoring(bytes);
        saved.Serialize(ar);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
        file.close();
        // The run sent row 1 and was sending row 2 when the program ended; row 3's record
        // was cut short by the end.
        RowReply sent;
        sent.state = ROW_SENT;
        // Each record carries the hash of its row's text, taken here from the very rows that were
        // saved.
        sent.rowHash = RowHash(saved.m_strRows[1]);
        sent.step = "END";
        sent.code = 250;
        const std::string torn = JournalSendingRecord(3, RowHash(saved.m_strRows[3]), 3, "c");
        // The last record loses its final three bytes. It must count for nothing: row 3 stays
        // unprocessed and is not named in the message.
        QVERIFY(WriteFileDurably(
            JournalPathFor(path).toStdString(),
            JournalRunRecord(1) +
                JournalSendingRecord(1, sent.rowHash, 1, Address(0).toStdString()) +
                JournalEndedRecord(1, sent) +
                JournalSendingRecord(2, RowHash(saved.m_strRows[2]), 2, Address(1).toStdString()) +
                torn.substr(0, torn.size() - 3)));
        const QString listed =
            QStringLiteral(
                "前回の送信は途中で終わりました。次の行のメールは届いたかどうかわかりません。"
                "これらの行をエラーにしました。届いたかどうか確かめてから状態を変えてください。"
                "\n行 2: ") +
            Address(1);
        MemoryProfileStore store;
        m_shown.clear();
        {
            // The braces end this window and document before the next opening, with the recovered
            // states still unsaved.
            CQuilletDoc doc;
            CMySplit frame(doc, store);
            QVERIFY(frame.OpenDocumentFile(path));
            QCOMPARE(m_shown, QStringList{listed});
            QCOMPARE(doc.m_nRowState[1], ROW_SENT);
            QCOMPARE(doc.m_nRowState[2], ROW_ERROR);
            QCOMPARE(doc.m_nRowState[3], ROW_UNPROCESSED);
            // The states came from the journal and are not yet in the document file, so the
            // document has something to save.
            QVERIFY(doc.IsModified());
            const CMergeListModel* model = frame.ListView()->Model();
            // The list has no line for the column names, so its index 1 is document row 2.
            QCOMPARE(model->data(model->index(1, 0), Qt::DisplayRole).toString(),
                     QStringLiteral("エラー"));
        }
        // Not saved, opened again: the rows are taken over once more, and row 2 is no longer
        // in flight.
        m_shown.clear();
        CQuilletDoc doc;
        CMySplit frame(doc, store);
        QVERIFY(frame.OpenDocumentFile(path));
        // The two rows are row 1, sent, and row 2, now an error. The torn record of row 3 adds
        // nothing to the count.
        QCOMPARE(m_shown, QStringList{QStringLiteral(
                              "保存されなかった前回の送信の記録から、2 行の状態を戻しました。")});
        QCOMPARE(doc.m_nRowState[1], ROW_SENT);
        QCOMPARE(doc.m_nRowState[2], ROW_ERROR);
        QVERIFY(doc.IsModified());
        // Saved: the journal is folded into the document.
        QVERIFY(frame.OnFileSave());
        QVERIFY(!QFile::exists(JournalPathFor(path)));
        // What the document file has no place for, the replies themselves, is now in the file
        // beside it.
        QVERIFY(QFile::exists(RepliesPathFor(path)));
        m_shown.clear();
        CQuilletDoc again;
        CMySplit third(again, store);
        QVERIFY(third.OpenDocumentFile(path));
        QVERIFY(m_shown.isEmpty());
        // With the journal gone, the states come from the document file itself, so nothing is left
        // to save.
        QVERIFY(!again.IsModified());
        QCOMPARE(again.m_nRowState[2], ROW_ERROR);
        QVERIFY(again.m_delivery.Reply(again, 2));
        // Row 2 is saved as an error, but its reply still tells that the outcome is unknown and
        // not that the server refused it.
        QCOMPARE(ClassifyReply(*again.m_delivery.Reply(again, 2)), ReplyClass::InFlight);
    }

    // Sends to each recipient of the table in one run, then follows the replies through the
    // document, the list, the summary, the report and the saved files.
    void eachRowShowsTheServersReply() {
        SmtpSink server(QStringLiteral(QUILLET_REPLY_SERVER));
        QVERIFY(server.Start());
        MemoryProfileStore store;
        // The address can be written only once the server has started.
        WriteTextSetting(store, Setting::MAILSERVER, server.Server().toStdString());
        WriteTextSetting(store, Setting::SMTP_FROM, "sender@example.com");
        WriteTextSetting(store, Setting::HEADER_FROM, "sender@example.com");
        // Each row's first reply is its last: no retries.
        WriteIntSetting(store, Setting::RETRY_ATTEMPTS, 1);
        CQuilletDoc doc;
        CMySplit frame(doc, store);
        frame.NewDocument();
        FillRows(doc);
        // The rows were put straight into the document, so the views have to be told to read them
        // again.
        doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);

        // The checks below read the results without waiting, so they count on the command
        // returning only when the run is over.
        frame.Command(ID_SEND)->trigger();

        // The confirmation alone: nothing was in flight.
        QCOMPARE(m_shown.size(), 1);
        // Stored: the plain one and the one whose reply never came.
        QCOMPARE(server.Recipients(), (QStringList{Address(0), Address(kCount - 1)}));
        const CMergeListModel* model = frame.ListView()->Model();
        for (int i = 0; i < kCount; ++i) {
            const Expected& e = kRows[i];
            const int32_t row = i + 1;
            QCOMPARE(doc.m_nRowState[row], e.state);
            const RowReply* reply = doc.m_delivery.Reply(doc, row);
            // Stops before a missing reply is dereferenced, and names the recipient it was missing
            // for.
            QVERIFY2(reply, e.local);
            QCOMPARE(reply->step, std::string(e.step));
            QCOMPARE(reply->code, e.code);
            QCOMPARE(reply->enhanced, std::string(e.enhanced));
            QCOMPARE(reply->text, std::string(e.text));
            QCOMPARE(reply->recipient, Address(i).toStdString());
            QCOMPARE(ClassifyReply(*reply), e.replyClass);
            // The Status cell keeps its text and shows the reply as its tooltip.
            const QModelIndex status = model->index(i, 0);
            QCOMPARE(model->data(status, Qt::DisplayRole).toString(),
                     e.state == ROW_SENT ? QStringLiteral("送信済") : QStringLiteral("エラー"));
            const QString tip = model->data(status, Qt::ToolTipRole).toString();
            QVERIFY2(tip.startsWith(ReplyClassText(e.replyClass)), qPrintable(tip));
            QVERIFY2(tip.contains(QString::fromUtf8(e.text)), qPrintable(tip));
            // Code 0 means that no reply came, so there is no number to look for.
            if (e.code) QVERIFY2(tip.contains(QString::number(e.code)), qPrintable(tip));
        }
        QCOMPARE(model->columnCount(), 2);  // Status and <mail>, as before

        // The run's summary gives each failed row's whole reply.
        CRunSummaryDlg* summary = nullptr;
        // The summary is still open beside the main window, and nothing hands it over, so it is
        // looked up among the visible top-level windows.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dlg = qobject_cast<CRunSummaryDlg*>(w); dlg && dlg->isVisible())
                summary = dlg;
        }
        QVERIFY(summary);
        QStringList failed;
        for (int i = 0; i < summary->m_lstFailed->count(); ++i) {
            failed << summary->m_lstFailed->item(i)->text();
        }
        for (int i = 0; i < kCount; ++i) {
            if (kRows[i].state == ROW_SENT) continue;
            QString line = QStringLiteral("%1 行目 %2: ").arg(i + 1).arg(Address(i)) +
                           ReplyClassText(kRows[i].replyClass) + QStringLiteral(": ") +
                           QLatin1String(kRows[i].step);
            if (kRows[i].code) {
                line += QStringLiteral(" %1 %2 ")
                            .arg(kRows[i].code)
                            .arg(QLatin1String(kRows[i].enhanced)) +
                        QString::fromUtf8(kRows[i].text);
            }
            QVERIFY2(failed.contains(line), qPrintable(line + QStringLiteral("\nnot in\n") +
                                                       failed.join(QLatin1Char('\n'))));
        }

        // The report.
        const QString report = m_home.filePath(QStringLiteral("report.csv"));
        // The name is set first because the command asks for it as it runs.
        SetNextFileNames({report});
        frame.Command(ID_DELIVERY_REPORT)->trigger();
        const QByteArray csv = ReadAll(report);
        QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
        QVERIFY(csv.endsWith("\r\n"));
        // The three bytes of the byte order mark are skipped, and the empty piece after the last
        // line break is dropped, leaving the heading and nine rows.
        const QStringList lines =
            QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), kCount + 1);
        QCOMPARE(
            lines[0],
            QStringLiteral("行,送信先,状態,時刻,SMTP の段階,応答コード,拡張コード,応答,理由,mail"));
        for (int i = 0; i < kCount; ++i) {
            const QRegularExpression line(
                QStringLiteral("^%1,%2,%3,\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,%4,,%2$")
                    .arg(i + 1)
                    .arg(QRegularExpression::escape(Address(i)),
                         kRows[i].state == ROW_SENT ? QStringLiteral("送信済")
                                                    : QStringLiteral("エラー"),
                         QRegularExpression::escape(QString::fromUtf8(kRows[i].report))));
            QVERIFY2(line.match(lines[i + 1]).hasMatch(), qPrintable(lines[i + 1]));
        }

        // Saved: the document file is the one the states alone make, byte for byte; the
        // replies go beside it and the journal is gone.
        // The untitled document kept its journal in the per-user data folder.
        const std::string untitledJournal = doc.m_delivery.JournalPath();
        QVERIFY(untitledJournal.starts_with(m_home.filePath(QStringLiteral("data")).toStdString()));
        QVERIFY(QFile::exists(QString::fromStdString(untitledJournal)));
        const QString path = m_home.filePath(QStringLiteral("replies.qlt"));
        SetNextFileNames({path});
        QVERIFY(frame.OnFileSaveAs());
        // Has the same rows and states but has never held a reply, so any trace of the replies in
        // the saved file would show as a difference.
        CQuilletDoc plain;
        FillRows(plain);
        for (int i = 0; i < kCount; ++i) plain.m_nRowState[i + 1] = kRows[i].state;
        std::string expected;
        CArchive ar = CArchive::ForStoring(expected);
        plain.Serialize(ar);
        QCOMPARE(ReadAll(path), QByteArray::fromStdString(expected));
        QVERIFY(QFile::exists(RepliesPathFor(path)));
        QVERIFY(!QFile::exists(JournalPathFor(path)));
        QVERIFY(!QFile::exists(QString::fromStdString(untitledJournal)));

        // Opened again: the replies are back, and nothing was in flight.
        m_shown.clear();
        CQuilletDoc reopened;
        CMySplit second(reopened, store);
        QVERIFY(second.OpenDocumentFile(path));
        QVERIFY(m_shown.isEmpty());
        QVERIFY(!reopened.IsModified());
        for (int i = 0; i < kCount; ++i) {
            const RowReply* reply = reopened.m_delivery.Reply(reopened, i + 1);
            QVERIFY(reply);
            // Compares the whole reply with the one still held by the document that did the
            // sending.
            QCOMPARE(*reply, *doc.m_delivery.Reply(doc, i + 1));
        }
        // A worker may end a little after its run, so this keeps handling events for up to ten
        // seconds. Child processes are counted only after that.
        QTRY_COMPARE_WITH_TIMEOUT(LiveSendWorkers(), 0, 10000);
        QCOMPARE(ZombieChildren(), 0);
    }
};

QTEST_MAIN(ServerRepliesTest)

#include "server_replies_test.moc"
