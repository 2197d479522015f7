// The desktop program as a keyboard and a new user meet it: the check's table, the run's
// summary, the buttons' keys, the files' folders, the report, the progress, the test mail,
// the user guide and the senders left at their defaults, in the real main window.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "compose/presend_check.h"
#include "document/quillet_doc.h"
#include "document/settings.h"
#include "import/odbc/connection_dlg.h"
#include "platform/file_dialog.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "sendrun/presend_check_dlg.h"
#include "sendrun/run_summary.h"
#include "sendrun/send_progress_dlg.h"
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

// Moves the focus with Tab until it is on `target` (at most 40 steps); false when it never
// gets there.
bool TabTo(QWidget* target) {
    for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) return false;
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    return QApplication::focusWidget() == target;
}

// Replaces the text of the focused box by typing.
void Retype(const QString& text) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(focus, Qt::Key_Delete);
    Type(focus, text);
}

// How long a wait for something that must happen may take: the waits end as soon as it
// does, so only a loaded machine comes near the bound.
constexpr int kWait = 60000;

// Opens a menu of the menu bar by its key and chooses an item by its key.
void ChooseMenu(QWidget* window, Qt::Key menu, Qt::Key item) {
    QTest::keyClick(window, menu, Qt::AltModifier);
    QWidget* popup = nullptr;
    (void)QTest::qWaitFor([&] { return (popup = QApplication::activePopupWidget()) != nullptr; },
                          kWait);
    QVERIFY(popup);
    QTest::keyClick(popup, item);
}

// Presses a key where the window's own focus is: activation may still be on its way.
void KeyIn(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = window->focusWidget();
    QTest::keyClick(focus ? focus : window, key, modifiers);
}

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
        QVERIFY(QTest::qWaitForWindowActive(m_frame.get(), kWait));
        SetRows(*m_doc, {{"name\tmail", 0},
                         {"山田\tu1@example.com", 0},
                         {"山田\tu1@example.com", 0},
                         {"\uE000\uE001\tu3@example.com", 0},
                         {"高橋\tu4@example.com", 0}});
        m_doc->m_strEnvelopeTemplate = "<mail>";
        m_doc->m_strBodyTemplate = "<name>";
        m_doc->UpdateAllViews(nullptr, HINT_REFRESH, m_doc.get());
    }

    QString Documents() const { return m_home.filePath(QStringLiteral("書類")); }

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_home.path().toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
        // The user's documents folder, as xdg-user-dirs names it.
        QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("config")));
        QVERIFY(QDir(m_home.path()).mkpath(Documents()));
        QFile dirs(m_home.filePath(QStringLiteral("config/user-dirs.dirs")));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOCUMENTS_DIR=\"" + Documents().toUtf8() + "\"\n");
    }
    void cleanup() {
        QTRY_COMPARE_WITH_TIMEOUT(LiveSendWorkers(), 0, kWait);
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
                if (!QTest::qWaitForWindowActive(&dlg, kWait)) return dlg.reject();
                dlg.Table()->setFocus(Qt::OtherFocusReason);
                switch (keys) {
                    case CheckKeys::TabThenReturn:
                        KeyIn(&dlg, Qt::Key_Tab);
                        focusAfterTab = dlg.focusWidget();
                        KeyIn(&dlg, Qt::Key_Return);
                        break;
                    case CheckKeys::AltA:
                        KeyIn(&dlg, Qt::Key_A, Qt::AltModifier);
                        break;
                    case CheckKeys::AltE:
                        KeyIn(&dlg, Qt::Key_E, Qt::AltModifier);
                        break;
                    case CheckKeys::ReturnOnTable:
                        KeyIn(&dlg, Qt::Key_Return);
                        break;
                    case CheckKeys::EscapeOnTable:
                        KeyIn(&dlg, Qt::Key_Escape);
                        break;
                }
                // A mnemonic clicks after a short animation. A key that did nothing leaves
                // the dialog open: it is closed as a cancel.
                if (!QTest::qWaitFor([&] { return !dlg.isVisible(); }, kWait)) dlg.reject();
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
            QVERIFY(QTest::qWaitForWindowExposed(&withErrors, kWait));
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
        QVERIFY(QTest::qWaitForWindowActive(summary, kWait));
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
                        (void)QTest::qWaitForWindowActive(preview, kWait);
                        QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::AltModifier);
                        (void)QTest::qWaitFor(
                            [&] {
                                return preview->findChild<QLabel*>(QStringLiteral("rowPosition"))
                                    ->text()
                                    .startsWith(QStringLiteral("行 2"));
                            },
                            kWait);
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
                (void)QTest::qWaitFor([&] { return ran || !messages.Texts().isEmpty(); }, kWait);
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
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu*>(QApplication::activePopupWidget()), kWait);
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_E);
        QTRY_COMPARE_WITH_TIMEOUT(m_frame->StateFilterBox()->currentData().toInt(), int(ROW_ERROR),
                                  kWait);
    }

    // After 参照... has picked a file, Return presses OK.
    void browseLeavesReturnToOk() {
        CConnectionDlg dlg(QStringLiteral("DRIVER={Microsoft Excel Driver (*.xls, *.xlsx)}"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg, kWait));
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

    // The import's file dialog and the first save start in the user's documents folder, not
    // where the program was started; the save proposes the data file's name. The preview
    // says where relative attachments will be taken from.
    void filesGoWhereTheUserKeepsThem() {
        OpenWindow();
        const QString data = m_home.filePath(QStringLiteral("data/顧客.txt"));
        QVERIFY(QDir().mkpath(QFileInfo(data).path()));
        QFile file(data);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("name\tmail\r\nA\ta@example.com\r\n");
        file.close();
        QVERIFY(QDir::setCurrent(QFileInfo(data).path()));

        ScriptedMessages messages;
        messages.Answer(MsgAnswer::Yes);
        SetNextFileNames({data});
        bool ran = false;
        WhenModal(
            [](QWidget* dialog) {
                auto* tabText = Control<QPushButton>(dialog, 1024);
                if (!tabText) {
                    dialog->close();
                    return;
                }
                tabText->setFocus(Qt::OtherFocusReason);
                QTest::keyClick(tabText, Qt::Key_Return);
            },
            &ran);
        QTest::keyClick(m_frame->ListView(), Qt::Key_I, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!HasPendingFileNames(), kWait);
        QCOMPARE(LastFileDialogRequest().dir, Documents());
        QVERIFY2(LastFileDialogRequest().caption.contains(QStringLiteral("Quillet")),
                 qPrintable(LastFileDialogRequest().caption));
        QTRY_COMPARE_WITH_TIMEOUT(m_doc->m_nRowCount, 2, kWait);

        SetNextFileNames({QString()});
        // The offscreen platform has no window manager to give the window back its activation.
        m_frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_frame.get(), kWait));
        QTest::keyClick(m_frame->ListView(), Qt::Key_S, Qt::ControlModifier);
        QVERIFY(!HasPendingFileNames());
        QCOMPARE(LastFileDialogRequest().dir,
                 QDir(Documents()).filePath(QStringLiteral("顧客.qlt")));

        m_frame->FormView()->Edit(1008)->setText(QStringLiteral("請求書.pdf"));
        QString preview;
        WhenModal(
            [&](QWidget* dialog) {
                preview = Control<QPlainTextEdit>(dialog, 1010)->toPlainText();
                dialog->close();
            },
            &ran);
        m_frame->Command(ID_MERGE_EXAMPLE)->trigger();
        QVERIFY2(preview.contains(QStringLiteral("相対パスは最初に保存するフォルダからになります")),
                 qPrintable(preview));
        QVERIFY(QDir::setCurrent(m_home.path()));
    }

    // A report named without an extension gets .csv and is confirmed; each row carries its
    // own columns, and an unprocessed row why it has not gone out.
    void reportGetsItsExtensionTheRowsDataAndReasons() {
        OpenWindow();
        m_doc->m_nRowState[1] = ROW_SENT;
        m_doc->m_nRowState[4] = ROW_ERROR;
        ScriptedMessages messages;
        const QString report = m_home.filePath(QStringLiteral("報告"));
        SetNextFileNames({report});
        m_frame->Command(ID_DELIVERY_REPORT)->trigger();
        QCOMPARE(messages.Texts(),
                 QStringList{
                     QStringLiteral("配信レポートを %1.csv に出力しました (4 行)。").arg(report)});
        QVERIFY(!QFile::exists(report));
        const QStringList lines =
            QString::fromUtf8(
                QByteArray::fromStdString(FileBytes(report + QStringLiteral(".csv"))).mid(3))
                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0],
                 QStringLiteral(
                     "行,送信先,状態,時刻,SMTP の段階,応答コード,拡張コード,応答,理由,name,mail"));
        QCOMPARE(lines[1], QStringLiteral("1,u1@example.com,送信済,,,,,,,山田,u1@example.com"));
        QCOMPARE(lines[2],
                 QStringLiteral("2,u1@example.com,未処理,,,,,,送信前チェックのエラー: 送信済の行 1 "
                                "と同じ送信先です,山田,u1@example.com"));
        QCOMPARE(lines[3],
                 QStringLiteral("3,u3@example.com,未処理,,,,,,まだ送信していません (次の送信で"
                                "送られます),%1,u3@example.com")
                     .arg(FromSjis(m_doc->m_strRows[3]).section(QLatin1Char('\t'), 0, 0)));
        QCOMPARE(lines[4], QStringLiteral("4,u4@example.com,エラー,,,,,,,高橋,u4@example.com"));
    }

    // The progress counts mails and names the recipient and the time left; the list and
    // the status bar follow the run as it goes.
    void progressCountsMailsAndTheListFollows() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        m_store = std::make_unique<MemoryProfileStore>();
        WriteTextSetting(*m_store, Setting::MAILSERVER, sink.Server().toStdString());
        OpenWindow();
        m_doc->m_nRowState[2] = ROW_INVALID;
        m_doc->UpdateAllViews(nullptr, HINT_REFRESH, m_doc.get());

        // The worker waits before its second mail until the window has been looked at.
        std::mutex mutex;
        std::condition_variable cv;
        int written = 0;
        bool paused = false, released = false;
        CSendProgressDlg dlg(m_frame.get());
        dlg.m_pDoc = m_doc.get();
        dlg.m_pSettings = m_store.get();
        dlg.m_timings = {std::chrono::milliseconds(1), std::chrono::milliseconds(5),
                         std::chrono::milliseconds(0)};
        dlg.m_hooks.jobWritten = [&](SendRun&) {
            std::unique_lock lock(mutex);
            if (++written != 2) return;
            paused = true;
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
        };
        QString status, counts, firstState;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            std::lock_guard lock(mutex);
            if (!paused || released) return;
            // The dialog repaints at its own pace: it shows the second mail soon after.
            if (!dlg.m_stcStatus->text().startsWith(QStringLiteral("送信中(2/"))) return;
            status = dlg.m_stcStatus->text();
            counts = m_frame->StateCountsLabel()->text();
            firstState = m_frame->ListView()->model()->index(0, 0).data().toString();
            released = true;
            cv.notify_all();
        });
        look.start(10);
        dlg.DoModal();
        look.stop();

        QCOMPARE(status.section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("送信中(2/3 通、行 3) u3@example.com"));
        QVERIFY2(QRegularExpression(QStringLiteral("^残り 約 \\d+:\\d\\d$"))
                     .match(status.section(QLatin1Char('\n'), 1))
                     .hasMatch(),
                 qPrintable(status));
        QCOMPARE(counts, QStringLiteral("未処理 2 / 送信済 1 / エラー 0 / 無効 1"));
        QCOMPARE(firstState, QStringLiteral("送信済"));
        QCOMPARE(sink.Recipients().size(), 3);
    }

    // The whole way by keyboard, without a mouse event: settings, import, templates, the
    // check's table of a document with warnings and an error, the run, the summary, the
    // report and the save.
    void keyboardWalk() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        m_doc = std::make_unique<CQuilletDoc>();
        m_store = std::make_unique<MemoryProfileStore>();
        m_frame = std::make_unique<CMySplit>(*m_doc, *m_store);
        m_frame->NewDocument();
        m_frame->show();
        QVERIFY(QTest::qWaitForWindowActive(m_frame.get(), kWait));
        CMySplit* frame = m_frame.get();
        const auto backToWindow = [frame] {
            // No window manager here gives the main window back its activation.
            frame->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(frame, kWait));
        };
        ScriptedMessages messages;

        // 共通設定 (Alt+E): the sender, the server and the header sender, then Return.
        bool ran = false;
        WhenModal(
            [&](QWidget* dialog) {
                if (!QTest::qWaitForWindowActive(dialog, kWait)) return dialog->close(), void();
                const auto fill = [&](int id, const QString& text) {
                    if (TabTo(Control<QWidget>(dialog, id))) Retype(text);
                };
                fill(1010, QStringLiteral("soumu@example.com"));
                fill(1011, sink.Server());
                fill(1012, QStringLiteral("総務部 <soumu@example.com>"));
                Key(Qt::Key_Return);
            },
            &ran);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(ran && !QApplication::activeModalWidget(), kWait);
        QCOMPARE(ReadTextSetting(*m_store, Setting::MAILSERVER), sink.Server().toStdString());
        QCOMPARE(FromSjis(ReadTextSetting(*m_store, Setting::HEADER_FROM)),
                 QStringLiteral("総務部 <soumu@example.com>"));
        backToWindow();

        // 差込ファイル読み込み (Alt+I): Yes, タブ切りテキスト, the file, OK.
        const QString data = m_home.filePath(QStringLiteral("walk.txt"));
        {
            QFile file(data);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(ToSjis(
                QStringLiteral("name\tmail\r\n山田\tu1@example.com\r\n山田\tu1@example.com\r\n"
                               "ｶﾀｶﾅ\tu3@example.com\r\n高橋\tu4@example.com\r\n"))));
        }
        messages.Answer(MsgAnswer::Yes);
        messages.Answer(MsgAnswer::Ok);
        SetNextFileNames({data});
        WhenModal(
            [&](QWidget* dialog) {
                if (QTest::qWaitForWindowActive(dialog, kWait) &&
                    TabTo(Control<QWidget>(dialog, 1024)))
                    Key(Qt::Key_Return);
                if (dialog->isVisible()) dialog->close();
            },
            &ran);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_I, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(m_doc->m_nRowCount, 5, kWait);
        backToWindow();

        // The templates: F6 to the form, Tab to the boxes.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
        QVERIFY(TabTo(m_frame->FormView()->Edit(1002)));
        Type(QApplication::focusWidget(), QStringLiteral("<mail>"));
        QVERIFY(TabTo(m_frame->FormView()->Body()));
        Type(QApplication::focusWidget(), QStringLiteral("<name> 様"));

        // 送信・編集 > 送信実行: the check's table, Down, Tab to the buttons, the second one.
        QString focusOnReturn;
        QString sendClean;
        WhenModal(
            [&](QWidget* dialog) {
                auto* check = qobject_cast<CPresendCheckDlg*>(dialog);
                if (!check || !QTest::qWaitForWindowActive(dialog, kWait))
                    return dialog->close(), void();
                // The keys go to the dialog's own focus: the menu's closing may still be
                // handing the activation back and forth.
                const auto key = [check](Qt::Key k) { QTest::keyClick(check->focusWidget(), k); };
                check->Table()->setFocus(Qt::TabFocusReason);
                key(Qt::Key_Down);
                key(Qt::Key_Tab);
                key(Qt::Key_Tab);
                focusOnReturn =
                    check->focusWidget() ? check->focusWidget()->objectName() : QString();
                sendClean = check->SendCleanButton()->text();
                key(Qt::Key_Return);
                if (!QTest::qWaitFor([&] { return !dialog->isVisible(); }, kWait)) dialog->close();
            },
            &ran);
        messages.Answer(MsgAnswer::Yes);  // the question before the run
        ChooseMenu(m_frame.get(), Qt::Key_S, Qt::Key_S);
        QTRY_VERIFY_WITH_TIMEOUT(ran, kWait);
        QCOMPARE(sendClean, QStringLiteral("エラーのない行だけ送信(&E) (3 行)"));
        QCOMPARE(focusOnReturn, ControlName(1102));
        QTRY_COMPARE_WITH_TIMEOUT(sink.Recipients().size(), 3, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(LiveSendWorkers(), 0, kWait);

        // The summary: the row the check held back, with why; Return shows it in the list.
        CRunSummaryDlg* summary = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (summary = qobject_cast<CRunSummaryDlg*>(QApplication::activeWindow())) != nullptr,
            kWait);
        QCOMPARE(summary->m_lstUnsent->count(), 1);
        QCOMPARE(
            summary->m_lstUnsent->item(0)->text(),
            QStringLiteral(
                "2 行目 u1@example.com: 送信前チェックのエラー: 送信済の行 1 と同じ送信先です"));
        QVERIFY(TabTo(summary->m_lstUnsent));
        Key(Qt::Key_Down);
        Key(Qt::Key_Return);
        QCOMPARE(m_frame->ListView()->currentIndex().row(), 1);
        QVERIFY(summary->isVisible());
        Key(Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!summary->isVisible(), kWait);
        backToWindow();

        // 送信・編集 > 配信レポートの出力 (R), named without an extension.
        const QString report = m_home.filePath(QStringLiteral("walk-report"));
        SetNextFileNames({report});
        messages.Clear();
        ChooseMenu(m_frame.get(), Qt::Key_S, Qt::Key_R);
        QTRY_VERIFY_WITH_TIMEOUT(!HasPendingFileNames(), kWait);
        QVERIFY(QFile::exists(report + QStringLiteral(".csv")));
        QCOMPARE(messages.Texts().size(), 1);

        // Ctrl+S: the first save asks for the name.
        backToWindow();
        const QString saved = m_home.filePath(QStringLiteral("walk.qlt"));
        SetNextFileNames({saved});
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!HasPendingFileNames(), kWait);
        const std::unique_ptr<CQuilletDoc> reread = ReadDocFile(saved);
        QVERIFY(reread);
        QCOMPARE((std::vector<int32_t>{reread->m_nRowState[1], reread->m_nRowState[2],
                                       reread->m_nRowState[3], reread->m_nRowState[4]}),
                 (std::vector<int32_t>{ROW_SENT, ROW_UNPROCESSED, ROW_SENT, ROW_SENT}));
        QCOMPARE(reread->m_strEnvelopeTemplate, std::string("<mail>"));
    }

    // The test mail's address starts as the header sender's own, and 「[テスト]」 is kept
    // as last chosen.
    void testMailStartsAtTheHeaderSenderAndKeepsTheMark() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        m_store = std::make_unique<MemoryProfileStore>();
        WriteTextSetting(*m_store, Setting::MAILSERVER, sink.Server().toStdString());
        WriteTextSetting(*m_store, Setting::SMTP_FROM, "soumu@example.com");
        WriteTextSetting(*m_store, Setting::HEADER_FROM,
                         ToSjis(QStringLiteral("総務部 <soumu@example.com>")));
        OpenWindow();
        m_frame->ListView()->setCurrentIndex(m_frame->ListView()->model()->index(0, 0));
        ScriptedMessages messages;
        QStringList shown;
        for (int round = 0; round < 2; ++round) {
            bool ran = false;
            WhenModal(
                [&](QWidget* dialog) {
                    auto* address = Control<QLineEdit>(dialog, 1201);
                    auto* mark = Control<QCheckBox>(dialog, 1202);
                    shown << QStringLiteral("%1 %2").arg(address->text()).arg(mark->isChecked());
                    // The first time the mark is turned on by its key, then sent with Return.
                    if (round == 0) {
                        mark->setFocus(Qt::TabFocusReason);
                        KeyIn(dialog, Qt::Key_Space);
                    }
                    KeyIn(dialog, Qt::Key_Return);
                    if (dialog->isVisible()) dialog->close();
                },
                &ran);
            m_frame->Command(ID_TEST_MAIL)->trigger();
            QVERIFY(ran);
        }
        QCOMPARE(shown, (QStringList{QStringLiteral("soumu@example.com 0"),
                                     QStringLiteral("soumu@example.com 1")}));
        QCOMPARE(sink.Recipients().size(), 2);
        QVERIFY(sink.Messages()
                    .last()
                    .value(QStringLiteral("subject"))
                    .toString()
                    .startsWith(QStringLiteral("[テスト]")));
    }

    // Senders left at the settings' placeholders, or at localhost, are errors of the check.
    void checkReportsSendersLeftAtTheirDefaults_data() {
        QTest::addColumn<QString>("envelopeFrom");  // empty: never set
        QTest::addColumn<QString>("headerFrom");
        QTest::addColumn<QStringList>("issues");
        const QString envelope =
            QStringLiteral("共通設定のメール送信者 (Envelope用) が初期値のままです");
        const QString header =
            QStringLiteral("共通設定のメール送信者 (ヘッダ用) が初期値のままです");
        const QString local =
            QStringLiteral("送信者のドメインが localhost です (ほかのサーバーには届きません)");
        QTest::newRow("both never set") << QString() << QString() << QStringList{envelope, header};
        QTest::newRow("header sender never set")
            << QStringLiteral("soumu@example.com") << QString() << QStringList{header};
        QTest::newRow("envelope at localhost")
            << QStringLiteral("me@LocalHost") << QStringLiteral("総務 <soumu@example.com>")
            << QStringList{local};
        QTest::newRow("header sender at localhost")
            << QStringLiteral("soumu@example.com") << QStringLiteral("\"総務\" <soumu@localhost>")
            << QStringList{local};
        QTest::newRow("both set") << QStringLiteral("soumu@example.com")
                                  << QStringLiteral("総務 <soumu@example.com>") << QStringList();
    }
    void checkReportsSendersLeftAtTheirDefaults() {
        QFETCH(QString, envelopeFrom);
        QFETCH(QString, headerFrom);
        QFETCH(QStringList, issues);
        m_store = std::make_unique<MemoryProfileStore>();
        if (!envelopeFrom.isEmpty())
            WriteTextSetting(*m_store, Setting::SMTP_FROM, ToSjis(envelopeFrom));
        if (!headerFrom.isEmpty())
            WriteTextSetting(*m_store, Setting::HEADER_FROM, ToSjis(headerFrom));
        OpenWindow();
        QStringList shown;
        bool ran = false;
        WhenModal(
            [&](QWidget* dialog) {
                if (auto* check = qobject_cast<CPresendCheckDlg*>(dialog)) {
                    const QAbstractItemModel* model = check->Table()->model();
                    for (int row = 0; row < model->rowCount(); ++row) {
                        if (model->index(row, 2).data().toString() !=
                            QStringLiteral("送信者 (共通設定)"))
                            continue;
                        QCOMPARE(model->index(row, 1).data().toString(), QStringLiteral("エラー"));
                        QCOMPARE(model->index(row, 0).data().toString(), QStringLiteral("全行"));
                        shown << model->index(row, 4).data().toString();
                    }
                }
                dialog->close();
            },
            &ran);
        m_frame->Command(ID_PRESEND_CHECK)->trigger();
        QVERIFY(ran);
        QCOMPARE(shown, issues);
    }

    // F1 and ﾍﾙﾌﾟ > 使い方 open the guide that stands beside the program, with its pictures;
    // the settings' boxes say what goes in them.
    void guideOpensFromTheKeyboardAndSettingsExplainThemselves() {
        OpenWindow();
        QTest::keyClick(m_frame->ListView(), Qt::Key_F1);
        auto* guide = m_frame->findChild<QTextBrowser*>(QStringLiteral("guide"));
        QVERIFY(guide);
        QVERIFY(guide->isVisible());
        QCOMPARE(guide->windowTitle(), QStringLiteral("使い方 (Quillet)"));
        QVERIFY(guide->toPlainText().contains(QStringLiteral("差込ファイル読み込み")));
        const QVariant picture = guide->document()->resource(
            QTextDocument::ImageResource,
            guide->source().resolved(QUrl(QStringLiteral("main-window.png"))));
        QVERIFY(picture.isValid());
        guide->close();
        QTRY_VERIFY_WITH_TIMEOUT(!m_frame->findChild<QTextBrowser*>(QStringLiteral("guide")),
                                 kWait);

        m_frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_frame.get(), kWait));
        ChooseMenu(m_frame.get(), Qt::Key_H, Qt::Key_U);
        QTRY_VERIFY_WITH_TIMEOUT(m_frame->findChild<QTextBrowser*>(QStringLiteral("guide")), kWait);
        delete m_frame->findChild<QTextBrowser*>(QStringLiteral("guide"));

        bool ran = false;
        QStringList missing;
        WhenModal(
            [&](QWidget* dialog) {
                for (int id : {1010, 1011, 1012, 1013, 1023, 1014}) {
                    if (Control<QWidget>(dialog, id)->toolTip().isEmpty())
                        missing << QString::number(id);
                }
                dialog->close();
            },
            &ran);
        m_frame->Command(ID_SETTINGS)->trigger();
        QVERIFY(ran);
        QCOMPARE(missing, QStringList());
    }

    // Texts that were cut: the header sender with a Japanese name shows whole in its box, a
    // long recent file keeps its start and its name.
    void textsShowWhole() {
        m_store = std::make_unique<MemoryProfileStore>();
        const QString headerFrom = QStringLiteral("ナンプル 総務部 <soumu@nampuru.example.co.jp>");
        WriteTextSetting(*m_store, Setting::HEADER_FROM, ToSjis(headerFrom));
        OpenWindow();
        bool ran = false;
        int room = 0, needed = 0;
        WhenModal(
            [&](QWidget* dialog) {
                auto* box = Control<QLineEdit>(dialog, 1012);
                room = box->contentsRect().width() - 8;  // the frame's and the text's margins
                needed = box->fontMetrics().horizontalAdvance(headerFrom);
                dialog->close();
            },
            &ran);
        m_frame->Command(ID_SETTINGS)->trigger();
        QVERIFY(ran);
        QVERIFY2(needed <= room, qPrintable(QStringLiteral("%1 > %2").arg(needed).arg(room)));

        const QString deep =
            m_home.filePath(QStringLiteral("お客様/2027年/第1四半期/請求書の送付/"
                                           "部署別/総務部/最終版/ご案内.qlt"));
        QVERIFY(QDir().mkpath(QFileInfo(deep).path()));
        CQuilletDoc empty;
        WriteDocFile(deep, empty);
        QVERIFY(m_frame->OpenDocumentFile(deep));
        QString recent;
        for (QAction* action : m_frame->FileMenu()->actions()) {
            if (action->text().startsWith(QStringLiteral("&1 "))) recent = action->text();
        }
        QVERIFY2(recent.startsWith(QStringLiteral("&1 /")), qPrintable(recent));
        QVERIFY2(recent.endsWith(QStringLiteral("/ご案内.qlt")), qPrintable(recent));
        QVERIFY2(recent.contains(QChar(0x2026)), qPrintable(recent));
    }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
