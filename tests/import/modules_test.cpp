// The program's ODBC import, keyring and OAuth 2.0 client are modules beside the executable, loaded
// on first use: a started quillet maps none of their libraries, and the import, loaded from its
// module, runs in full (its connection dialog and its message are worked here as a user
// would).

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "document/quillet_doc.h"
#include "import/load_command.h"
#include "import/odbc_module.h"
#include "platform/keyring_module.h"
#include "platform/module_loader.h"
#include "platform/oauth_module.h"
#include "platform/sjis_text.h"

using namespace quillet;

namespace {

// The libraries that only the ODBC import, the keyring and the OAuth 2.0 sign-in need (expat,
// which the xlsx reader uses, comes with fontconfig anyway).
const QStringList kLateLibraries = {
    QStringLiteral("libQt6Sql.so"),    QStringLiteral("libodbc.so"),
    QStringLiteral("libltdl.so"),      QStringLiteral("libzip.so"),
    QStringLiteral("libcrypto.so"),    QStringLiteral("libbz2.so"),
    QStringLiteral("libfreexl.so"),    QStringLiteral("libqt6keychain.so"),
    QStringLiteral("libQt6Network.so")};

QStringList Mapped(qint64 pid, const QStringList& names) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly)) return {QStringLiteral("(no maps)")};
    const QString text = QString::fromLocal8Bit(maps.readAll());
    QStringList found;
    for (const QString& name : names) {
        if (text.contains(QLatin1Char('/') + name)) found << name;
    }
    return found;
}

}  // namespace

class ModulesTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // The libraries of the started program, once Qt has loaded its platform plugin: every
    // library the program is linked to is mapped by then.
    void startedProgramMapsNoneOfTheModulesLibraries() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess quillet;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        quillet.setProcessEnvironment(env);
        quillet.setStandardOutputFile(QProcess::nullDevice());
        quillet.setStandardErrorFile(QProcess::nullDevice());
        quillet.start(QStringLiteral(QUILLET_BINARY_DIR "/bin/quillet"), {});
        QVERIFY(quillet.waitForStarted(10000));
        const qint64 pid = quillet.processId();
        QTRY_VERIFY_WITH_TIMEOUT(Mapped(pid, {QStringLiteral("libqoffscreen.so")}).size() == 1,
                                 30000);
        QCOMPARE(Mapped(pid, kLateLibraries), QStringList{});
        quillet.kill();
        QVERIFY(quillet.waitForFinished(10000));
    }

    // A text file of a folder, through the Text driver's connection string as the load
    // command builds it: the module's dialog is accepted as it comes, its closing message
    // answered, and the rows arrive in the document.
    void importRunsFromItsModule() {
        const qint64 self = QCoreApplication::applicationPid();
        QCOMPARE(Mapped(self, kLateLibraries), QStringList{});
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile csv(folder.filePath(QStringLiteral("list.csv")));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("name,mail\r\n\x8e\x52\x93\x63,a@example.com\r\n");
        csv.close();

        const char* why = nullptr;
        const auto import = reinterpret_cast<decltype(&quillet_import_odbc)>(
            ModuleSymbol(kOdbcModule, "quillet_import_odbc", &why));
        QVERIFY2(import, why);
        QVERIFY(Mapped(self, kLateLibraries).contains(QStringLiteral("libQt6Sql.so")));

        QStringList seen;
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, this, [&seen] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                seen << box->text();
                box->accept();
                return;
            }
            seen << dialog->windowTitle();
            dialog->accept();
        });
        answer.start();
        CQuilletDoc doc;
        const std::string connect = "driver={Microsoft Text Driver (*.txt; *.csv)};DefaultDir=" +
                                    folder.path().toStdString();
        const std::string table = "list.csv";
        import(&doc, &connect, &table, static_cast<int>(RowStates::Reset));
        answer.stop();

        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.front(), QStringLiteral("データソースへの接続 (Quillet)"));
        QCOMPARE(doc.m_nRowCount, 2);
        QCOMPARE(FromSjis(doc.m_strRows[0]), QStringLiteral("name\tmail"));
        QCOMPARE(FromSjis(doc.m_strRows[1]), QStringLiteral("山田\ta@example.com"));
    }

    void keyringAndOAuthModulesLoadOnFirstUse() {
        const qint64 self = QCoreApplication::applicationPid();
        QVERIFY(!Mapped(self, kLateLibraries).contains(QStringLiteral("libqt6keychain.so")));
        for (const char* symbol :
             {"quillet_keyring_store", "quillet_keyring_read", "quillet_keyring_delete"}) {
            const char* why = nullptr;
            QVERIFY2(ModuleSymbol(kKeyringModule, symbol, &why), why);
        }
        QVERIFY(Mapped(self, kLateLibraries).contains(QStringLiteral("libqt6keychain.so")));
        QVERIFY(!Mapped(self, kLateLibraries).contains(QStringLiteral("libQt6Network.so")));
        for (const char* symbol :
             {"quillet_oauth_browser", "quillet_oauth_device", "quillet_oauth_refresh"}) {
            const char* why = nullptr;
            QVERIFY2(ModuleSymbol(kOAuthModule, symbol, &why), why);
        }
        QVERIFY(Mapped(self, kLateLibraries).contains(QStringLiteral("libQt6Network.so")));
        // A module that is not there is an answer, not a crash.
        const char* why = nullptr;
        QVERIFY(!ModuleSymbol("quillet-none.so", "x", &why));
        QVERIFY(why && QByteArray(why).contains("quillet-none.so"));
    }
};

QTEST_MAIN(ModulesTest)
#include "modules_test.moc"
