// The check before a run and the test mail, with the real subqlt beside this test and a
// real SMTP server (aiosmtpd) on 127.0.0.1.

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>

#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "sendrun/presend_check_dlg.h"
#include "sendrun/run_summary.h"
#include "sendrun/send_command.h"
#include "sendrun/send_progress_dlg.h"
#include "sendrun/send_worker.h"
#include "sendrun/test_mail.h"
#include "tests/sendrun/sendrun_test_support.h"

using namespace quillet;
using namespace quillet::test;

// Drives the three send commands (OnSend, OnPresendCheck and OnSendTestMail) and the check dialog
// on a small document held in memory, then compares the row states, the messages shown and, where
// mail goes out, what the SMTP sink took. MakeDoc fills the document and settings. Because a
// command blocks in its modal dialog, WhenOpen has to be armed before the call; its timer answers
// the dialog from inside. Message boxes never open: the handler set in init() collects their texts
// in m_shown and answers them. cleanup() waits for the send workers to end before it takes the
// handlers and the runtime directory away.
Q_DECLARE_METATYPE(quillet::PresendChoice)

namespace {

// The question before a run of `count` mails whose first goes to u1@example.com.
QString Confirm(int count, const QString& server) {
    // The first recipient can be fixed text because row 1 is sendable under either choice that
    // starts a run. The result is compared as a whole, so a change of wording in the program has
    // to be made here too.
    return QStringLiteral(
               "%1 通のメールを送信します。\n\nSMTP サーバー: %2\n最初の送信先: "
               "u1@example.com (1 行目)\n\n送信を開始しますか?")
        .arg(count)
        .arg(server);
}

// Header text as a reader shows it, without the blanks that the encoded-words bring.
QString NoBlanks(QString text) {
    // Removes every ASCII space, also those that belong to the text. An expected value that has
    // one, such as the marked subject, must go through this function as well.
    return text.remove(QLatin1Char(' '));
}

// Answers the focus query as the merge list does.
class FocusView : public View {
  public:
    // Counts from 0 without the header row, so item 5 is row 6.
    int32_t item = kNoFocusedItem;
    void OnUpdate(View*, long hint, void* object) override {
        // The asker passes a pointer to its own int32_t and reads the answer back from it. The
        // cast holds for this hint only, so other hints must not get here.
        if (hint == HINT_QUERY_FOCUS) *static_cast<int32_t*>(object) = item;
    }
};

// Seven rows: 1, 3 (a warning only) and 7 are sendable; 2 repeats row 1's recipient, 4's
// subject does not fit the header, 5 is sent already and 6 has its recipient. The server
// takes every one of them.
void MakeDoc(CQuilletDoc& doc, MemoryProfileStore& store, const QString& server) {
    doc.m_strEnvelopeTemplate = "<mail>";
    doc.m_strToTemplate = ToSjis(QStringLiteral("<name>様 <<mail>>"));
    doc.m_strSubjectTemplate = ToSjis(QStringLiteral("<subject>のご案内"));
    doc.m_strBodyTemplate = ToSjis(QStringLiteral("<name>様\r\nこんにちは。\r\n"));
    // Row 0 names the fields. Row 2 differs from row 1 only in the case of the address and still
    // counts as the same recipient. The private use characters in row 3's name reach both To and
    // the body, which makes two warnings from one field. Row 4 has 485 letters before the template
    // adds its own ending to the subject.
    const QStringList rows{
        QStringLiteral("name\tmail\tsubject"),
        QStringLiteral("山田\tu1@example.com\t会議"),
        QStringLiteral("山田\tU1@example.com\t会議"),
        QStringLiteral("\uE000\uE001\tu3@example.com\t会議"),
        QStringLiteral("佐藤\tu4@example.com\t") + QString(485, QLatin1Char('s')),
        QStringLiteral("鈴木\tu5@example.com\t会議"),
        QStringLiteral("鈴木\tu5@example.com\t再送"),
        QStringLiteral("高橋\tu7@example.com\t会議"),
    };
    for (int i = 0; i < rows.size(); ++i) {
        doc.m_strRows[i] = ToSjis(rows[i]);
        doc.m_nRowState[i] = ROW_UNPROCESSED;
    }
    // Has to follow the loop, which resets every row.
    doc.m_nRowState[5] = ROW_SENT;
    // The count includes the header: 8 here means rows 1 to 7.
    doc.m_nRowCount = static_cast<int32_t>(rows.size());
    WriteTextSetting(store, Setting::MAILSERVER, server.toStdString());
    WriteTextSetting(store, Setting::SMTP_FROM, "sender@example.com");
    WriteTextSetting(store, Setting::HEADER_FROM, "sender@example.com");
    WriteTextSetting(store, Setting::SMTP_CHECK_TO, "check@example.com");
}

// Leaves out the header, so entry 0 of the list is row 1.
QList<int32_t> States(const CQuilletDoc& doc) {
    QList<int32_t> states;
    for (int i = 1; i < doc.m_nRowCount; ++i) states.append(doc.m_nRowState[i]);
    return states;
}

// Runs fn on the modal dialog of type T as soon as it is open.
template <typename T>
void WhenOpen(std::function<void(T&)> fn, bool* ran) {
    // The caller is about to block in the dialog's own event loop, so a timer polls from within
    // that loop. Other modal widgets fail the cast and are passed over. Until the dialog opens,
    // `ran` and whatever fn captures by reference must stay alive; if it never opens, `ran` stays
    // false, which is why the tests verify it.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn, ran] {
        if (auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before fn runs: fn may process events itself, and another timeout would then
            // call it a second time. The timer is deleted later because this code runs in its own
            // signal.
            timer->stop();
            timer->deleteLater();
            *ran = true;
            fn(*dlg);
        }
    });
    timer->start();
}

}  // namespace

class PresendTest : public QObject {
    Q_OBJECT

  private:
    // Made anew for each test and each data row, so that files left by one run cannot be seen by
    // the next.
    QTemporaryDir* m_runtime = nullptr;
    // Message texts in the order shown; tests compare the whole list, so an unexpected message
    // fails them too.
    QStringList m_shown;

  private Q_SLOTS:
    void init() {
        m_runtime = new QTemporaryDir;
        QVERIFY(m_runtime->isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime->path().toLocal8Bit());
        m_shown.clear();
        // Yes to both kinds of question lets OnSend go past its confirmation without a user.
        SetMessageHandler([this](const QString& text, MsgButtons buttons) {
            m_shown.append(text);
            return buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoDefaultNo
                       ? MsgAnswer::Yes
                       : MsgAnswer::Ok;
        });
    }

    void cleanup() {
        // OnSend leaves its summary window open after it returns. It is deleted here so that the
        // next test does not find an old one among the top-level widgets.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<CRunSummaryDlg*>(w)) delete w;
        }
        // Workers may still be ending when a command returns. They have to be gone before their
        // child processes are counted and the runtime directory is removed.
        QTRY_COMPARE_WITH_TIMEOUT(LiveSendWorkers(), 0, 15000);
        QCOMPARE(ZombieChildren(), 0);
        // The handlers capture this object or a test's local variables, so they must not outlast
        // the test.
        SetMessageHandler({});
        SetPresendHandler({});
        delete m_runtime;
        m_runtime = nullptr;
    }

    void runSendsWhatTheUserChose_data() {
        QTest::addColumn<PresendChoice>("choice");
        QTest::addColumn<QStringList>("recipients");
        QTest::addColumn<QList<int32_t>>("states");
        // The lists below run from row 1 to row 7. Row 5 is S in all of them because MakeDoc marks
        // it sent beforehand.
        const int32_t U = ROW_UNPROCESSED, S = ROW_SENT;
        QTest::newRow("only the rows without errors; the others stay unprocessed")
            << PresendChoice::SendRowsWithoutErrors
            << QStringList{QStringLiteral("u1@example.com"), QStringLiteral("u3@example.com"),
                           QStringLiteral("u7@example.com")}
            << QList<int32_t>{S, U, S, U, S, U, S};
        // u5 is delivered once, for row 6; row 5 has the same address but is sent already and is
        // not taken again. U1 goes out beside u1, as the user accepted the repeated recipient.
        QTest::newRow("all") << PresendChoice::SendAll
                             << QStringList{QStringLiteral("u1@example.com"),
                                            QStringLiteral("U1@example.com"),
                                            QStringLiteral("u3@example.com"),
                                            QStringLiteral("u4@example.com"),
                                            QStringLiteral("u5@example.com"),
                                            QStringLiteral("u7@example.com")}
                             << QList<int32_t>{S, S, S, S, S, S, S};
        QTest::newRow("cancel") << PresendChoice::Cancel << QStringList()
                                << QList<int32_t>{U, U, U, U, S, U, U};
    }
    void runSendsWhatTheUserChose() {
        QFETCH(PresendChoice, choice);
        QFETCH(QStringList, recipients);
        QFETCH(QList<int32_t>, states);
        SmtpSink sink;
        QVERIFY(sink.Start());
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server());
        WriteTextSetting(store, Setting::SMTP_CHECK_TO, "");

        // The real dialog, answered by its buttons.
        bool ran = false;
        int tableRows = 0;
        // Must come before OnSend, which does not return while the dialog is open.
        WhenOpen<CPresendCheckDlg>(
            [&](CPresendCheckDlg& dlg) {
                tableRows = dlg.Table()->model()->rowCount();
                if (choice == PresendChoice::SendAll) dlg.SendAllButton()->click();
                if (choice == PresendChoice::SendRowsWithoutErrors) dlg.SendCleanButton()->click();
                if (choice == PresendChoice::Cancel) dlg.reject();
            },
            &ran);
        // The checks below read the sink and the states at once, so they rely on the run being
        // over when this returns.
        OnSend(doc, store);

        QVERIFY(ran);
        // Two warnings of row 3 (To and body) and the errors of rows 2, 4 and 6.
        QCOMPARE(tableRows, 5);
        // The question counts only the rows the run will take.
        QCOMPARE(m_shown, choice == PresendChoice::Cancel
                              ? QStringList()
                              : QStringList{Confirm(recipients.size(), sink.Server())});
        // Compares the order too: recipients must arrive in row order.
        QCOMPARE(sink.Recipients(), recipients);
        QCOMPARE(States(doc), states);
        // MakeDoc writes the fields without marking the document modified, so the flag tells of
        // the run alone.
        QCOMPARE(doc.IsModified(), choice != PresendChoice::Cancel);
    }

    // すべて送信 takes a row whose envelope recipient merges to nothing: the row ends in
    // error with its reason, and nothing goes out for it, not even the copy.
    void sendAllLeavesAnEmptyRecipientInError() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server());
        // The mail column is empty, and the envelope template is just <mail>, so nothing is left
        // of the recipient.
        doc.m_strRows[2] = ToSjis(QStringLiteral("山田\t\t会議"));
        // Header and rows 1 to 3; the later rows stay in the array but are out of the run.
        doc.m_nRowCount = 4;
        bool ran = false;
        WhenOpen<CPresendCheckDlg>([](CPresendCheckDlg& dlg) { dlg.SendAllButton()->click(); },
                                   &ran);
        OnSend(doc, store);

        QVERIFY(ran);
        QCOMPARE(sink.Recipients(),
                 (QStringList{QStringLiteral("u1@example.com"), QStringLiteral("u3@example.com")}));
        // The failed row does not stop the run: row 3 after it is still sent.
        QCOMPARE(States(doc), (QList<int32_t>{ROW_SENT, ROW_ERROR, ROW_SENT}));
        CRunSummaryDlg* summary = nullptr;
        // The summary is a window of its own that OnSend does not hand back, so it is looked up
        // among the visible top-level widgets.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dlg = qobject_cast<CRunSummaryDlg*>(w); dlg && dlg->isVisible())
                summary = dlg;
        }
        QVERIFY(summary);
        QCOMPARE(summary->m_lstFailed->count(), 1);
        const QString line = summary->m_lstFailed->item(0)->text();
        QVERIFY2(line.startsWith(QStringLiteral("2 行目")) &&
                     line.contains(QStringLiteral("送信先(Envelope)のアドレスが空です")),
                 qPrintable(line));
    }

    void dialogSortsAndOffersOnlyWhatItCan() {
        CQuilletDoc doc;
        MemoryProfileStore store;
        // Nothing is sent in this test, so no server needs to listen at this address.
        MakeDoc(doc, store, QStringLiteral("127.0.0.1:1"));
        CPresendCheckDlg dlg(doc, CheckBeforeSend(doc, kDefaultAttachmentLimit), true);
        QTableView* table = dlg.Table();
        // Reads through the table's own model, so `row` is the position as currently sorted and
        // not the document's row number.
        const auto cell = [&](int row, int column) {
            return table->model()->index(row, column).data().toString();
        };
        QCOMPARE(table->model()->rowCount(), 5);
        QCOMPARE(cell(0, 0), QStringLiteral("2"));
        QCOMPARE(cell(0, 1), QStringLiteral("エラー"));
        QCOMPARE(cell(0, 3), QStringLiteral("<mail>"));
        QCOMPARE(cell(0, 4), QStringLiteral("行 1 と同じ送信先です"));
        // Rows sort as numbers: 6 comes before 10 would, and after 4.
        table->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
        // The findings are for rows 2, 3, 3, 4 and 6, so descending order brings 6 to the top.
        QCOMPARE(cell(0, 0), QStringLiteral("6"));
        QCOMPARE(cell(0, 4), QStringLiteral("送信済の行 5 と同じ送信先です"));
        table->horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
        QCOMPARE(cell(0, 1), QStringLiteral("警告"));
        // The three are rows 1, 3 and 7. Row 3's warnings do not exclude it, and row 5 is not
        // counted because it is sent.
        QCOMPARE(dlg.SendCleanButton()->text(),
                 QStringLiteral("エラーのない行だけ送信(&E) (3 行)"));
        QVERIFY(dlg.SendCleanButton()->isEnabled());

        // With no row free of errors there is nothing to send but all.
        for (int row = 1; row < doc.m_nRowCount; ++row) {
            // Row 4 is kept because its error lies in its own subject and does not depend on the
            // state of another row.
            if (row != 4) doc.m_nRowState[row] = ROW_SENT;
        }
        CPresendCheckDlg onlyErrors(doc, CheckBeforeSend(doc, kDefaultAttachmentLimit), true);
        QVERIFY(!onlyErrors.SendCleanButton()->isEnabled());
        QVERIFY(onlyErrors.SendAllButton()->isEnabled());

        // As a command of its own it only shows.
        CPresendCheckDlg check(doc, CheckBeforeSend(doc, kDefaultAttachmentLimit), false);
        QVERIFY(!check.SendAllButton() && !check.SendCleanButton());
    }

    void checkCommandOnACleanDocument() {
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, QStringLiteral("127.0.0.1:1"));
        // These are the rows with findings; row 3 is among them because a warning alone would also
        // open the dialog. Marked invalid, they drop out of the check, which leaves rows 1 and 7.
        for (int row : {2, 3, 4, 6}) doc.m_nRowState[row] = ROW_INVALID;
        bool asked = false;
        // Stands in for the dialog. If there were a finding, the test would fail on `asked`
        // instead of blocking in a modal window.
        SetPresendHandler([&](const std::vector<CheckFinding>&, bool) {
            asked = true;
            return PresendChoice::Cancel;
        });
        OnPresendCheck(doc, store);
        QVERIFY(!asked);
        QCOMPARE(m_shown,
                 QStringList{QStringLiteral("送信前チェックで問題は見つかりませんでした。")});
        QVERIFY(!doc.IsModified());
    }

    void testMailGoesToTheGivenAddressOnly_data() {
        QTest::addColumn<QString>("typed");  // null: the address offered is kept
        QTest::addColumn<bool>("mark");
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<QString>("subject");
        QTest::newRow("the copy address, offered first, unmarked")
            << QString() << false << QStringLiteral("check@example.com")
            << QStringLiteral("再送のご案内");
        QTest::newRow("a typed address, marked")
            << QStringLiteral("me@example.org") << true << QStringLiteral("me@example.org")
            << QStringLiteral("[テスト] 再送のご案内");
    }
    void testMailGoesToTheGivenAddressOnly() {
        QFETCH(QString, typed);
        QFETCH(bool, mark);
        QFETCH(QString, recipient);
        QFETCH(QString, subject);
        SmtpSink sink;
        QVERIFY(sink.Start());
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server());
        // Gives the row a Cc, to show that it appears in the header while the envelope still has
        // the one test recipient.
        doc.m_strCcTemplate = "cc-<mail>";
        FocusView focus;
        focus.item = 5;  // row 6
        doc.AddView(&focus);
        // Taken before the command, since a test mail must leave row 6 unprocessed for the real
        // run.
        const QList<int32_t> before = States(doc);

        bool ran = false;
        QString offered;
        WhenOpen<CTestMailDlg>(
            [&](CTestMailDlg& dlg) {
                // Read before the text is replaced: what the dialog offers is checked for the
                // typed address as well.
                offered = dlg.AddressEdit()->text();
                if (!typed.isNull()) dlg.AddressEdit()->setText(typed);
                dlg.MarkBox()->setChecked(mark);
                dlg.accept();
            },
            &ran);
        OnSendTestMail(doc, store);

        QVERIFY(ran);
        QCOMPARE(offered, QStringLiteral("check@example.com"));
        QCOMPARE(m_shown,
                 QStringList{QStringLiteral("行 6 のメールを %1 に送信しました。").arg(recipient)});
        const QList<QJsonObject> messages = sink.Messages();
        QCOMPARE(messages.size(), 1);
        const QJsonObject& m = messages[0];
        // The whole envelope list is compared, so neither the row's own u5 address nor its Cc may
        // have been added.
        QCOMPARE(m.value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray{recipient});
        QCOMPARE(m.value(QStringLiteral("mail_from")).toString(),
                 QStringLiteral("sender@example.com"));
        // The headers still show the row's real recipient, so the tester sees the mail as it would
        // go out.
        QCOMPARE(NoBlanks(m.value(QStringLiteral("to")).toString()),
                 QStringLiteral("鈴木様<u5@example.com>"));
        QCOMPARE(m.value(QStringLiteral("cc")).toString(), QStringLiteral("cc-u5@example.com"));
        QCOMPARE(NoBlanks(m.value(QStringLiteral("subject")).toString()), NoBlanks(subject));
        // Line ends are made uniform first. The expected text ends with one line end more than the
        // template has.
        QCOMPARE(m.value(QStringLiteral("body"))
                     .toString()
                     .replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                 QStringLiteral("鈴木様\nこんにちは。\n\n"));
        QCOMPARE(States(doc), before);
        QVERIFY(!doc.IsModified());
        // The address used is stored, to be offered the next time.
        QCOMPARE(FromSjis(ReadTextSetting(store, Setting::TEST_MAIL_TO)), recipient);
        // A test mail must leave no file behind in the runtime folder. A folder that does not
        // exist gives an empty list as well.
        QCOMPARE(QDir(m_runtime->filePath(QStringLiteral("quillet"))).entryList(QDir::Files),
                 QStringList());
        doc.RemoveView(&focus);
    }

    // A refused test mail says what the server answered, not only that it failed.
    void testMailFailureGivesTheServersReply() {
        SmtpSink sink;
        // The sink answers this one recipient with a 550 at RCPT, so the failure comes from a real
        // SMTP dialogue.
        QVERIFY(sink.Start({QStringLiteral("--refuse"), QStringLiteral("nobody@example.com")}));
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, sink.Server());
        WriteTextSetting(store, Setting::TEST_MAIL_TO, "nobody@example.com");
        FocusView focus;
        focus.item = 0;
        doc.AddView(&focus);
        bool ran = false;
        WhenOpen<CTestMailDlg>([](CTestMailDlg& dlg) { dlg.accept(); }, &ran);
        OnSendTestMail(doc, store);
        QVERIFY(ran);
        // The message is built from the general failure, the kind of refusal and the server's
        // reply with the command it answered.
        QCOMPARE(m_shown, QStringList{QStringLiteral("テストメールを送信できませんでした。\n"
                                                     "恒久的な拒否 (5xx): RCPT 550 5.1.1 "
                                                     "recipient refused")});
        QVERIFY(sink.Messages().isEmpty());
        doc.RemoveView(&focus);
    }

    void testMailRefusesWhatIsNoMailboxAndRemembersTheLast() {
        CQuilletDoc doc;
        MemoryProfileStore store;
        MakeDoc(doc, store, QStringLiteral("127.0.0.1:1"));
        // MakeDoc has set the copy address too; the offer checked below shows that the last test
        // address comes before it.
        WriteTextSetting(store, Setting::TEST_MAIL_TO, "last@example.com");
        FocusView focus;
        focus.item = 0;
        doc.AddView(&focus);

        bool ran = false;
        QString offered;
        bool stayedOpen = false;
        WhenOpen<CTestMailDlg>(
            [&](CTestMailDlg& dlg) {
                offered = dlg.AddressEdit()->text();
                dlg.AddressEdit()->setText(QStringLiteral("山田 <y@example.com>"));
                dlg.accept();
                // accept() must refuse the text and leave the dialog open. The reject() after it
                // is needed for OnSendTestMail to return.
                stayedOpen = dlg.isVisible();
                dlg.reject();
            },
            &ran);
        OnSendTestMail(doc, store);
        // Without a focused item there is no row to send.
        focus.item = kNoFocusedItem;
        // No WhenOpen is armed for this call, so the message has to come instead of the dialog; an
        // open dialog would block the test.
        OnSendTestMail(doc, store);

        QVERIFY(ran);
        QCOMPARE(offered, QStringLiteral("last@example.com"));
        QVERIFY(stayedOpen);
        QCOMPARE(
            m_shown,
            (QStringList{QStringLiteral("「<」「>」は使えません。アドレスだけを入力してください。"),
                         QStringLiteral("テスト送信する行を一覧で選んでください。")}));
        // Neither the refused text nor the cancelled dialog may replace the remembered address.
        QCOMPARE(ReadTextSetting(store, Setting::TEST_MAIL_TO), std::string("last@example.com"));
        doc.RemoveView(&focus);
    }
};

// Supplies a main() with the QApplication that the dialogs and the WhenOpen timers need.
QTEST_MAIN(PresendTest)
#include "presend_test.moc"
