#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document/quillet_doc.h"
#include "document/sjis_bytes.h"
#include "import/import_rows.h"
#include "import/load_command.h"
#include "platform/file_dialog.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "platform/translate.h"

namespace quillet {

namespace {

constexpr TrContext Tr{"ImportTabText"};

// The line buffer of the import: a line, its line end and a terminating zero.
constexpr size_t kLineBuffer = kRowLimitBytes;

// Hands out the lines of a file as the line buffer holds them: at most kLineBuffer - 1
// bytes, the LF included when it fits. The rest of a longer line is dropped, so a long
// line becomes one row cut short rather than several rows whose columns do not match
// the header.
class LineReader {
  public:
    explicit LineReader(std::FILE* file) : m_file(file), m_block(64 * 1024) {}

    // false at the end of the file; a read error ends the file as well. *cut tells
    // whether text other than the line end was dropped.
    bool Next(std::string& line, bool* cut) {
        line.clear();
        *cut = false;
        bool any = false;
        for (;;) {
            if (m_pos == m_end && !Fill()) return any;
            any = true;
            const char* begin = m_block.data() + m_pos;
            const size_t available = m_end - m_pos;
            const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', available));
            const size_t take = lf ? static_cast<size_t>(lf - begin) + 1 : available;
            const size_t room = kLineBuffer - 1 - line.size();
            if (take <= room) {
                line.append(begin, take);
            } else {
                line.append(begin, room);
                for (size_t i = room; i < take && !*cut; ++i) {
                    *cut = begin[i] != '\n' && begin[i] != '\r';
                }
            }
            m_pos += take;
            if (lf) return true;
        }
    }

  private:
    bool Fill() {
        m_pos = 0;
        m_end = std::fread(m_block.data(), 1, m_block.size(), m_file);
        return m_end > 0;
    }

    std::FILE* m_file;
    std::vector<char> m_block;
    size_t m_pos = 0;
    size_t m_end = 0;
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

// What the rows read so far say about the file's encoding.
struct Utf8Scan {
    bool valid = true;
    bool nonAscii = false;
};

// A row that was cut may end inside a character; that much is still valid UTF-8.
void ScanUtf8(const std::string& row, bool cut, Utf8Scan& scan) {
    for (size_t i = 0; i < row.size() && scan.valid;) {
        if (static_cast<unsigned char>(row[i]) < 0x80) {
            ++i;
            continue;
        }
        const int length = Utf8Sequence(row, i);
        if (length == -1 && cut) return;
        if (length <= 0) {
            scan.valid = false;
            return;
        }
        scan.nonAscii = true;
        i += static_cast<size_t>(length);
    }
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

void ImportTabText(CQuilletDoc& doc) {
    const QString path = GetOpenFileName(QApplication::activeWindow(), QString(), QString(),
                                         QStringLiteral("Tab Table file (*.txt)"));
    if (path.isEmpty()) return;

    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "r");
    struct stat info {};
    if (file && (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))) {
        // A folder opens for reading here and a device never ends: neither is a table.
        std::fclose(file);
        file = nullptr;
    }
    if (!file) {
        ShowMessage(Tr("ファイルを開く事が出来ませんでした"), MsgButtons::Ok);
        return;
    }

    BeginReplacingRows(doc);

    LineReader reader(file);
    std::string line;
    bool cut = false;
    bool first = true;
    bool bom = false;
    Utf8Scan scan;
    std::vector<int> cutRows;
    while (reader.Next(line, &cut)) {
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            bom = true;
            line.erase(0, 3);
        }
        first = false;
        // The buffer held a C string: a zero byte ends the text.
        line.resize(std::strlen(line.c_str()));
        StripLineEnd(line);
        if (line.empty()) continue;

        ScanUtf8(line, cut, scan);
        if (cut) cutRows.push_back(doc.m_nRowCount);
        AppendRow(doc, line);
        if (doc.m_nRowCount >= kMaxRows) {
            ShowMessage(Tr("差込データの最大数を超過しました。これ以降は無視されます。"),
                        MsgButtons::Ok);
            break;
        }
    }
    std::fclose(file);

    const bool utf8 = bom || (scan.valid && scan.nonAscii);
    for (const int row : cutRows) {
        std::string& text = doc.m_strRows[static_cast<size_t>(row)];
        text.resize(WholeCharacters(text, utf8));
    }
    int unmappable = 0;
    if (utf8) {
        for (int row = 0; row < doc.m_nRowCount; ++row) {
            std::string& text = doc.m_strRows[static_cast<size_t>(row)];
            text = ToSjis(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                          &unmappable);
        }
    }

    FinishImport(doc, unmappable);
}

}  // namespace quillet
