#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QStringDecoder>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "document/quillet_doc.h"
#include "document/sjis_bytes.h"
#include "import/import_rows.h"
#include "import/load_command.h"
#include "platform/file_dialog.h"
#include "platform/message_box.h"
#include "platform/regular_file.h"
#include "platform/sjis_text.h"
#include "platform/text_encoding.h"
#include "platform/translate.h"

namespace quillet {

namespace {

constexpr TrContext Tr{"ImportTabText"};

// The line buffer of the import: a line, its line end and a terminating zero.
constexpr size_t kLineBuffer = kRowLimitBytes;

// Hands out the lines of a file as the line buffer holds them: at most kLineBuffer - 1
// bytes, the LF included when it fits. The rest of a longer line is dropped, so a long
// line becomes one row cut short rather than several rows whose columns do not match
// the header. On the way it tells the file's encoding from every byte of it: a UTF-8
// mark is dropped, and a file with a UTF-16 mark is handed out as UTF-8. A file without a
// mark is read as UTF-8 too, in the same pass, for as long as it reads as UTF-8: each line
// then comes in code page 932 as well.
class LineReader {
  public:
    explicit LineReader(std::FILE* file) : m_file(file), m_block(64 * 1024) {}

    // false at the end of the file; a read error ends the file as well. *cut tells
    // whether text other than the line end was dropped. With `sjis`, a line of a file
    // without a mark that reads as UTF-8 so far lands there in code page 932 as well
    // (characters that the cut broke left out), and *replaced counts its "?"; *sjis is
    // left empty once the file no longer reads as UTF-8.
    bool Next(std::string& line, bool* cut, std::string* sjis = nullptr, int* replaced = nullptr) {
        line.clear();
        *cut = false;
        if (sjis) sjis->clear();
        if (replaced) *replaced = 0;
        bool any = false;
        for (;;) {
            if (m_pos == m_end && !Fill()) return any;
            any = true;
            const char* begin = m_data + m_pos;
            const size_t available = m_end - m_pos;
            const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', available));
            const size_t take = lf ? static_cast<size_t>(lf - begin) + 1 : available;
            const size_t room = kLineBuffer - 1 - line.size();
            const size_t kept = take <= room ? take : room;
            line.append(begin, kept);
            if (!m_mark) {
                if (sjis && m_evidence.Valid()) {
                    if (!m_evidence.FeedToSjis(std::string_view(begin, kept), *sjis, replaced)) {
                        sjis->clear();
                    }
                } else {
                    m_evidence.Feed(std::string_view(begin, kept));
                }
                m_evidence.Feed(std::string_view(begin + kept, take - kept));
            }
            for (size_t i = kept; i < take && !*cut; ++i) {
                *cut = begin[i] != '\n' && begin[i] != '\r';
            }
            m_pos += take;
            if (lf) return true;
        }
    }

    // The encoding of what was read; final once Next has returned false.
    TextEncoding Encoding() const {
        if (m_mark) return *m_mark;
        return m_evidence.ReadsAsUtf8() ? TextEncoding::Utf8 : TextEncoding::ShiftJis;
    }
    // Whether the file began with a byte-order mark; known once Next has read a line.
    bool Marked() const { return m_mark.has_value(); }

  private:
    // Reads the next block, and points m_data at its text. False at the end of the file.
    bool Fill() {
        m_pos = 0;
        m_end = 0;
        while (m_end == 0) {
            const size_t got = std::fread(m_block.data(), 1, m_block.size(), m_file);
            if (got == 0) return false;
            std::string_view bytes(m_block.data(), got);
            if (m_first) {
                m_first = false;
                if (const auto mark = FindByteOrderMark(bytes)) {
                    m_mark = mark->encoding;
                    bytes.remove_prefix(mark->length);
                    if (m_mark == TextEncoding::Utf16LE) m_utf16.emplace(QStringDecoder::Utf16LE);
                    if (m_mark == TextEncoding::Utf16BE) m_utf16.emplace(QStringDecoder::Utf16BE);
                }
            }
            if (m_utf16) {
                // The decoder keeps a byte that a block boundary splits from its pair; the
                // first half of a surrogate pair waits here for its second.
                QString text =
                    m_highSurrogate + m_utf16->decode(QByteArrayView(
                                          bytes.data(), static_cast<qsizetype>(bytes.size())));
                m_highSurrogate.clear();
                if (!text.isEmpty() && text.back().isHighSurrogate()) {
                    m_highSurrogate = text.back();
                    text.chop(1);
                }
                m_converted = text.toUtf8();
                bytes = std::string_view(m_converted.constData(),
                                         static_cast<size_t>(m_converted.size()));
            }
            m_data = bytes.data();
            m_end = bytes.size();
        }
        return true;
    }

    std::FILE* m_file;
    std::vector<char> m_block;
    const char* m_data = nullptr;
    size_t m_pos = 0;
    size_t m_end = 0;
    bool m_first = true;
    std::optional<TextEncoding> m_mark;
    std::optional<QStringDecoder> m_utf16;
    QString m_highSurrogate;
    QByteArray m_converted;
    Utf8Evidence m_evidence;
};

// Length of the UTF-8 sequence that starts at text[i] if it is complete and well formed
// (no overlong forms, surrogates or values beyond U+10FFFF); 0 if it is broken, and
// -1 if it is well formed so far but the text ends inside it.
int Utf8Sequence(const std::string& text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (int k = 1; k < length; ++k) {
        if (i + static_cast<size_t>(k) >= text.size()) return -1;
        const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

// The length of a cut row without the character that the cut broke.
size_t WholeCharacters(const std::string& row, bool utf8) {
    if (!utf8) return SjisWholeLength(row, row.size());
    size_t i = 0;
    while (i < row.size()) {
        const int sequence = Utf8Sequence(row, i);
        if (sequence == -1) break;
        i += sequence > 0 ? static_cast<size_t>(sequence) : 1;
    }
    return i;
}

// A row of a file with a byte-order mark (UTF-8, or UTF-16 handed out as UTF-8) in code
// page 932. Bytes that are not UTF-8 become U+FFFD on the way, and so "?".
std::string MarkedUtf8ToSjis(const std::string& text, ImportCounts& counts) {
    Utf8Evidence row;
    std::string sjis;
    int replaced = 0;
    if (row.FeedToSjis(text, sjis, &replaced) && !row.InSequence()) {
        counts.charactersReplaced += replaced;
        return sjis;
    }
    return ToSjis(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                  &counts.charactersReplaced);
}

// Line ends come off as the import always took them: a CR or LF last, and on its own
// account a CR or LF last but one (with whatever followed it).
void StripLineEnd(std::string& line) {
    const size_t n = line.size();
    auto isEnd = [](char c) { return c == '\n' || c == '\r'; };
    if (n >= 2 && isEnd(line[n - 2])) {
        line.resize(n - 2);
    } else if (n >= 1 && isEnd(line[n - 1])) {
        line.resize(n - 1);
    }
}

}  // namespace

ImportResult ReadTabText(const QString& path) {
    ImportResult result;
    const int fd = OpenRegularFile(path);
    std::FILE* file = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!file) {
        if (fd >= 0) close(fd);
        result.error = ImportError::CannotOpen;
        return result;
    }
    result.replacesRows = true;

    LineReader reader(file);
    std::string line;
    std::string sjis;
    bool cut = false;
    int replaced = 0;
    std::vector<size_t> cutRows;
    // The rows in code page 932 as the file is read, while it reads as UTF-8.
    std::vector<std::string> sjisRows;
    int sjisReplaced = 0;
    // The file is read to its end: its encoding rests on all of it, and the rows beyond
    // the limit are counted.
    for (;;) {
        const bool full = result.rows.size() >= static_cast<size_t>(kMaxRows);
        if (!reader.Next(line, &cut, full ? nullptr : &sjis, &replaced)) break;
        // The buffer held a C string: a zero byte ends the text. The code page 932 form has
        // the same zero bytes and line ends, all of them ASCII.
        line.resize(std::strlen(line.c_str()));
        StripLineEnd(line);
        if (line.empty()) continue;
        if (full) {
            ++result.counts.rowsDropped;
            continue;
        }
        if (cut) cutRows.push_back(result.rows.size());
        result.rows.push_back(line);
        sjis.resize(std::strlen(sjis.c_str()));
        StripLineEnd(sjis);
        sjisRows.push_back(std::move(sjis));
        sjis.clear();
        sjisReplaced += replaced;
    }
    std::fclose(file);

    result.encoding = reader.Encoding();
    if (result.encoding == TextEncoding::Utf8 && !reader.Marked()) {
        // Every byte read as UTF-8, so every row was converted on the way in.
        result.rows = std::move(sjisRows);
        result.counts.charactersReplaced = sjisReplaced;
    } else {
        const bool utf8 = result.encoding != TextEncoding::ShiftJis;
        for (const size_t row : cutRows) {
            std::string& text = result.rows[row];
            text.resize(WholeCharacters(text, utf8));
        }
        if (utf8) {
            for (std::string& text : result.rows) text = MarkedUtf8ToSjis(text, result.counts);
        }
    }
    CountStoredRows(result);
    result.counts.rowsCut = static_cast<int>(cutRows.size());
    return result;
}

void ImportTabText(CQuilletDoc& doc, RowStates states) {
    // The file read last, else the document's folder or the user's documents folder.
    QString start = doc.m_source.kind == MergeSource::TabText
                        ? QString::fromStdString(doc.m_source.location)
                        : QString();
    if (start.isEmpty()) start = StartFolder(QFile::decodeName(doc.m_strFolder.c_str()));
    const QString path =
        GetOpenFileName(QApplication::activeWindow(), Tr("差込ファイルを開く (Quillet)"), start,
                        QStringLiteral("Tab Table file (*.txt)"));
    if (path.isEmpty()) return;
    RememberDataFile(path);
    ImportTabTextFile(doc, path, states);
}

void ImportTabTextFile(CQuilletDoc& doc, const QString& path, RowStates states) {
    const ImportResult result = ReadTabText(path);
    if (result.error == ImportError::CannotOpen) {
        ShowMessage(Tr("ファイルを開く事が出来ませんでした"), MsgButtons::Ok);
        return;
    }
    const StateCounts kept = StoreImportedRows(doc, result, states);
    if (result.replacesRows) doc.m_source = {MergeSource::TabText, path.toStdString(), {}};
    // The file is read to its end before anything is shown, so the rows beyond the limit
    // are told, counted, in the closing message rather than in a warning of their own.
    FinishImport(doc, result, states, kept);
}

}  // namespace quillet
