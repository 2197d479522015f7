// Runs against a server that answers as providers do (provider_server.py): a refused login
// ends the run at its first row, and a busy or limiting server is waited for.

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <memory>

#include "document/delivery_log.h"
#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/keyring.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "sendrun/run_record.h"
#include "sendrun/run_summary.h"
#include "sendrun/send_command.h"
#include "sendrun/send_progress_dlg.h"
#include "sendrun/send_worker.h"
#include "tests/sendrun/sendrun_test_support.h"

using namespace quillet;
using namespace quillet::test;

namespace {

const QString kServer = QStringLiteral(QUILLET_PROVIDER_SERVER);

// `rows` data rows, row n to user<n>@example.com, and the settings of a run against
// `server`.
void MakeDoc(CQuilletDoc& doc, MemoryProfileStore& store, const QString& server, int rows) {
    doc.m_strEnvelopeTemplate = "<mail>";
    doc.m_strToTemplate = "<mail>";
    doc.m_strSubjectTemplate = ToSjis(QStringLiteral("<name>様へのお知らせ"));
    doc.m_strBodyTemplate = ToSjis(QStringLiteral("<name>様\r\nこんにちは。\r\n"));
    doc.m_strRows[0] = "name\tmail";
    for (int i = 1; i <= rows; ++i) {
        doc.m_strRows[i] = ToSjis(QStringLiteral("名前%1\tuser%1@example.com").arg(i));
        doc.m_nRowState[i] = ROW_UNPROCESSED;
    }
    doc.m_nRowCount = rows + 1;
    WriteTextSetting(store, Setting::MAILSERVER, server.toStdString());
    WriteTextSetting(store, Setting::SMTP_FROM, "sender@example.com");
    WriteTextSetting(store, Setting::HEADER_FROM, "sender@example.com");
}

QList<int32_t> States(const CQuilletDoc& doc) {
    QList<int32_t> states;
    for (int i = 1; i < doc.m_nRowCount; ++i) states.append(doc.m_nRowState[i]);
    return states;
}

CRunSummaryDlg* OpenSummary() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dlg = qobject_cast<CRunSummaryDlg*>(w); dlg && dlg->isVisible()) return dlg;
    }
    return nullptr;
}

// The server's events.jsonl, one object per line.
QList<QJsonObject> Events(const QString& folder) {
    QList<QJsonObject> events;
    QFile file(folder + QStringLiteral("/events.jsonl"));
    if (!file.open(QIODevice::ReadOnly)) return events;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty()) events.append(QJsonDocument::fromJson(line).object());
    }
    return events;
}

}  // namespace

class RunOutcomesTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_home;
    QStringList m_shown;

    // The authority and server certificates of the TLS tests, made once.
    bool MakeCertificates() {
        if (QFile::exists(m_home.filePath(QStringLiteral("ca.pem")))) return true;
        QProcess make;
        make.start(QStringLiteral(QUILLET_PYTHON),
                   {QStringLiteral(QUILLET_SOURCE_DIR "/tests/sender/peers/make_test_ca.py"),
                    m_home.path()});
        return make.waitForFinished(30000) && make.exitCode() == 0;
    }

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        qputenv("XDG_RUNTIME_DIR", m_home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", m_home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toLocal8Bit());
        SetMessageHandler([this](const QString& text, MsgButtons buttons) {
            m_shown.append(text);
            return buttons == MsgButtons::YesNoDefaultNo ? MsgAnswer::Yes : MsgAnswer::Ok;
        });
    }
    void cleanupTestCase() { SetMessageHandler({}); }
    void init() { m_shown.clear(); }
    void cleanup() {
        if (CRunSummaryDlg* summary = OpenSummary()) summary->close();
    }

    // A wrong password is tried once, and a refused certificate ends the run likewise: the
    // first row ends in error with the server's reply (or the certificate's check), the
    // others stay unprocessed, and the summary, its tooltip and the report say why.
    void refusedLoginStopsTheRun_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("logins");      // AUTH commands that reach the server
        QTest::addColumn<QString>("detail");  // how the reply starts: step, code, enhanced
        QTest::addColumn<QString>("reason");
        QTest::newRow("wrong password") << "good"
                                        << "Wrong-2" << 1 << "AUTH 535 5.7.8 "
                                        << "サーバーがログインを拒否したため、送信を止めました。ユ"
                                           "ーザー名かパスワードが違います。";
        QTest::newRow("expired certificate")
            << "expired"
            << "Right-1" << 0 << "TLS certificate refused: "
            << "サーバーの証明書を確かめられなかったため、送信を止めました。";
    }
    void refusedLoginStopsTheRun() {
        QFETCH(QString, certificate);
        QFETCH(QString, password);
        QFETCH(int, logins);
        QFETCH(QString, detail);
        QFETCH(QString, reason);
        QVERIFY(MakeCertificates());
        qputenv("SSL_CERT_FILE", m_home.filePath(QStringLiteral("ca.pem")).toLocal8Bit());
        QTemporaryDir folder;
        QFile secret(folder.filePath(QStringLiteral("password")));
        QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("Right-1") == 7);
        secret.close();
        SmtpSink server{kServer};
        QVERIFY(server.Start(
            {QStringLiteral("--cert"), m_home.filePath(certificate + QStringLiteral(".pem")),
             QStringLiteral("--key"), m_home.filePath(certificate + QStringLiteral(".key")),
             QStringLiteral("--user"), QStringLiteral("quser"), QStringLiteral("--password-file"),
             secret.fileName()}));
        const QString address = QStringLiteral("localhost:%1").arg(server.Port());

        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, address, 20);
        WriteIntSetting(store, Setting::SMTP_SECURITY, 1);
        WriteTextSetting(store, Setting::SMTP_USER, "quser");
        RememberPassword(PasswordKey("quser", address.toStdString()), password);
        OnSend(doc, store);

        int attempts = 0;
        for (const QJsonObject& event : Events(server.Folder())) {
            if (event.contains(QStringLiteral("auth"))) {
                ++attempts;
                QVERIFY(!event.value(QStringLiteral("auth")).toBool());
            }
            QVERIFY(!event.contains(QStringLiteral("mail")));
        }
        QCOMPARE(attempts, logins);
        QList<int32_t> expected(20, ROW_UNPROCESSED);
        expected[0] = ROW_ERROR;
        QCOMPARE(States(doc), expected);
        const RowReply* reply = doc.m_delivery.Reply(doc, 1);
        QVERIFY(reply);
        const QString replyText =
            QStringLiteral("%1 %2 %3 %4")
                .arg(QString::fromStdString(reply->step))
                .arg(reply->code)
                .arg(QString::fromStdString(reply->enhanced), QString::fromStdString(reply->text));
        QVERIFY2(replyText.startsWith(detail.left(4)), qPrintable(replyText));
        QVERIFY(!reply->text.empty());

        // Only the question before the run was asked.
        QCOMPARE(m_shown.size(), 1);
        CRunSummaryDlg* summary = OpenSummary();
        QVERIFY(summary);
        const QString stopped = summary->m_stcStopped->text();
        QVERIFY2(stopped.startsWith(
                     reason + QStringLiteral("まだ送っていない行は未処理のままです。\n") + detail),
                 qPrintable(stopped));
        QVERIFY2(stopped.endsWith(QString::fromStdString(reply->text)), qPrintable(stopped));
        QVERIFY(summary->m_stcStopped->isVisibleTo(summary));
        QCOMPARE(summary->m_lstFailed->count(), 1);
        const QString tip = summary->m_lstFailed->item(0)->toolTip();
        QVERIFY2(tip.contains(detail) && tip.endsWith(QString::fromStdString(reply->text)),
                 qPrintable(tip));
        const QString report = QString::fromStdString(DeliveryReport(doc));
        QVERIFY2(report.contains(QStringLiteral(",%1,%2,%3,")
                                     .arg(QString::fromStdString(reply->step))
                                     .arg(reply->code ? QString::number(reply->code) : QString())
                                     .arg(QString::fromStdString(reply->enhanced))),
                 qPrintable(report));
    }

    // Rows 3 and 7 meet a busy mailbox (451) at their first attempt: the run goes on with
    // the others and comes back to them, and every row ends sent.
    void busyRowsAreTriedAgainLater() {
        SmtpSink server{kServer};
        QVERIFY(server.Start({QStringLiteral("--busy"), QStringLiteral("user3"),
                              QStringLiteral("--busy"), QStringLiteral("user7")}));
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, server.Server(), 20);
        WriteTextSetting(store, Setting::RETRY_WAITS, "1,1");
        OnSend(doc, store);

        QCOMPARE(States(doc), QList<int32_t>(20, ROW_SENT));
        QStringList arrived;
        for (const QJsonObject& event : Events(server.Folder())) {
            arrived << QStringLiteral("%1 %2")
                           .arg(event.value(QStringLiteral("mail")).toString())
                           .arg(event.value(QStringLiteral("code")).toInt());
        }
        QCOMPARE(arrived.size(), 22);
        for (int row = 1; row <= 20; ++row) {
            const QString mail = QStringLiteral("user%1@example.com").arg(row);
            QCOMPARE(arrived.count(mail + QStringLiteral(" 250")), 1);
            QCOMPARE(arrived.count(mail + QStringLiteral(" 451")), row == 3 || row == 7 ? 1 : 0);
        }
        // The run went on past a busy row before its second attempt.
        QVERIFY(arrived.indexOf(QStringLiteral("user3@example.com 451")) <
                arrived.indexOf(QStringLiteral("user4@example.com 250")));
        // The journal holds both attempts of the busy rows.
        std::string journal;
        QVERIFY(ReadWholeFile(doc.m_delivery.JournalPath(), &journal));
        QMap<int32_t, QList<int32_t>> ended;
        for (const auto& [row, reply] : ReadJournal(journal).ended) ended[row].append(reply.state);
        QCOMPARE(ended.value(3), (QList<int32_t>{ROW_UNPROCESSED, ROW_SENT}));
        QCOMPARE(ended.value(7), (QList<int32_t>{ROW_UNPROCESSED, ROW_SENT}));
        QCOMPARE(ended.value(4), QList<int32_t>{ROW_SENT});
    }

    // A row still refused at its last attempt ends in error with the last reply.
    void lastAttemptEndsInError() {
        SmtpSink server{kServer};
        QVERIFY(server.Start({QStringLiteral("--busy"), QStringLiteral("user2"),
                              QStringLiteral("--busy"), QStringLiteral("user2")}));
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, server.Server(), 3);
        WriteIntSetting(store, Setting::RETRY_ATTEMPTS, 2);
        WriteTextSetting(store, Setting::RETRY_WAITS, "1");
        OnSend(doc, store);
        QCOMPARE(States(doc), (QList<int32_t>{ROW_SENT, ROW_ERROR, ROW_SENT}));
        const RowReply* reply = doc.m_delivery.Reply(doc, 2);
        QVERIFY(reply);
        QCOMPARE(reply->code, 451);
        QCOMPARE(QString::fromStdString(reply->step), QStringLiteral("END"));
    }

    // A server that answers 421 once five mails are in, for two seconds: the run pauses as
    // a whole and ends with every row sent.
    void limitedSenderPausesTheRun() {
        SmtpSink server{kServer};
        QVERIFY(server.Start({QStringLiteral("--limit-after"), QStringLiteral("5"),
                              QStringLiteral("--limit-for"), QStringLiteral("2")}));
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, server.Server(), 20);
        WriteTextSetting(store, Setting::RETRY_WAITS, "1,2,4");
        OnSend(doc, store);

        QCOMPARE(States(doc), QList<int32_t>(20, ROW_SENT));
        QList<int> codes;
        for (const QJsonObject& event : Events(server.Folder())) {
            codes << event.value(QStringLiteral("code")).toInt();
        }
        QCOMPARE(codes.count(250), 20);
        // Only row 6 met the limit: the run waited as a whole (1 s, then 2 s) instead of
        // trying the next rows while the server limited it.
        QVERIFY2(codes.count(421) >= 1 && codes.count(421) <= 2,
                 qPrintable(QString::number(codes.count(421))));
        // Five taken, then the sixth limited.
        QCOMPARE(codes.mid(0, 6), (QList<int>{250, 250, 250, 250, 250, 421}));
    }

    // A cap of 6 a minute over 20 rows: no 60 s at the server hold more than 6 mails. The
    // run's clock moves on by its waits at once, so the test waits no minutes.
    void minuteCapHoldsAtTheServer() {
        QTemporaryDir data;
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        SmtpSink server{kServer};
        QVERIFY(server.Start());
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, server.Server(), 20);
        WriteIntSetting(store, Setting::MAILS_PER_MINUTE, 6);
        SteppedClock clock(std::chrono::system_clock::now() + std::chrono::hours(24 * 30));
        std::vector<int64_t> started;  // the clock's time as each sender starts, in ms
        CSendProgressDlg dlg;
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &store;
        dlg.m_timings = {std::chrono::milliseconds(1), std::chrono::milliseconds(5),
                         std::chrono::milliseconds(0), &clock};
        dlg.m_hooks.jobWritten = [&](SendRun&) { started.push_back(clock.Ms()); };
        dlg.DoModal();
        qputenv("XDG_DATA_HOME", m_home.path().toLocal8Bit());

        QCOMPARE(States(doc), QList<int32_t>(20, ROW_SENT));
        QCOMPARE(Events(server.Folder()).size(), 20);
        QCOMPARE(started.size(), size_t(20));
        for (const int64_t from : started) {
            const auto inWindow = std::count_if(started.begin(), started.end(), [from](int64_t t) {
                return t >= from && t < from + 60000;
            });
            QVERIFY2(inWindow <= 6, qPrintable(QString::number(inWindow)));
        }
        // Twenty at six a minute take three minutes and more.
        QVERIFY(started.back() - started.front() >= 180000);
    }
};

QTEST_MAIN(RunOutcomesTest)
#include "run_outcomes_test.moc"
