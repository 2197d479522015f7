#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>

#include "document/quillet_doc.h"
#include "import/load_command.h"
#include "import/odbc/connection_dlg.h"
#include "platform/sjis_text.h"
#include "tests/import/import_test_support.h"

namespace quillet::test {

inline const QString kNoDriver =
    QStringLiteral("ODBCドライバーにアクセスできませんでした。この機能は使えません。");
inline const QString kReadError =
    QStringLiteral("アクセス中にエラーが発生しました。途中までしか読まれていません。");

// What an import shows when the table cannot be read: the form's edits are stored before
// the views refresh.
inline const QStringList kFailedEvents{kStoreEdits, kReadError, kRefresh, kNothingRead, kRefresh};

inline const QString kOdbcLibs = QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc");

// Registers the drivers of the tests in an odbcinst.ini of their own, and one data source
// in an odbc.ini of their own, so that nothing depends on the machine's registration.
// Call before the first ODBC call of the process. drivers: name -> library.
inline void UsePrivateOdbcConfig(const QString& folder,
                                 const QList<std::pair<QString, QString>>& drivers,
                                 const QString& dataSourceName = {},
                                 const QString& dataSourceAttributes = {}) {
    QFile inst(folder + QStringLiteral("/odbcinst.ini"));
    QVERIFY(inst.open(QIODevice::WriteOnly));
    for (const auto& [name, library] : drivers) {
        inst.write(QStringLiteral("[%1]\nDescription=%1\nDriver=%2/%3\nUsageCount=1\n\n")
                       .arg(name, kOdbcLibs, library)
                       .toUtf8());
    }
    inst.close();
    QFile ini(folder + QStringLiteral("/odbc.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    if (!dataSourceName.isEmpty()) {
        ini.write(QStringLiteral("[%1]\n%2\n").arg(dataSourceName, dataSourceAttributes).toUtf8());
    }
    ini.close();
    qputenv("ODBCSYSINI", QFile::encodeName(folder));
    qputenv("ODBCINSTINI", "odbcinst.ini");
    qputenv("ODBCINI", QFile::encodeName(folder + QStringLiteral("/odbc.ini")));
}

// Runs Debian's Python on a script text with arguments; fails the test on a non-zero exit.
inline bool RunPython(const QString& script, const QStringList& arguments = {}) {
    QProcess python;
    python.start(QStringLiteral(QUILLET_PYTHON),
                 QStringList{QStringLiteral("-c"), script} + arguments);
    if (!python.waitForFinished(60000)) {
        python.kill();
        python.waitForFinished(5000);
        qWarning("python did not finish");
        return false;
    }
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        qWarning("%s", python.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Answers the connection dialog with `connection`, and keeps the strings it was asked with.
class ConnectionAnswer {
  public:
    explicit ConnectionAnswer(std::optional<OdbcConnection> connection) {
        SetConnectionDialogHandler([this, connection](const QString& connect) {
            asked << connect;
            return connection;
        });
    }
    ~ConnectionAnswer() { SetConnectionDialogHandler({}); }
    ConnectionAnswer(const ConnectionAnswer&) = delete;
    ConnectionAnswer& operator=(const ConnectionAnswer&) = delete;

    QStringList asked;
};

// The document's rows after one import of `table` over `connection`.
struct Imported {
    QByteArrayList rows;
    QStringList events;
    QList<int32_t> states;
};

inline Imported Import(const OdbcConnection& connection, const QString& table,
                       bool oldRows = false) {
    CQuilletDoc doc;
    if (oldRows) FillOldRows(doc);
    Imported result;
    {
        EventLog log(doc);
        ConnectionAnswer answer(connection);
        ImportOdbc(doc, "", ToSjis(table));
        result.events = log.events;
    }
    result.rows = Rows(doc);
    for (int i = 0; i < doc.m_nRowCount; ++i)
        result.states << doc.m_nRowState[static_cast<size_t>(i)];
    return result;
}

inline Imported Import(const QString& connect, const QString& table, bool oldRows = false) {
    return Import(OdbcConnection{connect, {}, {}}, table, oldRows);
}

}  // namespace quillet::test
