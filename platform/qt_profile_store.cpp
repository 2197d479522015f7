/*
 * Reads and writes settings by section and key in the per-user QSettings, with the section as a
 * group. Each call opens its own settings object and drops it on return. Texts pass through ToSjis
 * when read and FromSjis when written, while section and key names are taken as UTF-8.
 */
#include "platform/qt_profile_store.h"

#include "platform/sjis_text.h"

namespace quillet {

namespace {

// A fresh QSettings per call: the worker thread of a sending run reads the store too,
// and QSettings objects must not be shared between threads.
class ScopedSettings {
  public:
    explicit ScopedSettings(const std::string& section) : m_settings(UserSettings()) {
        m_settings.beginGroup(QString::fromStdString(section));
    }
    QSettings* operator->() { return &m_settings; }

  private:
    QSettings m_settings;
};

}  // namespace

QSettings UserSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("orvanne"),
                     QStringLiteral("Quillet"));
}

std::string QtProfileStore::GetProfileString(const std::string& section, const std::string& key,
                                             const std::string& def) {
    ScopedSettings settings(section);
    const QVariant value = settings->value(QString::fromStdString(key));
    // Only a missing key gives the default; a stored empty text is returned as empty.
    if (!value.isValid()) return def;
    return ToSjis(value.toString());
}

unsigned QtProfileStore::GetProfileInt(const std::string& section, const std::string& key,
                                       unsigned def) {
    ScopedSettings settings(section);
    const QVariant value = settings->value(QString::fromStdString(key));
    if (!value.isValid()) return def;
    bool ok = false;
    // A number may come back from the settings file as text: "25" converts to 25, while "abc"
    // clears ok and gives the default.
    const unsigned number = value.toUInt(&ok);
    return ok ? number : def;
}

bool QtProfileStore::WriteProfileString(const std::string& section, const std::string& key,
                                        const std::string& value) {
    ScopedSettings settings(section);
    const QString name = QString::fromStdString(key);
    const QString text = FromSjis(value);
    // An unchanged value leaves the file as it is.
    const QVariant stored = settings->value(name);
    // The type test matters for an empty text: a missing key also reads as "", and without the
    // test the empty text would not be written.
    if (stored.typeId() == QMetaType::QString && stored.toString() == text) return true;
    settings->setValue(name, text);
    // Writes out now, so that status() reports the outcome of this write.
    settings->sync();
    return settings->status() == QSettings::NoError;
}

bool QtProfileStore::WriteProfileInt(const std::string& section, const std::string& key,
                                     unsigned value) {
    ScopedSettings settings(section);
    const QString name = QString::fromStdString(key);
    bool isNumber = false;
    // A missing key converts to 0 but leaves isNumber false, so a value of 0 is still stored the
    // first time.
    if (settings->value(name).toUInt(&isNumber) == value && isNumber) return true;
    settings->setValue(name, value);
    settings->sync();
    return settings->status() == QSettings::NoError;
}

}  // namespace quillet
