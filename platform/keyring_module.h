#pragma once

#include <QString>

// The keyring module, loaded by keyring.cpp on the first use of the keyring: QtKeychain
// and the libraries under it are mapped only then. Each call waits for the keyring (at
// most 15 s) and answers a KeyringStatus as an int; `error` gets the keyring's message.

namespace quillet {
inline constexpr char kKeyringModule[] = "quillet-keyring.so";
}

extern "C" {
// Stores *password under key.
int quillet_keyring_store(const QString* key, QString* password, QString* error);
// Reads the entry of key into *password.
int quillet_keyring_read(const QString* key, QString* password, QString* error);
// Deletes the entry of key; password is not used.
int quillet_keyring_delete(const QString* key, QString* password, QString* error);
}
