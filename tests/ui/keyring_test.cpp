// The password in the desktop keyring, against a throwaway gnome-keyring-daemon (see
// with_keyring.sh): entered in the settings dialog, stored and read back, and found in no
// file under HOME, no job file and no process's command line while a sender logs in with
// it over STARTTLS.
#include "platform/keyring.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QUuid>
#include <QtTest>
#include <filesystem>

#include "document/settings.h"
#include "platform/qt_profile_store.h"
#include "sendrun/send_command.h"
#include "sendrun/sender_process.h"
#include "tests/sender/subqlt_run.h"
#include "tests/sender/test_files.h"
#include "tests/ui/ui_test_support.h"
#include "ui/settings_dlg.h"

namespace quillet::test {

namespace {

// Files under `folder` whose bytes hold `secret`.
QStringList FilesHolding(const QString& folder, const QByteArray& secret) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret)) {
            found << file.fileName();
        }
    }
    return found;
}

// Processes whose command line (or, for `pid`, environment) holds `secret`.
QStringList ProcessesHolding(const std::string& secret, pid_t pid) {
    QStringList found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return {QStringLiteral("/proc cannot be read")};
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        if (ReadFile(base + "/cmdline").find(secret) != std::string::npos) {
            found << QString::fromStdString(base + "/cmdline");
        }
    }
    closedir(proc);
    const std::string environ = "/proc/" + std::to_string(pid) + "/environ";
    if (ReadFile(environ).find(secret) != std::string::npos)
        found << QString::fromStdString(environ);
    return found;
}

}  // namespace

class KeyringTest : public QObject {
    Q_OBJECT

  private:
    const std::string m_password = "Qk-" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    const std::string m_server = "localhost";

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
                 "run under dbus-run-session with with_keyring.sh");
        QVERIFY(QDir::homePath().contains(QStringLiteral("quillet-keyring-")));
    }

    // Entered in the dialog, stored in the keyring, read back; the run takes it from there
    // without asking.
    void storedAndReadBack() {
        ScriptedMessages messages;
        QtProfileStore store;
        WriteTextSetting(store, Setting::MAILSERVER, m_server);
        WriteTextSetting(store, Setting::SMTP_FROM, "sender@example.com");
        WriteTextSetting(store, Setting::HEADER_FROM, "sender@example.com");
        CSettingsDlg dlg;
        dlg.m_strMailServer = m_server;
        dlg.LoadSecurity(store);
        dlg.UpdateControls();
        Control<QComboBox>(&dlg, 1030)->setCurrentIndex(1);
        Control<QLineEdit>(&dlg, 1031)->setText(QStringLiteral("user"));
        Control<QLineEdit>(&dlg, 1032)->setText(QString::fromStdString(m_password));
        dlg.accept();
        dlg.SaveSecurity(store);
        QCOMPARE(messages.Texts(), QStringList());

        QString password;
        QString error;
        QCOMPARE(ReadPassword(PasswordKey("user", m_server), &password, &error), KeyringStatus::Ok);
        QCOMPARE(password.toStdString(), m_password);
        QCOMPARE(ReadPassword(PasswordKey("user", "other.example"), &password, &error),
                 KeyringStatus::NotFound);
        UserSettings().sync();
        QVERIFY(QFile::exists(UserSettings().fileName()));
        QCOMPARE(FilesHolding(QDir::homePath(), QByteArray::fromStdString(m_password)),
                 QStringList());
    }

    // A run: the sender logs in with the keyring's password, which shows in no command
    // line, no environment of the sender, no job file and no file under HOME.
    void runKeepsThePasswordOutOfSight() {
        QtProfileStore store;
        SetPasswordPrompt([](const QString&) -> std::optional<QString> {
            qWarning("asked although the keyring holds the password");
            return std::nullopt;
        });
        SenderLogin login;
        QVERIFY(GetSenderLogin(store, &login));
        SetPasswordPrompt(nullptr);
        QCOMPARE(login.password, m_password);

        TempDir dir;
        const std::string peers = QUILLET_SOURCE_DIR "/tests/sender/peers/";
        ProgramRun make;
        make.argv = {QUILLET_PYTHON, peers + "make_test_ca.py", dir.Path("").string()};
        QCOMPARE(RunProgram(make), 0);
        const auto log = dir.Path("server.log");
        WriteFile(dir.Path("password"), m_password);
        PortPeer server({QUILLET_PYTHON, peers + "tls_smtp_server.py", log.string(),
                         "--mode=starttls", "--cert=" + dir.Path("good.pem").string(),
                         "--key=" + dir.Path("good.key").string(),
                         "--password-file=" + dir.Path("password").string(), "--data-delay=1.5"});
        QVERIFY(server.Port() > 0);
        qputenv("SSL_CERT_FILE", QByteArray::fromStdString(dir.Path("ca.pem").string()));

        const std::string job = MakeJobFileName();
        QVERIFY(!job.empty());
        WriteFile(job, "SubQuillet\n" + m_server + ":" + std::to_string(server.Port()) +
                           "\r\nMAIL FROM: <from@example.com>\r\nRCPT TO: <to@example.com>\r\n"
                           "\r\nSubject: keyring\r\n\r\nbody\r\n");
        const std::string jobCopy = ReadFile(job);
        const pid_t pid = StartSender(QUILLET_BINARY_DIR "/bin/subqlt", job, login);
        QVERIFY(pid > 0);
        // Look while the sender is logged in and waits for the server's answer to DATA.
        QTRY_VERIFY_WITH_TIMEOUT(ReadFile(log).find("data_started") != std::string::npos, 10000);
        QCOMPARE(ProcessesHolding(m_password, pid), QStringList());
        QCOMPARE(FilesHolding(QDir::homePath(), QByteArray::fromStdString(m_password)),
                 QStringList());
        QCOMPARE(FilesHolding(QString::fromStdString(JobFolder()),
                              QByteArray::fromStdString(m_password)),
                 QStringList());
        QVERIFY(jobCopy.find(m_password) == std::string::npos);
        int status = 0;
        QVERIFY(WaitExit(pid, &status, std::chrono::seconds(20)));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        server.Stop();
        const std::string events = ReadFile(log);
        QVERIFY2(events.find("{\"login\": true}") != std::string::npos, events.c_str());
        QVERIFY2(events.find("{\"delivered\": [\"to@example.com\"]") != std::string::npos,
                 events.c_str());
    }
};

}  // namespace quillet::test

QTEST_MAIN(quillet::test::KeyringTest)
#include "keyring_test.moc"
