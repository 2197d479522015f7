#include "import/odbc/table_name_quote.h"

namespace quillet {

namespace {

bool IsDbms(const QString& dbmsName, const char* name) {
    return dbmsName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

bool IsPlainName(const QString& name) {
    if (name.isEmpty()) return false;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() || c == u'_')) return false;
    }
    return true;
}

}  // namespace

std::vector<NameQuote> NameQuotesFor(const QString& dbmsName, QChar identifierQuote) {
    const NameQuote brackets{u'[', u']', false};
    const bool hasQuote = !identifierQuote.isNull() && identifierQuote != u' ';
    // Jet and ACE (Access, Excel, Text) have no escape inside brackets, and their names
    // cannot hold "]" anyway.
    if (IsDbms(dbmsName, "ACCESS") || IsDbms(dbmsName, "EXCEL") || IsDbms(dbmsName, "TEXT")) {
        if (hasQuote) return {brackets, {identifierQuote, identifierQuote, false}};
        return {brackets};
    }
    if (dbmsName.startsWith(QLatin1String("Microsoft SQL Server"), Qt::CaseInsensitive)) {
        return {{u'[', u']', true}};
    }
    // Both read "[...]" up to the first "]", and '"..."' with "" for a quote inside.
    if (IsDbms(dbmsName, "SQLite") || IsDbms(dbmsName, "MDBTOOLS")) {
        return {brackets, {u'"', u'"', true}};
    }
    if (hasQuote) return {{identifierQuote, identifierQuote, true}};
    return {};
}

QString SelectAllQuery(const QString& table, const std::vector<NameQuote>& quotes) {
    const QString select = QStringLiteral("select * from ");
    // A driver that reads the statement as a C string would end it at a zero.
    if (table.contains(QChar(u'\0'))) return {};
    for (const NameQuote& quote : quotes) {
        if (!quote.doubled && table.contains(quote.close)) continue;
        QString name = table;
        if (quote.doubled) name.replace(quote.close, QString(2, quote.close));
        return select + quote.open + name + quote.close;
    }
    if (quotes.empty() && IsPlainName(table)) return select + table;
    return {};
}

}  // namespace quillet
