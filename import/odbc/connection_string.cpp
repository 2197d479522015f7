/*
 * Splits a connection string into an ordered list of attributes, edits the list and writes it
 * back, and sorts driver names into source kinds. Values are held without braces: the constructor
 * takes them off and WriteValue puts them on again where needed. Keys keep their spelling but are
 * compared through SameKey, so "driver" answers to "DRIVER". Repeated keys survive parsing; Get
 * then returns the first, and Set reduces them to one.
 */
#include "import/odbc/connection_string.h"

#include <algorithm>

namespace quillet {

namespace {

bool SameKey(const QString& a, const QString& b) {
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// A value goes into braces when it would otherwise end or split the attribute; a
// driver's name always does, as drivers' names are written.
QString WriteValue(const QString& key, const QString& value) {
    // Outer blanks call for braces too, since the constructor trims a value without them. A "="
    // does not, because such a value is read up to the next ";". For example, "a;b}" is written as
    // "{a;b}}}".
    const bool plain = !SameKey(key, QStringLiteral("DRIVER")) && !value.contains(u';') &&
                       !value.contains(u'{') && !value.contains(u'}') && value.trimmed() == value;
    if (plain) return value;
    QString braced = value;
    braced.replace(QStringLiteral("}"), QStringLiteral("}}"));
    return u'{' + braced + u'}';
}

}  // namespace

CConnectionString::CConnectionString(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype eq = text.indexOf(u'=', i);
        // What is left holds no further attribute and is dropped.
        if (eq < 0) break;
        const QString key = text.mid(i, eq - i).trimmed();
        i = eq + 1;
        while (i < n && text[i] == u' ') ++i;
        QString value;
        if (i < n && text[i] == u'{') {
            ++i;
            while (i < n) {
                if (text[i] == u'}') {
                    // A doubled brace stands for one and does not end the value: "{a}}b}" reads as
                    // "a}b".
                    if (i + 1 < n && text[i + 1] == u'}') {
                        value += u'}';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i++];
            }
            // Anything between the closing brace and the next ";" is skipped. A value whose brace
            // never closes has already run to the end of the text, so the loop ends here.
            const qsizetype semi = text.indexOf(u';', i);
            i = semi < 0 ? n : semi + 1;
        } else {
            const qsizetype semi = text.indexOf(u';', i);
            const qsizetype end = semi < 0 ? n : semi;
            value = text.mid(i, end - i).trimmed();
            i = semi < 0 ? n : semi + 1;
        }
        // An empty value is kept, so Has can tell it from a missing attribute, which Get cannot.
        if (!key.isEmpty()) m_attributes.emplace_back(key, value);
    }
}

QString CConnectionString::Get(const QString& key) const {
    for (const auto& [k, v] : m_attributes) {
        if (SameKey(k, key)) return v;
    }
    return {};
}

bool CConnectionString::Has(const QString& key) const {
    for (const auto& attribute : m_attributes) {
        if (SameKey(attribute.first, key)) return true;
    }
    return false;
}

void CConnectionString::Set(const QString& key, const QString& value) {
    bool done = false;
    for (auto it = m_attributes.begin(); it != m_attributes.end();) {
        if (!SameKey(it->first, key)) {
            ++it;
        } else if (!done) {
            it->second = value;
            done = true;
            ++it;
        } else {
            // erase returns the element after the removed one, so the iterator must not be
            // advanced again.
            it = m_attributes.erase(it);
        }
    }
    if (!done) m_attributes.emplace_back(key, value);
}

void CConnectionString::Remove(const QString& key) {
    std::erase_if(m_attributes,
                  [&](const auto& attribute) { return SameKey(attribute.first, key); });
}

void CConnectionString::MoveFirst(const QString& key) {
    const auto found =
        std::find_if(m_attributes.begin(), m_attributes.end(),
                     [&](const auto& attribute) { return SameKey(attribute.first, key); });
    // Rotating keeps the order of the others: A, B, C with C moved becomes C, A, B.
    if (found != m_attributes.end()) std::rotate(m_attributes.begin(), found, found + 1);
}

QString CConnectionString::ToString() const {
    QStringList parts;
    for (const auto& [key, value] : m_attributes) parts << key + u'=' + WriteValue(key, value);
    return parts.join(u';');
}

SourceKind KindOfDriver(const QString& driver) {
    const QString name = driver.trimmed();
    // Only the start of the name counts, so the list of file patterns after it, such as "(*.xls)",
    // may differ.
    auto names = [&](const char* start) {
        return name.startsWith(QLatin1String(start), Qt::CaseInsensitive);
    };
    if (names("Microsoft Excel Driver")) return SourceKind::Excel;
    if (names("Microsoft Access Driver")) return SourceKind::Access;
    if (names("Microsoft Text Driver") || names("Microsoft Access Text Driver")) {
        return SourceKind::Text;
    }
    return SourceKind::Other;
}

}  // namespace quillet
