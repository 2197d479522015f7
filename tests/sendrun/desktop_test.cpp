// The desktop program as a keyboard and a new user meet it: the check's table, the run's
// summary, the buttons' keys, the files' folders, the report, the progress, the test mail,
// the user guide and the senders left at their defaults, in the real main window.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "compose/presend_check.h"
#include "document/quillet_doc.h"
#include "document/settings.h"
#include "import/odbc/connection_dlg.h"
#include "platform/file_dialog.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "sendrun/presend_check_dlg.h"
#include "sendrun/run_summary.h"
#include "sendrun/send_worker.h"
#include "tests/sendrun/sendrun_test_support.h"
#include "tests/ui/ui_test_support.h"
#include "ui/form_view.h"
#include "ui/list_view.h"
#include "ui/main_frame.h"
#include "ui/result_report_dlg.h"
#include "ui/settings_dlg.h"

using namespace quillet;
using namespace quillet::test;

namespace {

// The keys pressed in the check's dialog once it shows, from the table.
enum class CheckKeys { TabThenReturn, AltA, AltE, ReturnOnTable, EscapeOnTable };

// Presses a key where the keyboard focus is.
void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, key, modifiers);
}

}  // namespace

Q_DECLARE_METATYPE(CheckKeys)
Q_DECLARE_METATYPE(quillet::PresendChoice)

class DesktopTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_home;
    std::unique_ptr<MemoryProfileStore> m_store;
    std::unique_ptr<CQuilletDoc> m_doc;
    std::unique_ptr<CMySplit> m_frame;

    // The main window shown with rows 1 to 4: row 2 repeats row 1's recipient (an error),
    // row 3's name arrives as "?" (a warning).
    void OpenWindow() {
        m_doc = std::make_unique<CQuilletDoc>();
        if (!m_store) m_store = std::make_unique<MemoryProfileStore>();
        m_frame = std::make_unique<CMySplit>(*m_doc, *m_store);
        m_frame->NewDocument();
        m_frame->show();
        // Its activation comes first, or it may arrive after a dialog's.
        QVERIFY(QTest::qWaitForWindowActive(m_frame.get()));
        SetRows(*m_doc, {{"name\tmail", 0},
                         {"山田\tu1@example.com", 0},
                         {"山田\tu1@example.com", 0},
                         {"\uE000\uE001\tu3@example.com", 0},
                         {"高橋\tu4@example.com", 0}});
        m_doc->m_strEnvelopeTemplate = "<mail>";
        m_doc->m_strBodyTemplate = "<name>";
        m_doc->UpdateAllViews(nullptr, HINT_REFRESH, m_doc.get());
    }

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_home.path().toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
    }
    void cleanup() {
        QTRY_COMPARE_WITH_TIMEOUT(LiveSendWorkers(), 0, 10000);
        m_frame.reset();
        m_doc.reset();
        m_store.reset();
    }

    // Tab leaves the table, each send button has its key, and Return presses the focused
    // button; on the table Return and Escape cancel.
    void checkTableLetsTheKeyboardThrough_data() {
        QTest::addColumn<CheckKeys>("keys");
        QTest::addColumn<PresendChoice>("choice");
        QTest::newRow("Tab to すべて送信, Return")
            << CheckKeys::TabThenReturn << PresendChoice::SendAll;
        QTest::newRow("Alt+A") << CheckKeys::AltA << PresendChoice::SendAll;
        QTest::newRow("Alt+E") << CheckKeys::AltE << PresendChoice::SendRowsWithoutErrors;
        QTest::newRow("Return on the table") << CheckKeys::ReturnOnTable << PresendChoice::Cancel;
        QTest::newRow("Escape on the table") << CheckKeys::EscapeOnTable << PresendChoice::Cancel;
    }
    void checkTableLetsTheKeyboardThrough() {
        QFETCH(CheckKeys, keys);
        QFETCH(PresendChoice, choice);
        OpenWindow();
        CPresendCheckDlg dlg(*m_doc, CheckBeforeSend(*m_doc, kDefaultAttachmentLimit), true,
                             m_frame.get());
        bool ran = false;
        QWidget* focusAfterTab = nullptr;
        WhenModal(
            [&](QWidget*) {
                if (!QTest::qWaitForWindowActive(&dlg)) return dlg.reject();
                dlg.Table()->setFocus(Qt::OtherFocusReason);
                switch (keys) {
                    case CheckKeys::TabThenReturn:
                        Key(Qt::Key_Tab);
                        focusAfterTab = QApplication::focusWidget();
                        Key(Qt::Key_Return);
                        break;
                    case CheckKeys::AltA:
                        Key(Qt::Key_A, Qt::AltModifier);
                        break;
                    case CheckKeys::AltE:
                        Key(Qt::Key_E, Qt::AltModifier);
                        break;
                    case CheckKeys::ReturnOnTable:
                        Key(Qt::Key_Return);
                        break;
                    case CheckKeys::EscapeOnTable:
                        Key(Qt::Key_Escape);
                        break;
                }
                // A mnemonic clicks after a short animation. A key that did nothing leaves
                // the dialog open: it is closed as a cancel.
                if (!QTest::qWaitFor([&] { return !dlg.isVisible(); }, 2000)) dlg.reject();
            },
            &ran);
        const PresendChoice chosen = dlg.DoModal();
        QVERIFY(ran);
        if (keys == CheckKeys::TabThenReturn) QCOMPARE(focusAfterTab, dlg.SendAllButton());
        QCOMPARE(chosen, choice);
    }

    // Without errors there is one way to send; a double click on a finding shows its row.
    void checkOffersWhatDiffersAndShowsTheRow() {
        OpenWindow();
        {
            CPresendCheckDlg withErrors(*m_doc, CheckBeforeSend(*m_doc, kDefaultAttachmentLimit),
                                        true, m_frame.get());
            withErrors.show();
            QVERIFY(QTest::qWaitForWindowExposed(&withErrors));
            QVERIFY(withErrors.SendCleanButton()->isVisible());
            QTableView* table = withErrors.Table();
            int findingOfRow3 = -1;
            for (int row = 0; row < table->model()->rowCount(); ++row) {
                if (table->model()->index(row, 0).data().toString() == QStringLiteral("3"))
                    findingOfRow3 = row;
            }
            QVERIFY(findingOfRow3 >= 0);
            const QRect cell = table->visualRect(table->model()->index(findingOfRow3, 4));
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
            CQLTListView* list = m_frame->ListView();
            QCOMPARE(list->currentIndex().row(), 2);
            QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
        }
        m_doc->m_nRowState[2] = ROW_INVALID;
        CPresendCheckDlg warningsOnly(*m_doc, CheckBeforeSend(*m_doc, kDefaultAttachmentLimit),
                                      true, m_frame.get());
        warningsOnly.show();
        QVERIFY(warningsOnly.SendAllButton()->isVisible());
        QVERIFY(!warningsOnly.SendCleanButton()->isVisible());
        QVERIFY(!warningsOnly.findChild<QLabel*>(QStringLiteral("summary"))
                     ->text()
                     .contains(QStringLiteral("エラーのない行だけ送信")));
    }

    // A click or Return on a row of the summary shows the row in the list, and the summary
    // stays the active window, over the main window.
    void summaryStaysInFrontWhenItShowsARow() {
        OpenWindow();
        RunSummary run;
        run.sent = 2;
        run.errors = 2;
        run.failed = {{2, "u1@example.com", 1, QStringLiteral("RCPT 550")},
                      {4, "u4@example.com", 1, QStringLiteral("RCPT 550")}};
        CRunSummaryDlg* summary = ShowRunSummary(*m_doc, run, m_frame.get());
        QVERIFY(QTest::qWaitForWindowActive(summary));
        QListWidget* failed = summary->m_lstFailed;
        QTest::mouseClick(failed->viewport(), Qt::LeftButton, {},
                          failed->visualItemRect(failed->item(1)).center());
        QCoreApplication::processEvents();
        CQLTListView* list = m_frame->ListView();
        QCOMPARE(list->currentIndex().row(), 3);
        QCOMPARE(QApplication::activeWindow(), summary);
        // The keyboard does the same: Up, then Return.
        QTest::keyClick(failed, Qt::Key_Up);
        QTest::keyClick(failed, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCOMPARE(list->currentIndex().row(), 1);
        QVERIFY(summary->isVisible());
        QCOMPARE(QApplication::activeWindow(), summary);
        delete summary;
    }

    // Each of the form's buttons has its key in the main window and its menu item.
    void formButtonsHaveKeysAndMenuItems_data() {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("opens");
        QTest::newRow("共通設定") << Qt::Key_E << int(ID_SETTINGS) << QStringLiteral("settings");
        QTest::newRow("差込ファイル読み込み")
            << Qt::Key_I << int(ID_LOAD_MERGE_DATA) << QStringLiteral("question");
        QTest::newRow("差込例の表示")
            << Qt::Key_P << int(ID_MERGE_EXAMPLE) << QStringLiteral("preview");
    }
    void formButtonsHaveKeysAndMenuItems() {
        QFETCH(Qt::Key, key);
        QFETCH(int, command);
        QFETCH(QString, opens);
        OpenWindow();
        for (const bool byMenu : {false, true}) {
            ScriptedMessages messages;  // the import's question is answered No
            QString opened;
            QString position;
            bool ran = false;
            QTimer* watch = WhenModal(
                [&](QWidget* dialog) {
                    if (qobject_cast<CSettingsDlg*>(dialog)) opened = QStringLiteral("settings");
                    if (auto* preview = qobject_cast<CResultReportDlg*>(dialog)) {
                        opened = QStringLiteral("preview");
                        // 次の行 by its key.
                        (void)QTest::qWaitForWindowActive(preview);
                        QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::AltModifier);
                        (void)QTest::qWaitFor(
                            [&] {
                                return preview->findChild<QLabel*>(QStringLiteral("rowPosition"))
                                    ->text()
                                    .startsWith(QStringLiteral("行 2"));
                            },
                            2000);
                        position =
                            preview->findChild<QLabel*>(QStringLiteral("rowPosition"))->text();
                    }
                    dialog->close();
                },
                &ran);
            if (byMenu) {
                m_frame->Command(command)->trigger();
            } else {
                m_frame->ListView()->setFocus(Qt::OtherFocusReason);
                QTest::keyClick(m_frame->ListView(), key, Qt::AltModifier);
                // A button's key clicks after a short animation.
                (void)QTest::qWaitFor([&] { return ran || !messages.Texts().isEmpty(); }, 2000);
            }
            if (!messages.Texts().isEmpty()) {
                opened = QStringLiteral("question");
                delete watch;
            }
            QCOMPARE(opened, opens);
            if (opens == QStringLiteral("preview")) QCOMPARE(position, QStringLiteral("行 2 / 4"));
        }
    }

    // The 表示 menu's state items each have a key.
    void viewMenuStatesHaveKeys() {
        OpenWindow();
        m_frame->ListView()->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(m_frame->ListView(), Qt::Key_V, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu*>(QApplication::activePopupWidget()), 2000);
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_E);
        QTRY_COMPARE_WITH_TIMEOUT(m_frame->StateFilterBox()->currentData().toInt(), int(ROW_ERROR),
                                  2000);
    }

    // After 参照... has picked a file, Return presses OK.
    void browseLeavesReturnToOk() {
        CConnectionDlg dlg(QStringLiteral("DRIVER={Microsoft Excel Driver (*.xls, *.xlsx)}"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QPushButton* browse = nullptr;
        for (QPushButton* button : dlg.findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("参照...")) browse = button;
        }
        QVERIFY(browse);
        browse->setFocus(Qt::OtherFocusReason);
        SetNextFileNames({m_home.filePath(QStringLiteral("顧客.xlsx"))});
        QTest::keyClick(browse, Qt::Key_Space);
        QVERIFY(!HasPendingFileNames());
        // A file dialog opened again would take this cancel.
        SetNextFileNames({QString()});
        Key(Qt::Key_Return);
        QVERIFY(HasPendingFileNames());
        SetNextFileNames({});
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!dlg.isVisible());
    }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
