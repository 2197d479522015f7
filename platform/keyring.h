#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace quillet {

// The SMTP password, kept in the desktop's Secret Service through QtKeychain, never in a
// file of the program. One entry per user name and server line, under the service
// "Quillet". Each call waits for the keyring (at most 15 s); call on the user-interface
// thread only.
enum class KeyringStatus {
    Ok,
    NotFound,     // the keyring works and holds no such entry
    Unavailable,  // no keyring (no Secret Service on the session bus, or it refused)
};

QString PasswordKey(const std::string& user, const std::string& server);

// `*error` gets the keyring's own message when the status is not Ok.
KeyringStatus StorePassword(const QString& key, const QString& password, QString* error);
KeyringStatus ReadPassword(const QString& key, QString* password, QString* error);
KeyringStatus DeletePassword(const QString& key, QString* error);

// Where no keyring is available: a password asked for once and kept in this process's
// memory only, until it ends.
void RememberPassword(const QString& key, const QString& password);
std::optional<QString> RememberedPassword(const QString& key);

// Asks for the password in a masked input box; nullopt when the user cancels.
std::optional<QString> AskPassword(const QString& text);

// The prompt of a run from a terminal: the text on standard error, the password read from
// /dev/tty without echo; nullopt without a terminal or at its end.
std::optional<QString> AskPasswordOnTerminal(const QString& text);

// Test seam: while a handler is set, it answers instead of a real input box.
using PasswordPrompt = std::function<std::optional<QString>(const QString& text)>;
void SetPasswordPrompt(PasswordPrompt prompt);

}  // namespace quillet
