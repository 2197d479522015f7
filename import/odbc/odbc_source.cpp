#include "import/odbc/odbc_source.h"

#include <sql.h>
#include <sqlext.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <atomic>
#include <vector>

#include "import/odbc/connection_string.h"
#include "import/odbc/table_name_quote.h"

namespace quillet {

namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's wide characters are UTF-16");

const SQLWCHAR* Wide(const QString& text) {
    return reinterpret_cast<const SQLWCHAR*>(text.utf16());
}

QString FromWide(const SQLWCHAR* text, qsizetype length) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), length);
}

// The text of a zeroed buffer that the driver filled, up to its zero. Drivers disagree on
// whether the lengths they report count bytes or characters, so those are not used.
template <size_t N>
QString FromWideBuffer(const SQLWCHAR (&text)[N]) {
    size_t length = 0;
    while (length + 1 < N && text[length] != 0) ++length;
    return FromWide(text, static_cast<qsizetype>(length));
}

// The statement runs on the connection that Qt SQL opened, through the ODBC calls
// themselves: Qt's result class insists on setting a cursor type, which MDBTools refuses,
// and converts values by their column type, where every value must come as the driver's
// own text (a date of "1900-01-00" included).
class COdbcRecordset : public CRecordset {
  public:
    COdbcRecordset(SQLHDBC dbc, QString query) : m_dbc(dbc), m_query(std::move(query)) {}
    ~COdbcRecordset() override { Close(); }
    COdbcRecordset(const COdbcRecordset&) = delete;
    COdbcRecordset& operator=(const COdbcRecordset&) = delete;

    bool Open() override {
        Close();
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_stmt))) {
            m_stmt = SQL_NULL_HSTMT;
            return false;
        }
        SQLSetStmtAttr(m_stmt, SQL_ATTR_CURSOR_TYPE,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY)),
                       SQL_IS_UINTEGER);
        const SQLRETURN run = SQLExecDirectW(m_stmt, const_cast<SQLWCHAR*>(Wide(m_query)),
                                             static_cast<SQLINTEGER>(m_query.size()));
        if (!SQL_SUCCEEDED(run)) return false;
        SQLSMALLINT count = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(m_stmt, &count))) return false;
        for (SQLUSMALLINT column = 1; column <= count; ++column) {
            SQLWCHAR name[512] = {};
            SQLSMALLINT length = 0;
            SQLSMALLINT type = 0;
            SQLULEN size = 0;
            SQLSMALLINT digits = 0;
            SQLSMALLINT nullable = 0;
            // MDBTools answers SQLColAttribute with no names; SQLDescribeCol it answers.
            if (!SQL_SUCCEEDED(SQLDescribeColW(m_stmt, column, name,
                                               static_cast<SQLSMALLINT>(std::size(name)), &length,
                                               &type, &size, &digits, &nullable))) {
                return false;
            }
            m_columns << FromWideBuffer(name);
        }
        return Fetch();
    }

    int GetColumnCount() const override { return static_cast<int>(m_columns.size()); }

    bool GetColumnName(int column, QString* name) override {
        if (column < 0 || column >= GetColumnCount()) return false;
        *name = m_columns[column];
        return true;
    }

    bool IsEOF() const override { return m_eof; }

    bool GetFieldValue(int column, std::optional<QString>* value) override {
        if (m_eof || column < 0 || column >= static_cast<int>(m_values.size())) return false;
        *value = m_values[static_cast<size_t>(column)];
        return true;
    }

    bool MoveNext() override { return !m_eof && Fetch(); }

    long long CountRemaining() override {
        if (m_eof) return 0;
        long long count = 1;
        for (;;) {
            const SQLRETURN fetched = SQLFetch(m_stmt);
            if (!SQL_SUCCEEDED(fetched)) break;
            ++count;
        }
        m_values.clear();
        m_eof = true;
        return count;
    }

    void Close() override {
        if (m_stmt != SQL_NULL_HSTMT) {
            SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
            m_stmt = SQL_NULL_HSTMT;
        }
        m_columns.clear();
        m_values.clear();
        m_eof = true;
    }

  private:
    // Steps to the next record and reads all its values at once: drivers may hand out the
    // columns of a record only in their order.
    bool Fetch() {
        m_values.clear();
        const SQLRETURN fetched = SQLFetch(m_stmt);
        if (fetched == SQL_NO_DATA) {
            m_eof = true;
            return true;
        }
        if (!SQL_SUCCEEDED(fetched)) return false;
        m_eof = false;
        for (SQLUSMALLINT column = 1; column <= m_columns.size(); ++column) {
            std::optional<QString> value;
            if (!ReadValue(column, &value)) return false;
            m_values.push_back(std::move(value));
        }
        return true;
    }

    // The value as character data in as many pieces as it takes: long text comes whole.
    bool ReadValue(SQLUSMALLINT column, std::optional<QString>* value) {
        std::vector<SQLWCHAR> buffer(4096);
        const SQLLEN bufferBytes = static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR));
        QString text;
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN got =
                SQLGetData(m_stmt, column, SQL_C_WCHAR, buffer.data(), bufferBytes, &indicator);
            if (got == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(got)) return false;
            if (indicator == SQL_NULL_DATA) {
                *value = std::nullopt;
                return true;
            }
            // A piece that did not fit fills the buffer but for its terminating zero.
            const SQLLEN whole = bufferBytes - static_cast<SQLLEN>(sizeof(SQLWCHAR));
            const bool more =
                got == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > whole);
            const SQLLEN bytes = more ? whole : std::min(indicator, whole);
            text += FromWide(buffer.data(), static_cast<qsizetype>(bytes / 2));
            if (!more) break;
        }
        *value = std::move(text);
        return true;
    }

    SQLHDBC m_dbc;
    QString m_query;
    SQLHSTMT m_stmt = SQL_NULL_HSTMT;
    QStringList m_columns;
    std::vector<std::optional<QString>> m_values;
    bool m_eof = true;
};

QString InfoText(SQLHDBC dbc, SQLUSMALLINT item) {
    SQLWCHAR text[256] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, item, text, sizeof text - sizeof(SQLWCHAR), &length))) {
        return {};
    }
    return FromWideBuffer(text);
}

// The string that Qt's ODBC driver turns into `connect` with the user and password in it.
// It writes "FILEDSN=" before a string that holds ".dsn", "DSN=" before one that names no
// DRIVER or SERVER, and appends the user and the password without braces, so that a ";"
// in a password would start an attribute of its own. Empty when it cannot be written so.
QString ForQtOdbc(const QString& connect, const QString& user, const QString& password) {
    CConnectionString attributes(connect);
    if (!user.isEmpty()) attributes.Set(QStringLiteral("UID"), user);
    if (!password.isEmpty()) attributes.Set(QStringLiteral("PWD"), password);
    const QString text = attributes.ToString();
    QString prefix;
    if (text.contains(QLatin1String(".dsn"), Qt::CaseInsensitive)) {
        prefix = QStringLiteral("FILEDSN");
    } else if (!text.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive) &&
               !text.contains(QLatin1String("SERVER="), Qt::CaseInsensitive)) {
        prefix = QStringLiteral("DSN");
    }
    if (prefix.isEmpty()) return text;
    if (!attributes.Has(prefix)) return {};
    attributes.MoveFirst(prefix);
    return attributes.ToString().mid(prefix.size() + 1);
}

class COdbcSource : public CDataSource {
  public:
    explicit COdbcSource(QString connectionName) : m_connectionName(std::move(connectionName)) {}
    ~COdbcSource() override { Close(); }
    COdbcSource(const COdbcSource&) = delete;
    COdbcSource& operator=(const COdbcSource&) = delete;

    bool Open(const QString& connect, const QString& user, const QString& password) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_connectionName);
        if (!db.isValid()) return false;
        const QString name = ForQtOdbc(connect, user, password);
        if (name.isEmpty()) return false;
        db.setDatabaseName(name);
        db.setConnectOptions(QStringLiteral("SQL_ATTR_ACCESS_MODE=SQL_MODE_READ_ONLY"));
        if (!db.open()) return false;
        const QVariant handle = db.driver()->handle();
        if (!handle.isValid() || qstrcmp(handle.typeName(), "void*") != 0) return false;
        m_dbc = *static_cast<SQLHDBC const*>(handle.constData());
        // Some drivers end the quote they report with the rest of their buffer.
        const QString quote = InfoText(m_dbc, SQL_IDENTIFIER_QUOTE_CHAR);
        m_quotes = NameQuotesFor(InfoText(m_dbc, SQL_DBMS_NAME),
                                 quote.isEmpty() ? QChar() : quote.front());
        return true;
    }

    std::unique_ptr<CRecordset> CreateRecordset(const QString& table) override {
        if (m_dbc == SQL_NULL_HDBC) return nullptr;
        QString query = SelectAllQuery(table, m_quotes);
        if (query.isEmpty()) return nullptr;
        return std::make_unique<COdbcRecordset>(m_dbc, std::move(query));
    }

    void Close() override {
        if (!QSqlDatabase::contains(m_connectionName)) return;
        m_dbc = SQL_NULL_HDBC;
        {
            QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connectionName);
    }

  private:
    QString m_connectionName;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    std::vector<NameQuote> m_quotes;
};

// Lists what SQLDrivers or SQLDataSources report, on an environment of its own.
template <typename List>
QStringList ListOf(List list) {
    QStringList names;
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return names;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (int guard = 0; guard < 10000; ++guard) {
        SQLWCHAR name[512] = {};
        SQLWCHAR attributes[2048] = {};
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT attributesLength = 0;
        const SQLRETURN got =
            list(env, direction, name, static_cast<SQLSMALLINT>(std::size(name)), &nameLength,
                 attributes, static_cast<SQLSMALLINT>(std::size(attributes)), &attributesLength);
        if (!SQL_SUCCEEDED(got)) break;
        names << FromWideBuffer(name);
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return names;
}

}  // namespace

std::unique_ptr<CDataSource> OpenOdbcSource(const QString& connect, const QString& user,
                                            const QString& password) {
    static std::atomic<int> serial{0};
    auto source = std::make_unique<COdbcSource>(QStringLiteral("quillet-odbc-%1").arg(++serial));
    if (!source->Open(connect, user, password)) return nullptr;
    return source;
}

QStringList InstalledOdbcDrivers() {
    return ListOf(SQLDriversW);
}

QStringList ConfiguredDataSources() {
    return ListOf(SQLDataSourcesW);
}

QString InstalledMdbToolsDriver() {
    for (const QString& driver : InstalledOdbcDrivers()) {
        if (driver.contains(QLatin1String("MDBTools"), Qt::CaseInsensitive)) return driver;
    }
    return {};
}

}  // namespace quillet
