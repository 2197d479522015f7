// Runs killed at random moments: a child process of this test is the program (the main
// frame opens the document, the progress dialog's worker sends with the real subqlt to a
// local aiosmtpd, the main frame saves) and gets SIGKILL at a random moment; the next child
// opens the same document again. The moments are drawn from the measured length of a
// child's whole run, so a fast machine and a loaded one both make the kills; rounds go on
// until they have. Once a child ends on its own, every row must have been
// delivered once and be sent, or be an error that the user was told had been in flight;
// nothing may be lost or delivered twice without that.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/message_box.h"
#include "sendrun/run_record.h"
#include "sendrun/send_progress_dlg.h"
#include "tests/sendrun/sendrun_test_support.h"
#include "ui/main_frame.h"

using namespace quillet;
using namespace quillet::test;

namespace {

constexpr int kRows = 50;
constexpr int kMinTrials = 20;
// Bounds on the rounds, in count and in time, should the kills not come.
constexpr int kMaxRounds = 60;
constexpr qint64 kRoundsForMs = 400000;
constexpr int kMaxChildrenPerRound = 25;
// A sender left behind by a killed child ends within its own session's limits.
constexpr qint64 kSenderEndMs = 120000;

QString Recipient(int round, int row) {
    return QStringLiteral("r%1-%2@example.com").arg(round).arg(row);
}

bool WriteDocument(const QString& path, int round) {
    CQuilletDoc doc;
    doc.m_strEnvelopeTemplate = "<mail>";
    doc.m_strToTemplate = "<mail>";
    doc.m_strSubjectTemplate = "hello";
    doc.m_strBodyTemplate = "<mail>\r\n";
    doc.m_strRows[0] = "mail";
    for (int i = 1; i <= kRows; ++i) doc.m_strRows[i] = Recipient(round, i).toStdString();
    doc.m_nRowCount = kRows + 1;
    std::string bytes;
    CArchive ar = CArchive::ForStoring(bytes);
    doc.Serialize(ar);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

// The child: what the program does with a document it is started on, then a run and a
// save. Every message is appended to the log at once (write(2): it survives the kill).
int Child(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString doc = args.at(2);
    const int log =
        open(args.at(4).toLocal8Bit().constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    SetMessageHandler([log](const QString& text, MsgButtons buttons) {
        const QByteArray line = text.toUtf8() + "\n";
        if (write(log, line.constData(), size_t(line.size())) < 0) std::_Exit(3);
        return buttons == MsgButtons::YesNo ? MsgAnswer::Yes : MsgAnswer::Ok;
    });
    CQuilletDoc document;
    MemoryProfileStore store;
    WriteTextSetting(store, Setting::MAILSERVER, args.at(3).toStdString());
    WriteTextSetting(store, Setting::SMTP_FROM, "sender@example.com");
    WriteTextSetting(store, Setting::HEADER_FROM, "sender@example.com");
    CMySplit frame(document, store);
    if (!frame.OpenDocumentFile(doc)) return 4;
    {
        // As OnSend does: the window active at the time owns it (none here).
        CSendProgressDlg dlg(QApplication::activeWindow());
        dlg.m_pDoc = &document;
        dlg.m_pSettings = &store;
        // The pause keeps a run of kRows well over the second the kill moments spread over.
        dlg.m_timings = {std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                         std::chrono::milliseconds(25)};
        dlg.DoModal();
    }
    return frame.OnFileSave() ? 0 : 5;
}

// The senders that killed children left behind: this process is their subreaper, so they
// become its children. Ended ones are reaped; the live ones are returned.
std::vector<pid_t> OrphanedSenders() {
    std::vector<pid_t> live;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open) continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (text.mid(open + 1, close - open - 1) != "subqlt" || fields.size() < 2 ||
            fields[1].toInt() != getpid()) {
            continue;
        }
        if (fields[0] == "Z") {
            waitpid(pid, nullptr, WNOHANG);
        } else {
            live.push_back(pid);
        }
    }
    return live;
}

struct Counts {
    int trials = 0;         // children killed
    int rows = 0;           // rows of finished rounds
    int deliveredOnce = 0;  // sent, delivered once
    int toldDelivered = 0;  // in flight, told, delivered (the user decides)
    int toldNotDelivered = 0;
    int duplicatesUntold = 0;
    int lost = 0;               // not delivered and not told, or sent without a delivery
    int sendersLeft = 0;        // senders still running when their child was killed
    int roundsWithOrphans = 0;  // rounds that waited for such a sender at their end
};

}  // namespace

class KillTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void killedRunsNeitherLoseNorRepeatUntold() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        SmtpSink sink;
        QVERIFY(sink.Start());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        // Under ThreadSanitizer the children take suppressions of their own.
        QString tsan = env.value(QStringLiteral("TSAN_OPTIONS"));
        if (!tsan.isEmpty()) {
            tsan.replace(QRegularExpression(QStringLiteral("suppressions=[^:]*")),
                         QStringLiteral("suppressions=" QUILLET_KILL_CHILD_TSAN_SUPP));
            env.insert(QStringLiteral("TSAN_OPTIONS"), tsan);
        }

        // The senders of killed children come back to this process, which waits for them.
        QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

        const unsigned seed = std::random_device{}();
        std::mt19937 random(seed);
        Counts counts;
        QElapsedTimer clock;
        clock.start();
        // The length of a child's whole run (start, 50 rows, save), measured: the first round
        // runs to its end, and so does any first child of a round that outlives its moment.
        // Kill moments spread over it and a quarter beyond, so that some first children
        // finish and measure it again as the machine's load changes.
        qint64 runMs = 0;
        std::vector<qint64> runs;
        std::vector<int> killsOfRounds;

        int round = 1;
        for (; round <= kMaxRounds && (round == 1 || counts.trials < kMinTrials) &&
               clock.elapsed() < kRoundsForMs;
             ++round) {
            const int killsBefore = counts.trials;
            const QString doc = dir.filePath(QStringLiteral("round%1.qlt").arg(round));
            const QString log = dir.filePath(QStringLiteral("round%1.log").arg(round));
            QVERIFY(WriteDocument(doc, round));
            bool finished = false;
            for (int n = 0; n < kMaxChildrenPerRound && !finished; ++n) {
                QProcess child;
                child.setProcessEnvironment(env);
                // The offscreen platform's chatter goes to a file of the test's folder.
                child.setStandardOutputFile(QProcess::nullDevice());
                child.setStandardErrorFile(dir.filePath(QStringLiteral("children.err")),
                                           QIODevice::Append);
                child.start(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("--child"), doc, sink.Server(), log});
                QElapsedTimer ran;
                ran.start();
                QVERIFY(child.waitForStarted(10000));
                // The first round and the last child of a round run to their end.
                const bool toEnd = round == 1 || n + 1 == kMaxChildrenPerRound;
                const int wait =
                    toEnd ? 120000
                          : std::uniform_int_distribution<int>(0, int(runMs + runMs / 4))(random);
                if (child.waitForFinished(wait)) {
                    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
                        QFile err(dir.filePath(QStringLiteral("children.err")));
                        if (err.open(QIODevice::ReadOnly)) {
                            qWarning("%s", err.readAll().right(6000).constData());
                        }
                    }
                    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
                    QCOMPARE(child.exitCode(), 0);
                    finished = true;
                    if (n == 0) {
                        runMs = std::max<qint64>(ran.elapsed(), 1);
                        runs.push_back(runMs);
                    }
                } else {
                    ::kill(pid_t(child.processId()), SIGKILL);
                    QVERIFY(child.waitForFinished(10000));
                    ++counts.trials;
                    counts.sendersLeft += int(OrphanedSenders().size());
                }
            }
            QVERIFY(finished);
            killsOfRounds.push_back(counts.trials - killsBefore);
            Check(round, doc, log, sink, &counts);
        }

        QString measured;
        for (qint64 ms : runs) measured += QStringLiteral(" %1").arg(ms);
        QString kills;
        for (int k : killsOfRounds) kills += QStringLiteral(" %1").arg(k);
        qInfo(
            "whole runs measured (ms):%s; kills of each round:%s; %d senders outlived "
            "their killed child, %d rounds waited for them at their end",
            qPrintable(measured), qPrintable(kills), counts.sendersLeft, counts.roundsWithOrphans);
        qInfo(
            "seed %u: %d kills in %d rounds over %d rows in %lld ms: %d delivered once and "
            "sent, %d in flight and told (%d of them delivered), %d delivered twice untold, "
            "%d lost",
            seed, counts.trials, round - 1, counts.rows, static_cast<long long>(clock.elapsed()),
            counts.deliveredOnce, counts.toldDelivered + counts.toldNotDelivered,
            counts.toldDelivered, counts.duplicatesUntold, counts.lost);
        QVERIFY(counts.trials >= kMinTrials);
        QCOMPARE(counts.duplicatesUntold, 0);
        QCOMPARE(counts.lost, 0);
        QCOMPARE(counts.deliveredOnce + counts.toldDelivered + counts.toldNotDelivered,
                 counts.rows);
    }

  private:
    void Check(int round, const QString& docPath, const QString& logPath, const SmtpSink& sink,
               Counts* counts) {
        // Senders of killed children end on their own within their session; what they
        // delivered is stored before the server's reply, so once they have ended the
        // server holds all of it.
        QElapsedTimer settle;
        settle.start();
        if (!OrphanedSenders().empty()) ++counts->roundsWithOrphans;
        while (!OrphanedSenders().empty() && settle.elapsed() < kSenderEndMs) QTest::qWait(20);
        QVERIFY2(OrphanedSenders().empty(), "a killed child's sender did not end");
        std::map<QString, int> delivered;
        for (const QString& r : sink.Recipients()) ++delivered[r];

        QFile logFile(logPath);
        const QString log =
            logFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(logFile.readAll()) : QString();
        std::set<int> told;
        const QRegularExpression listed(QStringLiteral("行 (\\d+): r%1-\\d+@").arg(round));
        for (auto it = listed.globalMatch(log); it.hasNext();) {
            told.insert(it.next().captured(1).toInt());
        }

        QFile file(docPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        CQuilletDoc doc;
        CArchive ar = CArchive::ForLoading(std::string_view(bytes.constData(), bytes.size()));
        QVERIFY(doc.Serialize(ar));
        // A finished round was saved: its journal is folded away.
        QVERIFY(!QFile::exists(JournalPathFor(docPath)));

        for (int row = 1; row <= kRows; ++row) {
            const int times = delivered[Recipient(round, row)];
            const int32_t state = doc.m_nRowState[row];
            ++counts->rows;
            if (told.count(row) && state == ROW_ERROR && times <= 1) {
                ++(times == 1 ? counts->toldDelivered : counts->toldNotDelivered);
            } else if (state == ROW_SENT && times == 1) {
                ++counts->deliveredOnce;
            } else if (times > 1) {
                ++counts->duplicatesUntold;
                qWarning("round %d row %d: delivered %d times, state %d, told %d", round, row,
                         times, state, int(told.count(row)));
            } else {
                ++counts->lost;
                qWarning("round %d row %d: delivered %d times, state %d, told %d", round, row,
                         times, state, int(told.count(row)));
            }
        }
    }
};

int main(int argc, char** argv) {
    if (argc > 4 && std::string(argv[1]) == "--child") return Child(argc, argv);
    QApplication app(argc, argv);
    KillTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "kill_test.moc"
