// The ODBC import with real drivers: SQLite through libsqliteodbc, Access through MDBTools,
// and the workbook and text-file readers that stand in for the Microsoft drivers.

#include <dlfcn.h>
#include <sys/stat.h>

#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "document/quillet_doc.h"
#include "import/load_command.h"
#include "import/odbc/data_connection.h"
#include "import/odbc/odbc_source.h"
#include "odbc_test_support.h"
#include "platform/sjis_text.h"
#include "tests/import/count_cases.h"
#include "tests/import/encoding_cases.h"
#include "tests/import/import_test_support.h"

using namespace quillet;
using namespace quillet::test;

namespace {

// Runs the import against real ODBC drivers and file readers and compares what it leaves in a
// document, what it sends to the views and which messages it shows. The setup builds a SQLite
// database, copies two Access files and has workbooks made in one temporary folder; the tests then
// form connection strings from those paths. Most tests go through the whole import with a prepared
// answer in place of the connection dialog, while a few call the reader, the data source or the
// dialog directly. Tests of failing or cancelled imports first fill the document with old rows,
// which must still be there afterwards.
const QString kExcel = QStringLiteral("driver={Microsoft Excel Driver (*.xls)}");
const QString kAccess = QStringLiteral("driver={Microsoft Access Driver (*.mdb)}");
// Unlike the two strings above, this one ends in a semicolon: callers append "DefaultDir=" to it
// directly, but ";DBQ=" to the others.
const QString kText = QStringLiteral("driver={Microsoft Text Driver (*.txt; *.csv)};");

}  // namespace

// Qt Test runs these private slots in the order they are declared. A slot whose name ends in
// "_data" is not a test of its own: it fills the table of cases for the slot with the same name,
// which then runs once per case.
class OdbcImportTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();

    void sqliteTable_data();
    void sqliteTable();
    void moreThan999Records();
    void longRowIsCutWithoutSplittingACharacter();
    void unmappableCharactersAreCounted();
    void missingTable_data();
    void missingTable();
    void nameCannotBreakOutOfTheQuery();
    void connectionFailure_data();
    void connectionFailure();
    void configuredDataSource();
    void cancelledDialog();
    void dialogIsFilledFromTheConnectionString();

    void access_data();
    void access();
    void accessTableWithNonAsciiName();

    void workbook_data();
    void workbook();
    void workbookMissingTable_data();
    void workbookMissingTable();
    void workbookSheetList_data();
    void workbookSheetList();
    void textFile_data();
    void textFile();
    void textFileEncodings_data();
    void textFileEncodings();
    void textFileClosingMessage_data();
    void textFileClosingMessage();
    void readerCounts_data();
    void readerCounts();
    void fileThatWouldWaitIsRefusedAtOnce_data();
    void fileThatWouldWaitIsRefusedAtOnce();

  private:
    // Reads m_sqlite, so it gives a usable string only once initTestCase has set that path. The
    // data functions may call it, because they run after initTestCase.
    QString Sqlite() const { return QStringLiteral("DRIVER=SQLite3;Database=") + m_sqlite; }

    // A folder of its own holding one file of `content`.
    QString TextFolder(const QString& file, const QByteArray& content) {
        // The counter gives every call a new folder (text1, text2 and so on), so cases can reuse a
        // file name such as table.csv without seeing a file from an earlier case.
        const QString folder = m_dir.filePath(QStringLiteral("text%1").arg(++m_folders));
        QDir().mkpath(folder);
        QFile out(folder + u'/' + file);
        // A file that cannot be written gives an empty string instead of a folder, so the caller's
        // connection string then ends in a bare "DefaultDir=". On success the file is closed when
        // `out` goes out of scope, before the import reads it.
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size()) return {};
        return folder;
    }
    int m_folders = 0;

    // The folder and everything in it are removed when the test object is destroyed, so the Access
    // files are copied here and the fixtures themselves are not opened.
    QTemporaryDir m_dir;
    QString m_sqlite;
    QString m_nwind;
    QString m_dates;
};

// Runs before the first test; if a check here fails, Qt Test runs none of the tests. The paths it
// stores in the members are what the data functions build their cases from.
void OdbcImportTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    // MDBTools leaks a little at every connection. Kept loaded, its frames still name it
    // when LeakSanitizer reports at the end, so the suppression for it can match.
    QVERIFY(dlopen((kOdbcLibs + QStringLiteral("/libmdbodbcW.so")).toUtf8().constData(),
                   RTLD_NOW | RTLD_NODELETE) != nullptr);
    // Set before the ODBC configuration is written, since the QuilletMerge data source below names
    // this path. The database itself is created after that, by the script.
    m_sqlite = m_dir.filePath(QStringLiteral("merge.db"));
    // MDBTools' wide library: Qt talks to drivers through the wide calls, and unixODBC's
    // conversion for the narrow libmdbodbc.so reads past its buffer (AddressSanitizer
    // shows it in SQLDriverConnectW).
    UsePrivateOdbcConfig(m_dir.path(),
                         {{QStringLiteral("SQLite3"), QStringLiteral("libsqlite3odbc.so")},
                          {QStringLiteral("MDBTools"), QStringLiteral("libmdbodbcW.so")}},
                         QStringLiteral("QuilletMerge"),
                         QStringLiteral("Driver=SQLite3\nDatabase=") + m_sqlite);
    // Python's own sqlite3 writes the database, so the driver under test has no part in making its
    // data. The commit at the end is needed: executemany opens a transaction, and its rows would
    // be lost when the script exits. The script must not contain a closing parenthesis followed
    // directly by a double quote, because that ends the raw string. In long_foreign the first 3 +
    // 9,994 + 1 bytes make 9,998, so one more double-byte character fits before the cut at 10,000.
    QVERIFY(RunPython(QStringLiteral(R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript('''
create table people (name text, age integer, note text, city text);
insert into people values ('山田太郎', 42, 'a' || char(9) || 'b', '東京');
insert into people values ('鈴木', NULL, NULL, '大阪');
insert into people values ('佐藤', -7, '', NULL);
create table empty (a text, b text);
create table single (v text);
insert into single values ('a'); insert into single values (NULL);
insert into single values (''); insert into single values ('b');
create table numbers (n integer, r real, t text);
insert into numbers values (1234567, 3.25, '0012');
create table many (n integer, label text);
create table secret (s text);
insert into secret values ('one'); insert into secret values ('two');
create table "we""ird]na;me" (x text);
insert into "we""ird]na;me" values ('found');
create table long (v text);
create table foreign_text (v text);
insert into foreign_text values ('Ä😀x');
create table long_foreign (v text);
create table cut_at_a_character (a text, b text);
''')
db.executemany('insert into many values (?, ?)', [(i, 'r%d' % i) for i in range(1, 1501)])
db.execute('insert into long values (?)', ('a' + 'あ' * 6000,))
# 4 characters that become "?" before the cut at 10,000 bytes, 2 after it.
db.execute('insert into long_foreign values (?)',
           ('😀' * 3 + 'あ' * 4997 + '😀' + 'あ' * 10 + '😀😀',))
# "?", a tab and 9,998 bytes: cut before its second "?"; then exactly 10,000 bytes, whole;
# then 10,000 bytes before the tab, cut there.
db.executemany('insert into cut_at_a_character values (?, ?)',
               [('😀', 'あ' * 4999 + '😀x'), ('😀', 'あ' * 4998 + 'x😀'), ('あ' * 5000, 'x')])
db.commit()
)"),
                      {m_sqlite}));
    m_nwind = m_dir.filePath(QStringLiteral("nwind.mdb"));
    m_dates = m_dir.filePath(QStringLiteral("DateTestDatabase.mdb"));
    QVERIFY(QFile::copy(QStringLiteral(QUILLET_FIXTURES_DIR "/access/nwind.mdb"), m_nwind));
    QVERIFY(
        QFile::copy(QStringLiteral(QUILLET_FIXTURES_DIR "/access/DateTestDatabase.mdb"), m_dates));
    // execute() returns a negative number when the interpreter cannot be started or crashes, so
    // comparing with 0 catches that as well as a script that fails. The script gets m_dir as its
    // argument, the folder where the workbook tests look for book.xlsx, book.xls and shared.xlsx.
    QVERIFY(QProcess::execute(
                QStringLiteral(QUILLET_PYTHON),
                {QStringLiteral(QUILLET_SOURCE_DIR "/tests/import/odbc/make_workbooks.py"),
                 m_dir.path()}) == 0);
}

// Each case gives the table name, the rows expected with the header first, and the closing
// message. Told() leaves the header out, so four expected rows go with Told(3, ...).
void OdbcImportTest::sqliteTable_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("message");
    // A tab inside a value adds a column to its row only: the header's columns are told.
    QTest::newRow("JapaneseNumberNullInTheMiddleAndATab")
        << QStringLiteral("people")
        << QStringList{QStringLiteral("name\tage\tnote\tcity"),
                       QStringLiteral("山田太郎\t42\ta\tb\t東京"), QStringLiteral("鈴木\t\t\t大阪"),
                       QStringLiteral("佐藤\t-7\t\t")}
        << Done(Told(3, 4));
    // The table has two columns, but its empty header row names none.
    QTest::newRow("EmptyTableStoresOneEmptyHeaderRow")
        << QStringLiteral("empty") << QStringList{QString()} << Done(Told(0, 0));
    // NULL and an empty string both become a row of no bytes, and such rows are kept and counted:
    // four records give four data rows, two of them empty.
    QTest::newRow("OneColumnNullAndEmptyValuesAreEmptyRows")
        << QStringLiteral("single")
        << QStringList{QStringLiteral("v"), QStringLiteral("a"), QString(), QString(),
                       QStringLiteral("b")}
        << Done(Told(4, 1));
    // Values arrive as text without grouping or rounding, and the text '0012' keeps its leading
    // zeros.
    QTest::newRow("NumbersInTheDriversText")
        << QStringLiteral("numbers")
        << QStringList{QStringLiteral("n\tr\tt"), QStringLiteral("1234567\t3.25\t0012")}
        << Done(Told(1, 3));
    // The name holds a double quote, a bracket and a semicolon, so it is found only if it is
    // quoted as one identifier on its way into the query.
    QTest::newRow("NameWithQuoteBracketAndSemicolon")
        << QStringLiteral("we\"ird]na;me")
        << QStringList{QStringLiteral("x"), QStringLiteral("found")} << Done(Told(1, 1));
}

// Checks the order of events as well as the rows: the views are told to store their edits, then to
// refresh, then the closing message appears, then a second refresh follows. DoneEvents() builds
// this same list for the tests that have no message column.
void OdbcImportTest::sqliteTable() {
    QFETCH(QString, table);
    QFETCH(QStringList, rows);
    QFETCH(QString, message);
    const Imported imported = Import(Sqlite(), table, true);
    QCOMPARE(imported.events, (QStringList{kStoreEdits, kRefresh, message, kRefresh}));
    QCOMPARE(imported.rows, SjisRows(rows));
    // The header row is included: the list has as many states as there are expected rows, and all
    // must be unprocessed.
    QCOMPARE(imported.states, QList<int32_t>(rows.size(), ROW_UNPROCESSED));
}

void OdbcImportTest::moreThan999Records() {
    const Imported imported = Import(Sqlite(), QStringLiteral("many"));
    // 1,500 records: 999 stored after the header row, 501 counted to the end.
    QCOMPARE(imported.events, DoneEvents(Told(999, 2).Dropped(501)));
    // The limit counts the header row, so a full document holds the header and 999 records; the
    // last one stored is record 999.
    QCOMPARE(imported.rows.size(), kMaxRows);
    QCOMPARE(imported.rows.front(), QByteArray("n\tlabel"));
    QCOMPARE(imported.rows[1], QByteArray("1\tr1"));
    QCOMPARE(imported.rows.back(), QByteArray("999\tr999"));
}

// The value is 12,001 bytes long in Shift_JIS: one for "a" and two for each of 6,000 characters.
// The row kept is 9,999 bytes, one short of the limit, because half a character must not be
// stored.
void OdbcImportTest::longRowIsCutWithoutSplittingACharacter() {
    const Imported imported = Import(Sqlite(), QStringLiteral("long"));
    QCOMPARE(imported.events, DoneEvents(Told(1, 1).Cut(1)));
    QCOMPARE(imported.rows.size(), 2);
    // One byte and 4,999 double-byte characters: the next would cross 10,000 bytes.
    QCOMPARE(imported.rows[1], Sjis(QStringLiteral("a") + QString(4999, QChar(u'あ'))));
}

void OdbcImportTest::unmappableCharactersAreCounted() {
    const Imported imported = Import(Sqlite(), QStringLiteral("foreign_text"));
    // The emoji takes two UTF-16 units but is one character, so it becomes a single "?" and adds
    // one to the count; together with the "Ä" that makes two.
    QCOMPARE(imported.rows, (QByteArrayList{"v", "??x"}));
    QCOMPARE(imported.events, DoneEvents(Told(1, 1).Replaced(2)));
}

// Besides a name that does not exist, the cases hold names that would end the quoting early if
// they were pasted into a query unchanged, with either double quotes or brackets around them.
void OdbcImportTest::missingTable_data() {
    QTest::addColumn<QString>("table");
    QTest::newRow("NoSuchTable") << QStringLiteral("nosuch");
    QTest::newRow("BracketThenStatement") << QStringLiteral("people]; drop table secret; --");
    QTest::newRow("QuoteThenStatement") << QStringLiteral("people\"; drop table secret; --");
    // The union selects four columns because people has four. Were the name pasted between double
    // quotes as it stands, the result would be valid SQL and the import would succeed with rows of
    // secret, so the expected failure shows that the name stayed one identifier.
    QTest::newRow("QuoteThenUnion")
        << QStringLiteral("people\" union select s, s, s, s from \"secret");
    QTest::newRow("BracketThenUnion")
        << QStringLiteral("people] union select s, s, s, s from [secret");
}

// A table that cannot be read must leave the document as it was: the rows, their states and the
// modified flag. The connection string passed to the import is empty; the one that counts comes
// from the prepared dialog answer.
void OdbcImportTest::missingTable() {
    QFETCH(QString, table);
    CQuilletDoc doc;
    FillOldRows(doc);
    const QByteArrayList before = Rows(doc);
    {
        EventLog log(doc);
        ConnectionAnswer answer(OdbcConnection{Sqlite(), {}, {}});
        ImportOdbc(doc, "", ToSjis(table));
        QCOMPARE(log.events, kFailedEvents);
    }
    QCOMPARE(Rows(doc), before);
    // A successful import sets rows to unprocessed, so a state still at ROW_SENT shows that the
    // states were not reset before the read failed.
    QCOMPARE(doc.m_nRowState[0], ROW_SENT);
    QVERIFY(!doc.IsModified());
}

// Depends on running after missingTable, as the declaration order provides. Run by itself it still
// passes, but then shows only that the table can be read.
void OdbcImportTest::nameCannotBreakOutOfTheQuery() {
    // After every attempt of missingTable the table it aimed at is whole.
    QCOMPARE(Import(Sqlite(), QStringLiteral("secret")).rows, (QByteArrayList{"s", "one", "two"}));
}

// In these cases the connection itself fails, before any table is looked up. The file used as "no
// workbook" is the SQLite database: it exists and can be read, but has the wrong format.
void OdbcImportTest::connectionFailure_data() {
    QTest::addColumn<QString>("connect");
    QTest::newRow("DriverNotInstalled") << QStringLiteral("DRIVER={No Such Driver};DBQ=/tmp/x");
    QTest::newRow("DataSourceNotConfigured") << QStringLiteral("DSN=NoSuchSource");
    QTest::newRow("ExcelFileMissing")
        << kExcel + QStringLiteral(";DBQ=") + m_dir.filePath(QStringLiteral("none.xlsx"));
    QTest::newRow("ExcelFileIsNoWorkbook") << kExcel + QStringLiteral(";DBQ=") + m_sqlite;
    QTest::newRow("TextFolderMissing")
        << kText + QStringLiteral("DefaultDir=") + m_dir.filePath(QStringLiteral("none"));
}

void OdbcImportTest::connectionFailure() {
    QFETCH(QString, connect);
    CQuilletDoc doc;
    FillOldRows(doc);
    const QByteArrayList before = Rows(doc);
    {
        EventLog log(doc);
        ConnectionAnswer answer(OdbcConnection{connect, {}, {}});
        ImportOdbc(doc, "", "people");
        // The message stands alone, without hints to the views: the connection is opened before
        // the views are asked to store their edits. A read that fails after connecting gives
        // kFailedEvents instead.
        QCOMPARE(log.events, QStringList{kNoDriver});
    }
    QCOMPARE(Rows(doc), before);
    QVERIFY(!doc.IsModified());
}

// Reaches the same database through a configured data source name instead of a driver and a path,
// which also shows that the private ODBC configuration from initTestCase is in use.
void OdbcImportTest::configuredDataSource() {
    QVERIFY(ConfiguredDataSources().contains(QStringLiteral("QuilletMerge")));
    const Imported imported = Import(QStringLiteral("DSN=QuilletMerge"), QStringLiteral("secret"));
    QCOMPARE(imported.events, DoneEvents(Told(2, 1)));
    QCOMPARE(imported.rows, (QByteArrayList{"s", "one", "two"}));
}

void OdbcImportTest::cancelledDialog() {
    CQuilletDoc doc;
    FillOldRows(doc);
    const QByteArrayList before = Rows(doc);
    EventLog log(doc);
    // An empty optional stands for a dialog that the user cancels. The import must then end
    // without hints or messages, having passed its connection string to the dialog unchanged.
    ConnectionAnswer answer(std::nullopt);
    ImportOdbc(doc, ToSjis(kAccess), "Shippers");
    QCOMPARE(answer.asked, QStringList{kAccess});
    QCOMPARE(log.events, QStringList{});
    QCOMPARE(Rows(doc), before);
    QVERIFY(!doc.IsModified());
}

void OdbcImportTest::dialogIsFilledFromTheConnectionString() {
    CQuilletDoc doc;
    EventLog log(doc);
    // The string offered to the dialog names the text driver, but the answer names SQLite. Three
    // data rows and four columns are those of the people table, so the import follows the answer
    // and not the string it was started with.
    ConnectionAnswer answer(OdbcConnection{Sqlite(), {}, {}});
    ImportOdbc(doc, ToSjis(kText), "people");
    QCOMPARE(answer.asked, QStringList{kText});
    QCOMPARE(log.events, DoneEvents(Told(3, 4)));
}

void OdbcImportTest::access_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("table");
    // Row numbers count from the header at 0. A case compares just the rows it picks, which keeps
    // large tables short here.
    QTest::addColumn<QList<int>>("picked");  // row numbers
    QTest::addColumn<QStringList>("rows");
    // The number of rows expected in the document, header included; -1 skips this check.
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("message");
    QTest::newRow("ShippersThroughMdbTools")
        << m_nwind << QStringLiteral("Shippers") << QList<int>{0, 1, 3}
        << QStringList{QStringLiteral("ShipperID\tCompanyName\tPhone"),
                       QStringLiteral("1\tSpeedy Express\t(503) 555-9831"),
                       QStringLiteral("3\tFederal Shipping\t(503) 555-9931")}
        << 4 << Done(Told(3, 3));
    // The table has 2,155 records: 999 are stored after the header, which makes 1,000 rows, and
    // 1,156 are dropped.
    QTest::newRow("TableNameWithBlank")
        << m_nwind << QStringLiteral("Order Details") << QList<int>{0}
        << QStringList{QStringLiteral("OrderID\tProductID\tUnitPrice\tQuantity\tDiscount")} << 1000
        << Done(Told(999, 5).Dropped(2155 - 999));
    // The driver's date text is taken as it comes, even "1900-01-00", which is no valid date;
    // parsing it on the way would change or lose it. A line break inside a field also stays in the
    // row.
    QTest::newRow("DatesTimesAndLongTextAsTheDriversText")
        << m_dates << QStringLiteral("DateTest") << QList<int>{0, 1, 2, 6}
        << QStringList{QStringLiteral(
                           "IDCol\tDateTimeCol\tDateCol\tTimeCol\tLongTextCol\tShortTextCol"),
                       QStringLiteral("1\t2021-12-02 00:00:00\t2021-12-02 00:00:00\t2021-12-02 "
                                      "00:00:00\tHello\tHello"),
                       QStringLiteral("2\t1900-01-00 00:00:00\t1900-01-00 00:00:00\t1900-01-00 "
                                      "00:00:00\tYear 9999\tYear 1999"),
                       QStringLiteral("6\t2021-12-02 00:00:00\t2021-12-02 00:00:00\t2021-12-02 "
                                      "00:00:00\tNew line\r\nin field\tNo new line")}
        << -1 << Done(Told(6, 6));
}

void OdbcImportTest::access() {
    QFETCH(QString, file);
    QFETCH(QString, table);
    QFETCH(QList<int>, picked);
    QFETCH(QStringList, rows);
    QFETCH(int, count);
    QFETCH(QString, message);
    const Imported imported = Import(kAccess + QStringLiteral(";DBQ=") + file, table);
    QCOMPARE(imported.events, (QStringList{kStoreEdits, kRefresh, message, kRefresh}));
    if (count >= 0) QCOMPARE(imported.rows.size(), count);
    QByteArrayList got;
    for (const int row : picked) {
        // The index is checked before it is used, because reading past the end of the list would
        // abort the whole program instead of failing this one case. The message gives the number
        // of rows that did arrive.
        QVERIFY2(row < imported.rows.size(), qPrintable(QString::number(imported.rows.size())));
        got << imported.rows[row];
    }
    QCOMPARE(got, SjisRows(rows));
}

// Works on the data source and recordset directly, without a document, so the values are compared
// as Unicode text before any conversion to Shift_JIS.
void OdbcImportTest::accessTableWithNonAsciiName() {
    // Code page 932 cannot hold the "ä" of the name, so it comes no further than this layer
    // from the data-source dialog; here it reaches the driver whole.
    std::unique_ptr<CDataSource> db =
        OpenDataSource({kAccess + QStringLiteral(";DBQ=") + m_nwind, {}, {}});
    QVERIFY(db);
    std::unique_ptr<CRecordset> rs = db->CreateRecordset(QStringLiteral("Umsätze"));
    QVERIFY(rs && rs->Open());
    QString city;
    QVERIFY(rs->GetColumnName(10, &city));
    QCOMPARE(city, QStringLiteral("ShipCity"));
    QStringList cities;
    // The bound ends the loop even if the recordset never reports its end, so a driver fault fails
    // the checks below instead of hanging the test.
    for (int guard = 0; !rs->IsEOF() && guard < 100000; ++guard) {
        std::optional<QString> value;
        QVERIFY(rs->GetFieldValue(10, &value));
        // An empty optional is a NULL field, which is skipped here.
        if (value) cities << *value;
        QVERIFY(rs->MoveNext());
    }
    QVERIFY(cities.contains(QStringLiteral("München")));
    QVERIFY(cities.contains(QStringLiteral("Montréal")));
    rs->Close();
    db->Close();
}

// The same roster is expected from the xlsx and the xls file, with and without the "$" after the
// sheet name, so both readers must turn numbers, dates and empty cells into the same text. Empty
// cells at the start of a row keep their tabs, which leaves the last field in its column.
void OdbcImportTest::workbook_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("message");
    const QStringList roster{QStringLiteral("氏名\t年齢\t誕生日\tメモ"),
                             QStringLiteral("山田太郎\t42\t1980-05-17 00:00:00\t東京都"),
                             QStringLiteral("鈴木花子\t3.5\t2001-12-31 13:45:30\t"),
                             QStringLiteral("\t\t\t空欄のみ")};
    const QString rosterDone = Done(Told(3, 4));
    QTest::newRow("XlsxSheet") << QStringLiteral("book.xlsx") << QStringLiteral("名簿$") << roster
                               << rosterDone;
    QTest::newRow("XlsSheet") << QStringLiteral("book.xls") << QStringLiteral("名簿$") << roster
                              << rosterDone;
    // Nobody types the driver's "$": the sheet's own name finds it.
    QTest::newRow("XlsxSheetWithoutDollar")
        << QStringLiteral("book.xlsx") << QStringLiteral("名簿") << roster << rosterDone;
    QTest::newRow("XlsSheetWithoutDollarAnyCase")
        << QStringLiteral("book.xls") << QStringLiteral("other sheet")
        << QStringList{QStringLiteral("a\tb"), QStringLiteral("x\t1")} << Done(Told(1, 2));
    // A defined name covers part of a sheet: here two columns and three rows of the roster, whose
    // first row becomes the header.
    QTest::newRow("XlsxDefinedName")
        << QStringLiteral("book.xlsx") << QStringLiteral("宛先")
        << QStringList{QStringLiteral("氏名\t年齢"), QStringLiteral("山田太郎\t42"),
                       QStringLiteral("鈴木花子\t3.5")}
        << Done(Told(2, 2));
    // B1:C2 takes the second and third columns of the first two rows, so the header comes from row
    // 1 of the range and one data row remains.
    QTest::newRow("XlsRangeOfASheet")
        << QStringLiteral("book.xls") << QStringLiteral("名簿$B1:C2")
        << QStringList{QStringLiteral("年齢\t誕生日"), QStringLiteral("42\t1980-05-17 00:00:00")}
        << Done(Told(1, 2));
    const QStringList other{QStringLiteral("a\tb"), QStringLiteral("x\t1")};
    const QString otherDone = Done(Told(1, 2));
    QTest::newRow("SheetNameWithBlank")
        << QStringLiteral("book.xlsx") << QStringLiteral("Other Sheet$") << other << otherDone;
    QTest::newRow("SheetNameQuotedAnyCase")
        << QStringLiteral("book.xls") << QStringLiteral("'other sheet$'") << other << otherDone;
    // True and false arrive as 1 and 0, and the first date must come out as 1904-01-01.
    QTest::newRow("SharedStringsWithoutPhoneticGuide1904BooleansAndErrors")
        << QStringLiteral("shared.xlsx") << QStringLiteral("Data$")
        << QStringList{QStringLiteral("名前\t真偽\t日付"),
                       QStringLiteral("東京タワー\t1\t1904-01-01 00:00:00"),
                       QStringLiteral("\t0\t2024-01-02 12:00:00")}
        << Done(Told(2, 3));
}

void OdbcImportTest::workbook() {
    QFETCH(QString, file);
    QFETCH(QString, table);
    QFETCH(QStringList, rows);
    QFETCH(QString, message);
    const Imported imported =
        Import(kExcel + QStringLiteral(";DBQ=") + m_dir.filePath(file), table);
    QCOMPARE(imported.events, (QStringList{kStoreEdits, kRefresh, message, kRefresh}));
    QCOMPARE(imported.rows, SjisRows(rows));
}

// A table that is none of the workbook's: one message, naming its sheets and names, and
// the rows stay.
void OdbcImportTest::workbookMissingTable_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("listed");
    // The xlsx case expects a second line with the range names; the xls case expects the sheets
    // alone.
    QTest::newRow("xlsx") << QStringLiteral("book.xlsx")
                          << QStringLiteral("このブックのシート: 名簿、Other Sheet\n範囲名: 宛先");
    QTest::newRow("xls") << QStringLiteral("book.xls")
                         << QStringLiteral("このブックのシート: 名簿、Other Sheet");
}

void OdbcImportTest::workbookMissingTable() {
    QFETCH(QString, file);
    QFETCH(QString, listed);
    const QString path = m_dir.filePath(file);
    const Imported imported =
        Import(kExcel + QStringLiteral(";DBQ=") + path, QStringLiteral("名薄"), true);
    QCOMPARE(
        imported.events,
        (QStringList{
            kStoreEdits,
            QStringLiteral("ブック %1 に「名薄」というシートも範囲名もありません。\n").arg(path) +
                listed,
            kRefresh}));
    // These are the rows that FillOldRows writes, so nothing was replaced.
    QCOMPARE(imported.rows, (QByteArrayList{"old\t0", "old\t1", "old\t2"}));
}

// The connection dialog of a workbook lists its sheets and range names, the one typed
// before picked; the pick is the table the import reads.
void OdbcImportTest::workbookSheetList_data() {
    // "listed" is the text shown in the dialog, "picked" the table name it returns. The two
    // differ: a sheet is shown without its "$" but returned with it, and a range name is shown
    // with a suffix that is not part of the returned name.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("picked");
    const QStringList xls{QStringLiteral("名簿"), QStringLiteral("Other Sheet")};
    QTest::newRow("xlsx, nothing typed: the first sheet")
        << QStringLiteral("book.xlsx") << QString()
        << xls + QStringList{QStringLiteral("宛先 (範囲名)")} << QStringLiteral("名簿$");
    QTest::newRow("xlsx, a range name typed")
        << QStringLiteral("book.xlsx") << QStringLiteral("宛先")
        << xls + QStringList{QStringLiteral("宛先 (範囲名)")} << QStringLiteral("宛先");
    QTest::newRow("xls, a sheet typed without $ in another case")
        << QStringLiteral("book.xls") << QStringLiteral("other sheet") << xls
        << QStringLiteral("Other Sheet$");
}

void OdbcImportTest::workbookSheetList() {
    QFETCH(QString, file);
    QFETCH(QString, typed);
    QFETCH(QStringList, listed);
    QFETCH(QString, picked);
    // The dialog is built but not shown: its list and its selection must be complete after
    // construction.
    CConnectionDlg dlg(kExcel + QStringLiteral(";DBQ=") + m_dir.filePath(file), typed);
    auto* list = dlg.findChild<QListWidget*>();
    QVERIFY(list != nullptr);
    QStringList shown;
    for (int row = 0; row < list->count(); ++row) shown << list->item(row)->text();
    QCOMPARE(shown, listed);
    QCOMPARE(dlg.Connection().table, picked);
    // Through the import: the picked sheet is read, whatever was typed.
    SetConnectionDialogHandler([&dlg](const QString&) { return dlg.Connection(); });
    CQuilletDoc doc;
    EventLog log(doc);
    // "typed$" is not a table of these workbooks, so the import can succeed only by taking the
    // table from the dialog's answer.
    ImportOdbc(doc, ToSjis(kExcel), "typed$");
    // Removed before the comparisons, because a failing QCOMPARE returns from the function at once
    // and would leave a handler that refers to a destroyed dialog.
    SetConnectionDialogHandler({});
    // The closing message is the third event, after the two hints. value() gives an empty string
    // if there are fewer events, so the comparison fails without reading past the list. Only the
    // fixed beginning is compared, as the numbers differ from case to case.
    QCOMPARE(log.events.value(2).left(kDone.size()), kDone);
    // The document remembers the picked name in UTF-8, although the table argument of ImportOdbc
    // is Shift_JIS.
    QCOMPARE(doc.m_source.table, picked.toStdString());
}

void OdbcImportTest::textFile_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("message");
    const QString utf8 = QStringLiteral("UTF-8");
    // Expected from the CSV text below: commas and line breaks inside quotes stay in the field,
    // doubled quotes become single ones, the blank line gives no row, and the last record, one
    // field short, is filled up with an empty one.
    const QStringList quoted{
        QStringLiteral("氏名\t住所\tメモ"), QStringLiteral("山田\t東京都, 港区\t\"引用\"あり"),
        QStringLiteral("鈴木\t\t改行\r\nあり"), QStringLiteral("佐藤\t大阪\t")};
    const QByteArray csv = QStringLiteral(
                               "氏名,住所,メモ\r\n山田,\"東京都, 港区\",\"\"\"引用\"\"あり\"\r\n"
                               "鈴木,,\"改行\r\nあり\"\r\n\r\n佐藤,大阪\r\n")
                               .toUtf8();
    const QString quotedDone = Done(Told(3, 3).In(utf8));
    QTest::newRow("CsvUtf8QuotedCommasQuotesAndLineBreaks")
        << QStringLiteral("data.csv") << csv << QStringLiteral("data.csv") << quoted << quotedDone;
    // The mark at the start must not end up in the first column name. The table name "bom#csv"
    // stands for the file bom.csv, with "#" in place of the dot.
    QTest::newRow("CsvWithByteOrderMarkByTheDriversName")
        << QStringLiteral("bom.csv") << QByteArray("\xEF\xBB\xBF") + csv
        << QStringLiteral("bom#csv") << quoted << quotedDone;
    // This .txt file is separated by commas and the one in the next case by tabs, so the extension
    // alone does not settle the separator. A file in Shift_JIS gets no note about its encoding in
    // the closing message.
    QTest::newRow("CsvInCodePage932")
        << QStringLiteral("sjis.txt") << Sjis(QStringLiteral("名前,値\n表示,\"1,5\"\n"))
        << QStringLiteral("sjis.txt")
        << QStringList{QStringLiteral("名前\t値"), QStringLiteral("表示\t1,5")} << Done(Told(1, 2));
    // A column with an empty name is called F2 after its position, and the record's third field
    // adds a column F3 that the header line does not have, so three columns are told.
    QTest::newRow("TabSeparatedWithEmptyNameAndLongerRecord")
        << QStringLiteral("data.txt") << QStringLiteral("名前\t\n山田\t1\t余り\n").toUtf8()
        << QStringLiteral("data.txt")
        << QStringList{QStringLiteral("名前\tF2\tF3"), QStringLiteral("山田\t1\t余り")}
        << Done(Told(1, 3).In(utf8));
    // Without a record the header row stays empty, as for any table: it names no column.
    QTest::newRow("HeaderOnly") << QStringLiteral("head.csv") << QByteArray("a,b\n")
                                << QStringLiteral("head.csv") << QStringList{QString()}
                                << Done(Told(0, 0));
}

void OdbcImportTest::textFile() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, table);
    QFETCH(QStringList, rows);
    QFETCH(QString, message);
    const QString folder = TextFolder(file, content);
    const Imported imported = Import(kText + QStringLiteral("DefaultDir=") + folder, table);
    QCOMPARE(imported.events, (QStringList{kStoreEdits, kRefresh, message, kRefresh}));
    QCOMPARE(imported.rows, SjisRows(rows));
}

void OdbcImportTest::textFileEncodings_data() {
    // The shared cases must supply the columns "file", "rows" and "encoding" that the test
    // fetches.
    AddEncodingCases();
}

void OdbcImportTest::textFileEncodings() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArrayList, rows);
    QFETCH(QString, encoding);
    const QString folder = TextFolder(QStringLiteral("table.csv"), file);
    const Imported imported =
        Import(kText + QStringLiteral("DefaultDir=") + folder, QStringLiteral("table.csv"));
    // The expected rows are already bytes as the document stores them, so they are compared
    // without SjisRows().
    QCOMPARE(imported.rows, rows);
    QCOMPARE(imported.events, (QStringList{kStoreEdits, kRefresh, DoneIn(encoding), kRefresh}));
}

void OdbcImportTest::textFileClosingMessage_data() {
    AddCountCases();
}

void OdbcImportTest::textFileClosingMessage() {
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    const QString folder = TextFolder(QStringLiteral("table.txt"), file);
    const Imported imported =
        Import(kText + QStringLiteral("DefaultDir=") + folder, QStringLiteral("table.txt"));
    QCOMPARE(imported.events, (QStringList{kStoreEdits, kRefresh, message, kRefresh}));
}

// The counts are in the order read, columns, cut, replaced, dropped. "Read" includes the header
// row, so people gives 4 here, where the closing message tells 3 data rows.
void OdbcImportTest::readerCounts_data() {
    QTest::addColumn<QString>("connect");
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("error");                // ImportError
    QTest::addColumn<QList<long long>>("counts");  // read, columns, cut, replaced, dropped
    const int none = static_cast<int>(ImportError::None);
    QTest::newRow("whole table") << Sqlite() << QStringLiteral("people") << none
                                 << QList<long long>{4, 4, 0, 0, 0};
    QTest::newRow("records beyond the limit")
        << Sqlite() << QStringLiteral("many") << none << QList<long long>{1000, 2, 0, 0, 501};
    QTest::newRow("cut row") << Sqlite() << QStringLiteral("long") << none
                             << QList<long long>{2, 1, 1, 0, 0};
    QTest::newRow("replaced characters")
        << Sqlite() << QStringLiteral("foreign_text") << none << QList<long long>{2, 1, 0, 2, 0};
    // Only the characters that the stored row keeps count as replaced.
    QTest::newRow("replaced characters in a cut row, before and after the cut")
        << Sqlite() << QStringLiteral("long_foreign") << none << QList<long long>{2, 1, 1, 4, 0};
    // The first row keeps one "?" and is cut just before its second, the next keeps both and is
    // exactly 10,000 bytes, and the last is cut at its tab. That makes two rows cut and three
    // characters replaced.
    QTest::newRow("replaced characters at the cut of a second column")
        << Sqlite() << QStringLiteral("cut_at_a_character") << none
        << QList<long long>{4, 2, 2, 3, 0};
    QTest::newRow("empty table: an empty header row of no columns")
        << Sqlite() << QStringLiteral("empty") << none << QList<long long>{1, 0, 0, 0, 0};
    // A table that cannot be read is ReadFailed, while a source that cannot be opened, as in the
    // last case, is NoDriver. Both leave every count at zero.
    QTest::newRow("missing table")
        << Sqlite() << QStringLiteral("nosuch") << static_cast<int>(ImportError::ReadFailed)
        << QList<long long>{0, 0, 0, 0, 0};
    // 1,002 records after the header: 999 fit and 3 are dropped, the same limit as for a database
    // table.
    QByteArray many("n,v\n");
    for (int i = 0; i < 1002; ++i) many += QByteArray::number(i) + ",x\n";
    QTest::newRow("text file beyond the limit")
        << kText + QStringLiteral("DefaultDir=") + TextFolder(QStringLiteral("many.csv"), many)
        << QStringLiteral("many.csv") << none << QList<long long>{1000, 2, 0, 0, 3};
    QTest::newRow("no such source")
        << QStringLiteral("DSN=NoSuchSource") << QStringLiteral("x")
        << static_cast<int>(ImportError::NoDriver) << QList<long long>{0, 0, 0, 0, 0};
}

// Calls the reader without a document, so no hints or messages are involved and the counts are
// seen as numbers, before they are turned into the closing message.
void OdbcImportTest::readerCounts() {
    QFETCH(QString, connect);
    QFETCH(QString, table);
    QFETCH(int, error);
    QFETCH(QList<long long>, counts);
    const ImportResult result = ReadOdbcTable(OdbcConnection{connect, {}, {}}, ToSjis(table));
    QCOMPARE(static_cast<int>(result.error), error);
    // The caller may replace the document's rows only when the read had no error. An empty table
    // also counts as a success and replaces them with its one empty header row.
    QCOMPARE(result.replacesRows, error == static_cast<int>(ImportError::None));
    QCOMPARE(static_cast<long long>(result.rows.size()), counts[0]);
    const ImportCounts& got = result.counts;
    QCOMPARE((QList<long long>{got.rowsRead, got.columns, got.rowsCut, got.charactersReplaced,
                               got.rowsDropped}),
             counts);
}

// A FIFO, a device or a socket given as the file answers at once, as a missing one does.
void OdbcImportTest::fileThatWouldWaitIsRefusedAtOnce_data() {
    // These are only paths: the FIFO and the socket are created in the test itself, which runs
    // after this function. The folder name "waiting" must therefore be the same in both.
    QTest::addColumn<QString>("connect");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("events");
    const QString folder = m_dir.filePath(QStringLiteral("waiting"));
    const QString fifo = folder + QStringLiteral("/fifo.csv");
    // A text connection names a folder and opens the file later, as a table, so the refusal is a
    // failed read. Workbooks and Access databases are opened while connecting, so there the
    // refusal is a failed connection.
    QTest::newRow("FIFO as the text table") << kText + QStringLiteral("DefaultDir=") + folder
                                            << QStringLiteral("fifo.csv") << kFailedEvents;
    // /dev/zero never reaches an end, so a reader that took it for an ordinary file would go on
    // reading.
    QTest::newRow("character device as the text table")
        << kText + QStringLiteral("DefaultDir=/dev") << QStringLiteral("zero") << kFailedEvents;
    QTest::newRow("FIFO as the workbook") << kExcel + QStringLiteral(";DBQ=") + fifo
                                          << QStringLiteral("Sheet1$") << QStringList{kNoDriver};
    QTest::newRow("FIFO as the Access database")
        << kAccess + QStringLiteral(";DBQ=") + fifo << QStringLiteral("Shippers")
        << QStringList{kNoDriver};
    QTest::newRow("socket as the workbook")
        << kExcel + QStringLiteral(";DBQ=") + folder + QStringLiteral("/socket")
        << QStringLiteral("Sheet1$") << QStringList{kNoDriver};
}

void OdbcImportTest::fileThatWouldWaitIsRefusedAtOnce() {
    QFETCH(QString, connect);
    QFETCH(QString, table);
    QFETCH(QStringList, events);
    const QString folder = m_dir.filePath(QStringLiteral("waiting"));
    QVERIFY(QDir().mkpath(folder));
    const QString fifo = folder + QStringLiteral("/fifo.csv");
    // The folder is shared by all cases of this test, and mkfifo fails on a path that exists, so
    // the FIFO is made by the first case and used again by the later ones.
    if (!QFile::exists(fifo)) QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const SocketFile socket(folder + QStringLiteral("/socket"));
    // A path too long for a Unix socket address also ends here, which keeps the socket case from
    // passing merely because there is no such file.
    QVERIFY(socket.Listening());
    // Its two seconds start now, so it is created after the FIFO exists and shortly before the
    // import.
    FifoRescue rescue(fifo);

    CQuilletDoc doc;
    FillOldRows(doc);
    const QByteArrayList before = Rows(doc);
    EventLog log(doc);
    ConnectionAnswer answer(OdbcConnection{connect, {}, {}});
    ImportOdbc(doc, "", ToSjis(table));
    // The events alone would not show a wait: a reader that was blocked and then released could
    // still fail with the expected message.
    QVERIFY(!rescue.Rescued());
    QCOMPARE(log.events, events);
    QCOMPARE(Rows(doc), before);
    QVERIFY(!doc.IsModified());
}

// The dialog test needs a QApplication, which this macro creates when Qt Widgets is part of the
// build; the variant without a GUI would not do. The include after it brings in the meta-object
// code for the class with Q_OBJECT defined in this source file.
QTEST_MAIN(OdbcImportTest)
#include "odbc_import_test.moc"
