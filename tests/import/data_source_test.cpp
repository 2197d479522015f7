/*
 * Drives the merge-data source dialog and the load command behind it with scripted input, then
 * compares result codes, messages, import calls and document rows with tables of expected values.
 * A DialogDriver is set up before the blocking call; its timer fires inside the dialog's own event
 * loop and hands the steps to Perform. EventLog supplies answers to the message boxes and records
 * what happened. ODBC imports, the connection dialog and file choices are replaced through global
 * handlers and a queue, which the tests reset so that one case does not leak into the next.
 */
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "import/data_source_dlg.h"
#include "import/load_command.h"
#include "import/odbc/connection_dlg.h"
#include "import_test_support.h"
#include "platform/file_dialog.h"
#include "platform/sjis_text.h"

using namespace quillet;
using namespace quillet::test;

namespace {

// Compared as the whole message when the old rows have no state worth keeping, but only as the
// beginning of it in questionWithSentRows, where row counts follow.
const QString kQuestion =
    QStringLiteral("差込データをファイルから取り込みますか? 既存の差込データは削除されます。");
const QString kTableNeeded = QStringLiteral("テーブル名が必要です。");
const QString kTableReplaced = QStringLiteral(
    "テーブル名の中の Shift_JIS (コードページ 932) で表せない文字を「?」に置き換えました。");

// What the user does in the dialog, one step a string: "type:TEXT" sets the table name,
// "click:ID" presses a button, "enter" and "esc" are keys in the table-name edit,
// "enter-on:ID" is Enter while button ID has the focus, "close" is the close box.
void Perform(CDataSourceDlg& dlg, const QStringList& steps) {
    // A failed QVERIFY in here returns from Perform only. The driver then still finds the dialog
    // visible and closes it, so the modal call ends.
    auto* edit = dlg.findChild<QLineEdit*>(QStringLiteral("control1010"));
    QVERIFY(edit);
    for (const QString& step : steps) {
        // A step that closes the dialog too early is reported through the next step, which can no
        // longer be played. A script must therefore end with the step that closes the dialog.
        QVERIFY2(dlg.isVisible(), qPrintable(QStringLiteral("closed before ") + step));
        // Takes everything after the first colon, so a name may itself contain colons or blanks:
        // "type:  " gives two blanks. Steps without a colon give an empty argument.
        const QString arg = step.section(QLatin1Char(':'), 1);
        if (step.startsWith(QStringLiteral("type:"))) {
            edit->setFocus();
            // Replaces the whole name instead of adding to it, so a second "type:" step starts
            // afresh.
            edit->setText(arg);
        } else if (step.startsWith(QStringLiteral("click:"))) {
            auto* button = dlg.findChild<QPushButton*>(QStringLiteral("control") + arg);
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (step.startsWith(QStringLiteral("enter-on:"))) {
            auto* button = dlg.findChild<QPushButton*>(QStringLiteral("control") + arg);
            QVERIFY(button);
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Return);
        } else if (step == QStringLiteral("enter")) {
            QTest::keyClick(edit, Qt::Key_Return);
        } else if (step == QStringLiteral("esc")) {
            QTest::keyClick(edit, Qt::Key_Escape);
        } else if (step == QStringLiteral("close")) {
            dlg.close();
        } else {
            // Catches a misspelt step in a data row, which would otherwise be skipped without
            // notice.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }
}

// Plays the steps on the data-source dialog once it runs modally. A dialog that the
// steps leave open is closed with -1, so that a failing test never hangs.
class DialogDriver {
  public:
    // Must be constructed before the modal call, which does not return until the dialog closes.
    // With interval 0 the timer fires on each pass of whichever event loop is running, so it polls
    // until the dialog is up.
    explicit DialogDriver(QStringList steps) : m_steps(std::move(steps)) {
        m_timer.setInterval(0);
        // The timer is also the context object, so the connection ends with the driver and the
        // captured pointer is not used after that.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            auto* dlg = qobject_cast<CDataSourceDlg*>(QApplication::activeModalWidget());
            // Another modal window, or none yet, leaves the timer running for a later try.
            if (!dlg || !dlg->isVisible()) return;
            // Stopped before the steps are played: if a step ran the event loop, a timer still
            // active would play the whole script a second time.
            m_timer.stop();
            shown = true;
            Perform(*dlg, m_steps);
            if (dlg->isVisible()) {
                leftOpen = true;
                // No expected result is -1; the tables use 1, 2 and 101 to 105. A forced close
                // thus cannot pass for a button.
                dlg->done(-1);
            }
        });
        m_timer.start();
    }

    // Set before the first step, so it tells that the dialog appeared, not that the steps
    // succeeded. It stays false when the command ends without opening the dialog.
    bool shown = false;
    bool leftOpen = false;

  private:
    QStringList m_steps;
    QTimer m_timer;
};

}  // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name with _data first;
// QFETCH then reads that table's columns by name, so names and types must match on both sides.
class DataSourceTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void dialog_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("result");
        // Bytes left in m_szTable after closing, in code page 932. The result column beside it is
        // 1 for OK, 2 for Cancel, and 101 to 105 for buttons 1024 to 1028 in that order.
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QStringList>("messages");

        const QString longName(1200, QLatin1Char('n'));
        // The typed name does not reach m_szTable here: the expected table is empty, because only
        // the source buttons store it.
        QTest::newRow("Enter in the table-name edit is OK")
            << QStringList{QStringLiteral("type:Sheet1$"), QStringLiteral("enter")} << 1
            << QByteArray() << QStringList{};
        QTest::newRow("Esc is Cancel")
            << QStringList{QStringLiteral("esc")} << 2 << QByteArray() << QStringList{};
        QTest::newRow("close box is Cancel")
            << QStringList{QStringLiteral("close")} << 2 << QByteArray() << QStringList{};
        QTest::newRow("Enter on a focused button presses it")
            << QStringList{QStringLiteral("enter-on:1024")} << 101 << QByteArray() << QStringList{};
        QTest::newRow("tab text with an empty name")
            << QStringList{QStringLiteral("click:1024")} << 101 << QByteArray() << QStringList{};
        // The name is still converted, 表 to the bytes 95 5C and the emoji to "?", but no message
        // appears and the first click closes the dialog. The Excel button treats the same name
        // differently further down.
        QTest::newRow("tab text takes any name unchecked")
            << QStringList{QStringLiteral("type:表🙂"), QStringLiteral("click:1024")} << 101
            << QByteArray("\x95\x5c?") << QStringList{};
        QTest::newRow("Excel") << QStringList{QStringLiteral("type:Sheet1$"),
                                              QStringLiteral("click:1025")}
                               << 102 << QByteArray("Sheet1$") << QStringList{};
        QTest::newRow("Access") << QStringList{QStringLiteral("type:顧客"),
                                               QStringLiteral("click:1026")}
                                << 103 << Sjis(QStringLiteral("顧客")) << QStringList{};
        QTest::newRow("Text") << QStringList{QStringLiteral("type:data.txt"),
                                             QStringLiteral("click:1027")}
                              << 104 << QByteArray("data.txt") << QStringList{};
        // Only a name of length zero is refused; two blanks are passed on untrimmed.
        QTest::newRow("any DB, blanks count as a name")
            << QStringList{QStringLiteral("type:  "), QStringLiteral("click:1028")} << 105
            << QByteArray("  ") << QStringList{};
        // The first click shows the message and leaves the dialog open with no result, so the
        // script can type a name and press a different button.
        QTest::newRow("empty name for ODBC asks, then another button works")
            << QStringList{QStringLiteral("click:1027"), QStringLiteral("type:T"),
                           QStringLiteral("click:1026")}
            << 103 << QByteArray("T") << QStringList{kTableNeeded};
        // A workbook's sheet is picked from its list once the workbook is chosen.
        QTest::newRow("each ODBC button but Excel asks for a name")
            << QStringList{QStringLiteral("click:1026"), QStringLiteral("click:1027"),
                           QStringLiteral("click:1028"), QStringLiteral("click:1025")}
            << 102 << QByteArray() << QStringList(3, kTableNeeded);
        // The first click puts the "?" into the edit, tells the user and stays open. The second
        // finds a name that converts without loss and closes with 102, hence one message for two
        // clicks.
        QTest::newRow("name code page 932 lacks is shown with ? and kept open")
            << QStringList{QStringLiteral("type:表🙂"), QStringLiteral("click:1025"),
                           QStringLiteral("click:1025")}
            << 102 << QByteArray("\x95\x5c?") << QStringList{kTableReplaced};
        QTest::newRow("1,200-byte name cut to 999 bytes")
            << QStringList{QStringLiteral("type:") + longName, QStringLiteral("click:1028")} << 105
            << longName.left(999).toLatin1() << QStringList{};
        // 998 single-byte letters plus the two bytes of the first 表 make 1,000, one over the limit
        // of 999. Half a character would fit, but the cut drops it whole and leaves 998 bytes.
        QTest::newRow("cut keeps Shift_JIS characters whole")
            << QStringList{QStringLiteral("type:") + QString(998, QLatin1Char('a')) +
                               QStringLiteral("表表"),
                           QStringLiteral("click:1025")}
            << 102 << QByteArray(998, 'a') << QStringList{};
    }
    void dialog() {
        QFETCH(QStringList, steps);
        QFETCH(int, result);
        QFETCH(QByteArray, table);
        QFETCH(QStringList, messages);

        CQuilletDoc doc;
        // The document is not given to the dialog; it is there for the log, which collects the
        // dialog's messages.
        EventLog log(doc);
        CDataSourceDlg dlg;
        DialogDriver driver(steps);
        const int got = dlg.DoModal();
        QVERIFY(driver.shown);
        QVERIFY(!driver.leftOpen);
        QCOMPARE(got, result);
        // Reads up to the first zero byte, so whatever the buffer holds after the name is not
        // compared.
        QCOMPARE(QByteArray(dlg.m_szTable.data()), table);
        QCOMPARE(log.events, messages);
    }

    void dialogLooksRight() {
        CDataSourceDlg dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("差し込みデータソース選択 (Quillet)"));
        const QList<std::pair<int, QString>> buttons{
            {1024, QStringLiteral("タブ切りテキスト")},  {1025, QStringLiteral("Excel (ODBC経由)")},
            {1026, QStringLiteral("Access (ODBC経由)")}, {1027, QStringLiteral("Text (ODBC経由)")},
            {1028, QStringLiteral("任意DB (ODBC経由)")},
        };
        for (const auto& [id, text] : buttons) {
            auto* button = dlg.findChild<QPushButton*>(QStringLiteral("control%1").arg(id));
            QVERIFY(button);
            QCOMPARE(button->text(), text);
            // Enter presses a Qt dialog's default button, so a default here could turn Enter in
            // the name edit from OK into the choice of a source.
            QVERIFY(!button->isDefault());
        }
        // Fails on any further button, including one for OK or Cancel: those results come from the
        // keyboard and the close box.
        QCOMPARE(dlg.findChildren<QPushButton*>().size(), buttons.size());
        QStringList labels;
        for (const QLabel* label : dlg.findChildren<QLabel*>()) labels << label->text();
        // Both lists are sorted, so the order in which labels are created does not matter, while a
        // missing, extra or repeated label still fails.
        labels.sort();
        QStringList expected{
            QStringLiteral("テーブル名:"),
            QStringLiteral("テーブル名指定なし"),
            QStringLiteral("シートまたは範囲の名前は、ブックを選ぶと一覧から選べます"),
            QStringLiteral("テーブル名にはAccessのテーブル名を指定"),
            QStringLiteral("テーブル名にはフォルダ名なしのファイル名(data.txtなど)を指定"),
            QStringLiteral("テーブル名にはそれぞれのドライバに応じた値を指定"),
        };
        expected.sort();
        QCOMPARE(labels, expected);
        // The name starts empty every time.
        QCOMPARE(dlg.findChild<QLineEdit*>(QStringLiteral("control1010"))->text(), QString());
    }

    // The whole command: the question, the dialog and what reaches the imports.
    void loadCommand_data() {
        QTest::addColumn<QList<MsgAnswer>>("answers");
        QTest::addColumn<QStringList>("steps");
        // An empty name stands for a cancelled file dialog; other names are taken relative to the
        // temporary directory.
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArrayList>("odbcCalls");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QByteArrayList>("rows");

        const QList<MsgAnswer> yes{MsgAnswer::Yes};
        // Also expected after the ODBC cases, since the handler put in place there records the
        // call and loads nothing.
        const QByteArrayList old{"old\t0", "old\t1", "old\t2"};
        const QString name(1200, QLatin1Char('n'));
        // Queued where no file dialog may open. It has to be still waiting afterwards, which
        // loadCommand checks.
        const QString unused = QStringLiteral("unused.txt");

        QTest::newRow("No to the question shows no dialog")
            << QList<MsgAnswer>{MsgAnswer::No} << QStringList{} << unused << QByteArrayList{}
            << QStringList{kQuestion} << old;
        QTest::newRow("Enter closes with OK and imports nothing")
            << yes << QStringList{QStringLiteral("type:Sheet1$"), QStringLiteral("enter")} << unused
            << QByteArrayList{} << QStringList{kQuestion} << old;
        QTest::newRow("Esc imports nothing") << yes << QStringList{QStringLiteral("esc")} << unused
                                             << QByteArrayList{} << QStringList{kQuestion} << old;
        QTest::newRow("Excel") << yes
                               << QStringList{QStringLiteral("type:Sheet1$"),
                                              QStringLiteral("click:1025")}
                               << unused
                               << QByteArrayList{"driver={Microsoft Excel Driver (*.xls)}|Sheet1$"}
                               << QStringList{kQuestion} << old;
        QTest::newRow("Access") << yes
                                << QStringList{QStringLiteral("type:顧客"),
                                               QStringLiteral("click:1026")}
                                << unused
                                << QByteArrayList{"driver={Microsoft Access Driver (*.mdb)}|" +
                                                  Sjis(QStringLiteral("顧客"))}
                                << QStringList{kQuestion} << old;
        QTest::newRow("Text")
            << yes << QStringList{QStringLiteral("type:data.txt"), QStringLiteral("click:1027")}
            << unused << QByteArrayList{"driver={Microsoft Text Driver (*.txt; *.csv)};|data.txt"}
            << QStringList{kQuestion} << old;
        // The refused first click must not reach the import, so there is one call. Its connect
        // string is empty, which is why the record starts with the separator.
        QTest::newRow("any DB after a missing name")
            << yes
            << QStringList{QStringLiteral("click:1028"), QStringLiteral("type:t 1"),
                           QStringLiteral("click:1028")}
            << unused << QByteArrayList{"|t 1"} << QStringList{kQuestion, kTableNeeded} << old;
        QTest::newRow("1,200-byte name reaches the import as 999 bytes")
            << yes << QStringList{QStringLiteral("type:") + name, QStringLiteral("click:1025")}
            << unused
            << QByteArrayList{"driver={Microsoft Excel Driver (*.xls)}|" +
                              name.left(999).toLatin1()}
            << QStringList{kQuestion} << old;
        // The events are compared in order: edits are stored before the refresh, and the closing
        // message comes last. Told(1, 2) means one data row and two columns, though the rows list
        // also holds the heading.
        QTest::newRow("tab text ignores the name and imports the file")
            << yes << QStringList{QStringLiteral("type:Sheet1$"), QStringLiteral("click:1024")}
            << QStringLiteral("table.txt") << QByteArrayList{}
            << QStringList{kQuestion, kStoreEdits, kRefresh, Done(Told(1, 2))}
            << QByteArrayList{"name\tmail", "A\ta@x"};
        QTest::newRow("Yes, then a cancelled file dialog keeps the old rows")
            << yes << QStringList{QStringLiteral("click:1024")} << QString() << QByteArrayList{}
            << QStringList{kQuestion} << old;
    }
    void loadCommand() {
        QFETCH(QList<MsgAnswer>, answers);
        QFETCH(QStringList, steps);
        QFETCH(QString, fileName);
        QFETCH(QByteArrayList, odbcCalls);
        QFETCH(QStringList, events);
        QFETCH(QByteArrayList, rows);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile table(dir.filePath(QStringLiteral("table.txt")));
        QVERIFY(table.open(QIODevice::WriteOnly));
        // Written with CR LF, while the expected rows end without either character, so the import
        // has to strip both. The file is closed before the command runs so that its content is on
        // disk.
        table.write("name\tmail\r\nA\ta@x\r\n");
        table.close();

        QByteArrayList calls;
        // Stands in for the ODBC import and joins connect string and table name with "|", so that
        // one string per call can be compared.
        SetOdbcImportHandler(
            [&calls](CQuilletDoc&, const std::string& connect, const std::string& name, RowStates) {
                calls << QByteArray::fromStdString(connect) + "|" + QByteArray::fromStdString(name);
            });
        CQuilletDoc doc;
        FillOldRows(doc, ROW_UNPROCESSED);  // no states to keep: the plain question
        EventLog log(doc);
        log.answers = answers;
        // An empty name must stay empty: filePath would turn it into the path of the directory
        // itself, and the cancelled dialog would become a choice.
        SetNextFileNames({fileName.isEmpty() ? fileName : dir.filePath(fileName)});
        const bool picksFile = steps.contains(QStringLiteral("click:1024"));
        {
            DialogDriver driver(steps);
            OnLoadMergeData(doc);
            // A row without steps expects that the dialog never opens, as after No to the
            // question.
            QCOMPARE(driver.shown, !steps.isEmpty());
            QVERIFY(!driver.leftOpen);
        }
        // The handler refers to the local list of calls and would also hide the real import that
        // cancelledConnectionDialogKeepsRows needs, so it is removed.
        SetOdbcImportHandler({});
        QCOMPARE(log.events, events);
        QCOMPARE(calls, odbcCalls);
        QCOMPARE(Rows(doc), rows);
        // The queued name is used up exactly when the tab-text button was clicked, even if that
        // name is empty. Clearing the queue afterwards keeps an unused name from the next data
        // row.
        QCOMPARE(HasPendingFileNames(), !picksFile);
        SetNextFileNames({});
    }

    // Sent and invalid rows make the question name them and ask whether to keep them.
    void questionWithSentRows_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArrayList>("calls");
        QTest::newRow("Yes keeps") << int(MsgAnswer::Yes) << QByteArrayList{"keep"};
        // With sent or invalid rows No still imports and only drops the states; Cancel is the
        // answer that stops. In the plain question of loadCommand, No itself stops.
        QTest::newRow("No resets") << int(MsgAnswer::No) << QByteArrayList{"reset"};
        QTest::newRow("Cancel imports nothing") << int(MsgAnswer::Cancel) << QByteArrayList{};
    }
    void questionWithSentRows() {
        QFETCH(int, answer);
        QFETCH(QByteArrayList, calls);
        QByteArrayList seen;
        SetOdbcImportHandler(
            [&seen](CQuilletDoc&, const std::string&, const std::string&, RowStates states) {
                seen << (states == RowStates::Keep ? "keep" : "reset");
            });
        CQuilletDoc doc;
        FillOldRows(doc, ROW_SENT);
        // Overrides one of the sent rows, so both kinds occur and the question has to count one
        // sent and one invalid.
        doc.m_nRowState[2] = ROW_INVALID;
        EventLog log(doc);
        log.answers = {static_cast<MsgAnswer>(answer)};
        {
            // After Cancel the dialog does not come up and the driver just goes out of scope; the
            // empty list of calls covers that case.
            DialogDriver driver({QStringLiteral("type:Sheet1$"), QStringLiteral("click:1025")});
            OnLoadMergeData(doc);
        }
        SetOdbcImportHandler({});
        QCOMPARE(seen, calls);
        // value(0) yields an empty string if nothing was logged, so the check fails instead of
        // reading past the end of the list.
        QVERIFY(log.events.value(0).startsWith(kQuestion));
        QVERIFY2(log.events.value(0).contains(QStringLiteral("送信済 1 行、無効 1 行")),
                 qPrintable(log.events.value(0)));
    }

    // With the real ODBC import: backing out of its connection dialog keeps the rows.
    void cancelledConnectionDialogKeepsRows() {
        QStringList asked;
        // Only the connection dialog is replaced here. The empty optional means that the user
        // backed out, and the recorded connect string shows that the import got as far as asking.
        SetConnectionDialogHandler([&asked](const QString& connect) {
            asked << connect;
            return std::optional<OdbcConnection>();
        });
        CQuilletDoc doc;
        FillOldRows(doc, ROW_UNPROCESSED);  // no states to keep: the plain question
        EventLog log(doc);
        log.answers = {MsgAnswer::Yes};
        {
            DialogDriver driver({QStringLiteral("type:data.txt"), QStringLiteral("click:1027")});
            OnLoadMergeData(doc);
            QVERIFY(driver.shown);
        }
        SetConnectionDialogHandler({});
        QCOMPARE(asked,
                 QStringList{QStringLiteral("driver={Microsoft Text Driver (*.txt; *.csv)};")});
        QCOMPARE(log.events, QStringList{kQuestion});
        QCOMPARE(Rows(doc), (QByteArrayList{"old\t0", "old\t1", "old\t2"}));
        // Unchanged rows alone would not show this: backing out must also leave the document
        // without unsaved changes.
        QVERIFY(!doc.IsModified());
    }
};

// Creates the application object that the widgets need and runs the slots. The moc output is
// included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(DataSourceTest)
#include "data_source_test.moc"
