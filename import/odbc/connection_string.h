#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace quillet {

// An ODBC connection string as a list of KEY=value attributes, in their order. Values in
// braces may hold ";" and "="; a "}" inside braces is written "}}".
class CConnectionString {
  public:
    CConnectionString() = default;
    explicit CConnectionString(const QString& text);

    // The value of the attribute (keys compare without case), or an empty string.
    QString Get(const QString& key) const;
    bool Has(const QString& key) const;
    // Replaces the first attribute of that key or appends one; removes every other.
    void Set(const QString& key, const QString& value);
    void Remove(const QString& key);
    // Moves the first attribute of that key to the front.
    void MoveFirst(const QString& key);

    QString ToString() const;

  private:
    std::vector<std::pair<QString, QString>> m_attributes;
};

// The kinds of source that the connection dialog completes in its own way.
enum class SourceKind { Excel, Access, Text, Other };

// The kind by the driver that the string names: the Microsoft Excel, Access and Text
// drivers and their later names; anything else, or no driver at all, is Other.
SourceKind KindOfDriver(const QString& driver);

}  // namespace quillet
