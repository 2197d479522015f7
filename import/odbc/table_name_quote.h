#pragma once

#include <QChar>
#include <QString>
#include <vector>

namespace quillet {

// One way a source's SQL writes a name: between `open` and `close`; when `doubled`, a
// `close` inside the name is written twice, otherwise a name holding it cannot be
// written this way at all.
struct NameQuote {
    QChar open;
    QChar close;
    bool doubled;
};

// The ways a source accepts, best first, by the DBMS name and the identifier quote that
// its driver reports. Brackets come first wherever the source takes them, as the
// Microsoft drivers do; elsewhere the source's own quote (PostgreSQL's "...").
std::vector<NameQuote> NameQuotesFor(const QString& dbmsName, QChar identifierQuote);

// "select * from " and the table name in the first of `quotes` that can hold it whole,
// so that nothing in the name reaches the statement as SQL. Empty when none can; with no
// quotes at all, only a name of letters, digits and "_" is taken as it stands.
QString SelectAllQuery(const QString& table, const std::vector<NameQuote>& quotes);

}  // namespace quillet
