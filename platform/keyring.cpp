#include "platform/keyring.h"

#include <fcntl.h>
#include <qt6keychain/keychain.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QHash>
#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>

namespace quillet {

namespace {

const QString kService = QStringLiteral("Quillet");
constexpr int kKeyringWaitMs = 15000;

// Runs a job to its end, or until the wait runs out (the job is then left to delete
// itself when it ends).
bool RunJob(QKeychain::Job* job) {
    QEventLoop loop;
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(kKeyringWaitMs, &loop, &QEventLoop::quit);
    job->start();
    if (!done) loop.exec();
    return done;
}

KeyringStatus StatusOf(const QKeychain::Job& job, QString* error) {
    switch (job.error()) {
        case QKeychain::NoError:
            return KeyringStatus::Ok;
        case QKeychain::EntryNotFound:
            *error = job.errorString();
            return KeyringStatus::NotFound;
        default:
            *error = job.errorString();
            return KeyringStatus::Unavailable;
    }
}

QHash<QString, QString>& Remembered() {
    static QHash<QString, QString> passwords;
    return passwords;
}

PasswordPrompt& Prompt() {
    static PasswordPrompt prompt;
    return prompt;
}

}  // namespace

QString PasswordKey(const std::string& user, const std::string& server) {
    return QString::fromUtf8(user) + QLatin1Char('@') + QString::fromUtf8(server);
}

KeyringStatus StorePassword(const QString& key, const QString& password, QString* error) {
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setKey(key);
    job->setTextData(password);
    job->setInsecureFallback(false);
    if (!RunJob(job)) {
        *error = QStringLiteral("timeout");
        return KeyringStatus::Unavailable;
    }
    return StatusOf(*job, error);
}

KeyringStatus ReadPassword(const QString& key, QString* password, QString* error) {
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    job->setInsecureFallback(false);
    if (!RunJob(job)) {
        *error = QStringLiteral("timeout");
        return KeyringStatus::Unavailable;
    }
    const KeyringStatus status = StatusOf(*job, error);
    if (status == KeyringStatus::Ok) *password = job->textData();
    return status;
}

KeyringStatus DeletePassword(const QString& key, QString* error) {
    auto* job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(key);
    job->setInsecureFallback(false);
    if (!RunJob(job)) {
        *error = QStringLiteral("timeout");
        return KeyringStatus::Unavailable;
    }
    return StatusOf(*job, error);
}

void RememberPassword(const QString& key, const QString& password) {
    Remembered().insert(key, password);
}

std::optional<QString> RememberedPassword(const QString& key) {
    const auto found = Remembered().constFind(key);
    if (found == Remembered().constEnd()) return std::nullopt;
    return *found;
}

std::optional<QString> AskPasswordOnTerminal(const QString& text) {
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) return std::nullopt;
    const QByteArray prompt = (text + QLatin1Char(' ')).toLocal8Bit();
    termios saved{};
    const bool hidden = tcgetattr(tty, &saved) == 0;
    if (hidden) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    // A prompt that cannot be written still lets the user type.
    ssize_t written = write(tty, prompt.constData(), static_cast<size_t>(prompt.size()));
    std::string line;
    char c = 0;
    bool ended = false;
    while (read(tty, &c, 1) == 1) {
        if (c == '\n') {
            ended = true;
            break;
        }
        line += c;
    }
    if (hidden) tcsetattr(tty, TCSAFLUSH, &saved);
    written = write(tty, "\n", 1);
    static_cast<void>(written);
    close(tty);
    if (!ended) return std::nullopt;
    QString password = QString::fromLocal8Bit(line);
    for (char& byte : line) byte = 0;
    return password;
}

void SetPasswordPrompt(PasswordPrompt prompt) {
    Prompt() = std::move(prompt);
}

std::optional<QString> AskPassword(const QString& text) {
    if (Prompt()) return Prompt()(text);
    bool ok = false;
    const QString password =
        QInputDialog::getText(QApplication::activeWindow(), QStringLiteral("Quillet"), text,
                              QLineEdit::Password, QString(), &ok);
    if (!ok) return std::nullopt;
    return password;
}

}  // namespace quillet
