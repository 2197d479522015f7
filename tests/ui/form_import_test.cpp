// The form with the imports and the document file: what the user typed or loaded is
// neither lost by a failed import nor changed by Open and Save.

#include <dlfcn.h>

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "compose/presend_check.h"
#include "document/settings.h"
#include "import/odbc/connection_dlg.h"
#include "platform/file_dialog.h"
#include "platform/qt_profile_store.h"
#include "tests/import/odbc/odbc_test_support.h"
#include "tests/ui/ui_test_support.h"
#include "ui/form_view.h"
#include "ui/main_frame.h"

using namespace quillet;
using namespace quillet::test;

namespace {

// kExcel and kAccess end without a semicolon and kText ends with one, so what a test appends
// starts with ";DBQ=" for the first two and with "DefaultDir=" for the third.
const QString kExcel = QStringLiteral("driver={Microsoft Excel Driver (*.xls)}");
const QString kAccess = QStringLiteral("driver={Microsoft Access Driver (*.mdb)}");
const QString kText = QStringLiteral("driver={Microsoft Text Driver (*.txt; *.csv)};");

}  // namespace

// Each test, and each row of a test with data, gets its own messages, store, document and window
// from init(), and cleanup() takes them down. The folder and the process-wide settings of
// initTestCase() last for the whole run. The pointers are declared in the order they are built, so
// the window goes before the document and the store it was made from, in cleanup() as well as by
// destruction.
class FormImportTest : public QObject {
    Q_OBJECT

  private:
    // One folder serves all tests, so a file left by one test is still there for the next. Each
    // test writes its own document name, and the rows of one test overwrite the same file.
    QTemporaryDir m_dir;
    std::unique_ptr<ScriptedMessages> m_messages;
    std::unique_ptr<MemoryProfileStore> m_store;
    std::unique_ptr<CQuilletDoc> m_doc;
    std::unique_ptr<CMySplit> m_frame;

    QString Path(const QString& name) const { return m_dir.filePath(name); }
    CQLTFormView* Form() const { return m_frame->FormView(); }

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Set before the first init(), whose UserSettings().clear() would otherwise empty the
        // settings of the person running the test.
        qputenv("XDG_CONFIG_HOME", Path(QStringLiteral("config")).toUtf8());
        // MDBTools stays loaded so that LeakSanitizer's suppression for it can match.
        QVERIFY(dlopen((kOdbcLibs + QStringLiteral("/libmdbodbcW.so")).toUtf8().constData(),
                       RTLD_NOW | RTLD_NODELETE) != nullptr);
        // The driver names here are what a connect string looks up: "SQLite3" is the DRIVER of the
        // row that uses any data source.
        UsePrivateOdbcConfig(m_dir.path(),
                             {{QStringLiteral("SQLite3"), QStringLiteral("libsqlite3odbc.so")},
                              {QStringLiteral("MDBTools"), QStringLiteral("libmdbodbcW.so")}});
        // The database opens and holds one table, people, so an import of "nosuch" fails at the
        // table and not at the connection.
        QVERIFY(RunPython(QStringLiteral("import sqlite3, sys\n"
                                         "db = sqlite3.connect(sys.argv[1])\n"
                                         "db.execute('create table people (name text)')\n"
                                         "db.commit()\n"),
                          {Path(QStringLiteral("merge.db"))}));
        QVERIFY(QFile::copy(QStringLiteral(QUILLET_FIXTURES_DIR "/access/nwind.mdb"),
                            Path(QStringLiteral("nwind.mdb"))));
        // execute() gives the script's exit code, or a negative number when it cannot start or
        // crashes, so comparing with 0 catches each of these.
        QCOMPARE(QProcess::execute(
                     QStringLiteral(QUILLET_PYTHON),
                     {QStringLiteral(QUILLET_SOURCE_DIR "/tests/import/odbc/make_workbooks.py"),
                      m_dir.path()}),
                 0);
        // mkpath() makes both levels: "text" is the directory of the two text rows, and "folder"
        // in it is a name that exists but cannot be read as a table.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("text/folder")));
    }

    // QtTest calls this before each data row too, and skips the test function when a check in here
    // fails. The settings are emptied first, so that the window is built from the store's values
    // and not from what an earlier test left.
    void init() {
        UserSettings().clear();
        m_messages = std::make_unique<ScriptedMessages>();
        m_store = std::make_unique<MemoryProfileStore>();
        // Senders of this user's own: the check before a run refuses the placeholders.
        WriteTextSetting(*m_store, Setting::SMTP_FROM, "soumu@example.com");
        WriteTextSetting(*m_store, Setting::HEADER_FROM, "soumu@example.com");
        m_doc = std::make_unique<CQuilletDoc>();
        m_frame = std::make_unique<CMySplit>(*m_doc, *m_store);
        m_frame->NewDocument();
        m_frame->show();
        // The tests type and click into the real widgets, so the window has to be on the screen
        // before they start.
        QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
    }

    // Runs after a failed test as well. The file names and the connection handler are global and
    // the handlers hold references to the test's locals, so they are removed here and not at the
    // end of each test, which a failed check would skip.
    void cleanup() {
        SetNextFileNames({});
        SetConnectionDialogHandler({});
        // The reverse of the order in init(): the window was built on the document and the store
        // and must not outlive them.
        m_frame.reset();
        m_doc.reset();
        m_store.reset();
        m_messages.reset();
    }

    // Through the load button, the data-source dialog and each kind of source: a table
    // that cannot be opened refreshes the views, which must not bring back the old
    // templates over what the user typed.
    void failedImportKeepsTheTypedText_data() {
        // The button is the control id that picks the kind of source in the data-source dialog,
        // and connect is what the connection dialog is made to return.
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("connect");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("error");  // the start of the message that tells it
        // The Excel import has a message of its own that names the workbook and the sheet; the
        // other four rows expect the general kReadError.
        QTest::newRow("Excel, missing sheet")
            << 1025 << kExcel + QStringLiteral(";DBQ=") + Path(QStringLiteral("book.xlsx"))
            << QStringLiteral("NoSuchSheet$")
            << QStringLiteral("ブック %1 に「NoSuchSheet$」")
                   .arg(Path(QStringLiteral("book.xlsx")));
        QTest::newRow("Access, mistyped table")
            << 1026 << kAccess + QStringLiteral(";DBQ=") + Path(QStringLiteral("nwind.mdb"))
            << QStringLiteral("Shipers") << kReadError;
        QTest::newRow("Text, missing file")
            << 1027 << kText + QStringLiteral("DefaultDir=") + Path(QStringLiteral("text"))
            << QStringLiteral("none.csv") << kReadError;
        // Unlike none.csv, this name is found in the directory, so a test for existence alone
        // would let it through; the failure has to come from reading it.
        QTest::newRow("Text, a folder as the table")
            << 1027 << kText + QStringLiteral("DefaultDir=") + Path(QStringLiteral("text"))
            << QStringLiteral("folder") << kReadError;
        QTest::newRow("any data source, missing table")
            << 1028 << QStringLiteral("DRIVER=SQLite3;Database=") + Path(QStringLiteral("merge.db"))
            << QStringLiteral("nosuch") << kReadError;
    }
    void failedImportKeepsTheTypedText() {
        QFETCH(int, button);
        QFETCH(QString, connect);
        QFETCH(QString, table);
        QFETCH(QString, error);
        // The old templates differ from the typed ones in both boxes, so that a refresh that
        // copies them back shows up in the comparisons below.
        CQuilletDoc source;
        source.m_strSubjectTemplate = Sjis("古い件名");
        source.m_strBodyTemplate = Sjis("古い本文");
        // The count includes the heading in row 0, so 1 means a document with headings and no data
        // rows.
        source.m_nRowCount = 1;
        source.m_strRows[0] = "name";
        const QString path = Path(QStringLiteral("typed.qlt"));
        WriteDocFile(path, source);
        // Opening from a file gives the document a path, so the OnFileSave() below writes there
        // without asking for a name.
        QVERIFY(m_frame->OpenDocumentFile(path));

        // With everything selected, the first typed character replaces the old text instead of
        // adding to it.
        Form()->Edit(1003)->selectAll();
        Type(Form()->Edit(1003), QStringLiteral("新しい件名"));
        Form()->Body()->selectAll();
        Type(Form()->Body(), QStringLiteral("新しい本文"));

        SetConnectionDialogHandler([connect](const QString&) {
            return OdbcConnection{connect, {}, {}};
        });
        // The question is the first message and the error the second, which is why the check below
        // looks at index 1.
        m_messages->Answer(MsgAnswer::Yes);  // replace the merge data
        bool ran = false;
        // Set up before the click, because the click does not return until the modal dialog is
        // closed. The flag shows that the dialog came up at all; without it a click that did
        // nothing could go unnoticed.
        WhenModal(
            [table, button](QWidget* dialog) {
                Control<QLineEdit>(dialog, 1010)->setText(table);
                QTest::mouseClick(Control<QPushButton>(dialog, button), Qt::LeftButton);
            },
            &ran);
        QTest::mouseClick(Form()->Button(1001), Qt::LeftButton);
        QVERIFY(ran);
        // value(1) gives an empty string when there was no second message, so the test fails with
        // the list of messages instead of reading past its end.
        QVERIFY2(m_messages->Texts().value(1).startsWith(error),
                 qPrintable(m_messages->Texts().join(u'|')));

        // The box and the document are checked separately: the refresh could restore the old text
        // in the box, or the typed text might never have reached the document.
        QCOMPARE(Form()->Edit(1003)->text(), QStringLiteral("新しい件名"));
        QCOMPARE(Form()->Body()->toPlainText(), QStringLiteral("新しい本文"));
        QCOMPARE(m_doc->m_strSubjectTemplate, Sjis("新しい件名"));
        QCOMPARE(m_doc->m_strBodyTemplate, Sjis("新しい本文"));
        // Still the one heading row of the opened file: a failed import leaves the old merge data
        // in place although the user agreed to replace it.
        QCOMPARE(m_doc->m_nRowCount, 1);
        QVERIFY(m_frame->OnFileSave());
        const auto saved = ReadDocFile(path);
        QVERIFY(saved);
        QCOMPARE(saved->m_strSubjectTemplate, Sjis("新しい件名"));
        QCOMPARE(saved->m_strBodyTemplate, Sjis("新しい本文"));
    }

    // Open, then Save without an edit: the file comes back byte for byte.
    void openThenSaveWritesTheSameBytes_data() {
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QByteArray>("body");
        QString longTo;
        // Ten characters, 4,000 times, make the 40,000 checked below. That is more than the 32,767
        // a QLineEdit holds by default, so a box with that limit would cut the text and Save would
        // lose the rest.
        for (int i = 0; i < 4000; ++i) longTo += QStringLiteral("<氏名>様 a@x;");
        QCOMPARE(longTo.size(), 40000);
        QTest::newRow("40,000-character To")
            << Sjis(longTo) << Sjis(QStringLiteral("本文\r\n二行目"));
        // A text box keeps line breaks as one kind and cannot tell LF, CR and CR LF apart. These
        // rows come back unchanged only if Save keeps the document's own bytes for a box nobody
        // edited.
        QTest::newRow("lone LF in the body") << QByteArray("<mail>") << QByteArray("a\nb\r\nc\n");
        QTest::newRow("lone CR in the body") << QByteArray("<mail>") << QByteArray("a\rb\r\n\rc\r");
        // 0x81 and 0x82 open a two-byte Shift-JIS character but nothing follows them, so they
        // would not survive a conversion to Unicode and back.
        QTest::newRow("CR LF, LF, CR and a broken byte")
            << QByteArray("x\x81") << QByteArray("\x93\xfa\x96\x7b\r\n\n\r\x82");
    }
    void openThenSaveWritesTheSameBytes() {
        QFETCH(QByteArray, to);
        QFETCH(QByteArray, body);
        CQuilletDoc source;
        source.m_strToTemplate = to.toStdString();
        source.m_strBodyTemplate = body.toStdString();
        source.m_strSubjectTemplate = Sjis("件名");
        const QString path = Path(QStringLiteral("same.qlt"));
        WriteDocFile(path, source);
        // Taken from the file and not from the fields, so the comparison covers everything the
        // document writes, not just the two templates.
        const std::string before = FileBytes(path);

        QVERIFY(m_frame->OpenDocumentFile(path));
        QVERIFY(m_frame->OnFileSave());
        QCOMPARE(FileBytes(path), before);
    }

    // Once the user edits a box, it is the box's text that goes to the document, whole:
    // the body's lines end in CR LF.
    void editedBoxTakesTheBoxText_data() {
        QTest::addColumn<int>("box");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("saved");
        // Nine characters, 4,000 times, are 36,000, again above QLineEdit's default limit. The
        // expected text is the whole of it plus the typed "c", so neither the old text nor the new
        // letter may be cut off.
        const QByteArray longTo = Sjis(QStringLiteral("山田 <a@x>;").repeated(4000));
        QTest::newRow("40,000-character To") << 1004 << longTo << longTo + "c";
        // Here the edit does change the line end: "a\nb" goes into the box, "c" is typed after the
        // "b", and the box's text is written as "a\r\nbc".
        QTest::newRow("body with a lone LF") << 1005 << QByteArray("a\nb") << QByteArray("a\r\nbc");
    }
    void editedBoxTakesTheBoxText() {
        QFETCH(int, box);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, saved);
        CQuilletDoc source;
        (box == 1004 ? source.m_strToTemplate : source.m_strBodyTemplate) = bytes.toStdString();
        const QString path = Path(QStringLiteral("edited.qlt"));
        WriteDocFile(path, source);
        QVERIFY(m_frame->OpenDocumentFile(path));
        if (box == 1004) {
            // Moves the cursor to the end without selecting; with a selection the typed letter
            // would replace the text.
            Form()->Edit(1004)->end(false);
            Type(Form()->Edit(1004), QStringLiteral("c"));
        } else {
            Form()->Body()->moveCursor(QTextCursor::End);
            Type(Form()->Body(), QStringLiteral("c"));
        }
        QVERIFY(m_frame->OnFileSave());
        const auto file = ReadDocFile(path);
        QVERIFY(file);
        QCOMPARE(QByteArray::fromStdString(box == 1004 ? file->m_strToTemplate
                                                       : file->m_strBodyTemplate),
                 saved);
    }
    // A run sent 48 of 49 mails; the 49th address was wrong. Fixed in the workbook and
    // imported again with the question's default answer, the 48 stay sent with their
    // replies and only the fixed row is left to send.
    void importingAgainKeepsTheSentRows() {
        // Both workbooks are written to this one path, so the second import reads the same source
        // with changed contents.
        const QString book = Path(QStringLiteral("customers.xlsx"));
        // The second workbook writes the addresses in capitals: the case of ASCII letters
        // makes no other recipient.
        const auto writeBook = [&book](const QString& address, const QString& lastAddress) {
            // The second argument is a pattern that gets the row number, the third is the last
            // address as it stands. With the heading that makes 1 + 48 + 1 = 50 rows.
            return RunPython(QStringLiteral("import openpyxl, sys\n"
                                            "book = openpyxl.Workbook()\n"
                                            "sheet = book.active\n"
                                            "sheet.title = 'Customers'\n"
                                            "sheet.append(['name', 'mail'])\n"
                                            "for i in range(1, 49):\n"
                                            "    sheet.append(['n%d' % i, sys.argv[2] % i])\n"
                                            "sheet.append(['n49', sys.argv[3]])\n"
                                            "book.save(sys.argv[1])\n"),
                             {book, address, lastAddress});
        };
        // Both lists grow by one for each box, so the same index gives a box's text and its
        // buttons.
        QList<MsgButtons> asked;
        QStringList texts;
        SetMessageHandler([&](const QString& text, MsgButtons buttons) {
            texts << text;
            asked << buttons;
            // The default button of each box: Yes, but No where the box defaults to No.
            return buttons == MsgButtons::Ok               ? MsgAnswer::Ok
                   : buttons == MsgButtons::YesNoDefaultNo ? MsgAnswer::No
                                                           : MsgAnswer::Yes;
        });
        SetConnectionDialogHandler([&book](const QString&) {
            return OdbcConnection{kExcel + QStringLiteral(";DBQ=") + book, {}, {}};
        });
        // The click returns once the dialog and the import behind it are done, so the caller can
        // look at the document straight away. The result tells whether the dialog appeared.
        const auto importBook = [this] {
            bool ran = false;
            WhenModal(
                [](QWidget* dialog) {
                    Control<QLineEdit>(dialog, 1010)->setText(QStringLiteral("Customers$"));
                    QTest::mouseClick(Control<QPushButton>(dialog, 1025), Qt::LeftButton);
                },
                &ran);
            QTest::mouseClick(Form()->Button(1001), Qt::LeftButton);
            return ran;
        };

        // The doubled @ makes the 49th address the faulty one.
        QVERIFY(
            writeBook(QStringLiteral("User%d@Example.com"), QStringLiteral("user49@@example.com")));
        QVERIFY(importBook());
        QCOMPARE(m_doc->m_nRowCount, 50);
        // The import fills rows only; the templates are typed so that the check before sending,
        // further down, has a complete document to pass.
        Type(Form()->Edit(1002), QStringLiteral("<mail>"));
        Type(Form()->Edit(1004), QStringLiteral("<name>様 <<mail>>"));
        Type(Form()->Edit(1003), QStringLiteral("ご請求"));
        Type(Form()->Body(), QStringLiteral("<name>様"));
        // What the run left: 48 sent with the server's reply, the 49th refused.
        for (int32_t row = 1; row <= 48; ++row) {
            m_doc->m_nRowState[row] = ROW_SENT;
            m_doc->m_delivery.SetReply(
                row, RowReply{ROW_SENT, 1800000000, RowHash(m_doc->m_strRows[row]),
                              "User" + std::to_string(row) + "@Example.com", 0, "END", 250, "2.0.0",
                              "queued as " + std::to_string(row)});
        }
        m_doc->m_nRowState[49] = ROW_ERROR;

        QVERIFY(
            writeBook(QStringLiteral("USER%d@EXAMPLE.COM"), QStringLiteral("user49@example.com")));
        // Emptied so that index 0 is the question of the second import.
        texts.clear();
        asked.clear();
        QVERIFY(importBook());
        QCOMPARE(asked.value(0), MsgButtons::YesNoCancel);  // whose default is Yes
        QVERIFY2(texts.value(0).contains(QStringLiteral("送信済 48 行")),
                 qPrintable(texts.value(0)));
        QVERIFY2(texts.last().contains(QStringLiteral("状態を残した行: 送信済 48 行、無効 0 行")),
                 qPrintable(texts.last()));
        QVERIFY(texts.last().contains(QStringLiteral("新しい行（未処理）: 1 行")));

        // Still 50 and not 99: the second import replaces the rows and carries the states over, it
        // does not append.
        QCOMPARE(m_doc->m_nRowCount, 50);
        for (int32_t row = 1; row <= 48; ++row) {
            QCOMPARE(m_doc->m_nRowState[row], ROW_SENT);
            const RowReply* reply = m_doc->m_delivery.Reply(*m_doc, row);
            QVERIFY(reply != nullptr);
            QCOMPARE(reply->text, "queued as " + std::to_string(row));
        }
        // The corrected address counts as another recipient, so the error state is dropped with
        // the old row and the row can be sent.
        QCOMPARE(m_doc->m_nRowState[49], ROW_UNPROCESSED);
        QVERIFY(m_doc->m_delivery.Reply(*m_doc, 49) == nullptr);
        QCOMPARE(CheckBeforeSend(*m_doc, kDefaultAttachmentLimit), std::vector<CheckFinding>{});

        // Of the 49 data rows 48 are sent, so the question before the run must speak of one mail.
        texts.clear();
        QTest::mouseClick(Form()->Button(1016), Qt::LeftButton);
        QVERIFY2(texts.value(0).startsWith(QStringLiteral("1 通のメールを送信します。")),
                 qPrintable(texts.value(0)));
        // The handler refers to texts and asked, so it is taken out before they go out of scope.
        SetMessageHandler({});
    }
    // The document remembers where its rows came from, without a password: 再読み込み
    // (F5) reads that source again after the question, with no dialog for a workbook or a
    // tab text file, in a document saved and opened again; the import dialogs start from it.
    void reloadReadsTheLastSourceAgain_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("file");
        QTest::newRow("workbook") << 1025 << QStringLiteral("reload.xlsx");
        QTest::newRow("tab text") << 1024 << QStringLiteral("reload.txt");
    }
    void reloadReadsTheLastSourceAgain() {
        QFETCH(int, button);
        QFETCH(QString, file);
        const QString data = Path(file);
        const auto writeData = [&data](const QString& name) {
            // The extension picks the format. Either way the result is a heading and one row with
            // the given name, so the same checks serve both kinds of source.
            return RunPython(QStringLiteral("import openpyxl, sys\n"
                                            "path, name = sys.argv[1], sys.argv[2]\n"
                                            "if path.endswith('.txt'):\n"
                                            "    open(path, 'w', encoding='cp932').write("
                                            "'name\\tmail\\n%s\\ta@example.jp\\n' % name)\n"
                                            "else:\n"
                                            "    book = openpyxl.Workbook()\n"
                                            "    book.active.title = '顧客'\n"
                                            "    book.active.append(['name', 'mail'])\n"
                                            "    book.active.append([name, 'a@example.jp'])\n"
                                            "    book.save(path)\n"),
                             {data, name});
        };
        // Collects the string each connection dialog is opened with: an empty list proves that
        // none was asked for.
        QStringList connects;
        // A function of its own because cleanup() below removes the handler and it has to be
        // installed a second time.
        const auto answerConnections = [&] {
            SetConnectionDialogHandler([&](const QString& connect) {
                connects << connect;
                // The password comes back in two places, in the connect string and in the last
                // field. Both begin with "hunter", so one search of the saved file covers them.
                return OdbcConnection{
                    kExcel + QStringLiteral(";DBQ=") + data + QStringLiteral(";PWD=hunter2"),
                    {},
                    QStringLiteral("hunter3")};
            });
        };
        answerConnections();
        QVERIFY(writeData(QStringLiteral("山田")));
        m_messages->Answer(MsgAnswer::Yes);
        if (button == 1024) SetNextFileNames({data});
        QString tableShown;
        bool ran = false;
        // Notes the table name before touching it and fills it in only when empty. The first call
        // therefore types the name, and the later one shows what the document remembered.
        const auto chooseSource = [&] {
            WhenModal(
                [button, &tableShown](QWidget* dialog) {
                    auto* table = Control<QLineEdit>(dialog, 1010);
                    tableShown = table->text();
                    if (table->text().isEmpty()) table->setText(QStringLiteral("顧客$"));
                    QTest::mouseClick(Control<QPushButton>(dialog, button), Qt::LeftButton);
                },
                &ran);
            QTest::mouseClick(Form()->Button(1001), Qt::LeftButton);
        };
        chooseSource();
        QVERIFY(ran);
        QCOMPARE(m_doc->m_strRows[1], Sjis("山田\ta@example.jp"));
        const QString path = Path(QStringLiteral("reload.qlt"));
        SetNextFileNames({path});
        QVERIFY(m_frame->OnFileSaveAs());
        QVERIFY(FileBytes(path).find("hunter") == std::string::npos);

        // Opened again, by a new window: the source comes from the file.
        cleanup();
        init();
        answerConnections();
        QVERIFY(m_frame->OpenDocumentFile(path));
        // The data changes after the document is opened, so the new name can come only from
        // reading the source again and not from the rows stored in the document.
        QVERIFY(writeData(QStringLiteral("佐藤")));
        m_messages->Answer(MsgAnswer::Yes);
        connects.clear();
        // A dialog would block trigger() for good, so the watcher closes it and sets the flag. It
        // is deleted right afterwards, or it would close the import dialog opened next. The flag
        // was true from the first import, so the check relies on WhenModal() clearing it.
        QTimer* watcher = WhenModal([](QWidget* dialog) { dialog->close(); }, &ran);
        m_frame->Command(ID_RELOAD_MERGE_DATA)->trigger();
        delete watcher;
        QVERIFY(!ran);  // no dialog
        QVERIFY(connects.isEmpty());
        QVERIFY2(m_messages->Texts().value(0).contains(QStringLiteral("読み込み直しますか?")),
                 qPrintable(m_messages->Texts().value(0)));
        QVERIFY(m_messages->Texts().value(0).contains(data));
        QCOMPARE(m_doc->m_nRowCount, 2);
        QCOMPARE(m_doc->m_strRows[1], Sjis("佐藤\ta@example.jp"));

        // The import dialogs start from the source: the table name and the connection for
        // a workbook, the file for tab text.
        m_messages->Answer(MsgAnswer::Yes);
        if (button == 1024) SetNextFileNames({data});
        chooseSource();
        QVERIFY(ran);
        if (button == 1025) {
            QCOMPARE(tableShown, QStringLiteral("顧客$"));
            // One connection dialog, opened with the remembered string: the same driver and file
            // as before, but without ";PWD=hunter2".
            QCOMPARE(connects, QStringList{kExcel + QStringLiteral(";DBQ=") + data});
        } else {
            QCOMPARE(LastFileDialogStart(), data);
        }
    }
};

QTEST_MAIN(FormImportTest)
#include "form_import_test.moc"
