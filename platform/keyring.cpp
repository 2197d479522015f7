/*
 * Keeps, finds and asks for passwords under a key made of user and server. Store, read and delete
 * are forwarded by CallKeyring to functions of a module that is loaded on demand, and a failed
 * load is reported like an absent keyring. Apart from that, a process-wide hash holds remembered
 * passwords, and two prompts obtain one from the user, on the terminal or in an input box.
 */
#include "platform/keyring.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QHash>
#include <QInputDialog>
#include <QLineEdit>

#include "platform/keyring_module.h"
#include "platform/module_loader.h"

namespace quillet {

namespace {

QHash<QString, QString>& Remembered() {
    static QHash<QString, QString> passwords;
    return passwords;
}

PasswordPrompt& Prompt() {
    static PasswordPrompt prompt;
    return prompt;
}

}  // namespace

// User "ann" and server "host" give "ann@host". The same text keys both the keyring entries and
// the remembered passwords, so changing its form would orphan entries already stored.
QString PasswordKey(const std::string& user, const std::string& server) {
    return QString::fromUtf8(user) + QLatin1Char('@') + QString::fromUtf8(server);
}

namespace {

// A call of the keyring module (keyring_module.h). A module that cannot be loaded counts
// as no keyring, with the loader's message.
using KeyringCall = decltype(&quillet_keyring_read);

// All three module functions share one signature, which is why a single pointer type serves for
// each symbol. The int that comes back is cast straight to KeyringStatus, so the module and this
// code must be built with the same enum.
KeyringStatus CallKeyring(const char* symbol, const QString& key, QString* password,
                          QString* error) {
    const char* why = nullptr;
    const auto call = reinterpret_cast<KeyringCall>(ModuleSymbol(kKeyringModule, symbol, &why));
    if (call == nullptr) {
        *error = QString::fromLocal8Bit(why ? why : symbol);
        return KeyringStatus::Unavailable;
    }
    return static_cast<KeyringStatus>(call(&key, password, error));
}

}  // namespace

// The shared signature takes a non-const password pointer, hence the local copy.
KeyringStatus StorePassword(const QString& key, const QString& password, QString* error) {
    QString text = password;
    return CallKeyring("quillet_keyring_store", key, &text, error);
}

KeyringStatus ReadPassword(const QString& key, QString* password, QString* error) {
    return CallKeyring("quillet_keyring_read", key, password, error);
}

KeyringStatus DeletePassword(const QString& key, QString* error) {
    return CallKeyring("quillet_keyring_delete", key, nullptr, error);
}

void RememberPassword(const QString& key, const QString& password) {
    Remembered().insert(key, password);
}

// An empty password that was remembered comes back as an empty string; nullopt means that nothing
// was remembered under the key.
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
        // Only the echo is switched off. The terminal stays in line mode, so its own editing keys
        // such as backspace keep working.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input typed before this point, so stray keys do not become part
        // of the password.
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
    // Must run on every way out of the loop, before the check of ended, or the user's shell would
    // be left without echo.
    if (hidden) tcsetattr(tty, TCSAFLUSH, &saved);
    // The user's own Return was not echoed, so the line is ended here.
    written = write(tty, "\n", 1);
    static_cast<void>(written);
    close(tty);
    // Input that stops before a newline counts as no answer, even when some characters arrived. A
    // bare Return, in contrast, gives an empty password.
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
