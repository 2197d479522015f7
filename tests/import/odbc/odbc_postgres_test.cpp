// The ODBC import from a real PostgreSQL server, started by the test on a socket folder
// of its own (no TCP at all) and reached through psqlodbc.

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "document/quillet_doc.h"
#include "import/load_command.h"
#include "odbc_test_support.h"
#include "platform/sjis_text.h"
#include "tests/import/import_test_support.h"

using namespace quillet;
using namespace quillet::test;

namespace {

// Builds a throwaway database cluster in a temporary folder, fills it with small tables, then runs
// the document import on them and compares the stored rows and the logged events. initTestCase has
// to succeed before any test, since it registers the driver, starts the server and creates the
// tables. Connect and Psql both depend on m_sockets, which StartServer sets. Psql reaches the data
// without ODBC, so a test can check the server's state independently of the import.
const QString kPgBin = QStringLiteral("/usr/lib/postgresql/15/bin");
constexpr int kPort = 54329;  // names the socket file only

// PostgreSQL refuses to run as root: as root, every server program runs as the
// postgres system user on folders that user owns.
QStringList AsServerUser(const QString& program, const QStringList& arguments) {
    if (geteuid() != 0) return QStringList{program} + arguments;
    // setpriv changes the ids and then executes the program in the same process, so the process id
    // that QProcess knows is the server's own and StopServer can signal it.
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=postgres"),
                       QStringLiteral("--regid=postgres"), QStringLiteral("--clear-groups"),
                       QStringLiteral("--")} +
           QStringList{program} + arguments;
}

// Changes the owner of this one path, not of what lies below it, so every folder needs its own
// call. As root, a missing postgres user gives false.
bool GiveToServerUser(const QString& path) {
    if (geteuid() != 0) return true;
    const passwd* user = getpwnam("postgres");
    return user && chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) == 0;
}

// True only for a normal exit with code 0. The first element is the program, so the list must not
// be empty. No shell takes part, so arguments need no quoting.
bool Run(const QStringList& command, QByteArray* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.front(), command.mid(1));
    // This is also false when the program could not start. On this path output stays as the caller
    // left it.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    if (output) *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

class OdbcPostgresTest : public QObject {
    Q_OBJECT

  public:
    // The server has to stop before the members go: m_dir removes the folder that the server is
    // still writing to. After cleanupTestCase this call finds nothing running and returns at once.
    ~OdbcPostgresTest() override { StopServer(); }

  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void table_data();
    void table();
    void nameCannotBreakOutOfTheQuery_data();
    void nameCannotBreakOutOfTheQuery();
    void passwordReachesTheServer_data();
    void passwordReachesTheServer();

  private:
    bool StartServer();
    void StopServer();
    bool Psql(const QString& sql, QByteArray* output = nullptr);
    // Usable only once StartServer has set m_sockets. A folder as Servername selects the socket
    // file in it, and the port completes that file's name. User and password are left out because
    // callers pass them separately in OdbcConnection.
    QString Connect() const {
        return QStringLiteral("DRIVER={PostgreSQL Unicode};Servername=%1;Port=%2;Database=quillet")
            .arg(m_sockets)
            .arg(kPort);
    }

    QTemporaryDir m_dir;
    QString m_data;
    QString m_sockets;
    QProcess m_server;
};

bool OdbcPostgresTest::StartServer() {
    m_data = m_dir.filePath(QStringLiteral("data"));
    m_sockets = m_dir.filePath(QStringLiteral("sockets"));
    if (!QDir().mkpath(m_data) || !QDir().mkpath(m_sockets)) return false;
    // The outer folder changes hands too: QTemporaryDir opens it to its owner alone, so the server
    // user could not reach the two folders inside.
    if (!GiveToServerUser(m_dir.path()) || !GiveToServerUser(m_data) ||
        !GiveToServerUser(m_sockets)) {
        return false;
    }
    QByteArray output;
    if (!Run(AsServerUser(kPgBin + QStringLiteral("/initdb"),
                          {QStringLiteral("-D"), m_data, QStringLiteral("-U"),
                           QStringLiteral("postgres"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                           QStringLiteral("--no-locale"), QStringLiteral("--auth=trust")}),
             &output)) {
        qWarning("initdb: %s", output.constData());
        return false;
    }
    // The superuser comes in without a password; the user "merge" only with its own.
    QFile hba(m_data + QStringLiteral("/pg_hba.conf"));
    // Truncating the existing file keeps its owner, so the server user can still read it when root
    // writes it here.
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // The first matching line decides, so the postgres line must come before the general one.
    hba.write("local all postgres trust\nlocal all all scram-sha-256\n");
    hba.close();
    // The server's log stays in its folder; a failed start shows it.
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")));
    const QStringList command = AsServerUser(
        kPgBin + QStringLiteral("/postgres"),
        {QStringLiteral("-D"), m_data, QStringLiteral("-k"), m_sockets, QStringLiteral("-p"),
         QString::number(kPort), QStringLiteral("-c"), QStringLiteral("listen_addresses="),
         QStringLiteral("-c"), QStringLiteral("fsync=off")});
    // With fsync off a crash could damage the cluster, which does not matter for data that is
    // deleted after the run.
    m_server.start(command.front(), command.mid(1));
    if (!m_server.waitForStarted(10000)) return false;
    QElapsedTimer waited;
    waited.start();
    // qWait runs the event loop, which lets m_server notice that the server has exited, so a
    // failed start ends the loop early instead of using up the 30 seconds.
    while (waited.elapsed() < 30000 && m_server.state() == QProcess::Running) {
        if (Run({kPgBin + QStringLiteral("/pg_isready"), QStringLiteral("-q"), QStringLiteral("-h"),
                 m_sockets, QStringLiteral("-p"), QString::number(kPort)})) {
            return true;
        }
        QTest::qWait(100);
    }
    return false;
}

void OdbcPostgresTest::StopServer() {
    if (m_server.state() == QProcess::NotRunning) return;
    // SIGINT is the server's fast shutdown; it ends its own children.
    const qint64 pid = m_server.processId();
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGINT);
    if (!m_server.waitForFinished(20000)) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}

// -A and -t reduce the output to bare values, so a count comes back as "2" and a line end. The
// statements of one -c string run as one transaction: if one fails, none takes effect.
bool OdbcPostgresTest::Psql(const QString& sql, QByteArray* output) {
    QByteArray text;
    const bool ok =
        Run({kPgBin + QStringLiteral("/psql"), QStringLiteral("-X"), QStringLiteral("-q"),
             QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-h"), m_sockets,
             QStringLiteral("-p"), QString::number(kPort), QStringLiteral("-U"),
             QStringLiteral("postgres"), QStringLiteral("-d"), QStringLiteral("quillet"),
             QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"), sql},
            &text);
    if (!ok) qWarning("psql: %s", text.constData());
    if (output) *output = text;
    return ok;
}

void OdbcPostgresTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QString config = m_dir.filePath(QStringLiteral("odbc"));
    QVERIFY(QDir().mkpath(config));
    UsePrivateOdbcConfig(config,
                         {{QStringLiteral("PostgreSQL Unicode"), QStringLiteral("psqlodbcw.so")}});
    if (!StartServer()) {
        // Stopping first means the log is complete when it is read.
        StopServer();
        QFile log(m_dir.filePath(QStringLiteral("server.log")));
        if (log.open(QIODevice::ReadOnly)) qWarning("%s", log.readAll().constData());
        QFAIL("the PostgreSQL server did not start");
    }
    QVERIFY(Run({kPgBin + QStringLiteral("/createdb"), QStringLiteral("-h"), m_sockets,
                 QStringLiteral("-p"), QString::number(kPort), QStringLiteral("-U"),
                 QStringLiteral("postgres"), QStringLiteral("quillet")}));
    // The grant comes last because it covers only the tables that exist at that moment. The table
    // many has 1,200 records to exceed the document's row limit.
    QVERIFY(Psql(QStringLiteral(R"(
create table people (name text, age integer, price numeric(8,2), born date, note text);
insert into people values ('山田太郎', 42, 1234.50, '1980-05-17', 'a' || chr(9) || 'b');
insert into people values ('鈴木', null, null, null, '大阪');
create table empty (a text);
create table many as select n, 'r' || n as label from generate_series(1, 1200) as n;
create table secret (s text);
insert into secret values ('one'), ('two');
create table "we""ird]na;me" (x text);
insert into "we""ird]na;me" values ('found');
create role merge login password 'pa;ss}word';
grant select on all tables in schema public to merge;
)")));
}

void OdbcPostgresTest::cleanupTestCase() {
    StopServer();
}

void OdbcPostgresTest::table_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("message");
    // The tab inside the last value is kept, so the line looks like six fields while the message
    // counts 5 columns. Nulls become empty fields.
    QTest::newRow("TypesInTheDriversTextNullInTheMiddleAndATab")
        << QStringLiteral("people")
        << QStringList{QStringLiteral("name\tage\tprice\tborn\tnote"),
                       QStringLiteral("山田太郎\t42\t1234.50\t1980-05-17\ta\tb"),
                       QStringLiteral("鈴木\t\t\t\t大阪")}
        << Done(Told(2, 5));
    // Without records not even the header is stored: one empty row remains and both counts are 0.
    QTest::newRow("EmptyTable") << QStringLiteral("empty") << QStringList{QString()}
                                << Done(Told(0, 0));
    QTest::newRow("NameWithQuoteBracketAndSemicolon")
        << QStringLiteral("we\"ird]na;me")
        << QStringList{QStringLiteral("x"), QStringLiteral("found")} << Done(Told(1, 1));
}

void OdbcPostgresTest::table() {
    QFETCH(QString, table);
    QFETCH(QStringList, rows);
    QFETCH(QString, message);
    const Imported imported =
        Import(OdbcConnection{Connect(), QStringLiteral("postgres"), {}}, table);
    QCOMPARE(imported.events, (QStringList{kStoreEdits, kRefresh, message, kRefresh}));
    QCOMPARE(imported.rows, SjisRows(rows));
}

// With its quotes doubled, each name is just one long identifier of a table that does not exist,
// so the import has to fail.
void OdbcPostgresTest::nameCannotBreakOutOfTheQuery_data() {
    QTest::addColumn<QString>("table");
    QTest::newRow("QuoteThenStatement") << QStringLiteral("secret\"; drop table secret; --");
    QTest::newRow("BracketThenStatement") << QStringLiteral("secret]; drop table secret; --");
    // Taken literally, this would be a valid union of two one-column tables and would import the
    // rows of secret.
    QTest::newRow("QuoteThenUnion") << QStringLiteral("empty\" union select s from \"secret");
}

void OdbcPostgresTest::nameCannotBreakOutOfTheQuery() {
    QFETCH(QString, table);
    CQuilletDoc doc;
    FillOldRows(doc);
    const QByteArrayList before = Rows(doc);
    {
        EventLog log(doc);
        ConnectionAnswer answer(OdbcConnection{Connect(), QStringLiteral("postgres"), {}});
        ImportOdbc(doc, "", ToSjis(table));
        QCOMPARE(log.events, kFailedEvents);
    }
    // A failed import must leave the earlier rows as they were.
    QCOMPARE(Rows(doc), before);
    QByteArray count;
    QVERIFY(Psql(QStringLiteral("select count(*) from secret"), &count));
    QCOMPARE(count.trimmed(), QByteArray("2"));
}

void OdbcPostgresTest::passwordReachesTheServer_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("RightPasswordWithSemicolonAndBrace") << QStringLiteral("pa;ss}word") << true;
    QTest::newRow("WrongPassword") << QStringLiteral("pa") << false;
    // Split at the semicolon, this would log in as postgres, who needs no password, and the import
    // would succeed. Failure shows that the text stayed one value.
    QTest::newRow("PasswordThatTriesToAddAnAttribute") << QStringLiteral("x;UID=postgres") << false;
}

void OdbcPostgresTest::passwordReachesTheServer() {
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    CQuilletDoc doc;
    EventLog log(doc);
    ConnectionAnswer answer(OdbcConnection{Connect(), QStringLiteral("merge"), password});
    ImportOdbc(doc, "", "many");
    if (accepted) {
        // 1,200 records: 999 stored after the header row.
        QCOMPARE(log.events, DoneEvents(Told(999, 2).Dropped(201)));
        QCOMPARE(doc.m_nRowCount, kMaxRows);
        // Row 0 is the header, so index 999 holds record 999, and 1200 - 999 = 201 records are
        // dropped.
        QCOMPARE(QByteArray::fromStdString(doc.m_strRows[999]), QByteArray("999\tr999"));
    } else {
        // A refused login ends with this one message, before the form's edits are stored, unlike
        // kFailedEvents.
        QCOMPARE(log.events, QStringList{kNoDriver});
        QCOMPARE(doc.m_nRowCount, 0);
    }
}

// The class with Q_OBJECT lives in a source file, so its moc output has to be included here.
QTEST_MAIN(OdbcPostgresTest)
#include "odbc_postgres_test.moc"
