// The pieces of the ODBC import that need no driver: table-name quoting, connection
// strings, cell references, spreadsheet day numbers, delimited text and the dialog.

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "import/odbc/connection_dlg.h"
#include "import/odbc/connection_string.h"
#include "import/odbc/table_name_quote.h"
#include "import/sheets/sheet_grid.h"
#include "import/sheets/text_table.h"
#include "odbc_test_support.h"
#include "platform/file_dialog.h"

using namespace quillet;

namespace {

// Turns a parsed table into strings that QCOMPARE can show: the column names joined with bars,
// then one string per record. The names a and b with a record of an empty value and a null give
// "a|b" and "|<NULL>".
QStringList Flatten(const TableData& table) {
    QStringList rows{table.columns.join(u'|')};
    for (const auto& record : table.records) {
        QStringList values;
        // A null is tested before it is dereferenced and gets its own mark, since an empty value
        // would otherwise look the same in the joined row.
        for (const auto& value : record) values << (value ? *value : QStringLiteral("<NULL>"));
        rows << values.join(u'|');
    }
    return rows;
}

QStringList Utf8List(std::initializer_list<const char*> items) {
    QStringList list;
    for (const char* item : items) list << QString::fromUtf8(item);
    return list;
}

}  // namespace

// Qt Test runs initTestCase first, then calls each slot once for every row of the slot that has
// its name plus _data. A new case therefore needs only a new row, and the two names of a pair must
// stay in step.
class OdbcUnitsTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void selectAllQuery_data();
    void selectAllQuery();
    void connectionString_data();
    void connectionString();
    void kindOfDriver_data();
    void kindOfDriver();
    void sheetReference_data();
    void sheetReference();
    void serialDate_data();
    void serialDate();
    void numberText_data();
    void numberText();
    void textTable_data();
    void textTable();
    void dialogForFiles_data();
    void dialogForFiles();
    void dialogForAnySource();

  private:
    // Holds the two ini files that the ODBC environment variables point to. The folder is deleted
    // with this object, so it has to be a member and not a local of initTestCase.
    QTemporaryDir m_dir;
};

// Has to run before anything touches ODBC, because dialogForAnySource expects to find the source
// registered here. If a check fails in this slot, Qt Test runs none of the others.
void OdbcUnitsTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    test::UsePrivateOdbcConfig(m_dir.path(),
                               {{QStringLiteral("SQLite3"), QStringLiteral("libsqlite3odbc.so")}},
                               QStringLiteral("Listed Source"), QStringLiteral("Driver=SQLite3"));
}

// Each row gives the DBMS name, the quote character reported for it, a table name and the expected
// query. An empty query means that the name can't be written for that DBMS and is refused.
void OdbcUnitsTest::selectAllQuery_data() {
    QTest::addColumn<QString>("dbms");
    QTest::addColumn<QString>("quote");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("query");
    // Brackets are preferred here even though a backtick is reported as the quote.
    QTest::newRow("AccessSheetInBrackets") << "EXCEL"
                                           << "`"
                                           << "Sheet1$"
                                           << "select * from [Sheet1$]";
    // A closing bracket in the name would end a bracketed name early and is not doubled for this
    // DBMS, so the reported quote takes over.
    QTest::newRow("AccessBracketInNameTakesItsQuote") << "ACCESS"
                                                      << "`"
                                                      << "a]b"
                                                      << "select * from `a]b`";
    // With both a closing bracket and the quote in the name, neither form can hold it, so no query
    // is built.
    QTest::newRow("AccessBracketAndQuoteCannotBeWritten") << "ACCESS"
                                                          << "`"
                                                          << "a]`b"
                                                          << "";
    QTest::newRow("AccessWithoutQuoteBracketCannotBeWritten") << "TEXT"
                                                              << ""
                                                              << "a]b"
                                                              << "";
    // Here the closing bracket is doubled, so brackets can hold every character of this name:
    // a]b;c becomes [a]]b;c].
    QTest::newRow("SqlServerDoublesTheBracket") << "Microsoft SQL Server"
                                                << "\""
                                                << "a]b;c"
                                                << "select * from [a]]b;c]";
    QTest::newRow("SqliteBlankAndSemicolonInBrackets") << "SQLite"
                                                       << "\""
                                                       << "a b;--"
                                                       << "select * from [a b;--]";
    // Brackets fail because of the closing bracket, so the name moves into double quotes, where
    // its own quote is doubled: a]"b becomes "a]""b".
    QTest::newRow("SqliteBracketGoesInQuotes") << "SQLite"
                                               << "\""
                                               << "a]\"b"
                                               << "select * from \"a]\"\"b\"";
    QTest::newRow("MdbToolsLikeSqlite") << "MDBTOOLS"
                                        << "\""
                                        << "x] union"
                                        << "select * from \"x] union\"";
    // Inside this DBMS's own quotes brackets are ordinary text; only the quote itself is doubled.
    QTest::newRow("PostgresOwnQuoteDoubled") << "PostgreSQL"
                                             << "\""
                                             << "a\"b[c]"
                                             << "select * from \"a\"\"b[c]\"";
    QTest::newRow("MysqlBacktickDoubled") << "MySQL"
                                          << "`"
                                          << "a`b"
                                          << "select * from `a``b`";
    // A blank as the quote character is how ODBC reports that quoting is not supported. A plain
    // name then goes in bare, while the name with a blank in the next row is refused.
    QTest::newRow("NoQuotePlainName") << "Other"
                                      << " "
                                      << "plain_1"
                                      << "select * from plain_1";
    QTest::newRow("NoQuoteNameWithBlank") << "Other"
                                          << " "
                                          << "a b"
                                          << "";
    // The name is put together from parts because a plain literal would end at the zero character.
    // It is refused although this DBMS has two ways of quoting.
    QTest::newRow("ZeroInName") << "SQLite"
                                << "\"" << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")
                                << "";
}

void OdbcUnitsTest::selectAllQuery() {
    QFETCH(QString, dbms);
    QFETCH(QString, quote);
    QFETCH(QString, table);
    QFETCH(QString, query);
    // front() must not be called on an empty string, so an empty quote column is passed on as a
    // null QChar.
    QCOMPARE(SelectAllQuery(table, NameQuotesFor(dbms, quote.isEmpty() ? QChar() : quote.front())),
             query);
}

// Each row gives the text to parse, a key to look up, the value expected for it, and the text that
// ToString writes back.
void OdbcUnitsTest::connectionString_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");
    // The semicolon inside the braces does not split the value, and the trailing one is dropped on
    // writing. The key is found in another case but written back as it was spelled.
    QTest::newRow("BracedDriverWithSemicolonAndTrailingSemicolon")
        << "driver={Microsoft Text Driver (*.txt; *.csv)};"
        << "DRIVER"
        << "Microsoft Text Driver (*.txt; *.csv)"
        << "driver={Microsoft Text Driver (*.txt; *.csv)}";
    // Within braces a doubled closing brace stands for one, so {x;y}}z} reads as x;y}z and is
    // braced and doubled again on writing.
    QTest::newRow("DoubledClosingBrace") << "DSN=a;PWD={x;y}}z}"
                                         << "pwd"
                                         << "x;y}z"
                                         << "DSN=a;PWD={x;y}}z}";
    QTest::newRow("BlanksAroundPlainValues") << " DSN = src ; UID=u"
                                             << "dsn"
                                             << "src"
                                             << "DSN=src;UID=u";
    // A key that is not there reads as an empty string.
    QTest::newRow("Empty") << ""
                           << "DSN"
                           << ""
                           << "";
}

void OdbcUnitsTest::connectionString() {
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, written);
    const CConnectionString parsed(text);
    QCOMPARE(parsed.Get(key), value);
    QCOMPARE(parsed.ToString(), written);
    // A value set with the signs of the syntax reads back whole.
    CConnectionString changed(text);
    // Runs for every row, so it covers both adding the key to an empty string and replacing the
    // PWD that the doubled-brace row already has. Written without quoting, this value would be cut
    // at its semicolon and read back as just p.
    changed.Set(QStringLiteral("PWD"), QStringLiteral("p;w}d={x}"));
    QCOMPARE(CConnectionString(changed.ToString()).Get(QStringLiteral("PWD")),
             QStringLiteral("p;w}d={x}"));
}

void OdbcUnitsTest::kindOfDriver_data() {
    // The kind travels as an int, which Qt Test can store and print on failure without knowing the
    // enum.
    QTest::addColumn<QString>("driver");
    QTest::addColumn<int>("kind");
    QTest::newRow("Excel") << "Microsoft Excel Driver (*.xls)" << int(SourceKind::Excel);
    QTest::newRow("ExcelLaterName")
        << "Microsoft Excel Driver (*.xls, *.xlsx, *.xlsm, *.xlsb)" << int(SourceKind::Excel);
    QTest::newRow("Access") << "microsoft access driver (*.mdb)" << int(SourceKind::Access);
    QTest::newRow("Text") << "Microsoft Text Driver (*.txt; *.csv)" << int(SourceKind::Text);
    // This name contains both Access and Text and must count as Text, so a match on Access alone
    // must not decide first.
    QTest::newRow("AceText") << "Microsoft Access Text Driver (*.txt, *.csv)"
                             << int(SourceKind::Text);
    QTest::newRow("Other") << "PostgreSQL Unicode" << int(SourceKind::Other);
}

void OdbcUnitsTest::kindOfDriver() {
    QFETCH(QString, driver);
    QFETCH(int, kind);
    QCOMPARE(int(KindOfDriver(driver)), kind);
}

void OdbcUnitsTest::sheetReference_data() {
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("sheet");
    // The range lists first row, first column, last row, last column, all counted from 1:
    // $A$1:$C$5 is 1, 1, 5, 3.
    QTest::addColumn<QList<int>>("range");
    QTest::newRow("Absolute") << "Sheet1!$A$1:$C$5" << true << "Sheet1" << QList<int>{1, 1, 5, 3};
    // A doubled apostrophe in a quoted sheet name stands for one, and corners given in reverse are
    // put in order, so B2:A1 becomes rows 1 to 2 and columns 1 to 2.
    QTest::newRow("QuotedWithQuote")
        << "'My ''x'' sheet'!B2:A1" << true << "My 'x' sheet" << QList<int>{1, 1, 2, 2};
    // Columns without row numbers cover the sheet's full height, down to row 1048576. A leading
    // equals sign is accepted.
    QTest::newRow("WholeColumns") << "=Data!$B:$D" << true << "Data"
                                  << QList<int>{1, 2, 1048576, 4};
    QTest::newRow("FirstOfSeveralAreas")
        << "S!A1:B2,S!D1:E2" << true << "S" << QList<int>{1, 1, 2, 2};
    QTest::newRow("BrokenReference") << "#REF!" << false << "" << QList<int>{};
    QTest::newRow("RowZero") << "S!A0:B2" << false << "" << QList<int>{};
    // XFD, column 16384, is the last one of a sheet, so XFE is out of range and the whole
    // reference is refused.
    QTest::newRow("ColumnBeyondTheSheet") << "S!A1:XFE2" << false << "" << QList<int>{};
}

void OdbcUnitsTest::sheetReference() {
    QFETCH(QString, reference);
    QFETCH(bool, ok);
    QFETCH(QString, sheet);
    QFETCH(QList<int>, range);
    QString gotSheet;
    CellRange got;
    QCOMPARE(ParseSheetReference(reference, &gotSheet, &got), ok);
    // For a refused reference only the return value is checked; the outputs are left out of the
    // comparison.
    if (!ok) return;
    QCOMPARE(gotSheet, sheet);
    // The extra parentheses keep the commas of the braced list from being read as separate macro
    // arguments.
    QCOMPARE((QList<int>{got.firstRow, got.firstColumn, got.lastRow, got.lastColumn}), range);
}

void OdbcUnitsTest::serialDate_data() {
    QTest::addColumn<double>("serial");
    QTest::addColumn<bool>("date1904");
    QTest::addColumn<QString>("text");
    QTest::newRow("DayOne") << 1.0 << false << "1900-01-01 00:00:00";
    // The 1900 calendar of spreadsheets counts a 29 February 1900 that never existed as day 60.
    // Days up to 59 and days from 61 on therefore need offsets that differ by one.
    QTest::newRow("LastDayBeforeTheFalseLeapDay") << 59.0 << false << "1900-02-28 00:00:00";
    QTest::newRow("FirstDayAfterIt") << 61.0 << false << "1900-03-01 00:00:00";
    QTest::newRow("Modern") << 45366.75 << false << "2024-03-15 18:00:00";
    // The fraction is about 86399.99 seconds, which rounds to a full 86400. The carry must reach
    // the date, or the time would come out as 24:00:00.
    QTest::newRow("RoundsUpToMidnight") << 45366.9999999 << false << "2024-03-16 00:00:00";
    // In the 1904 calendar day 0 is 1 January, so 1.5 is noon on 2 January.
    QTest::newRow("Calendar1904") << 1.5 << true << "1904-01-02 12:00:00";
    // A serial below zero has no date and comes back as number text.
    QTest::newRow("NegativeIsANumber") << -1.0 << false << "-1";
}

void OdbcUnitsTest::serialDate() {
    QFETCH(double, serial);
    QFETCH(bool, date1904);
    QFETCH(QString, text);
    QCOMPARE(SerialDateText(serial, date1904), text);
}

void OdbcUnitsTest::numberText_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("Whole") << 42.0 << "42";
    QTest::newRow("Fraction") << 3.5 << "3.5";
    // The sum is stored as 0.30000000000000004; fifteen significant digits round that away.
    QTest::newRow("FifteenDigits") << 0.1 + 0.2 << "0.3";
    QTest::newRow("Large") << 1e20 << "1E+20";
    QTest::newRow("NegativeZero") << -0.0 << "0";
}

void OdbcUnitsTest::numberText() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(NumberText(value), text);
}

// The first record supplies the column names, so the first string of each expected list is the
// header as Flatten writes it.
void OdbcUnitsTest::textTable_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("QuoteInsideUnquotedFieldIsText") << "a,b\nx\"y,z"
                                                    << "," << Utf8List({"a|b", "x\"y|z"});
    // A quoted empty field is an empty value, while nothing at all after the comma is a null.
    QTest::newRow("EmptyQuotedIsEmptyNotNull") << "a,b\n\"\","
                                               << "," << Utf8List({"a|b", "|<NULL>"});
    // Without a closing quote the field takes in the comma and the line break too, giving a single
    // record.
    QTest::newRow("UnterminatedQuoteRunsToTheEnd") << "a\n\"x,\ny"
                                                   << "," << Utf8List({"a", "x,\ny"});
    // A lone carriage return ends a line, and the empty line between two of them adds no record.
    QTest::newRow("CarriageReturnLineEnds") << "a\rb\r\rc"
                                            << "," << Utf8List({"a", "b", "c"});
    QTest::newRow("ShorterRecordIsPadded") << "a\tb\tc\nx"
                                           << "\t" << Utf8List({"a|b|c", "x|<NULL>|<NULL>"});
    QTest::newRow("NothingAtAll") << "\n\n"
                                  << "," << Utf8List({""});
}

void OdbcUnitsTest::textTable() {
    QFETCH(QString, text);
    QFETCH(QString, delimiter);
    QFETCH(QStringList, rows);
    QCOMPARE(Flatten(ParseTextTable(text, delimiter.front())), rows);
}

// In each row the completed string is the given one plus the path under the key that its driver
// takes: DBQ for a file, DefaultDir for a text folder. A button of -1 means that the string is
// already complete.
void OdbcUnitsTest::dialogForFiles_data() {
    QTest::addColumn<QString>("connect");
    QTest::addColumn<QString>("chosen");  // what the file or folder chooser answers
    QTest::addColumn<int>("button");      // which chooser: 0 the first, 1 the second
    QTest::addColumn<QString>("completed");
    QTest::newRow("ExcelFilledFromItsString")
        << "driver={Microsoft Excel Driver (*.xls)};DBQ=/data/a.xls"
        << "" << -1 << "driver={Microsoft Excel Driver (*.xls)};DBQ=/data/a.xls";
    QTest::newRow("AccessFileChosen")
        << "driver={Microsoft Access Driver (*.mdb)}"
        << "/data/北.mdb" << 0 << "driver={Microsoft Access Driver (*.mdb)};DBQ=/data/北.mdb";
    QTest::newRow("TextFolderChosen")
        << "driver={Microsoft Text Driver (*.txt; *.csv)};"
        << "/data/csv" << 0 << "driver={Microsoft Text Driver (*.txt; *.csv)};DefaultDir=/data/csv";
    // The second chooser picks a file, but the connection gets the folder that holds it.
    QTest::newRow("TextFileChoosesItsFolder")
        << "driver={Microsoft Text Driver (*.txt; *.csv)};"
        << "/data/csv/list.csv" << 1
        << "driver={Microsoft Text Driver (*.txt; *.csv)};DefaultDir=/data/csv";
    QTest::newRow("PathWithSemicolonIsBraced")
        << "driver={Microsoft Access Driver (*.mdb)}"
        << "/data/a;b.mdb" << 0 << "driver={Microsoft Access Driver (*.mdb)};DBQ={/data/a;b.mdb}";
}

void OdbcUnitsTest::dialogForFiles() {
    QFETCH(QString, connect);
    QFETCH(QString, chosen);
    QFETCH(int, button);
    QFETCH(QString, completed);
    CConnectionDlg dlg(connect);
    QPushButton* ok = nullptr;
    QList<QPushButton*> choosers;
    for (QPushButton* b : dlg.findChildren<QPushButton*>()) {
        // Choosers are told from the other buttons by the dots that end their captions, and the
        // data's button number is an index into them in the order findChildren returns them.
        if (b->text().endsWith(QStringLiteral("..."))) {
            choosers << b;
        } else if (!ok) {
            ok = b;
        }
    }
    const QList<QLineEdit*> edits = dlg.findChildren<QLineEdit*>();
    // A workbook asks for no user name and no password.
    const bool workbook = connect.contains(QStringLiteral("Excel"));
    // The fields are addressed by position below, so adding or reordering line edits in the dialog
    // changes what these indexes mean.
    QCOMPARE(edits.size(), workbook ? 1 : 3);  // path, user, password
    if (!workbook) QCOMPARE(edits[2]->echoMode(), QLineEdit::Password);
    if (button >= 0) {
        // Until a path is chosen the dialog has no usable connection and returns an empty string.
        QCOMPARE(dlg.Connection().connect, QString());
        QVERIFY(button < choosers.size());
        // The answer has to be queued before the click, which would otherwise have none to take.
        // The check after the click shows that it was used up.
        SetNextFileNames({chosen});
        QTest::mouseClick(choosers[button], Qt::LeftButton);
        QVERIFY(!HasPendingFileNames());
    }
    if (!workbook) edits[2]->setText(QStringLiteral("secret"));
    const OdbcConnection connection = dlg.Connection();
    // The password typed above must not turn up in the connection string; it is returned in a
    // field of its own.
    QCOMPARE(connection.connect, completed);
    QCOMPARE(connection.password, workbook ? QString() : QStringLiteral("secret"));
}

// With no connection string to start from, the dialog offers the registered data sources and a
// field for a typed string. The source it looks for comes from the odbc.ini written in
// initTestCase.
void OdbcUnitsTest::dialogForAnySource() {
    // The braces matter: with QString() this line would declare a function instead of a dialog.
    CConnectionDlg dlg(QString{});
    QListWidget* list = dlg.findChild<QListWidget*>();
    QVERIFY(list);
    const QList<QListWidgetItem*> listed =
        list->findItems(QStringLiteral("Listed Source"), Qt::MatchExactly);
    QCOMPARE(listed.size(), 1);
    QCOMPARE(dlg.Connection().connect, QString());
    const QList<QLineEdit*> edits = dlg.findChildren<QLineEdit*>();
    QCOMPARE(edits.size(), 3);  // connection string, user, password
    edits[0]->setText(QStringLiteral("DRIVER=SQLite3;Database=/x.db"));
    QCOMPARE(dlg.Connection().connect, QStringLiteral("DRIVER=SQLite3;Database=/x.db"));
    // Picking a listed source replaces the typed string.
    list->setCurrentItem(listed.front());
    edits[1]->setText(QStringLiteral("me"));
    const OdbcConnection connection = dlg.Connection();
    // The chosen source yields only its DSN, with nothing left of the typed driver string, and the
    // user name stays separate from it.
    QCOMPARE(connection.connect, QStringLiteral("DSN=Listed Source"));
    QCOMPARE(connection.user, QStringLiteral("me"));
}

// The dialog tests need a QApplication, which this macro creates before running the slots. The moc
// include after it is required because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(OdbcUnitsTest)
#include "odbc_units_test.moc"
