/*
 * Turns the bytes of a delimited text file into a table in three steps, called in this order:
 * DecodeTextFile makes text of the bytes, TextDelimiter picks the separator from the file name or
 * the first line, and ParseTextTable splits the text. The functions keep no state between calls.
 */
#include "import/sheets/text_table.h"

#include <QStringDecoder>

#include "platform/sjis_text.h"

namespace quillet {

QString DecodeTextFile(const QByteArray& bytes, TextEncoding* encoding) {
    const std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
    const TextEncoding found = DetectTextEncoding(view);
    if (encoding) *encoding = found;
    const std::optional<ByteOrderMark> mark = FindByteOrderMark(view);
    // The mark is cut off here so that it does not become part of the first column's name.
    const QByteArrayView text =
        QByteArrayView(bytes).sliced(mark ? static_cast<qsizetype>(mark->length) : 0);
    switch (found) {
        case TextEncoding::Utf8:
            return QString::fromUtf8(text);
        case TextEncoding::Utf16LE:
            return QStringDecoder(QStringDecoder::Utf16LE).decode(text);
        case TextEncoding::Utf16BE:
            return QStringDecoder(QStringDecoder::Utf16BE).decode(text);
        case TextEncoding::ShiftJis:
            break;
    }
    return FromSjis(view);
}

QChar TextDelimiter(const QString& fileName, const QString& text) {
    // The extension decides before the contents do: a .tsv file whose first line is full of commas
    // is still split at tabs.
    if (fileName.endsWith(QLatin1String(".tab"), Qt::CaseInsensitive) ||
        fileName.endsWith(QLatin1String(".tsv"), Qt::CaseInsensitive)) {
        return u'\t';
    }
    int tabs = 0;
    int commas = 0;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == u'"') {
            // A doubled quote flips this twice and so changes nothing. A line break inside quotes
            // does not end the first line.
            quoted = !quoted;
        } else if (!quoted && (c == u'\n' || c == u'\r')) {
            break;
        } else if (!quoted && c == u'\t') {
            ++tabs;
        } else if (!quoted && c == u',') {
            ++commas;
        }
    }
    // A tie gives a comma, as does a line with neither, such as a file of one column.
    return tabs > commas ? QChar(u'\t') : QChar(u',');
}

TableData ParseTextTable(const QString& text, QChar delimiter) {
    std::vector<std::vector<std::optional<QString>>> records;
    std::vector<std::optional<QString>> record;
    QString field;
    // Tells an empty quoted field, kept as empty text, from a field with nothing in it, which
    // becomes NULL.
    bool quotedField = false;  // the field began with a quote
    bool inQuotes = false;
    // Set by any character of a line, even a lone delimiter: an empty line is skipped, while ","
    // is a record of two NULLs.
    bool recordHasText = false;
    auto endField = [&] {
        if (field.isEmpty() && !quotedField) {
            record.emplace_back(std::nullopt);
        } else {
            record.emplace_back(field);
        }
        field.clear();
        quotedField = false;
    };
    auto endRecord = [&] {
        if (recordHasText) {
            endField();
            records.push_back(std::move(record));
        }
        // The record may just have been moved from, so it is cleared before it is used again.
        record.clear();
        field.clear();
        quotedField = false;
        recordHasText = false;
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c == u'"') {
                if (i + 1 < n && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == u'\r' || c == u'\n') {
            // A CR and LF pair is one line end.
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
            endRecord();
            continue;
        }
        recordHasText = true;
        if (c == delimiter) {
            // A quote opens a quoted field only as its first character; later in an unquoted
            // field, as in 5" pipe, it is plain text.
            endField();
        } else if (c == u'"' && field.isEmpty() && !quotedField) {
            quotedField = true;
            inQuotes = true;
        } else {
            field += c;
        }
    }
    // Stores a last line without a line break, or one whose quote was never closed; after a final
    // line break it adds nothing.
    endRecord();

    TableData table;
    if (records.empty()) return table;
    size_t width = 0;
    // The widest record sets the width, so no field is lost: under the header "id,name" a row of
    // three fields adds a column "F3".
    for (const auto& r : records) width = std::max(width, r.size());
    const auto& header = records.front();
    for (size_t column = 0; column < width; ++column) {
        const bool named = column < header.size() && header[column] && !header[column]->isEmpty();
        table.columns << (named ? *header[column] : QStringLiteral("F%1").arg(column + 1));
    }
    for (size_t r = 1; r < records.size(); ++r) {
        // Pads a shorter record with NULLs, so that all records match the columns.
        records[r].resize(width);
        table.records.push_back(std::move(records[r]));
    }
    return table;
}

}  // namespace quillet
