#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

#include "import/odbc/recordset.h"

namespace quillet {

// The text of a file of the Text source: UTF-8 (with or without its mark) or UTF-16 with
// its mark as such, anything else as code page 932.
QString DecodeTextFile(const QByteArray& bytes);

// Tab when the file's name ends in .tab or .tsv, or when its first line holds more tabs
// than commas outside quotes; a comma otherwise.
QChar TextDelimiter(const QString& fileName, const QString& text);

// Splits delimited text as spreadsheets write it: a field in double quotes may hold the
// delimiter, line breaks and "" for a quote. The first record names the columns (an empty
// name becomes "F" and the column's number); empty lines are skipped; an empty field,
// and a field that a shorter record lacks, is NULL.
TableData ParseTextTable(const QString& text, QChar delimiter);

}  // namespace quillet
