/*
 * Drives the real main window through Qt Test and checks what the user would see against the
 * document and the files on disk. Before a test, init() builds scripted messages, an in-memory
 * settings store, a document and the frame that shows it; cleanup() takes them down in an order
 * that respects who refers to whom. A test then types, clicks or triggers commands. A modal dialog
 * blocks its caller, so its handling is handed to WhenModal before the action that opens it.
 * Document row 0 is the header row, so list item n of an unsorted, unfiltered list is document row
 * n + 1.
 */
#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <tuple>

#include "document/settings.h"
#include "platform/file_dialog.h"
#include "platform/qt_profile_store.h"
#include "tests/ui/ui_test_support.h"
#include "ui/form_view.h"
#include "ui/list_view.h"
#include "ui/main_frame.h"
#include "ui/quillet_app.h"
#include "ui/result_report_dlg.h"
#include "ui/row_state_commands.h"

using namespace quillet;
using namespace quillet::test;

namespace {

// Puts the bytes on disk as they are, with no code page conversion, replacing an earlier file of
// that name. The file is flushed and closed when the local QFile goes out of scope. A failed open
// records the test failure, but QVERIFY returns from this helper alone and the caller goes on.
void WriteRawFile(const QString& path, const std::string& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(bytes));
}

// Reads through the model the view shows, so item counts from the top of the list as filtered and
// sorted and is not a document row number. Column 0 is the state's name and column 1 the first
// tag's field.
QString Cell(CQLTListView* list, int item, int column) {
    return list->model()->index(item, column).data().toString();
}

QStringList Texts(std::initializer_list<const char*> utf8) {
    QStringList texts;
    for (const char* text : utf8) texts << QString::fromUtf8(text);
    return texts;
}

// The texts of one column, as the list shows them from the top.
QStringList Column(CQLTListView* list, int column) {
    QStringList texts;
    for (int row = 0; row < list->model()->rowCount(); ++row) texts << Cell(list, row, column);
    return texts;
}

// Clicks 10 pixels inside the left edge of the section, since a press on the boundary between two
// headings would be taken as the start of a resize. The position is that of the scrolled viewport,
// so the column has to be in view.
void ClickHeading(CQLTListView* list, int column) {
    QHeaderView* header = list->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
}

QStringList Headings(CQLTListView* list) {
    QStringList headings;
    for (int c = 0; c < list->model()->columnCount(); ++c)
        headings << list->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return headings;
}

// The merge preview's message with n characters that arrive as "?" and t unknown tags.
QString PreviewMessage(int n, int t) {
    QString message = QStringLiteral(
        "差し込みの実行を、メッセージに対して、選択された項目について行ないました。ご確認ください"
        "。");
    // A sentence is added for a count above zero and left out otherwise, the "?" sentence before
    // the tag sentence: PreviewMessage(0, 1) is the fixed text followed by the tag sentence alone.
    if (n > 0)
        message +=
            QStringLiteral("\n受信者には「?」と表示される文字が %1 個あります (赤の印)。").arg(n);
    if (t > 0)
        message +=
            QStringLiteral("\nどの列の名前でもないタグが %1 個あり、そのまま届きます (青の印)。")
                .arg(t);
    return message;
}

// A marked run of the preview's text: its mark, start and length.
using Run = std::tuple<int, int, int>;

// Text written with its marks: each character inside "⟦⟧" is a run that arrives as "?",
// "⟨⟩" holds an unknown tag. Gives the text without the brackets and the runs in it.
std::pair<QString, QList<Run>> ParseMarks(const QString& marked) {
    const int unarriving = static_cast<int>(CResultReportDlg::Mark::Unarriving);
    const int unknownTag = static_cast<int>(CResultReportDlg::Mark::UnknownTag);
    QString text;
    QList<Run> runs;
    bool inQuestion = false;
    int tagStart = -1;
    for (const QChar c : marked) {
        if (c == QChar(0x27E6)) {
            inQuestion = true;
        } else if (c == QChar(0x27E7)) {
            inQuestion = false;
        } else if (c == QChar(0x27E8)) {
            tagStart = static_cast<int>(text.size());
        } else if (c == QChar(0x27E9)) {
            // The length is what has been added to the text since the opening bracket: "⟨<nmae>⟩様"
            // gives start 0 and length 6. An opening bracket has to come first, as tagStart is not
            // reset here.
            runs.append({unknownTag, tagStart, static_cast<int>(text.size()) - tagStart});
        } else {
            if (inQuestion) runs.append({unarriving, static_cast<int>(text.size()), 1});
            text += c;
        }
    }
    // A Run is a tuple, so this orders by mark, then start, then length. ShownRuns sorts the same
    // way, which lets the two lists be compared whatever order the dialog added its marks in.
    std::sort(runs.begin(), runs.end());
    return {text, runs};
}

// The runs the preview's text box marks. *problem tells when a run is not underlined or
// the two kinds do not each have a background of their own.
QList<Run> ShownRuns(QPlainTextEdit* edit, QString* problem) {
    // Reads the marks from the box's extra selections, which lie over the text without being part
    // of it. Problems are appended to *problem and not returned, so the caller passes an empty
    // string and checks that it stayed empty.
    QList<Run> runs;
    QMap<int, QColor> backgrounds;
    for (const QTextEdit::ExtraSelection& selection : edit->extraSelections()) {
        const int mark = selection.format.property(CResultReportDlg::kMarkProperty).toInt();
        const int start = selection.cursor.selectionStart();
        runs.append({mark, start, selection.cursor.selectionEnd() - start});
        if (!selection.format.fontUnderline()) *problem += QStringLiteral("not underlined; ");
        const QColor background = selection.format.background().color();
        // The default value is the run's own background, so the first run of a mark passes; a
        // later run of the same mark is compared with the one stored before it.
        if (backgrounds.value(mark, background) != background)
            *problem += QStringLiteral("one mark, two backgrounds; ");
        backgrounds[mark] = background;
    }
    // Two entries mean that both kinds of mark occur in this text; with one kind there is nothing
    // to tell apart.
    if (backgrounds.size() == 2 && backgrounds.first() == backgrounds.last())
        *problem += QStringLiteral("both marks look the same; ");
    std::sort(runs.begin(), runs.end());
    return runs;
}

}  // namespace

// The test class with the fixture that its test functions share. Qt Test calls the private slots
// by itself: initTestCase() once, then init() and cleanup() around a test function, and again for
// each data row. A slot whose name ends in _data fills the table for the function of the same
// name; the other private members are plain helpers.
class UiTest : public QObject {
    Q_OBJECT

  private:
    // One directory for the whole run. Files of earlier tests and data rows stay in it, so a test
    // that needs a file to be absent removes it first, and a test that counts on certain content
    // writes the file itself.
    QTemporaryDir m_dir;
    std::unique_ptr<ScriptedMessages> m_messages;
    std::unique_ptr<MemoryProfileStore> m_store;
    // The frame is built on the document and the store, so both are declared before it: members
    // are destroyed in reverse order, and the frame goes first even when cleanup() has not run.
    std::unique_ptr<CQuilletDoc> m_doc;
    std::unique_ptr<CMySplit> m_frame;

    QString Path(const QString& name) const { return m_dir.filePath(name); }
    // Looked up anew at each use, because the views belong to the frame: after m_frame is
    // replaced, as the placement tests do, a pointer kept from before would dangle.
    CQLTFormView* Form() const { return m_frame->FormView(); }
    CQLTListView* List() const { return m_frame->ListView(); }

    // A document file with a header row and data rows in the given states, and the
    // frame that has opened it (unmodified).
    void OpenRows(const std::vector<std::pair<const char*, int32_t>>& rows,
                  const QString& name = QStringLiteral("rows.qlt")) {
        // Builds the rows in a separate document, writes it and opens it in the frame, so a test
        // starts from what loading gives and not from fields set by hand. The first pair is the
        // header row. A second call with the same name writes the file anew, which puts changed
        // states back to their start.
        CQuilletDoc source;
        source.m_strEnvelopeTemplate = Sjis("<mail>");
        source.m_strSubjectTemplate = Sjis("ご案内 <name>様");
        SetRows(source, rows);
        WriteDocFile(Path(name), source);
        QVERIFY(m_frame->OpenDocumentFile(Path(name)));
        QVERIFY(!m_doc->IsModified());
    }

    // Replaces the selection and leaves the current item where it was. The two are separate: the
    // selection decides which rows a state change reaches, while the focus query and the preview
    // go by the current item.
    void SelectItems(const QList<int>& items) {
        List()->clearSelection();
        for (const int item : items) {
            List()->selectionModel()->select(
                List()->model()->index(item, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // The middle of the item's first tag cell in viewport coordinates. The list needs at least one
    // tag column, and the item has to be scrolled into view for a click there to land on it.
    QPoint ItemPoint(int item) const {
        return List()->visualRect(List()->model()->index(item, 1)).center();
    }

    // Cuts the state array at m_nRowCount, since entries beyond it belong to no row. Index 0 is
    // the header row's state, so an expected vector starts with that one and data row r stands at
    // index r.
    std::vector<int32_t> States() const {
        return std::vector<int32_t>(m_doc->m_nRowState.begin(),
                                    m_doc->m_nRowState.begin() + m_doc->m_nRowCount);
    }

    // Chooses the state button (or none for -1) in the state-change dialog and closes it.
    static void ChooseState(QWidget* dialog, int state, bool ok) {
        // The radio buttons are numbered in the order of the states: 1018 for unprocessed (0) up
        // to 1021 for invalid (3). A state outside 0 to 3 has no button, so -1 stands for leaving
        // the choice as the dialog opened with it.
        if (state >= 0) Control<QRadioButton>(dialog, 1018 + state)->click();
        Control<QPushButton>(dialog, ok ? IDOK : IDCANCEL)->click();
    }

  private Q_SLOTS:
    // Runs before the first init(), which matters because init() clears the user settings: with
    // the two directories not yet redirected, that would hit the settings of whoever runs the
    // tests.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // The recent-file list lives in the per-user store; keep the user's own out of it.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
    }

    // The scripted messages exist before the frame, so a message raised while the window starts is
    // recorded and does not wait for a user. The window has to be exposed before mouse events can
    // reach its items. The focus goes to the list because several tests send keys at once.
    void init() {
        UserSettings().clear();
        m_messages = std::make_unique<ScriptedMessages>();
        m_store = std::make_unique<MemoryProfileStore>();
        m_doc = std::make_unique<CQuilletDoc>();
        m_frame = std::make_unique<CMySplit>(*m_doc, *m_store);
        m_frame->NewDocument();
        m_frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
        m_frame->activateWindow();
        List()->setFocus();
    }

    // File names a failed test left unused are dropped, so that the next test's file dialog does
    // not pick them up. The frame goes before the document and the store it works on, and the
    // messages last, so that whatever the frame reports while closing is still caught.
    void cleanup() {
        SetNextFileNames({});
        m_frame.reset();
        m_doc.reset();
        m_store.reset();
        m_messages.reset();
    }

    void interfaceFontUnderAJapaneseLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("families");
        QTest::addColumn<QString>("family");
        // IPAGothic is the monospaced sibling of IPAPGothic. Both are offered, so a search that
        // took the first Japanese family would pick the wrong one.
        const QStringList ipa{QStringLiteral("DejaVu Sans"), QStringLiteral("IPAGothic"),
                              QStringLiteral("IPAPGothic")};
        QTest::newRow("ja_JP: the proportional IPA font, not the monospaced")
            << QStringLiteral("ja_JP") << ipa << QStringLiteral("IPAPGothic");
        // Noto is appended to the end of the list and still expected, so the result follows a
        // fixed preference and not the order in which the families come.
        QTest::newRow("ja_JP: Noto before IPA")
            << QStringLiteral("ja_JP") << ipa + QStringList{QStringLiteral("Noto Sans CJK JP")}
            << QStringLiteral("Noto Sans CJK JP");
        QTest::newRow("ja_JP, only a monospaced font: Qt's choice")
            << QStringLiteral("ja_JP") << QStringList{QStringLiteral("IPAGothic")} << QString();
        // The same families as in the first row, so the locale alone makes the difference. An
        // empty result means that the font Qt chose is left in place.
        QTest::newRow("en_US: Qt's choice") << QStringLiteral("en_US") << ipa << QString();
    }
    void interfaceFontUnderAJapaneseLocale() {
        QFETCH(QString, locale);
        QFETCH(QStringList, families);
        QFETCH(QString, family);
        // The choice takes the locale and the family list as arguments, so these rows give the
        // same result whatever fonts the machine has.
        QCOMPARE(InterfaceFontFamily(QLocale(locale), families), family);
    }

    // The start-up under ja_JP sets the font (fonts-ipafont-gothic is installed).
    void startUnderJapaneseLocaleSetsAProportionalFont() {
        // Font and default locale belong to the whole process. The font is kept here and put back
        // at the end, after the inner block has destroyed the application object, so that later
        // tests measure and draw with the font they would have had.
        const QFont before = QApplication::font();
        QLocale::setDefault(QLocale(QStringLiteral("ja_JP")));
        {
            CQuilletApp app;
            QVERIFY(app.InitInstance({QStringLiteral("quillet")}));
            // QLocale() without arguments is the default set above, so this asks the same function
            // with the same locale and the families really installed.
            QCOMPARE(QApplication::font().family(),
                     InterfaceFontFamily(QLocale(), QFontDatabase::families()));
            QVERIFY(!QApplication::font().family().isEmpty());
            QVERIFY(!QFontDatabase::isFixedPitch(QApplication::font().family()));
        }
        QLocale::setDefault(QLocale::c());
        QApplication::setFont(before);
    }

    void startsWithUntitledDocumentFormLeftAndListFocused() {
        // The application object creates a frame of its own while the fixture's window is open as
        // well, which is why this frame has to be activated before its focus can be checked. Its
        // messages still end up in the fixture's m_messages.
        CQuilletApp app;
        QVERIFY(app.InitInstance({QStringLiteral("quillet")}));
        CMySplit* frame = app.MainFrame();
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame));
        // "[*]" is Qt's placeholder for the modified mark. windowTitle() returns it as it was set;
        // on the screen it shows as a mark or as nothing, depending on isWindowModified().
        QCOMPARE(frame->windowTitle(), QStringLiteral("無題[*] - Quillet"));
        QCOMPARE(frame->Splitter()->widget(0), frame->FormView());
        QCOMPARE(frame->Splitter()->widget(1), frame->ListView());
        // The form pane is as wide as the form asks: nothing of it is cut or scrolled.
        QVERIFY2(frame->Splitter()->sizes().at(0) >= 400,
                 qPrintable(QString::number(frame->Splitter()->sizes().at(0))));
        // A scroll bar whose maximum is 0 has nowhere to go, so the form's full width is in view.
        QCOMPARE(frame->FormView()->horizontalScrollBar()->maximum(), 0);
        // Polled, because the focus arrives through the event loop some time after the window
        // became active.
        QTRY_VERIFY(frame->ListView()->hasFocus());
        // A new document holds nothing to save: no mark in the title, and opening a file
        // asks no question.
        QVERIFY(!app.Doc().IsModified());
        QVERIFY(!frame->isWindowModified());
        // Qt's own texts (message-box buttons, file dialogs) are Japanese too.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                 QStringLiteral("キャンセル"));

        // F6 and Shift+F6 move between the panes.
        QTest::keyClick(frame, Qt::Key_F6);
        // The focus lands on one of the form's controls and not on the form itself, hence the
        // ancestor test. With two panes F6 and Shift+F6 both lead to the other one, so each key is
        // pressed twice to show the way there and back.
        QVERIFY(frame->FormView()->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(frame, Qt::Key_F6);
        QVERIFY(frame->ListView()->hasFocus());
        QTest::keyClick(frame, Qt::Key_F6, Qt::ShiftModifier);
        QVERIFY(frame->FormView()->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(frame, Qt::Key_F6, Qt::ShiftModifier);
        QVERIFY(frame->ListView()->hasFocus());

        const QString path = Path(QStringLiteral("after-start.qlt"));
        CQuilletDoc empty;
        WriteDocFile(path, empty);
        // Stands in for the user's choice in the file dialog and has to be set before the command
        // is triggered, since the command asks for the name while it runs.
        SetNextFileNames({path});
        frame->Command(ID_FILE_OPEN)->trigger();
        QCOMPARE(m_messages->Texts(), QStringList());
        QCOMPARE(frame->PathName(), path);
    }

    void startsWithTheDocumentOnTheCommandLine_data() {
        QTest::addColumn<bool>("exists");
        QTest::newRow("a document file opens") << true;
        QTest::newRow("a missing file ends start-up with a message") << false;
    }
    void startsWithTheDocumentOnTheCommandLine() {
        QFETCH(bool, exists);
        const QString path = Path(QStringLiteral("start.qlt"));
        // The first data row leaves start.qlt in the shared directory; without this the second row
        // would find it and open it.
        QFile::remove(path);
        if (exists) {
            CQuilletDoc source;
            source.m_strBodyTemplate = Sjis("本文\r\n二行目");
            WriteDocFile(path, source);
        }
        CQuilletApp app;
        QCOMPARE(app.InitInstance({QStringLiteral("quillet"), path}), exists);
        // The message count is checked before the missing-file case returns. That case has no main
        // frame, so the checks further down, which go through MainFrame(), are for a successful
        // start alone.
        QCOMPARE(m_messages->Texts().size(), exists ? 0 : 1);
        if (!exists) {
            QVERIFY(m_messages->Texts().at(0).contains(QStringLiteral("start.qlt")));
            QVERIFY(!app.MainFrame());
            return;
        }
        QCOMPARE(app.MainFrame()->windowTitle(), QStringLiteral("start.qlt[*] - Quillet"));
        // The document holds line ends as CR LF, the text box as a single LF; the conversion
        // happens when the form takes over the document's text.
        QCOMPARE(app.MainFrame()->FormView()->Body()->toPlainText(),
                 QStringLiteral("本文\n二行目"));
        QVERIFY(!app.Doc().IsModified());
    }

    void newDocumentKeepsCcAndMessageIdAndStartsUnmodified() {
        // The opened file has an empty Cc and Message-ID. The texts put into the form below are
        // not in the document when New runs, which is what the first half of the test depends on.
        OpenRows({{"name\tmail", 0}, {"山田\ty@example.jp", 1}});
        Form()->Edit(1004)->setText(QStringLiteral("<name>様 <<mail>>"));
        Form()->Edit(1006)->setText(QStringLiteral("cc@example.jp"));
        Form()->Edit(1007)->setText(QStringLiteral("<mail>.id"));
        Form()->Body()->setPlainText(QStringLiteral("本文"));
        m_messages->Answer(MsgAnswer::No);  // do not save the typed texts

        m_frame->Command(ID_FILE_NEW)->trigger();

        QCOMPARE(m_messages->Texts().size(), 1);  // the save question
        QCOMPARE(m_doc->m_nRowCount, 0);
        for (const std::string* text : {&m_doc->m_strToTemplate, &m_doc->m_strEnvelopeTemplate,
                                        &m_doc->m_strSubjectTemplate, &m_doc->m_strBodyTemplate})
            QCOMPARE(*text, std::string());
        // Cc and Message-ID come from the document, which still holds the opened file's.
        QCOMPARE(m_doc->m_strCcTemplate, std::string());
        QCOMPARE(Form()->Edit(1004)->text(), QString());
        QCOMPARE(Form()->Edit(1002)->text(), QString());
        QCOMPARE(Form()->Body()->toPlainText(), QString());
        QCOMPARE(Headings(List()), QStringList{QStringLiteral("Status")});
        QCOMPARE(List()->model()->rowCount(), 0);
        QVERIFY(!m_doc->IsModified());
        QVERIFY(!m_frame->isWindowModified());
        QCOMPARE(m_frame->PathName(), QString());

        // Once the Cc and Message-ID are in the document, a new document inherits them.
        m_doc->m_strCcTemplate = Sjis("cc@example.jp");
        m_doc->m_strMessageIdTemplate = Sjis("<mail>.id");
        SetRows(*m_doc, {{"name", 0}, {"x", 2}});
        m_messages->Answer(MsgAnswer::No);
        QTest::keyClick(m_frame.get(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(m_doc->m_nRowCount, 0);
        // Row 1 stood in state 2 and the row count is now 0, yet its slot in the state array is
        // checked too: New clears states beyond the rows in use, so an old error state does not
        // wait there for a later row.
        QCOMPARE(m_doc->m_nRowState[1], ROW_UNPROCESSED);
        QCOMPARE(Form()->Edit(1006)->text(), QStringLiteral("cc@example.jp"));
        QCOMPARE(Form()->Edit(1007)->text(), QStringLiteral("<mail>.id"));
        QCOMPARE(m_doc->m_strCcTemplate, Sjis("cc@example.jp"));
    }

    // The columns follow one question through: whether the document has edits, what the user
    // answers, whether the question appears, whether New goes ahead, and whether the edit reached
    // the file. In the unmodified row the answer is not used, as nothing is asked.
    void saveQuestion_data() {
        QTest::addColumn<bool>("modified");
        QTest::addColumn<int>("answer");  // MsgAnswer
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("proceeds");
        QTest::addColumn<bool>("saved");
        QTest::newRow("unmodified: no question")
            << false << int(MsgAnswer::No) << false << true << false;
        QTest::newRow("No discards the edits")
            << true << int(MsgAnswer::No) << true << true << false;
        QTest::newRow("Cancel keeps the document")
            << true << int(MsgAnswer::Cancel) << true << false << false;
        QTest::newRow("Yes saves first") << true << int(MsgAnswer::Yes) << true << true << true;
    }
    void saveQuestion() {
        QFETCH(bool, modified);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, proceeds);
        QFETCH(bool, saved);
        OpenRows({{"name", 0}, {"a", 0}}, QStringLiteral("question.qlt"));
        // Typing appends to the subject the file was opened with, so a save leaves "ご案内 <name>様追記"
        // on disk. The last check of this test looks for that text.
        if (modified) Type(Form()->Edit(1003), QStringLiteral("追記"));
        QCOMPARE(m_doc->IsModified(), modified);
        m_messages->Answer(static_cast<MsgAnswer>(answer));

        // Before New, before exit and before a drop the same question is asked.
        QCOMPARE(m_frame->OnFileNew(), proceeds);
        QCOMPARE(m_messages->Texts().size(), asked ? 1 : 0);
        if (asked) QVERIFY(m_messages->Texts().at(0).contains(QStringLiteral("question.qlt")));
        // Two is the header row and one data row, kept when the user cancels; zero means that New
        // has emptied the document.
        QCOMPARE(m_doc->m_nRowCount, proceeds ? 0 : 2);
        // Read back from disk, because after New the document in memory no longer tells whether
        // the edit was saved or thrown away.
        const auto file = ReadDocFile(Path(QStringLiteral("question.qlt")));
        QVERIFY(file);
        QCOMPARE(file->m_strSubjectTemplate == Sjis("ご案内 <name>様追記"), saved);
    }

    void closingAsksAndCancelKeepsTheWindow() {
        // Without an edit there would be no question. Cancel makes the window refuse the close
        // event, so close() returns false; the edit is still unsaved, so the second close asks
        // again and brings the count to 2.
        Type(Form()->Edit(1002), QStringLiteral("x"));
        m_messages->Answer(MsgAnswer::Cancel);
        QVERIFY(!m_frame->close());
        QVERIFY(m_frame->isVisible());
        m_messages->Answer(MsgAnswer::No);
        QVERIFY(m_frame->close());
        QCOMPARE(m_messages->Texts().size(), 2);
    }

    void saveTakesTheEditsTypedInTheForm() {
        const QString path = Path(QStringLiteral("typed"));
        // The document has no path yet, so Ctrl+S further down has to ask for a name and gets this
        // one, given on purpose without an extension.
        SetNextFileNames({path});
        Type(Form()->Edit(1002), QStringLiteral("<mail>"));
        Type(Form()->Edit(1003), QStringLiteral("件名"));
        Type(Form()->Body(), QStringLiteral("一行目"));
        QTest::keyClick(Form()->Body(), Qt::Key_Return);
        Type(Form()->Body(), QStringLiteral("二行目"));
        // Typed text stays in the form's controls until a command collects it. The document is
        // marked modified at once all the same, which is why the next line holds while the
        // template is still empty.
        QVERIFY(m_doc->m_strSubjectTemplate.empty());  // typing leaves the document alone
        QVERIFY(m_doc->IsModified());

        QTest::keyClick(m_frame.get(), Qt::Key_S, Qt::ControlModifier);

        // The name had no extension: the default one is added.
        QCOMPARE(m_frame->PathName(), path + QStringLiteral(".QLT"));
        const auto file = ReadDocFile(m_frame->PathName());
        QVERIFY(file);
        QCOMPARE(file->m_strEnvelopeTemplate, Sjis("<mail>"));
        QCOMPARE(file->m_strSubjectTemplate, Sjis("件名"));
        // The Return key pressed between the two lines comes out as CR LF in the file, whatever
        // the text box uses internally.
        QCOMPARE(file->m_strBodyTemplate, Sjis("一行目\r\n二行目"));
        QVERIFY(!m_doc->IsModified());
        QVERIFY(!m_frame->isWindowModified());
        QCOMPARE(m_frame->windowTitle(), QStringLiteral("typed.QLT[*] - Quillet"));
        QCOMPARE(m_frame->RecentFiles(), QStringList{m_frame->PathName()});

        // Save again goes to the same file without asking for a name.
        Type(Form()->Edit(1003), QStringLiteral("2"));
        QVERIFY(m_frame->OnFileSave());
        QCOMPARE(ReadDocFile(m_frame->PathName())->m_strSubjectTemplate, Sjis("件名2"));
    }

    void saveAsAddingTheExtensionAsksBeforeOverwriting_data() {
        QTest::addColumn<int>("answer");  // MsgAnswer
        QTest::addColumn<bool>("overwritten");
        QTest::newRow("No keeps the file") << int(MsgAnswer::No) << false;
        QTest::newRow("Yes overwrites it") << int(MsgAnswer::Yes) << true;
    }
    void saveAsAddingTheExtensionAsksBeforeOverwriting() {
        QFETCH(int, answer);
        QFETCH(bool, overwritten);
        const QString path = Path(QStringLiteral("existing.QLT"));
        // The name chosen below has no extension, so the file that will be overwritten is not the
        // one the user picked. The program has to look for the name it made itself, and the
        // upper-case extension here matches the one it adds.
        WriteRawFile(path, "old");
        Type(Form()->Edit(1003), QStringLiteral("new"));
        m_messages->Answer(static_cast<MsgAnswer>(answer));
        SetNextFileNames({Path(QStringLiteral("existing"))});
        QCOMPARE(m_frame->OnFileSaveAs(), overwritten);
        QCOMPARE(m_messages->Texts().size(), 1);
        // On No the old bytes are untouched and the document stays modified; on Yes the file holds
        // a document and the flag is cleared. A single value thus states file content, flag and
        // return value together.
        QCOMPARE(FileBytes(path) == "old", !overwritten);
        QCOMPARE(m_doc->IsModified(), !overwritten);
    }

    void saveFailureIsReportedAndKeepsTheFlag() {
        // The folder does not exist, so the file cannot be created. The path must not be taken
        // over after the failure: PathName() stays empty, the edit stays marked, and a later save
        // still has no file to go to.
        const QString path = Path(QStringLiteral("no/such/folder/doc.qlt"));
        SetNextFileNames({path});
        Type(Form()->Edit(1002), QStringLiteral("x"));
        QVERIFY(!m_frame->OnFileSave());
        QCOMPARE(m_messages->Texts().size(), 1);
        QVERIFY(m_messages->Texts().at(0).contains(QStringLiteral("doc.qlt")));
        QVERIFY(m_doc->IsModified());
        QCOMPARE(m_frame->PathName(), QString());
        QVERIFY(!QFile::exists(path));
    }

    void openRestoresTemplatesAndStatesUnmodified() {
        CQuilletDoc source;
        source.m_strToTemplate = Sjis("<name>様 <<mail>>");
        source.m_strEnvelopeTemplate = Sjis("<mail>");
        source.m_strSubjectTemplate = Sjis("ご案内");
        source.m_strCcTemplate = Sjis("cc@example.jp");
        source.m_strMessageIdTemplate = Sjis("id.<mail>");
        source.m_strBodyTemplate = Sjis("<name>様\r\n本文");
        // The header row is followed by data rows in states 1 and 2, so items 0 and 1 have to show
        // 送信済 and エラー. A mix-up of item and row numbers would show up here.
        SetRows(source, {{"name\tmail", 0}, {"山田\ty@example.jp", 1}, {"佐藤\ts@example.jp", 2}});
        const QString path = Path(QStringLiteral("open.qlt"));
        WriteDocFile(path, source);
        SetNextFileNames({path});

        QTest::keyClick(m_frame.get(), Qt::Key_O, Qt::ControlModifier);

        QCOMPARE(Form()->Edit(1004)->text(), QStringLiteral("<name>様 <<mail>>"));
        QCOMPARE(Form()->Edit(1002)->text(), QStringLiteral("<mail>"));
        QCOMPARE(Form()->Edit(1003)->text(), QStringLiteral("ご案内"));
        QCOMPARE(Form()->Edit(1006)->text(), QStringLiteral("cc@example.jp"));
        QCOMPARE(Form()->Edit(1007)->text(), QStringLiteral("id.<mail>"));
        QCOMPARE(Form()->Body()->toPlainText(), QStringLiteral("<name>様\n本文"));
        QCOMPARE(List()->model()->rowCount(), 2);
        QCOMPARE(Cell(List(), 0, 0), QStringLiteral("送信済"));
        QCOMPARE(Cell(List(), 1, 0), QStringLiteral("エラー"));
        QCOMPARE(Cell(List(), 1, 1), QStringLiteral("佐藤"));
        QVERIFY(!m_doc->IsModified());
        QCOMPARE(m_frame->windowTitle(), QStringLiteral("open.qlt[*] - Quillet"));
        QCOMPARE(m_frame->RecentFiles(), QStringList{path});
    }

    void openFailureLeavesTheDocument_data() {
        QTest::addColumn<QByteArray>("bytes");  // empty: no file at all
        QTest::newRow("missing file") << QByteArray();
        // The length is passed explicitly because the data contains zero bytes: a QByteArray made
        // from the bare pointer would end at the first one and be empty, which this table uses for
        // a missing file.
        QTest::newRow("truncated after the templates") << QByteArray("\0\0\0\0\0\0\x02\0", 8);
        QTest::newRow("negative row count") << QByteArray("\0\0\0\0\0\0\xff\xff\xff\xff", 10);
        // The literal is split in two because a hexadecimal escape takes in as many hex digits as
        // follow it, and a, b and c are hex digits. Joined, it would be one escape out of range
        // and not four bytes.
        QTest::newRow("string longer than the file") << QByteArray(
            "\x20"
            "abc",
            4);
    }
    void openFailureLeavesTheDocument() {
        QFETCH(QByteArray, bytes);
        // A good document is open first, so that the checks below can tell "left alone" from
        // "emptied": a loader that filled the open document while reading would have destroyed
        // these rows by the time it met the error.
        OpenRows({{"name", 0}, {"a", 1}}, QStringLiteral("good.qlt"));
        const QString path = Path(QStringLiteral("bad.qlt"));
        // The data rows share one file name. For the empty entry nothing is written afterwards, so
        // the file has to go or the row would not test a missing file.
        QFile::remove(path);
        if (!bytes.isEmpty()) WriteRawFile(path, bytes.toStdString());
        SetNextFileNames({path});

        QVERIFY(!m_frame->OnFileOpen());

        QCOMPARE(m_messages->Texts().size(), 1);
        QVERIFY(m_messages->Texts().at(0).contains(QStringLiteral("bad.qlt")));
        QCOMPARE(m_doc->m_nRowCount, 2);
        QCOMPARE(Cell(List(), 0, 0), QStringLiteral("送信済"));
        // Title path and recent list still name good.qlt: the failed file is neither adopted as
        // the document's path nor entered in the list.
        QCOMPARE(m_frame->PathName(), Path(QStringLiteral("good.qlt")));
        QCOMPARE(m_frame->RecentFiles(), QStringList{Path(QStringLiteral("good.qlt"))});
    }

    void recentFilesHoldFourNewestFirst() {
        // With an empty list the first recent-file command stays in the menu as a disabled
        // placeholder; it disappears once there is an entry, as checked further down.
        QAction* placeholder = m_frame->Command(ID_FILE_MRU_FILE1);
        QVERIFY(placeholder->isVisible());
        QVERIFY(!placeholder->isEnabled());
        QStringList paths;
        for (int i = 1; i <= 5; ++i) {
            const QString name = QStringLiteral("r%1.qlt").arg(i);
            OpenRows({{"name", 0}}, name);
            paths.prepend(Path(name));
        }
        OpenRows({{"name", 0}}, QStringLiteral("r3.qlt"));  // opened again: moves to the top
        // paths runs from r5 to r1. After five files the list is r5, r4, r3, r2, since r1 has
        // fallen off the end; opening r3 again moves it up without a second entry, giving r3, r5,
        // r4, r2.
        const QStringList expected{paths[2], paths[0], paths[1], paths[3]};
        QCOMPARE(m_frame->RecentFiles(), expected);
        QVERIFY(!placeholder->isVisible());
        QStringList menuTexts;
        for (QAction* action : m_frame->FileMenu()->actions()) {
            // The entries are told from the other items of the File menu by their text, which
            // begins with "&" and a digit as the access key.
            if (action->isVisible() && action->text().startsWith(QLatin1Char('&')))
                menuTexts << action->text();
        }
        QCOMPARE(menuTexts.size(), kRecentFileCount);
        QVERIFY(menuTexts.at(0).startsWith(QStringLiteral("&1 ")));
        QVERIFY(menuTexts.at(0).endsWith(QStringLiteral("r3.qlt")));

        // Choosing an entry opens it; an entry whose file is gone leaves the list.
        QFile::remove(paths[0]);
        // The removed file, r5, stands second, so it is the entry with "&2". Choosing it reports
        // the failure and takes it off the list, which leaves r3, r4 and r2. The loop runs over
        // the list returned by actions(), not over the menu, so changing the entries does not
        // upset it.
        for (QAction* action : m_frame->FileMenu()->actions()) {
            if (action->text().startsWith(QStringLiteral("&2 "))) action->trigger();
        }
        QCOMPARE(m_messages->Texts().size(), 1);
        QCOMPARE(m_frame->RecentFiles(), (QStringList{paths[2], paths[1], paths[3]}));
    }

    // The settings file is rewritten only when the recent-file list changes: a comment
    // line that Qt would drop on a rewrite shows whether it was.
    void savingTheHeadOfTheRecentListLeavesTheSettingsFile() {
        // Opened in this order the list has first.qlt at its head and second.qlt below it, and
        // first.qlt is the open document. Saving or reopening it therefore leaves the order as it
        // is.
        OpenRows({{"name", 0}}, QStringLiteral("second.qlt"));
        OpenRows({{"name", 0}}, QStringLiteral("first.qlt"));
        const QString conf = UserSettings().fileName();
        // Added behind Qt's back, straight to the file. A line starting with ";" is a comment in
        // the INI format, so it changes no setting and survives as long as the file is not written
        // out again.
        auto appendMarker = [&] {
            QFile file(conf);
            QVERIFY(file.open(QIODevice::Append));
            file.write("; marker\n");
        };
        auto marked = [&] { return FileBytes(conf).find("; marker") != std::string::npos; };
        appendMarker();

        Type(Form()->Edit(1003), QStringLiteral("x"));
        QVERIFY(m_frame->OnFileSave());
        QVERIFY(marked());
        QVERIFY(m_frame->OpenDocumentFile(Path(QStringLiteral("first.qlt"))));
        QVERIFY(marked());

        // Opening the second entry moves it to the top: the file is written.
        QVERIFY(m_frame->OpenDocumentFile(Path(QStringLiteral("second.qlt"))));
        QVERIFY(!marked());
        QCOMPARE(m_frame->RecentFiles(), (QStringList{Path(QStringLiteral("second.qlt")),
                                                      Path(QStringLiteral("first.qlt"))}));
    }

    void droppedDocumentOpensAfterTheQuestion() {
        CQuilletDoc source;
        source.m_strSubjectTemplate = Sjis("落とした");
        const QString path = Path(QStringLiteral("dropped.qlt"));
        WriteDocFile(path, source);
        // Makes the document modified, so that the drop has something to ask about; the scripted
        // No then lets the file open.
        Type(Form()->Edit(1002), QStringLiteral("x"));
        m_messages->Answer(MsgAnswer::No);

        // The two events keep a pointer to this object and do not copy it, so it has to live until
        // both have been sent.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        // Dropped on the template box, the file still opens as the document.
        QWidget* target = Form()->Edit(1003);
        const QPoint at = target->rect().center();
        // A drop is offered first and has to be accepted before it may follow. The line edit would
        // take dropped text for itself, so the check shows that files are caught on their way to
        // the box.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);

        QCOMPARE(m_messages->Texts().size(), 1);
        QCOMPARE(Form()->Edit(1003)->text(), QStringLiteral("落とした"));
        QCOMPARE(m_frame->PathName(), path);
        QVERIFY(!m_doc->IsModified());
    }

    void listColumnsAndCells_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("cells");  // status, then one per tag
        QTest::newRow("full row, unprocessed")
            << QStringLiteral("山田\ty@example.jp\tx\t大阪") << 0
            << QStringList{QStringLiteral("未処理"), QStringLiteral("山田"),
                           QStringLiteral("y@example.jp"), QStringLiteral("x"),
                           QStringLiteral("大阪")};
        QTest::newRow("short row leaves cells empty, sent")
            << QStringLiteral("山田") << 1
            << QStringList{QStringLiteral("送信済"), QStringLiteral("山田"), QString(), QString(),
                           QString()};
        // Six fields against four tags: the header row decides how many columns there are, and e
        // and f have none.
        QTest::newRow("long row shows the first fields, invalid")
            << QStringLiteral("a\tb\tc\td\te\tf") << 3
            << QStringList{QStringLiteral("無効"), QStringLiteral("a"), QStringLiteral("b"),
                           QStringLiteral("c"), QStringLiteral("d")};
        QTest::newRow("empty middle field, error")
            << QStringLiteral("a\t\tc") << 2
            << QStringList{QStringLiteral("エラー"), QStringLiteral("a"), QString(),
                           QStringLiteral("c"), QString()};
        QTest::newRow("tab after the last field")
            << QStringLiteral("a\tb\tc\t") << 0
            << QStringList{QStringLiteral("未処理"), QStringLiteral("a"), QStringLiteral("b"),
                           QStringLiteral("c"), QString()};
        QTest::newRow("tab after the last tag's field")
            << QStringLiteral("a\tb\tc\td\t") << 0
            << QStringList{QStringLiteral("未処理"), QStringLiteral("a"), QStringLiteral("b"),
                           QStringLiteral("c"), QStringLiteral("d")};
        QTest::newRow("empty row")
            << QString() << 0
            << QStringList{QStringLiteral("未処理"), QString(), QString(), QString(), QString()};
        // States outside 0 to 3 can come from a file. They show as an error, but the number itself
        // is kept: the state role below still gives 7 or -1.
        QTest::newRow("state 7 from a file")
            << QStringLiteral("a") << 7
            << QStringList{QStringLiteral("エラー"), QStringLiteral("a"), QString(), QString(),
                           QString()};
        QTest::newRow("state -1 from a file")
            << QStringLiteral("a") << -1
            << QStringList{QStringLiteral("エラー"), QStringLiteral("a"), QString(), QString(),
                           QString()};
    }
    void listColumnsAndCells() {
        QFETCH(QString, row);
        QFETCH(int, state);
        QFETCH(QStringList, cells);
        // OpenRows takes plain character pointers, so the bytes need a name and a lifetime that
        // reaches beyond the call.
        const QByteArray rowUtf8 = row.toUtf8();
        // The third column has no name.
        OpenRows({{"名前\tmail\t\tcity", 0}, {rowUtf8.constData(), state}});

        QCOMPARE(Headings(List()), (QStringList{QStringLiteral("Status"), QStringLiteral("<名前>"),
                                                QStringLiteral("<mail>"), QStringLiteral("<col03>"),
                                                QStringLiteral("<city>")}));
        QCOMPARE(List()->model()->rowCount(), 1);
        QStringList shown;
        for (int c = 0; c < List()->model()->columnCount(); ++c) shown << Cell(List(), 0, c);
        QCOMPARE(shown, cells);
        // Any cell of an item gives its state number, for a proxy that filters by state.
        QCOMPARE(List()->model()->index(0, 3).data(CMergeListModel::StateRole).toInt(), state);
        // The list shows the rows as of its last rebuild.
        m_doc->m_strRows[1] = "changed";
        // Row text and state are changed in the document without telling the views. The cells must
        // stay as they were, which shows that the list holds its own copy until the next refresh.
        m_doc->m_nRowState[1] = ROW_SENT;
        shown.clear();
        for (int c = 0; c < List()->model()->columnCount(); ++c) shown << Cell(List(), 0, c);
        QCOMPARE(shown, cells);
    }

    void listWithoutDataRows_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("headings");
        QTest::newRow("no rows: the Status column alone")
            << QStringList{} << QStringList{QStringLiteral("Status")};
        QTest::newRow("header row only: its tags, no items")
            << QStringList{QStringLiteral("a\tb")}
            << QStringList{QStringLiteral("Status"), QStringLiteral("<a>"), QStringLiteral("<b>")};
        // Without tags there are no columns beside Status, and the data row "x" is not listed
        // although the row count is 2.
        QTest::newRow("empty header row: no tags, so no items either")
            << QStringList{QString(), QStringLiteral("x")} << QStringList{QStringLiteral("Status")};
    }
    void listWithoutDataRows() {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, headings);
        // Written straight into the document, as these rows are about the list's rebuild and not
        // about loading. The flag is cleared before the refresh so that the mark found afterwards
        // can only come from the rebuild.
        m_doc->m_nRowCount = static_cast<int32_t>(rows.size());
        for (int i = 0; i < rows.size(); ++i) m_doc->m_strRows[i] = ToSjis(rows[i]);
        m_doc->SetModifiedFlag(false);
        m_doc->UpdateAllViews(nullptr, HINT_REFRESH, m_doc.get());
        QCOMPARE(Headings(List()), headings);
        QCOMPARE(List()->model()->rowCount(), 0);
        QVERIFY(m_doc->IsModified());  // every rebuild marks the document
        // Starts as a valid item number on purpose: if the list did not answer the query, focus
        // would still be 0 and the comparison with kNoFocusedItem would fail.
        int32_t focus = 0;
        m_doc->UpdateAllViews(nullptr, HINT_QUERY_FOCUS, &focus);
        QCOMPARE(focus, kNoFocusedItem);
    }

    void rebuildFocusesTheFirstItemAndDropsTheSelection() {
        OpenRows({{"name", 0}, {"b", 0}, {"c", 0}, {"a", 0}});
        SelectItems({1, 2});
        // NoUpdate moves the current item and leaves items 1 and 2 selected, so that the rebuild
        // has both a focus and a selection to reset.
        List()->selectionModel()->setCurrentIndex(List()->model()->index(2, 0),
                                                  QItemSelectionModel::NoUpdate);
        int32_t focus = kNoFocusedItem;
        m_doc->UpdateAllViews(nullptr, HINT_QUERY_FOCUS, &focus);
        QCOMPARE(focus, 2);

        m_doc->UpdateAllViews(nullptr, HINT_REFRESH, m_doc.get());

        m_doc->UpdateAllViews(nullptr, HINT_QUERY_FOCUS, &focus);
        QCOMPARE(focus, 0);
        QVERIFY(List()->selectionModel()->selectedRows().isEmpty());
        // Several items can be selected with the keyboard, as whole rows.
        List()->setFocus();
        // The rebuild made item 0 current, so Shift and two steps down cover items 0 to 2, three
        // whole rows. Starting from the former item 2 the count would not come out at 3.
        QTest::keyClick(List(), Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(List(), Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(List()->selectionModel()->selectedRows().size(), 3);

        // A click on a column heading sorts by its text and selects nothing; the second
        // sorts down, the third goes back to data order.
        List()->clearSelection();
        ClickHeading(List(), 1);
        QVERIFY(List()->selectionModel()->selectedRows().isEmpty());
        QCOMPARE(Column(List(), 1), Texts({"a", "b", "c"}));
        ClickHeading(List(), 1);
        QCOMPARE(Column(List(), 1), Texts({"c", "b", "a"}));
        ClickHeading(List(), 1);
        QCOMPARE(Column(List(), 1), Texts({"b", "c", "a"}));
        QCOMPARE(List()->horizontalHeader()->sortIndicatorSection(), -1);
    }

  private:
    // Eight items a to h; h's state 7 shows as an error, and is filtered and sorted as one.
    void OpenEightRows() {
        OpenRows({{"name\tmail", 0},
                  {"a\ta@example.jp", 0},
                  {"b\tb@example.jp", 2},
                  {"c\tc@example.jp", 1},
                  {"d\td@example.jp", 2},
                  {"e\te@example.jp", 0},
                  {"f\tf@example.jp", 2},
                  {"g\tg@example.jp", 3},
                  {"h\th@example.jp", 7}});
    }
    // The states of OpenEightRows() as a vector, header row first, so that a data row's number is
    // its index. The two have to be changed together.
    static std::vector<int32_t> EightStates() { return {0, 0, 2, 1, 2, 0, 2, 3, 7}; }

    // The data rows the list shows, from the top, read off the name column (a is row 1).
    QList<int> ShownRows() const {
        // Turns the one-letter names back into data row numbers: "c" becomes 'c' - 'a' + 1 = 3.
        // This works with the rows of OpenEightRows(), whose names are single lower-case letters
        // in row order.
        QList<int> rows;
        for (const QString& name : Column(List(), 1)) rows << name.at(0).unicode() - 'a' + 1;
        return rows;
    }

    // Looks the entry up by the state it carries and not by its place in the box; -1 is the entry
    // for all states. Setting the index is enough to filter the list, as with a choice made by the
    // user.
    void ChooseFilter(int32_t state) {
        QComboBox* box = m_frame->StateFilterBox();
        box->setCurrentIndex(box->findData(state));
    }

  private Q_SLOTS:
    // Every command of the list acts on the rows the user sees where they stand, whatever
    // the filter and the sort.
    void commandsActOnTheRowsTheFilteredSortedListShows_data() {
        QTest::addColumn<int>("filter");
        QTest::addColumn<int>("column");  // the heading clicked, -1: none
        QTest::addColumn<int>("clicks");  // 1: up, 2: down
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("all, by name down") << -1 << 1 << 2 << QList<int>{8, 7, 6, 5, 4, 3, 2, 1};
        // Rows 2, 4 and 6 are in state 2 and row 8 is in state 7, which the filter counts as an
        // error too.
        QTest::newRow("errors, data order") << int(ROW_ERROR) << -1 << 0 << QList<int>{2, 4, 6, 8};
        QTest::newRow("errors, by name down") << int(ROW_ERROR) << 1 << 2 << QList<int>{8, 6, 4, 2};
        // Row 8 sorts as an error, hence between the errors and the invalid row 7. Rows with the
        // same state keep data order, and still do so when the direction is reversed in the next
        // entry: 2, 4, 6, 8 do not become 8, 6, 4, 2.
        QTest::newRow("all, by state up, ties in data order")
            << -1 << 0 << 1 << QList<int>{1, 5, 3, 2, 4, 6, 8, 7};
        QTest::newRow("all, by state down, ties in data order")
            << -1 << 0 << 2 << QList<int>{7, 2, 4, 6, 8, 3, 1, 5};
        QTest::newRow("unprocessed, by mail up")
            << int(ROW_UNPROCESSED) << 2 << 1 << QList<int>{1, 5};
    }
    void commandsActOnTheRowsTheFilteredSortedListShows() {
        QFETCH(int, filter);
        QFETCH(int, column);
        QFETCH(int, clicks);
        QFETCH(QList<int>, shown);
        OpenEightRows();
        ChooseFilter(filter);
        // The first click on a heading sorts up and the second down, so the number of clicks picks
        // the direction. With 0 clicks the column of -1 is not used.
        for (int i = 0; i < clicks; ++i) ClickHeading(List(), column);
        QCOMPARE(ShownRows(), shown);
        const int last = int(shown.size()) - 1;

        // The focus query names the item of the current row.
        List()->setCurrentIndex(List()->model()->index(last, 0));
        int32_t focus = kNoFocusedItem;
        m_doc->UpdateAllViews(nullptr, HINT_QUERY_FOCUS, &focus);
        // The answer is the item in data order, one less than the data row, and not the place in
        // the list. With all rows sorted by name down, the last place holds row 1 and the answer
        // is 0.
        QCOMPARE(focus, shown[last] - 1);

        // The selection command: the first and the last row shown become sent.
        SelectItems({0, last});
        bool ran = false;
        // Prepared before the command is triggered, since trigger() returns after the dialog has
        // closed. ran tells that a dialog came up at all; without that check a command that did
        // nothing could pass for one that was cancelled.
        WhenModal([](QWidget* dialog) { ChooseState(dialog, ROW_SENT, true); }, &ran);
        m_frame->Command(ID_CHANGE_SELECTED_STATES)->trigger();
        QVERIFY(ran);
        // Built from the start states and the data row numbers in shown. Had the command used
        // places in the list as row numbers, other entries would have changed.
        std::vector<int32_t> expected = EightStates();
        expected[shown[0]] = ROW_SENT;
        expected[shown[last]] = ROW_SENT;
        QCOMPARE(States(), expected);

        // A double click on the second row shown: the dialog names that row, and it
        // becomes invalid. The reopened file stands as the filter and the sort left it.
        OpenEightRows();
        QCOMPARE(ShownRows(), shown);
        QString info;
        WhenModal(
            [&](QWidget* dialog) {
                info = Control<QLabel>(dialog, 1022)->text();
                ChooseState(dialog, ROW_INVALID, true);
            },
            &ran);
        // The second row shown, or the first if the filter leaves a single one.
        const int second = std::min(1, last);
        QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, ItemPoint(second));
        QVERIFY(ran);
        const QChar name(QLatin1Char('a').unicode() + shown[second] - 1);
        QCOMPARE(info,
                 QStringLiteral("項目番号: %1: %2\t%2@example.jp").arg(shown[second]).arg(name));
        expected = EightStates();
        expected[shown[second]] = ROW_INVALID;
        QCOMPARE(States(), expected);

        // The right button on the last row shown, selected alone: it becomes unprocessed.
        OpenEightRows();
        // The right button works on the selection, so the row is selected first; the click on that
        // same row then opens the dialog.
        SelectItems({last});
        WhenModal([](QWidget* dialog) { ChooseState(dialog, ROW_UNPROCESSED, true); }, &ran);
        QTest::mouseClick(List()->viewport(), Qt::RightButton, {}, ItemPoint(last));
        QVERIFY(ran);
        expected = EightStates();
        expected[shown[last]] = ROW_UNPROCESSED;
        QCOMPARE(States(), expected);
    }

    // The run summary's click asks for a row: one the filter shows is selected where it
    // stands; one it hides brings all states back, so that the row can be shown.
    void showRowKeepsOrDropsTheFilter() {
        OpenEightRows();
        // The state commands of the View menu follow the command for all states in the order of
        // the states, so this is the one for ROW_ERROR.
        QAction* errorsOnly = m_frame->Command(ID_VIEW_ALL_STATES + 1 + ROW_ERROR);
        errorsOnly->trigger();
        QCOMPARE(m_frame->StateFilterBox()->currentText(), QStringLiteral("エラー"));
        ClickHeading(List(), 1);
        ClickHeading(List(), 1);
        QCOMPARE(ShownRows(), (QList<int>{8, 6, 4, 2}));

        // HINT_SHOW_ROW carries a data row number, counting the header as 0, unlike the focus
        // query, which answers with an item number. Row 4 is "d" and stands third in 8, 6, 4, 2,
        // hence place 2 below.
        int32_t row = 4;
        m_doc->UpdateAllViews(nullptr, HINT_SHOW_ROW, &row);
        QCOMPARE(List()->StateFilter(), int32_t(ROW_ERROR));
        QCOMPARE(List()->currentIndex().row(), 2);
        QCOMPARE(List()->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(Cell(List(), List()->selectionModel()->selectedRows().first().row(), 1),
                 QStringLiteral("d"));

        row = 5;  // unprocessed: hidden
        m_doc->UpdateAllViews(nullptr, HINT_SHOW_ROW, &row);
        QCOMPARE(List()->StateFilter(), CMergeListFilter::kAllStates);
        // Filter box, menu checks and the list's own filter are three views of one setting. The
        // list dropped the filter by itself here, so the other two have to follow it.
        QCOMPARE(m_frame->StateFilterBox()->currentText(), QStringLiteral("すべて"));
        QVERIFY(m_frame->Command(ID_VIEW_ALL_STATES)->isChecked());
        QVERIFY(!errorsOnly->isChecked());
        QCOMPARE(ShownRows(), (QList<int>{8, 7, 6, 5, 4, 3, 2, 1}));  // the sort stays
        QCOMPARE(Cell(List(), List()->currentIndex().row(), 1), QStringLiteral("e"));
        QCOMPARE(List()->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(List()->selectionModel()->selectedRows().first().row(),
                 List()->currentIndex().row());

        // The View menu's command returns to data order.
        m_frame->Command(ID_VIEW_DATA_ORDER)->trigger();
        QCOMPARE(ShownRows(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        QCOMPARE(List()->horizontalHeader()->sortIndicatorSection(), -1);
    }

    void statusBarCountsTheStates() {
        // The labels are fetched once and read again after each change, so they must be updated in
        // place.
        QLabel* counts = m_frame->StateCountsLabel();
        QLabel* shown = m_frame->ShownCountLabel();
        QCOMPARE(counts->text(), QStringLiteral("未処理 0 / 送信済 0 / エラー 0 / 無効 0"));
        OpenEightRows();
        QCOMPARE(counts->text(), QStringLiteral("未処理 2 / 送信済 1 / エラー 4 / 無効 1"));
        QCOMPARE(shown->text(), QStringLiteral("表示 8 / 8 件"));

        // A change by hand, in the list as it stands and in the list filtered to errors,
        // which the row then leaves.
        bool ran = false;
        WhenModal([](QWidget* dialog) { ChooseState(dialog, ROW_INVALID, true); }, &ran);
        QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, ItemPoint(0));
        QVERIFY(ran);
        // Row 1 went from unprocessed to invalid: 2 becomes 1 and 1 becomes 2. With no filter set,
        // the number of rows shown stays the same.
        QCOMPARE(counts->text(), QStringLiteral("未処理 1 / 送信済 1 / エラー 4 / 無効 2"));
        ChooseFilter(ROW_ERROR);
        QCOMPARE(shown->text(), QStringLiteral("表示 4 / 8 件"));
        WhenModal([](QWidget* dialog) { ChooseState(dialog, ROW_SENT, true); }, &ran);
        QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, ItemPoint(0));
        QVERIFY(ran);
        // The first place of the filtered list is row 2 and not row 1. Once sent it no longer
        // matches the filter and leaves the list at once, taking the errors from 4 to 3 and the
        // rows shown with them.
        QCOMPARE(m_doc->m_nRowState[2], ROW_SENT);
        QCOMPARE(ShownRows(), (QList<int>{4, 6, 8}));
        QCOMPARE(counts->text(), QStringLiteral("未処理 1 / 送信済 2 / エラー 3 / 無効 2"));
        QCOMPARE(shown->text(), QStringLiteral("表示 3 / 8 件"));

        // A command that rebuilds the list.
        m_frame->Command(ID_ERRORS_TO_UNPROCESSED)->trigger();
        // State 7 counts as an error, but the command turns only state 2 back.
        QCOMPARE(counts->text(), QStringLiteral("未処理 3 / 送信済 2 / エラー 1 / 無効 2"));
        // Rows 4 and 6 went back to unprocessed, from 1 to 3; row 8 with its state 7 is the one
        // error left, and the filter still shows it.
        QCOMPARE(shown->text(), QStringLiteral("表示 1 / 8 件"));
        QVERIFY(m_frame->statusBar()->isVisible());
        QVERIFY(counts->isVisible());
    }

    // Each column is as wide as its heading and the texts of its first items need, up to
    // 300 pixels; the Status column fits the widest state name.
    void columnsFitTheirContents() {
        const QString mail = QStringLiteral("yamada.taro@example.co.jp");
        const std::string longText(400, 'x');
        std::vector<std::string> rows{"name\tmail\tnote\ta_heading_longer_than_its_cells\tlater"};
        // Ten items more than the fitting looks at. The last column's long text starts right after
        // that sample and must not count, while the one in the note column at item 40 lies inside
        // it and must.
        for (int i = 1; i <= CQLTListView::kFitSampleItems + 10; ++i) {
            // The note column's long text stands well after its first items; the last
            // column's comes after the items looked at.
            rows.push_back("a\t" + mail.toStdString() + "\t" + (i == 40 ? longText : "n") +
                           "\tz\t" + (i > CQLTListView::kFitSampleItems ? longText : "s"));
        }
        // These pairs point into the strings of rows, so they are made once rows is complete: a
        // push_back after this could move the strings and leave the pointers dangling.
        std::vector<std::pair<const char*, int32_t>> states;
        for (const std::string& row : rows) states.push_back({row.c_str(), 0});
        OpenRows(states);

        const QFontMetrics metrics = List()->fontMetrics();
        QHeaderView* header = List()->horizontalHeader();
        const int status = List()->columnWidth(0);
        for (int32_t state = 0; state < 4; ++state)
            QVERIFY(status > metrics.horizontalAdvance(GetStateName(state)));
        // Both needs hold for the Status column: wider than the widest of the four state names and
        // no narrower than its heading. The limit on the next line keeps it from being wide for no
        // reason.
        QVERIFY(status >= header->sectionSizeHint(0));
        QVERIFY2(status < 100, qPrintable(QString::number(status)));
        QCOMPARE(List()->columnWidth(1), header->sectionSizeHint(1));  // "<name>" is wider than "a"
        QVERIFY(List()->columnWidth(2) > metrics.horizontalAdvance(mail));
        QVERIFY(List()->columnWidth(2) < CQLTListView::kMaxFittedWidth);
        // A text of 400 characters needs far more than the limit, so the column stops at
        // kMaxFittedWidth.
        QCOMPARE(List()->columnWidth(3), CQLTListView::kMaxFittedWidth);
        QCOMPARE(List()->columnWidth(4), header->sectionSizeHint(4));
        // The heading alone decides, because the long texts of this column begin after the items
        // that are measured.
        QCOMPARE(List()->columnWidth(5), header->sectionSizeHint(5));

        // A width the user gave by hand outlasts the rebuilds; the others are fitted anew.
        header->resizeSection(2, 77);
        // Puts a text longer than the heading into the first item, inside the sample, so the last
        // column has to grow at the next refresh while the column set by hand keeps its 77 pixels.
        m_doc->m_strRows[1] = Sjis("a\tb\tc\tz\tmuch_longer_than_the_heading");
        m_doc->UpdateAllViews(nullptr, HINT_REFRESH, m_doc.get());
        QCOMPARE(List()->columnWidth(2), 77);
        QCOMPARE(List()->columnWidth(3), CQLTListView::kMaxFittedWidth);
        QVERIFY(List()->columnWidth(5) > header->sectionSizeHint(5));
        // One entry per column up to the last one set by hand; 0 stands for a column that is still
        // fitted.
        QCOMPARE(List()->UserColumnWidths(), (std::vector<int>{0, 0, 77}));

        // Widths are measured again in a larger font, not taken from the last rebuild.
        const int before = List()->columnWidth(5);
        // The texts do not change, so a width remembered from the last rebuild would come out the
        // same. Growth proves that it was measured with the new font. The default font is put back
        // at the end.
        QFont larger = List()->font();
        larger.setPointSizeF(larger.pointSizeF() * 2);
        List()->setFont(larger);
        m_doc->UpdateAllViews(nullptr, HINT_REFRESH, m_doc.get());
        QVERIFY2(List()->columnWidth(5) > before,
                 qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(List()->columnWidth(5))));
        List()->setFont(QFont());
    }

    // The widths given by hand and the window's placement outlast the window.
    void widthsAndPlacementComeBack_data() {
        QTest::addColumn<bool>("maximized");
        QTest::newRow("normal") << false;
        QTest::newRow("maximized keeps its normal placement") << true;
    }
    void widthsAndPlacementComeBack() {
        QFETCH(bool, maximized);
        OpenRows({{"name\tmail\tcity", 0}, {"a\ta@example.jp\tOsaka", 0}});
        // Placed relative to the screen's usable area, so that a panel at the top or left does not
        // push the window elsewhere.
        const QRect available = m_frame->screen()->availableGeometry();
        const QRect placed(available.x() + 30, available.y() + 40, 640, 420);
        m_frame->setGeometry(placed);
        // The window system applies a move in its own time, so the geometry is polled. Going on
        // too early could store a placement the window did not yet have.
        QTRY_COMPARE(m_frame->geometry(), placed);
        if (maximized) {
            m_frame->showMaximized();
            QTRY_VERIFY(m_frame->geometry() != placed);
        }
        List()->horizontalHeader()->resizeSection(0, 91);
        List()->horizontalHeader()->resizeSection(2, 180);
        // Column 1 is left alone and its fitted width noted, to tell later that just the widths
        // given by hand were brought back and the rest fitted again.
        const int fitted = List()->columnWidth(1);

        // The store and the document live on, so what the old frame stored is there for the new
        // one. The window is maximized or not before it is shown, which is why that is checked
        // ahead of show().
        m_frame.reset();
        m_frame = std::make_unique<CMySplit>(*m_doc, *m_store);
        m_frame->NewDocument();
        QCOMPARE(m_frame->isMaximized(), maximized);
        m_frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
        // The new document has no tag columns, so the stored width of column 2 can take effect
        // once the rows are there again.
        OpenRows({{"name\tmail\tcity", 0}, {"a\ta@example.jp\tOsaka", 0}});

        QCOMPARE(List()->columnWidth(0), 91);
        QCOMPARE(List()->columnWidth(1), fitted);
        QCOMPARE(List()->columnWidth(2), 180);
        // normalGeometry() is where a maximized window returns to. The maximized one has to
        // remember the placement it had before and not the size of the screen.
        QTRY_COMPARE(m_frame->normalGeometry(), placed);
        QCOMPARE(m_frame->isMaximized(), maximized);
    }

    // A stored placement is moved onto the screen and shrunk to it; a damaged one is
    // ignored, and the window gets its first size, no larger than the screen.
    void storedPlacementFitsTheScreen_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QRect>("frame");  // empty: the first size, anywhere on the screen
        const QRect a = QGuiApplication::primaryScreen()->availableGeometry();
        // A throw-away window measures the margins the window system puts around a window. The
        // stored numbers describe the window without its frame, the expected rectangles include
        // it.
        QWidget probe;
        probe.show();
        QVERIFY(QTest::qWaitForWindowExposed(&probe));
        const QMargins m = probe.windowHandle()->frameMargins();
        // The stored form is x, y, width, height and a last field that is 0 here and 1 for a
        // maximized window.
        const auto text = [](int x, int y, int w, int h) {
            return QStringLiteral("%1,%2,%3,%4,0").arg(x).arg(y).arg(w).arg(h);
        };
        const QSize framed = QSize(500, 400).grownBy(m);
        QTest::newRow("inside: kept") << text(a.x() + 10, a.y() + 20, 500, 400)
                                      << QRect(a.x() + 10, a.y() + 20, 500, 400).marginsAdded(m);
        QTest::newRow("larger than the screen: the screen")
            << text(a.x() + 50, a.y() + 50, a.width() + 600, a.height() + 400) << a;
        // QRect::right() is the last pixel inside, so the edge is right() + 1. For an area from 0
        // to 999 a window 510 wide with its frame goes to 1000 - 510 = 490 and ends on pixel 999.
        QTest::newRow("off to the right and below: moved in")
            << text(a.right() + 300, a.bottom() + 200, 500, 400)
            << QRect(a.right() + 1 - framed.width(), a.bottom() + 1 - framed.height(),
                     framed.width(), framed.height());
        QTest::newRow("off to the left and above: moved in")
            << text(a.x() - 5000, a.y() - 3000, 500, 400) << QRect(a.topLeft(), framed);
        // The stored 20 by 10 is raised to 400 by 300, while the position, which is fine, is kept.
        QTest::newRow("tiny: the smallest size")
            << text(a.x() + 10, a.y() + 10, 20, 10)
            << QRect(a.x() + 10, a.y() + 10, 400, 300).marginsAdded(m);
        // Maximized, the window keeps a normal placement on the screen to return to.
        QTest::newRow("maximized, its normal placement off the screen")
            << QStringLiteral("%1,%2,500,400,1").arg(a.right() + 300).arg(a.bottom() + 200) << a;
        // This row and the next two are not usable: words for numbers, a field missing, a width of
        // 0. The empty rectangle tells the test to expect the first size.
        QTest::newRow("not numbers") << QStringLiteral("left,top,1,2,0") << QRect();
        QTest::newRow("four fields") << QStringLiteral("10,10,500,400") << QRect();
        QTest::newRow("no width") << QStringLiteral("10,10,0,400,0") << QRect();
    }
    void storedPlacementFitsTheScreen() {
        QFETCH(QString, stored);
        QFETCH(QRect, frame);
        // The fixture's window goes before the text is written, so that a placement it stores on
        // its way out cannot replace the one under test.
        m_frame.reset();
        WriteTextSetting(*m_store, Setting::WINDOW_PLACEMENT, stored.toStdString());
        m_frame = std::make_unique<CMySplit>(*m_doc, *m_store);
        m_frame->NewDocument();
        m_frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
        const QRect available = m_frame->screen()->availableGeometry();
        // The position of a first window is left to the window system, so the size alone is
        // compared: 1040 by 720 plus the frame, cut to the screen where that is smaller.
        if (frame.isEmpty()) {
            const QMargins m = m_frame->windowHandle()->frameMargins();
            QTRY_COMPARE(m_frame->frameGeometry().size(),
                         QSize(1040, 720).grownBy(m).boundedTo(available.size()));
        } else {
            QTRY_COMPARE(m_frame->frameGeometry(), frame);
        }
        QVERIFY(available.contains(m_frame->frameGeometry()));
        if (stored.endsWith(QStringLiteral(",1"))) {
            QVERIFY(m_frame->isMaximized());
            // right() - 499 is the left edge of a window 500 wide that ends on the area's last
            // pixel, and likewise below. The stored position was off the screen, so it was moved
            // before the window was maximized.
            QCOMPARE(m_frame->normalGeometry(),
                     QRect(available.right() - 499, available.bottom() - 399, 500, 400));
        }
    }

    void errorsToUnprocessed() {
        OpenRows({{"name", 2}, {"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}, {"e", 2}});
        // An edit that is in the form but not yet in the document. The command refreshes the
        // views, and a refresh fills the form from the document, so without collecting the edits
        // first this text would be lost; the subject is checked at the end of the first half.
        Type(Form()->Edit(1003), QStringLiteral("追記"));
        // Typing has marked the document. The flag is cleared so that the mark found later is the
        // command's own.
        m_doc->SetModifiedFlag(false);
        SelectItems({1});

        m_frame->Command(ID_ERRORS_TO_UNPROCESSED)->trigger();

        // The header row keeps its state; only data rows in state 2 change.
        QCOMPARE(States(), (std::vector<int32_t>{2, 0, 1, 0, 3, 0}));
        QCOMPARE(Cell(List(), 2, 0), QStringLiteral("未処理"));
        QCOMPARE(Cell(List(), 4, 0), QStringLiteral("未処理"));
        QCOMPARE(Cell(List(), 3, 0), QStringLiteral("無効"));
        QVERIFY(m_doc->IsModified());
        QVERIFY(List()->selectionModel()->selectedRows().isEmpty());
        QCOMPARE(List()->currentIndex().row(), 0);
        QCOMPARE(Form()->Edit(1003)->text(), QStringLiteral("ご案内 <name>様追記"));

        // With no row in error the command still marks the document and rebuilds.
        m_doc->SetModifiedFlag(false);
        SelectItems({0});
        // Called directly this time, without going through the menu, with no row left in state 2.
        OnErrorsToUnprocessed(*m_doc);
        QVERIFY(m_doc->IsModified());
        QVERIFY(List()->selectionModel()->selectedRows().isEmpty());
    }

    void changeSelectedStatesCommand_data() {
        QTest::addColumn<int>("state");  // -1: no button chosen
        QTest::addColumn<bool>("ok");
        QTest::addColumn<std::vector<int32_t>>("states");
        // The header row and the states of items 0 to 6. Items 2, 5 and 6 are rows 3, 6 and 7, so
        // choosing sent turns the entries at 3, 6 and 7 into 1 and leaves the errors in row 2
        // alone.
        const std::vector<int32_t> before{0, 0, 2, 0, 3, 0, 2, 0};
        QTest::newRow("sent for items 2, 5 and 6")
            << 1 << true << std::vector<int32_t>{0, 0, 2, 1, 3, 0, 1, 1};
        QTest::newRow("Cancel changes nothing") << 1 << false << before;
        QTest::newRow("OK without a choice changes nothing") << -1 << true << before;
    }
    void changeSelectedStatesCommand() {
        QFETCH(int, state);
        QFETCH(bool, ok);
        QFETCH(std::vector<int32_t>, states);
        OpenRows(
            {{"name", 0}, {"a", 0}, {"b", 2}, {"c", 0}, {"d", 3}, {"e", 0}, {"f", 2}, {"g", 0}});
        SelectItems({2, 5, 6});
        QString info;
        bool ran = false;
        WhenModal(
            [&](QWidget* dialog) {
                info = Control<QLabel>(dialog, 1022)->text();
                // The selected rows are in states 0, 2 and 0, so the dialog has no common state to
                // show and opens without a choice. OK is then possible with nothing chosen, which
                // the last data row uses.
                QVERIFY(!Control<QRadioButton>(dialog, 1018)->isChecked());
                ChooseState(dialog, state, ok);
            },
            &ran);

        m_frame->Command(ID_CHANGE_SELECTED_STATES)->trigger();

        QVERIFY(ran);
        // With a selection the dialog shows this fixed text in place of a row's number and
        // content.
        QCOMPARE(info, QStringLiteral("項目番号: [selected items]"));
        QCOMPARE(States(), states);
        for (int item = 0; item < 7; ++item)
            QCOMPARE(Cell(List(), item, 0), GetStateName(states[item + 1]));
        QVERIFY(m_doc->IsModified());  // marked before the dialog, whatever its outcome
    }

    void rightClickChangesTheSelectionBeforeTheClick_data() {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("clicked");
        QTest::addColumn<std::vector<int32_t>>("states");
        QTest::newRow("on a selected item")
            << QList<int>{0, 1} << 1 << std::vector<int32_t>{0, 3, 3, 0, 0, 0, 0};
        // Item 0 is selected and item 4 clicked: row 1 changes and row 5 does not. The right
        // button must not move the selection to the item under the mouse before the dialog acts on
        // it.
        QTest::newRow("on an unselected item")
            << QList<int>{0} << 4 << std::vector<int32_t>{0, 3, 0, 0, 0, 0, 0};
    }
    void rightClickChangesTheSelectionBeforeTheClick() {
        QFETCH(QList<int>, selected);
        QFETCH(int, clicked);
        QFETCH(std::vector<int32_t>, states);
        OpenRows({{"name", 0}, {"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 0}, {"f", 0}});
        SelectItems(selected);
        bool ran = false;
        WhenModal([](QWidget* dialog) { ChooseState(dialog, ROW_INVALID, true); }, &ran);

        QTest::mouseClick(List()->viewport(), Qt::RightButton, {}, ItemPoint(clicked));

        QVERIFY(ran);
        QCOMPARE(States(), states);
        QCOMPARE(Cell(List(), 0, 0), QStringLiteral("無効"));
        QVERIFY(!m_doc->IsModified());  // a change by hand alone asks no question at exit

        // Beside the items a right click opens nothing.
        const QPoint below(10, List()->viewport()->height() - 3);
        QVERIFY(!List()->indexAt(below).isValid());
        QTest::mouseClick(List()->viewport(), Qt::RightButton, {}, below);
        QVERIFY(!QApplication::activeModalWidget());
    }

    void doubleClickChangesOneItem_data() {
        QTest::addColumn<int32_t>("before");
        QTest::addColumn<int>("choice");  // -1: no button chosen
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int32_t>("expected");
        QTest::newRow("invalid and OK")
            << int32_t(ROW_SENT) << int(ROW_INVALID) << true << int32_t(ROW_INVALID);
        QTest::newRow("the same state and OK")
            << int32_t(ROW_SENT) << int(ROW_SENT) << true << int32_t(ROW_SENT);
        QTest::newRow("invalid and Cancel")
            << int32_t(ROW_SENT) << int(ROW_INVALID) << false << int32_t(ROW_SENT);
        // State 7 belongs to none of the four buttons, so none is checked, and OK without a choice
        // must not turn the 7 into one of the known states.
        QTest::newRow("state 7 checks no button; OK without a choice keeps it")
            << int32_t(7) << -1 << true << int32_t(7);
    }
    void doubleClickChangesOneItem() {
        QFETCH(int32_t, before);
        QFETCH(int, choice);
        QFETCH(bool, ok);
        QFETCH(int32_t, expected);
        // The item clicked is the third, so its row is 3. The rows before it have states of their
        // own, which makes a change to the wrong row visible.
        OpenRows({{"name\tmail", 0}, {"a\t1", 0}, {"b\t2", 2}, {"佐藤\ts@example.jp", before}});
        QString info;
        int checked = -1;
        bool ran = false;
        WhenModal(
            [&](QWidget* dialog) {
                // Texts and button states are copied out while the dialog is open; its controls
                // are gone by the time the comparisons below run.
                info = Control<QLabel>(dialog, 1022)->text();
                for (int state = 0; state < 4; ++state) {
                    if (Control<QRadioButton>(dialog, 1018 + state)->isChecked()) checked = state;
                }
                ChooseState(dialog, choice, ok);
            },
            &ran);

        QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, ItemPoint(2));

        QVERIFY(ran);
        QCOMPARE(info, QStringLiteral("項目番号: 3: 佐藤\ts@example.jp"));
        QCOMPARE(checked, before <= ROW_INVALID ? int(before) : -1);
        QCOMPARE(States(), (std::vector<int32_t>{0, 0, 2, expected}));
        QCOMPARE(Cell(List(), 2, 0), GetStateName(expected));
        QVERIFY(!m_doc->IsModified());
    }

    // A row of 2,000 characters: the dialog keeps its width and shows the row's start with
    // "…", the whole row in the tooltip.
    void longRowTextIsElidedNotWidened() {
        const std::string row = "mail\t" + std::string(2000, 'x');
        OpenRows({{"name\tmail", 0}, {row.c_str(), 0}});
        QString info, tip;
        int width = 0;
        bool ran = false;
        WhenModal(
            [&](QWidget* dialog) {
                info = Control<QLabel>(dialog, 1022)->text();
                tip = Control<QLabel>(dialog, 1022)->toolTip();
                width = dialog->frameGeometry().width();
                // Closed with Cancel, as the test is about the label and leaves the row's state
                // alone.
                ChooseState(dialog, ROW_SENT, false);
            },
            &ran);
        QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, ItemPoint(0));
        QVERIFY(ran);
        // The whole text would need many times this width, so the limit holds only if the label is
        // shortened and does not ask for the space of its full text.
        QVERIFY2(width <= 640, qPrintable(QString::number(width)));
        QVERIFY(info.startsWith(QStringLiteral("項目番号: 1: mail\tx")));
        QVERIFY(info.endsWith(QChar(0x2026)));
        QCOMPARE(tip, QStringLiteral("項目番号: 1: ") + QString::fromStdString(row));
    }

    void doubleClickBelowTheItemsOpensNothing() {
        OpenRows({{"name", 0}, {"a", 0}});
        const QPoint below(10, List()->viewport()->height() - 3);
        QVERIFY(!List()->indexAt(below).isValid());
        bool ran = false;
        // What WhenModal returns is the timer that waits for a dialog. None is expected here, so
        // it has to be deleted by hand: left running, it would take hold of a dialog of a later
        // test and write to a ran that no longer exists. The QPointer is null if the timer has
        // already gone, and deleting null does nothing.
        QPointer<QTimer> watcher =
            WhenModal([](QWidget* dialog) { ChooseState(dialog, 3, true); }, &ran);
        QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, below);
        // A dialog opens within the click, or from what the click posted.
        QCoreApplication::processEvents();
        delete watcher.data();
        QVERIFY(!ran);
        QCOMPARE(States(), (std::vector<int32_t>{0, 0}));
    }

    void settingsRefuseWhatBreaksARule_data() {
        QTest::addColumn<int>("control");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        const QString bytes =
            QStringLiteral("100 バイト (全角文字は 2 バイト) 以内で入力してください。");
        const QString interval =
            QStringLiteral("送信間隔には 0 から 10 までの整数 (秒) を入力してください。");
        QTest::newRow("101 bytes of envelope sender")
            << 1010 << QString(101, QLatin1Char('a')) << bytes;
        // Fifty full-width characters take 100 bytes in code page 932 and the "a" makes 101,
        // although the text is just 51 characters long. A limit that counted characters would let
        // it pass.
        QTest::newRow("101 bytes of confirmation copy, counted in code page 932")
            << 1014 << QString(50, QChar(0x3042)) + QLatin1Char('a') << bytes;
        QTest::newRow("interval 11") << 1023 << QStringLiteral("11") << interval;
        // Full-width digits are read as digits, so this one is refused for its value, like the 11
        // above it, and not for its script.
        QTest::newRow("interval full-width 11") << 1023 << QStringLiteral("１１") << interval;
        QTest::newRow("interval not a number") << 1023 << QStringLiteral("5秒") << interval;
        QTest::newRow("interval negative") << 1023 << QStringLiteral("-1") << interval;
    }
    void settingsRefuseWhatBreaksARule() {
        QFETCH(int, control);
        QFETCH(QString, text);
        QFETCH(QString, message);
        bool stillOpen = false;
        QWidget* focus = nullptr;
        QWidget* offending = nullptr;
        bool ran = false;
        WhenModal(
            [&](QWidget* dialog) {
                offending = Control<QLineEdit>(dialog, control);
                // Set directly: typing that much is blocked by the box's own limit.
                static_cast<QLineEdit*>(offending)->setText(text);
                Control<QPushButton>(dialog, IDOK)->click();
                // Read right after the click on OK: a refusal leaves the dialog open with the
                // focus on the box at fault. Cancel then ends it, as the click that opened it does
                // not return before.
                stillOpen = dialog->isVisible();
                focus = dialog->focusWidget();
                Control<QPushButton>(dialog, IDCANCEL)->click();
            },
            &ran);

        Form()->Button(1000)->click();

        QVERIFY(ran);
        QVERIFY(stillOpen);
        QCOMPARE(focus, offending);
        QCOMPARE(m_messages->Texts(), QStringList{message});
        // The refused value was not written, and neither were the valid ones in the other boxes:
        // the check comes before the first write.
        QCOMPARE(m_store->WriteCount(), size_t(0));
    }

    // The interval as a user types it with a Japanese input method.
    void settingsIntervalTakesFullWidthDigits_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("stored");
        QTest::newRow("full-width 5") << QStringLiteral("５") << 5;
        QTest::newRow("full-width 10 between ideographic spaces")
            << QStringLiteral("\u3000１０\u3000") << 10;
        // One digit of each kind: "０7" reads as 07 and is stored as 7.
        QTest::newRow("full-width and half-width mixed") << QStringLiteral("０7") << 7;
    }
    void settingsIntervalTakesFullWidthDigits() {
        QFETCH(QString, text);
        QFETCH(int, stored);
        bool ran = false;
        bool closed = false;
        WhenModal(
            [&](QWidget* dialog) {
                Control<QLineEdit>(dialog, 1023)->setText(text);
                Control<QPushButton>(dialog, IDOK)->click();
                // An accepted dialog is hidden at once. Should it still be open, Cancel closes it,
                // so that a refusal ends in a failed check and not in a test that hangs.
                closed = !dialog->isVisible();
                if (!closed) Control<QPushButton>(dialog, IDCANCEL)->click();
            },
            &ran);
        Form()->Button(1000)->click();
        QVERIFY(ran);
        QVERIFY(closed);
        QCOMPARE(m_messages->Texts(), QStringList{});
        QCOMPARE(ReadIntSetting(*m_store, Setting::DELAY), unsigned(stored));
    }

    void settingsShowTheStoreAndSaveWritesAllSix() {
        m_doc->SetModifiedFlag(false);
        bool ran = false;
        QStringList shown;
        WhenModal(
            [&](QWidget* dialog) {
                // The boxes in the order of the expected list: envelope sender, server, From
                // header, 1013, interval and confirmation copy.
                for (int id : {1010, 1011, 1012, 1013, 1023, 1014})
                    shown << Control<QLineEdit>(dialog, id)->text();
                Control<QPushButton>(dialog, IDOK)->click();
            },
            &ran);
        Form()->Button(1000)->click();
        QVERIFY(ran);
        // A first start shows the defaults of the settings table.
        MemoryProfileStore empty;
        QCOMPARE(shown, (QStringList{FromSjis(ReadTextSetting(empty, Setting::SMTP_FROM)),
                                     FromSjis(ReadTextSetting(empty, Setting::MAILSERVER)),
                                     FromSjis(ReadTextSetting(empty, Setting::HEADER_FROM)),
                                     QString(), QStringLiteral("0"), QString()}));
        // OK writes the six values even when none was edited. The connection security, which the
        // same dialog holds, was not touched and adds nothing to the count.
        QCOMPARE(m_store->WriteCount(), size_t(6));
        for (const Setting setting : kAllSettings)
            QVERIFY(m_store->Contains(kConfigSection, GetSettingDef(setting).key));

        // Edited values are stored as typed, Japanese in code page 932.
        WhenModal(
            [&](QWidget* dialog) {
                Control<QLineEdit>(dialog, 1012)
                    ->setText(QStringLiteral("\"山田\" <y@example.jp>"));
                Control<QLineEdit>(dialog, 1011)->setText(QStringLiteral("smtp.example.jp:2525"));
                // The spaces around the number are allowed and dropped; the stored interval is 10,
                // the largest value accepted.
                Control<QLineEdit>(dialog, 1023)->setText(QStringLiteral(" 10 "));
                Control<QPushButton>(dialog, IDOK)->click();
            },
            &ran);
        Form()->Button(1000)->click();
        QVERIFY(ran);
        // Six more on top of the first six: the second OK writes the unedited values again as
        // well.
        QCOMPARE(m_store->WriteCount(), size_t(12));
        QCOMPARE(ReadTextSetting(*m_store, Setting::HEADER_FROM), Sjis("\"山田\" <y@example.jp>"));
        QCOMPARE(ReadTextSetting(*m_store, Setting::MAILSERVER), Sjis("smtp.example.jp:2525"));
        QCOMPARE(ReadIntSetting(*m_store, Setting::DELAY), 10u);
        QVERIFY(!m_doc->IsModified());  // the settings are not part of the document
    }

    void settingsShowAStoredFiftyAndCancelWritesNothing() {
        // 50 lies outside the range 0 to 10 that the dialog accepts. A value already in the store
        // is shown as it is and not cut to the limit, but OK will not pass it either.
        m_store->WriteProfileInt(kConfigSection, "DELAY", 50);
        m_store->WriteProfileString(kConfigSection, "SMTP_FROM", Sjis("送信者@example.jp"));
        // Taken after the two writes above, so the comparison at the end sees just what the dialog
        // did.
        const size_t writes = m_store->WriteCount();
        QString delay;
        QString from;
        bool refused = false;
        bool ran = false;
        WhenModal(
            [&](QWidget* dialog) {
                delay = Control<QLineEdit>(dialog, 1023)->text();
                from = Control<QLineEdit>(dialog, 1010)->text();
                Control<QPushButton>(dialog, IDOK)->click();
                refused = dialog->isVisible();
                // An edit made before Cancel, to show that it does not reach the store either.
                Control<QLineEdit>(dialog, 1010)->setText(QStringLiteral("changed@example.jp"));
                Control<QPushButton>(dialog, IDCANCEL)->click();
            },
            &ran);
        Form()->Button(1000)->click();
        QVERIFY(ran);
        QCOMPARE(delay, QStringLiteral("50"));
        QCOMPARE(from, QStringLiteral("送信者@example.jp"));
        QVERIFY(refused);
        QCOMPARE(m_store->WriteCount(), writes);
        QCOMPARE(ReadIntSetting(*m_store, Setting::DELAY), 50u);
        QCOMPARE(ReadTextSetting(*m_store, Setting::SMTP_FROM), Sjis("送信者@example.jp"));
    }

    void settingsBoxesStopTypingAtOneHundredBytes_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("ascii") << QString(105, QLatin1Char('a')) << QString(100, QLatin1Char('a'));
        // The 52 characters would take 104 bytes; typing stops at 50 of them, which is 100 bytes.
        // The half-width kana in the next row take one byte, so 100 of those fit.
        QTest::newRow("double-byte characters")
            << QString(52, QChar(0x3042)) << QString(50, QChar(0x3042));
        QTest::newRow("half-width kana count one byte")
            << QString(101, QChar(0xFF71)) << QString(100, QChar(0xFF71));
    }
    void settingsBoxesStopTypingAtOneHundredBytes() {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QString text;
        bool ran = false;
        WhenModal(
            [&](QWidget* dialog) {
                auto* edit = Control<QLineEdit>(dialog, 1013);
                // Sent as key presses, since the limit is on typing: a text set by the program
                // goes past it.
                Type(edit, typed);
                text = edit->text();
                Control<QPushButton>(dialog, IDCANCEL)->click();
            },
            &ran);
        Form()->Button(1000)->click();
        QVERIFY(ran);
        QCOMPARE(text, kept);
    }

    void previewMergesTheFocusedRow_data() {
        QTest::addColumn<int>("focus");  // -1: the list has no items
        QTest::addColumn<QString>("cc");
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<QString>("expected");
        // The expected texts are written with CR LF, as the message has them, and turned into LF
        // before the comparison, because a text box gives its lines back that way.
        const QString head = QStringLiteral("本当の送信先 (Envelope用): ");
        const QString data = QStringLiteral("\r\n--以下はメールのデータ--\r\nTo: ");
        QTest::newRow("first item, no Cc and no Message-ID")
            << 0 << QString() << QString()
            << head + QStringLiteral("y@example.jp") + data +
                   QStringLiteral(
                       "山田様 <y@example.jp>\r\nSubject: ご案内 山田様\r\n\r\n"
                       "山田様\r\n<nocolumn> はそのまま");
        // The third column has no name, so its tag is <col03>, and the row has no third field: the
        // tag merges to nothing. A Cc template that is not empty keeps its line even so, while the
        // empty template of the first row gives none. The merged Message-ID is put between angle
        // brackets.
        QTest::newRow("second item with Cc and Message-ID")
            << 1 << QStringLiteral("<col03>") << QStringLiteral("<mail>.1")
            << head + QStringLiteral("s@example.jp") + data +
                   QStringLiteral(
                       "佐藤様 <s@example.jp>\r\nSubject: ご案内 佐藤様\r\nCc: \r\n"
                       "Message-ID: <s@example.jp.1>\r\n\r\n"
                       "佐藤様\r\n<nocolumn> はそのまま");
        // The mail gets a made identifier, as without a template: no line is shown.
        QTest::newRow("Message-ID merging to blanks")
            << 1 << QString() << QStringLiteral("<col03> ")
            << head + QStringLiteral("s@example.jp") + data +
                   QStringLiteral(
                       "佐藤様 <s@example.jp>\r\nSubject: ご案内 佐藤様\r\n\r\n"
                       "佐藤様\r\n<nocolumn> はそのまま");
        // Without an item there are no values to merge, so known tags become the placeholder.
        // <nocolumn> names no column and stays as typed, here as in the other rows.
        QTest::newRow("no item: every tag reads [REPLACE]")
            << -1 << QStringLiteral("c <name>") << QString()
            << head + QStringLiteral("[REPLACE]") + data +
                   QStringLiteral(
                       "[REPLACE]様 <[REPLACE]>\r\nSubject: ご案内 [REPLACE]様\r\n"
                       "Cc: c [REPLACE]\r\n\r\n[REPLACE]様\r\n<nocolumn> はそのまま");
    }
    void previewMergesTheFocusedRow() {
        QFETCH(int, focus);
        QFETCH(QString, cc);
        QFETCH(QString, messageId);
        QFETCH(QString, expected);
        if (focus < 0) {
            // A header row alone: the columns and their tags exist, but no item can have the
            // focus.
            OpenRows({{"name\tmail\t", 0}});
        } else {
            OpenRows({{"name\tmail\t", 0}, {"山田\ty@example.jp", 0}, {"佐藤\ts@example.jp", 2}});
            SelectItems({0, 1});  // the selection plays no part, the focus does
            List()->selectionModel()->setCurrentIndex(List()->model()->index(focus, 0),
                                                      QItemSelectionModel::NoUpdate);
        }
        // Typed into the form and not saved: the preview uses what the boxes show.
        Form()->Edit(1004)->setText(QStringLiteral("<name>様 <<mail>>"));
        Form()->Edit(1006)->setText(cc);
        Form()->Edit(1007)->setText(messageId);
        Form()->Body()->setPlainText(QStringLiteral("<name>様\n<nocolumn> はそのまま"));
        m_doc->SetModifiedFlag(false);
        QString text;
        QString message;
        bool ran = false;
        WhenModal(
            [&](QWidget* dialog) {
                text = Control<QPlainTextEdit>(dialog, 1010)->toPlainText();
                message = Control<QLabel>(dialog, 1015)->text();
                Control<QPushButton>(dialog, IDOK)->click();
            },
            &ran);

        Form()->Button(1014)->click();

        QVERIFY(ran);
        QCOMPARE(text, QString(expected).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        QCOMPARE(message, PreviewMessage(0, 1));  // <nocolumn>
        QVERIFY(!m_doc->IsModified());
        // The preview has moved the typed texts into the document to merge them, yet the flag
        // cleared above stays clear: looking at a preview is not an edit that would call for
        // saving.
        QCOMPARE(m_doc->m_strToTemplate, Sjis("<name>様 <<mail>>"));
    }

    // The characters that arrive as "?" (by the wire's own conversion of each header and
    // the body) and the tags that name no column are marked where the text shows them.
    void previewMarksWhatArrivesAsQuestionMarkAndUnknownTags_data() {
        QTest::addColumn<QString>("name");  // the value of the first data row's column name
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("marked");  // To, Subject and body as shown, with their marks
        // Counted over To, Subject and body together. A name with one such character that stands
        // in the three places gives 3. In the row with two of them, To and Subject have 2 each and
        // the body 4, in the unknown tag and in the value, which makes 8.
        QTest::addColumn<int>("questionMarks");
        QTest::addColumn<int>("unknownTags");
        // Builds the text as the dialog shows it. To is filled from "<name> <<mail>>", where the
        // inner pair of brackets is the tag and the outer pair stays around the address.
        const auto shown = [](const QString& to, const QString& subject, const QString& body) {
            return QStringLiteral(
                       "本当の送信先 (Envelope用): y@example.jp\n--以下はメールのデータ--\nTo: ") +
                   to + QStringLiteral(" <y@example.jp>\nSubject: ") + subject +
                   QStringLiteral("\n\n") + body;
        };
        // They go out in their full-width forms: nothing to mark, and the preview shows
        // the text as the document holds it.
        QTest::newRow("half-width katakana in a value, in every header and the body")
            << QStringLiteral("山田ｶﾞﾀ") << QStringLiteral("ご案内 <name>様")
            << QStringLiteral("<name>様\nｶﾅ")
            << shown(QStringLiteral("山田ｶﾞﾀ"), QStringLiteral("ご案内 山田ｶﾞﾀ様"),
                     QStringLiteral("山田ｶﾞﾀ様\nｶﾅ"))
            << 0 << 0;
        // ① and ㈱ go out in row 13; a user-defined character has no JIS code.
        QTest::newRow("a user-defined character outside JIS, NEC specials that arrive")
            << QStringLiteral("①㈱\uE000様") << QStringLiteral("<name>")
            << QStringLiteral("x<name>")
            << shown(QStringLiteral("①㈱⟦\uE000⟧様"), QStringLiteral("①㈱⟦\uE000⟧様"),
                     QStringLiteral("x①㈱⟦\uE000⟧様"))
            << 3 << 0;
        // The "?" typed by the user arrives as what it is, so it is neither marked nor counted;
        // the marks go by the conversion and not by the look of the result.
        QTest::newRow("plain text: nothing marked")
            << QStringLiteral("山田") << QStringLiteral("ご案内 <name>様")
            << QStringLiteral("本文 ?")
            << shown(QStringLiteral("山田"), QStringLiteral("ご案内 山田様"),
                     QStringLiteral("本文 ?"))
            << 0 << 0;
        // Counted are <nmae> and <会社>. An address or a URL between angle brackets is ordinary mail
        // text and would be a false alarm.
        QTest::newRow("unknown tags, not the known ones, nor addresses and URLs")
            << QStringLiteral("山田") << QStringLiteral("<nmae>様")
            << QStringLiteral("<name>様 <mail>\n<会社> <a@b.jp> <https://x.jp/>")
            << shown(QStringLiteral("山田"), QStringLiteral("⟨<nmae>⟩様"),
                     QStringLiteral("山田様 y@example.jp\n⟨<会社>⟩ <a@b.jp> <https://x.jp/>"))
            << 0 << 2;
        // The value's "<\uE000\uE001>" is not a tag of the template: only its user-defined
        // characters are marked.
        QTest::newRow("user-defined characters inside an unknown tag and a value shaped like one")
            << QStringLiteral("<\uE000\uE001>") << QStringLiteral("<name>")
            << QStringLiteral("<\uE000\uE001> <name>")
            << shown(QStringLiteral("<⟦\uE000⟧⟦\uE001⟧>"), QStringLiteral("<⟦\uE000⟧⟦\uE001⟧>"),
                     QStringLiteral("⟨<⟦\uE000⟧⟦\uE001⟧>⟩ <⟦\uE000⟧⟦\uE001⟧>"))
            << 8 << 1;
        // A header goes out on one line (CR and LF become spaces); the body keeps its lines.
        QTest::newRow("a line break in a value: headers show the spaces that go out")
            << QStringLiteral("山田\r\nBcc: \uE000") << QStringLiteral("<name>")
            << QStringLiteral("<name>")
            << shown(QStringLiteral("山田  Bcc: ⟦\uE000⟧"), QStringLiteral("山田  Bcc: ⟦\uE000⟧"),
                     QStringLiteral("山田\nBcc: ⟦\uE000⟧"))
            << 3 << 0;
    }
    void previewMarksWhatArrivesAsQuestionMarkAndUnknownTags() {
        QFETCH(QString, name);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QString, marked);
        QFETCH(int, questionMarks);
        QFETCH(int, unknownTags);
        const QByteArray row = (name + QStringLiteral("\ty@example.jp")).toUtf8();
        OpenRows({{"name\tmail", 0}, {row.constData(), 0}});
        Form()->Edit(1004)->setText(QStringLiteral("<name> <<mail>>"));
        Form()->Edit(1003)->setText(subject);
        Form()->Body()->setPlainText(body);
        QString text;
        QString message;
        QList<Run> runs;
        QString problem;
        bool ran = false;
        WhenModal(
            [&](QWidget* dialog) {
                auto* edit = Control<QPlainTextEdit>(dialog, 1010);
                text = edit->toPlainText();
                runs = ShownRuns(edit, &problem);
                message = Control<QLabel>(dialog, 1015)->text();
                Control<QPushButton>(dialog, IDOK)->click();
            },
            &ran);
        Form()->Button(1014)->click();
        QVERIFY(ran);
        // One marked string gives both the plain text and the runs, so an expected position cannot
        // drift from the text it belongs to.
        const auto [expectedText, expectedRuns] = ParseMarks(marked);
        QCOMPARE(text, expectedText);
        QCOMPARE(runs, expectedRuns);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(message, PreviewMessage(questionMarks, unknownTags));
    }

    // 前の行 and 次の行 step through the rows, each end turning its button off; the dialog
    // keeps its size, and neither the document nor the list's focus changes.
    void previewStepsThroughTheRows_data() {
        QTest::addColumn<int>("focus");          // -1: no item has the focus
        QTest::addColumn<QString>("steps");      // p: 前の行, n: 次の行
        QTest::addColumn<QStringList>("shown");  // at the start and after each step:
        // the position, the subject and which of the buttons are on
        QTest::newRow("from the second item back to the first and on past the last")
            << 1 << QStringLiteral("ppnnnn")
            << QStringList{QStringLiteral("行 2 / 3|佐藤|pn"), QStringLiteral("行 1 / 3|山田ｶ|n"),
                           QStringLiteral("行 1 / 3|山田ｶ|n"), QStringLiteral("行 2 / 3|佐藤|pn"),
                           QStringLiteral("行 3 / 3|鈴木|p"),  QStringLiteral("行 3 / 3|鈴木|p"),
                           QStringLiteral("行 3 / 3|鈴木|p")};
        QTest::newRow("without a focused item: the placeholders, then the first row")
            << -1 << QStringLiteral("npp")
            << QStringList{QStringLiteral("行 - / 3|[REPLACE]|n"),
                           QStringLiteral("行 1 / 3|山田ｶ|n"), QStringLiteral("行 1 / 3|山田ｶ|n"),
                           QStringLiteral("行 1 / 3|山田ｶ|n")};
    }
    void previewStepsThroughTheRows() {
        QFETCH(int, focus);
        QFETCH(QString, steps);
        QFETCH(QStringList, shown);
        OpenRows({{"name\tmail", 0},
                  {"山田ｶ\ty@example.jp", 0},
                  {"佐藤\ts@example.jp", 1},
                  {"鈴木\tz@example.jp", 2}});
        List()->selectionModel()->setCurrentIndex(
            focus < 0 ? QModelIndex() : List()->model()->index(focus, 0),
            QItemSelectionModel::NoUpdate);
        Form()->Edit(1003)->setText(QStringLiteral("<name>"));
        Form()->Body()->setPlainText(QStringLiteral("<name>様 <nmae>"));
        m_doc->SetModifiedFlag(false);
        const std::vector<std::string> rowsBefore(m_doc->m_strRows.begin(),
                                                  m_doc->m_strRows.begin() + m_doc->m_nRowCount);
        QStringList seen;
        QList<QSize> sizes;
        QList<QRect> textBoxes;  // the text box stays put, whatever the message's length
        bool ran = false;
        WhenModal(
            [&](QWidget* dialog) {
                auto* previous = dialog->findChild<QPushButton*>(QStringLiteral("previousRow"));
                auto* next = dialog->findChild<QPushButton*>(QStringLiteral("nextRow"));
                const auto look = [&] {
                    const QString text = Control<QPlainTextEdit>(dialog, 1010)->toPlainText();
                    // Ten is the length of "\nSubject: ", so this is where the subject's value
                    // begins; the text up to the next line end is taken.
                    const qsizetype at = text.indexOf(QStringLiteral("\nSubject: ")) + 10;
                    seen << dialog->findChild<QLabel*>(QStringLiteral("rowPosition"))->text() +
                                QLatin1Char('|') +
                                text.mid(at, text.indexOf(QLatin1Char('\n'), at) - at) +
                                QLatin1Char('|') +
                                (previous->isEnabled() ? QStringLiteral("p") : QString()) +
                                (next->isEnabled() ? QStringLiteral("n") : QString());
                    // Lets a layout that the new text asked for take place before the sizes are
                    // read; otherwise a dialog that grows a moment later would be recorded with
                    // its old size.
                    QCoreApplication::processEvents();
                    sizes << dialog->size();
                    textBoxes << Control<QPlainTextEdit>(dialog, 1010)->geometry();
                };
                look();
                // Both pointers are used even when the button is off, which is how the steps past
                // an end are tried.
                for (const QChar step : steps) {
                    (step == QLatin1Char('p') ? previous : next)->click();
                    look();
                }
                Control<QPushButton>(dialog, IDOK)->click();
            },
            &ran);
        Form()->Button(1014)->click();
        QVERIFY(ran);
        QCOMPARE(seen, shown);
        // Compared with a list of the same length filled with the first size, so one differing
        // step is enough to fail. The text box is held to its place in the same way.
        QCOMPARE(sizes, QList<QSize>(sizes.size(), sizes.first()));
        QCOMPARE(textBoxes, QList<QRect>(textBoxes.size(), textBoxes.first()));
        QVERIFY(!m_doc->IsModified());
        QCOMPARE(std::vector<std::string>(m_doc->m_strRows.begin(),
                                          m_doc->m_strRows.begin() + m_doc->m_nRowCount),
                 rowsBefore);
        QCOMPARE(m_doc->m_strSubjectTemplate, Sjis("<name>"));
        // The dialog keeps its own position: stepping to the third row leaves the list's current
        // item where it was, or absent if there was none.
        QCOMPARE(List()->currentIndex().isValid() ? List()->currentIndex().row() : -1, focus);
    }

    // The attachments of the focused row, relative to the document's folder: each with its
    // size, or why it cannot go; the template travels with the saved document.
    void previewNamesTheAttachments() {
        QVERIFY(QDir().mkpath(Path(QStringLiteral("請求書"))));
        QFile pdf(Path(QStringLiteral("請求書/7.pdf")));
        QVERIFY(pdf.open(QIODevice::WriteOnly));
        // The size is shown in the preview, so exactly 1234 bytes are written, and the file is
        // closed so that they are on disk when the preview looks.
        QCOMPARE(pdf.write(QByteArray(1234, 'p')), 1234);
        pdf.close();
        OpenRows({{"name\tmail\tid", 0}, {"山田\ty@example.jp\t7", 0}});
        List()->selectionModel()->setCurrentIndex(List()->model()->index(0, 0),
                                                  QItemSelectionModel::NoUpdate);
        // Two templates separated by a semicolon. <id> is 7 in the first row, so the first becomes
        // 請求書/7.pdf, which exists; 明細.txt was not created and has to show its error without hiding
        // the first. Both are looked up in the folder of rows.qlt.
        Form()->Edit(1008)->setText(QStringLiteral("請求書/<id>.pdf; 明細.txt"));
        Form()->Body()->setPlainText(QStringLiteral("本文"));
        QString text;
        bool ran = false;
        WhenModal(
            [&](QWidget* dialog) {
                text = Control<QPlainTextEdit>(dialog, 1010)->toPlainText();
                Control<QPushButton>(dialog, IDOK)->click();
            },
            &ran);
        Form()->Button(1014)->click();
        QVERIFY(ran);
        const QString expected =
            QStringLiteral("\n添付ファイル: ") + Path(QStringLiteral("請求書/7.pdf")) +
            QStringLiteral(" (1234 バイト)\n添付ファイル: ") + Path(QStringLiteral("明細.txt")) +
            QStringLiteral(" [エラー: ファイルがありません]\n\n本文");
        QVERIFY2(text.endsWith(expected), qPrintable(text));

        QVERIFY(m_frame->OnFileSave());
        // Emptied after the save, so that the text found after reopening can only have come from
        // the file.
        Form()->Edit(1008)->clear();
        QVERIFY(m_frame->OpenDocumentFile(Path(QStringLiteral("rows.qlt"))));
        QCOMPARE(Form()->Edit(1008)->text(), QStringLiteral("請求書/<id>.pdf; 明細.txt"));
    }

    void typedCharactersOutsideCodePage932AreReplacedAndReported() {
        QLineEdit* subject = Form()->Edit(1003);
        subject->setFocus();
        Type(subject, QStringLiteral("a"));
        // No key produces this character, so the event carries it as text with an unknown key,
        // much as composed input would. It takes two UTF-16 units, yet one "?" has to replace it.
        QTest::sendKeyEvent(QTest::Click, subject, Qt::Key_unknown, QStringLiteral("😀"),
                            Qt::NoModifier);
        Type(subject, QStringLiteral("b"));
        QCOMPARE(subject->text(), QStringLiteral("a?b"));
        QCOMPARE(m_messages->Texts().size(), 1);

        Form()->Body()->setFocus();
        Type(Form()->Body(), QStringLiteral("本"));
        QTest::sendKeyEvent(QTest::Click, Form()->Body(), Qt::Key_unknown, QStringLiteral("한"),
                            Qt::NoModifier);
        Type(Form()->Body(), QStringLiteral("文"));
        QCOMPARE(Form()->Body()->toPlainText(), QStringLiteral("本?文"));
        // One more message: the replacement in the body is reported by itself, like the one in the
        // subject.
        QCOMPARE(m_messages->Texts().size(), 2);

        m_doc->UpdateAllViews(nullptr, HINT_STORE_EDITS, m_doc.get());
        QCOMPARE(m_doc->m_strSubjectTemplate, std::string("a?b"));
        QCOMPARE(m_doc->m_strBodyTemplate, Sjis("本?文"));

        // Broken bytes of a loaded document are shown, and raise no message by themselves.
        m_doc->m_strSubjectTemplate = std::string("\x88\x9f\x88", 3);
        // Three bytes, the last of which begins a two-byte character that does not end. The good
        // character before it is shown and the rest becomes U+FFFD. The message count stays at 2,
        // since the user typed nothing.
        m_doc->m_strBodyTemplate = std::string("\x88\x9f\x88", 3);
        m_doc->UpdateAllViews(nullptr, HINT_REFRESH, m_doc.get());
        QCOMPARE(subject->text(), QStringLiteral("亜\uFFFD"));
        QCOMPARE(Form()->Body()->toPlainText(), QStringLiteral("亜\uFFFD"));
        QCOMPARE(m_messages->Texts().size(), 2);
    }

    void typingInAnyBoxMarksTheDocument_data() {
        QTest::addColumn<int>("box");
        for (int box : {1002, 1003, 1004, 1005, 1006, 1007, 1008}) {
            QTest::addRow("box %d", box) << box;
        }
    }
    void typingInAnyBoxMarksTheDocument() {
        QFETCH(int, box);
        OpenRows({{"name", 0}});
        // 1005 is the body, a multi-line box, while the others are line edits. The two pointer
        // types have no common one for the conditional expression, hence the cast to QWidget.
        QWidget* target = box == 1005 ? static_cast<QWidget*>(Form()->Body()) : Form()->Edit(box);
        target->setFocus();
        Type(target, QStringLiteral("x"));
        QVERIFY(m_doc->IsModified());
        QVERIFY(m_frame->isWindowModified());
    }

    void formHintsMoveTextsOnlyWhenAsked() {
        Type(Form()->Edit(1007), QStringLiteral("id"));
        QVERIFY(m_doc->IsModified());
        QCOMPARE(m_doc->m_strMessageIdTemplate, std::string());
        // A hint number that the form does not know. It has to ignore it, neither taking the
        // document's text into the box nor storing the box's text.
        m_doc->UpdateAllViews(nullptr, HINT_QUERY_FOCUS + 100, m_doc.get());
        QCOMPARE(Form()->Edit(1007)->text(), QStringLiteral("id"));
        QCOMPARE(m_doc->m_strMessageIdTemplate, std::string());
        m_doc->UpdateAllViews(nullptr, HINT_STORE_EDITS, m_doc.get());
        QCOMPARE(m_doc->m_strMessageIdTemplate, std::string("id"));
    }

    void formTabOrder() {
        QList<QWidget*> order;
        QWidget* w = Form()->Button(1000);
        // Eleven is the number of controls expected. The focus chain also runs through widgets
        // that take no focus, such as labels, so the walk skips those before it counts the next
        // stop.
        for (int i = 0; i < 11; ++i) {
            order << w;
            w = w->nextInFocusChain();
            while (w && w->focusPolicy() == Qt::NoFocus) w = w->nextInFocusChain();
        }
        const QList<QWidget*> expected{
            Form()->Button(1000), Form()->Button(1001), Form()->Button(1014), Form()->Button(1016),
            Form()->Edit(1002),   Form()->Edit(1003),   Form()->Edit(1004),   Form()->Edit(1006),
            Form()->Edit(1007),   Form()->Edit(1008),   Form()->Body()};
        QCOMPARE(order, expected);
    }

    void sendButtonAndMenuRunTheSendCommand() {
        // An empty body is the Send command's first refusal, whichever way it starts.
        Form()->Button(1016)->click();
        m_frame->Command(ID_SEND)->trigger();
        QCOMPARE(m_messages->Texts(), (QStringList{QStringLiteral("メッセージ本文がありません"),
                                                   QStringLiteral("メッセージ本文がありません")}));
    }

    // The report's guard against formulas is a leading "'": a spreadsheet reader drops it,
    // so a text that starts with "'" itself needs one too, or two recipients become one.
    void deliveryReportCellsReadBackToTheirOwnTexts() {
        // The pair "=1+2@…" and "'=1+2@…" is the critical one: if the guard went to the first
        // alone, both would stand in the report as "'=1+2@…" and read back as the same recipient.
        const QStringList recipients{
            QStringLiteral("=1+2@example.com"), QStringLiteral("'=1+2@example.com"),
            QStringLiteral("''x@example.com"),  QStringLiteral("'x@example.com"),
            QStringLiteral("x@example.com"),    QStringLiteral("-x@example.com")};
        // Holds the strings while rows points into them, so it is filled completely before the
        // pointers are taken.
        std::vector<std::pair<std::string, int32_t>> texts{{"mail", 0}};
        for (const QString& r : recipients) texts.emplace_back(r.toStdString(), 0);
        std::vector<std::pair<const char*, int32_t>> rows;
        for (const auto& [text, state] : texts) rows.emplace_back(text.c_str(), state);
        OpenRows(rows);
        const QString report = Path(QStringLiteral("report.csv"));
        SetNextFileNames({report});
        m_frame->Command(ID_DELIVERY_REPORT)->trigger();

        // Python's csv module reads the cells; a leading "'" is the guard.
        QProcess python;
        // The script removes one leading "'" per cell, as a spreadsheet would. It skips the
        // heading line, reads the second column, and opens the file as UTF-8 with an optional byte
        // order mark, with the line ends left to the csv module.
        python.start(QStringLiteral(QUILLET_PYTHON),
                     {QStringLiteral("-c"),
                      QStringLiteral("import csv,sys\n"
                                     "for row in list(csv.reader(open(sys.argv[1], encoding="
                                     "'utf-8-sig', newline='')))[1:]:\n"
                                     "    c = row[1]\n"
                                     "    print(c[1:] if c.startswith(\"'\") else c)\n"),
                      report});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
        // The order is compared too, so a lost, doubled or moved recipient shows. The empty part
        // after the last line end is dropped.
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput())
                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 recipients);
    }

    void versionBoxShowsTheVersionAndChangesNothing() {
        m_doc->SetModifiedFlag(false);
        QStringList labels;
        bool hasIcon = false;
        bool ran = false;
        WhenModal(
            [&](QWidget* dialog) {
                // Goes through whatever labels the box has, with no control numbers. The
                // comparison below therefore also fails if a further label with text appears.
                for (QLabel* label : dialog->findChildren<QLabel*>()) {
                    if (!label->text().isEmpty()) labels << label->text();
                    if (!label->pixmap().isNull()) hasIcon = true;
                }
                Control<QPushButton>(dialog, IDOK)->click();
            },
            &ran);
        m_frame->Command(ID_APP_ABOUT)->trigger();
        QVERIFY(ran);
        QCOMPARE(labels, QStringList{QStringLiteral("Quillet Version 1.5")});
        QVERIFY(hasIcon);
        QVERIFY(!m_doc->IsModified());
    }
};

// Supplies main() with a QApplication and runs the slots of UiTest. The class is declared in this
// source file and not in a header, so the generated meta-object code has to be included after it.
QTEST_MAIN(UiTest)
#include "ui_test.moc"
