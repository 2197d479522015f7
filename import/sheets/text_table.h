#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

#include "import/odbc/recordset.h"
#include "platform/text_encoding.h"

namespace quillet {

// The text of a file of the Text source, in the encoding that DetectTextEncoding finds
// (its mark dropped), and that encoding in *encoding when given.
QString DecodeTextFile(const QByteArray& bytes, TextEncoding* encoding = nullptr);

// Tab when the file's name ends in .tab or .tsv, or when its first line holds more tabs
// than commas outside quotes; a comma otherwise.
QChar TextDelimiter(const QString& fileName, const QString& text);

// Splits delimited text as spreadsheets write it: a field in double quotes may hold the
// delimiter, line breaks and "" for a quote. The first record names the columns (an empty
// name becomes "F" and the column's number); empty lines are skipped; an empty field,
// and a field that a shorter record lacks, is NULL.
TableData ParseTextTable(const QString& text, QChar delimiter);

}  // namespace quillet
