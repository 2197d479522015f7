// The form's "[送信開始]" and menu command 32771 in the real main window start a run
// that the real subqlt delivers to a local server.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/message_box.h"
#include "platform/qt_profile_store.h"
#include "platform/sjis_text.h"
#include "sendrun/run_summary.h"
#include "sendrun/send_worker.h"
#include "sendrun/test_mail.h"
#include "tests/sendrun/sendrun_test_support.h"
#include "tests/ui/ui_test_support.h"
#include "ui/form_view.h"
#include "ui/list_view.h"
#include "ui/main_frame.h"
#include "ui/quillet_app.h"

using namespace quillet;
using namespace quillet::test;

namespace {

// The data rows the list shows, from the top, read off the name column ("n4" is row 4).
QList<int> ShownRows(CQLTListView* list) {
    QList<int> rows;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        rows << list->model()->index(row, 1).data().toString().mid(1).toInt();
    return rows;
}

void ChooseFilter(CMySplit& frame, int32_t state) {
    QComboBox* box = frame.StateFilterBox();
    box->setCurrentIndex(box->findData(state));
}

void ClickHeading(CQLTListView* list, int column) {
    QHeaderView* header = list->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
}

}  // namespace

class SendRunWindowTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_home;
    QStringList m_shown;

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        // The main window keeps its recent files in the per-user store: not the user's.
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_home.path().toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
        SetMessageHandler([this](const QString& text, MsgButtons buttons) {
            m_shown.append(text);
            return buttons == MsgButtons::YesNoDefaultNo ? MsgAnswer::Yes : MsgAnswer::Ok;
        });
    }
    void cleanupTestCase() { SetMessageHandler({}); }

    void sendButtonAndMenuRunTheSendCommand() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        MemoryProfileStore store;
        WriteTextSetting(store, Setting::MAILSERVER, sink.Server().toStdString());
        // Senders of its own: the check before a run refuses the placeholders.
        WriteTextSetting(store, Setting::SMTP_FROM, "sender@example.com");
        WriteTextSetting(store, Setting::HEADER_FROM, "sender@example.com");
        CQuilletDoc doc;
        CMySplit frame(doc, store);
        frame.NewDocument();
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));

        doc.m_strRows[0] = "name\tmail";
        doc.m_strRows[1] = ToSjis(QStringLiteral("山田\tuser1@example.com"));
        doc.m_strRows[2] = ToSjis(QStringLiteral("佐藤\tuser2@example.com"));
        doc.m_nRowCount = 3;
        CQLTFormView* form = frame.FormView();
        // Leave the typed templates in the boxes: the Send command takes them over.
        doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);
        QTest::keyClicks(form->Edit(1002), QStringLiteral("<mail>"));
        QTest::keyClicks(form->Edit(1003), QStringLiteral("Hello <name>"));
        QTest::keyClicks(form->Body(), QStringLiteral("Dear <name>"));

        QTest::mouseClick(form->Button(1016), Qt::LeftButton);

        QCOMPARE(m_shown,
                 QStringList{QStringLiteral(
                                 "2 通のメールを送信します。\n\nSMTP サーバー: %1\n最初の送信先: "
                                 "user1@example.com (1 行目)\n\n送信を開始しますか?")
                                 .arg(sink.Server())});
        QCOMPARE(doc.m_nRowState[1], ROW_SENT);
        QCOMPARE(doc.m_nRowState[2], ROW_SENT);
        const QList<QJsonObject> messages = sink.Messages();
        QCOMPARE(messages.size(), 2);
        // The encoded-word of the Japanese span stands between blanks.
        QCOMPARE(messages[1].value(QStringLiteral("subject")).toString().simplified(),
                 QStringLiteral("Hello 佐藤"));
        QCOMPARE(sink.Recipients(), (QStringList{QStringLiteral("user1@example.com"),
                                                 QStringLiteral("user2@example.com")}));
        // The list was refreshed after the run.
        const CMergeListModel* model = frame.ListView()->Model();
        QCOMPARE(model->data(model->index(0, 0), Qt::DisplayRole).toString(),
                 QStringLiteral("送信済"));
        QCOMPARE(model->data(model->index(1, 0), Qt::DisplayRole).toString(),
                 QStringLiteral("送信済"));

        // The menu runs the same command; with every row sent it has nothing to do.
        m_shown.clear();
        frame.Command(ID_SEND)->trigger();
        QCOMPARE(m_shown,
                 QStringList{QStringLiteral("未処理の行がありません。送信するものはありません。")});
        QCOMPARE(sink.Messages().size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(LiveSendWorkers(), 0, 10000);
        QCOMPARE(ZombieChildren(), 0);
        for (CRunSummaryDlg* summary : frame.findChildren<CRunSummaryDlg*>()) delete summary;
    }

    // Twenty rows, three refused by the server: the summary counts 17 and 3, names the
    // three rows with their reason, and a click on one selects its row in the list.
    void summaryOfARunWithRefusedRows() {
        SmtpSink sink;
        const QList<int> refused{4, 11, 17};
        QStringList options;
        for (int row : refused)
            options << QStringLiteral("--refuse") << QStringLiteral("user%1@example.com").arg(row);
        QVERIFY(sink.Start(options));
        MemoryProfileStore store;
        WriteTextSetting(store, Setting::MAILSERVER, sink.Server().toStdString());
        // Senders of its own: the check before a run refuses the placeholders.
        WriteTextSetting(store, Setting::SMTP_FROM, "sender@example.com");
        WriteTextSetting(store, Setting::HEADER_FROM, "sender@example.com");
        CQuilletDoc doc;
        CMySplit frame(doc, store);
        frame.NewDocument();
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        doc.m_strRows[0] = "name\tmail";
        for (int row = 1; row <= 20; ++row)
            doc.m_strRows[row] =
                "n" + std::to_string(row) + "\tuser" + std::to_string(row) + "@example.com";
        doc.m_nRowCount = 21;
        doc.m_strEnvelopeTemplate = "<mail>";
        doc.m_strBodyTemplate = "Dear <name>";
        doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);

        frame.Command(ID_SEND)->trigger();

        QCOMPARE(sink.Messages().size(), 17);
        const QList<CRunSummaryDlg*> summaries = frame.findChildren<CRunSummaryDlg*>();
        QCOMPARE(summaries.size(), 1);
        CRunSummaryDlg* summary = summaries.first();
        QVERIFY(summary->isVisible());
        QVERIFY2(summary->m_stcCounts->text().startsWith(
                     QStringLiteral("送信済 17 通、エラー 3 通、未処理のまま 0 行 ")),
                 qPrintable(summary->m_stcCounts->text()));
        QCOMPARE(summary->m_lstFailed->count(), 3);
        // Each reason is the server's own reply to the refused recipient.
        const QString reason =
            QStringLiteral(": 恒久的な拒否 (5xx): RCPT 550 5.1.1 recipient refused");
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(summary->m_lstFailed->item(i)->text(),
                     QStringLiteral("%1 行目 user%1@example.com").arg(refused[i]) + reason);
        }

        // A click on the second shows row 11 (item 10) in the list, selected alone.
        QListWidget* failed = summary->m_lstFailed;
        QTest::mouseClick(failed->viewport(), Qt::LeftButton, {},
                          failed->visualItemRect(failed->item(1)).center());
        CQLTListView* list = frame.ListView();
        QCOMPARE(list->currentIndex().row(), 10);
        QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(list->selectionModel()->selectedRows().first().row(), 10);
        QCOMPARE(doc.m_nRowState[11], ROW_ERROR);

        // The status bar counts the run's outcome; the filter shows its errors, and its sent
        // rows, each in data order; the Status heading sorts sent before error.
        QCOMPARE(frame.StateCountsLabel()->text(),
                 QStringLiteral("未処理 0 / 送信済 17 / エラー 3 / 無効 0"));
        QList<int> sent;
        for (int row = 1; row <= 20; ++row) {
            if (!refused.contains(row)) sent << row;
        }
        ChooseFilter(frame, ROW_ERROR);
        QCOMPARE(ShownRows(list), refused);
        for (int row = 0; row < 3; ++row)
            QCOMPARE(list->model()->index(row, 0).data().toString(), QStringLiteral("エラー"));
        ChooseFilter(frame, ROW_SENT);
        QCOMPARE(ShownRows(list), sent);
        ChooseFilter(frame, CMergeListFilter::kAllStates);
        ClickHeading(list, 0);
        QCOMPARE(ShownRows(list), sent + refused);
        ClickHeading(list, 0);
        QCOMPARE(ShownRows(list), refused + sent);

        // Sorted so, with sent rows only shown, the summary's click on row 11 shows all
        // states again and selects row 11 where the sort put it.
        ChooseFilter(frame, ROW_SENT);
        QTest::mouseClick(failed->viewport(), Qt::LeftButton, {},
                          failed->visualItemRect(failed->item(1)).center());
        QCOMPARE(frame.StateFilterBox()->currentData().toInt(), CMergeListFilter::kAllStates);
        QCOMPARE(list->currentIndex().row(), 1);
        QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(ShownRows(list).at(list->selectionModel()->selectedRows().first().row()), 11);

        // With errors only shown, the selection command on the second row changes row 11.
        ChooseFilter(frame, ROW_ERROR);
        list->selectionModel()->select(
            list->model()->index(1, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        bool ran = false;
        WhenModal(
            [](QWidget* dialog) {
                Control<QRadioButton>(dialog, 1018 + ROW_UNPROCESSED)->click();
                Control<QPushButton>(dialog, IDOK)->click();
            },
            &ran);
        frame.Command(ID_CHANGE_SELECTED_STATES)->trigger();
        QVERIFY(ran);
        for (int row = 1; row <= 20; ++row) {
            const int32_t expected = row == 11               ? ROW_UNPROCESSED
                                     : refused.contains(row) ? ROW_ERROR
                                                             : ROW_SENT;
            QCOMPARE(doc.m_nRowState[row], expected);
        }
        QCOMPARE(ShownRows(list), (QList<int>{4, 17}));
        QCOMPARE(frame.StateCountsLabel()->text(),
                 QStringLiteral("未処理 1 / 送信済 17 / エラー 2 / 無効 0"));

        QTRY_COMPARE_WITH_TIMEOUT(LiveSendWorkers(), 0, 10000);
        delete summary;
    }

    void checkAndTestMailCommandsUseTheList() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        MemoryProfileStore store;
        WriteTextSetting(store, Setting::MAILSERVER, sink.Server().toStdString());
        // Senders of its own: the check before a run refuses the placeholders.
        WriteTextSetting(store, Setting::SMTP_FROM, "sender@example.com");
        WriteTextSetting(store, Setting::HEADER_FROM, "sender@example.com");
        WriteTextSetting(store, Setting::SMTP_CHECK_TO, "check@example.com");
        CQuilletDoc doc;
        CMySplit frame(doc, store);
        frame.NewDocument();
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        doc.m_strEnvelopeTemplate = "<mail>";
        doc.m_strSubjectTemplate = "Hello <name>";
        doc.m_strBodyTemplate = "Dear <name>";
        doc.m_strRows[0] = "name\tmail";
        doc.m_strRows[1] = "one\tuser1@example.com";
        doc.m_strRows[2] = "two\tuser2@example.com";
        doc.m_nRowCount = 3;
        doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);

        m_shown.clear();
        frame.Command(ID_PRESEND_CHECK)->trigger();
        QCOMPARE(m_shown,
                 QStringList{QStringLiteral("送信前チェックで問題は見つかりませんでした。")});

        // The focused item of the list is the row sent.
        CQLTListView* list = frame.ListView();
        list->setCurrentIndex(list->model()->index(1, 0));
        m_shown.clear();
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, this, [] {
            if (auto* dlg = qobject_cast<CTestMailDlg*>(QApplication::activeModalWidget())) {
                dlg->accept();
            }
        });
        answer.start();
        frame.Command(ID_TEST_MAIL)->trigger();
        answer.stop();
        QCOMPARE(m_shown,
                 QStringList{QStringLiteral("行 2 のメールを check@example.com に送信しました。")});
        QCOMPARE(sink.Recipients(), QStringList{QStringLiteral("check@example.com")});
        QCOMPARE(sink.Messages().first().value(QStringLiteral("subject")).toString(),
                 QStringLiteral("Hello two"));
        QCOMPARE(doc.m_nRowState[2], ROW_UNPROCESSED);
        QCOMPARE(ZombieChildren(), 0);
    }

    // ｱﾌﾟﾘｹｰｼｮﾝの終了 with the summary of a run still open ends the program: its event
    // loop returns, and the summary goes with the main window.
    void quitWithTheSummaryOpenEndsTheProgram() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        CQuilletApp app;
        QVERIFY(app.InitInstance({QStringLiteral("quillet")}));
        QtProfileStore store;
        WriteTextSetting(store, Setting::MAILSERVER, sink.Server().toStdString());
        WriteTextSetting(store, Setting::SMTP_FROM, "sender@example.com");
        CMySplit* frame = app.MainFrame();
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        CQuilletDoc& doc = app.Doc();
        doc.m_strEnvelopeTemplate = "<mail>";
        doc.m_strBodyTemplate = "Dear <name>";
        doc.m_strRows[0] = "name\tmail";
        doc.m_strRows[1] = "one\tuser1@example.com";
        doc.m_nRowCount = 2;
        doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);
        // On a desktop the main window is often not active again yet when the box of the
        // confirmation has just closed; then no window owns the run and its summary.
        QApplication::setActiveWindow(nullptr);
        frame->Command(ID_SEND)->trigger();
        QCOMPARE(sink.Recipients(), QStringList{QStringLiteral("user1@example.com")});
        QPointer<CRunSummaryDlg> summary;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dlg = qobject_cast<CRunSummaryDlg*>(w); dlg && dlg->isVisible())
                summary = dlg;
        }
        QVERIFY(summary);
        doc.SetModifiedFlag(false);  // no save question: the quit alone is under test

        QTimer::singleShot(0, frame, [frame] { frame->Command(ID_APP_EXIT)->trigger(); });
        // Should the program live on, the test ends its loop itself, and fails.
        bool livedOn = false;
        QTimer bound;
        bound.setSingleShot(true);
        connect(&bound, &QTimer::timeout, this, [&livedOn] {
            livedOn = true;
            QCoreApplication::exit(1);
        });
        bound.start(60000);
        const int code = QApplication::exec();
        QVERIFY(!livedOn);
        QCOMPARE(code, 0);
        QVERIFY(!frame->isVisible());
        QVERIFY(summary.isNull() || !summary->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(LiveSendWorkers(), 0, 10000);
        delete summary;
    }
};

QTEST_MAIN(SendRunWindowTest)
#include "sendrun_window_test.moc"
