#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// The encodings that a text file taken in may have. Shift_JIS (code page 932) is the
// program's own and the one assumed unless the file shows otherwise.
enum class TextEncoding { ShiftJis, Utf8, Utf16LE, Utf16BE };

// A byte-order mark at the start of a file.
struct ByteOrderMark {
    TextEncoding encoding;
    size_t length;  // bytes
};

// The UTF-8 or UTF-16 byte-order mark that `start` begins with, if any.
std::optional<ByteOrderMark> FindByteOrderMark(std::string_view start);

// Tells UTF-8 from Shift_JIS for a file without a byte-order mark. Text of ASCII and
// half-width katakana in Shift_JIS is often valid UTF-8 as well (ﾐｷ, D0 B7, reads as a
// Cyrillic letter), so valid UTF-8 alone proves nothing; Japanese text in UTF-8 always
// holds sequences of three bytes or more, which Shift_JIS text almost never forms. The
// bytes are fed in order, in pieces of any size.
class Utf8Evidence {
  public:
    void Feed(std::string_view bytes);
    // Every byte fed so far is valid UTF-8 (no sequence left open) and at least one
    // sequence is three or four bytes long.
    bool ReadsAsUtf8() const { return m_valid && m_need == 0 && m_long; }

    // Feed, and on the way appends to `sjis` each character that the bytes complete, in
    // code page 932 (SjisCodeOf), a "?" for one it cannot hold (counted in *replaced). A
    // character is appended only when it began and ended in FeedToSjis: one left open at
    // the end of the bytes and ended by Feed is dropped. Stops at the first byte that is
    // not UTF-8: false from then on.
    bool FeedToSjis(std::string_view bytes, std::string& sjis, int* replaced);
    // Whether the last byte fed leaves a sequence open.
    bool InSequence() const { return m_need > 0; }
    // Whether every byte fed so far is valid UTF-8.
    bool Valid() const { return m_valid; }

  private:
    bool m_valid = true;
    bool m_long = false;
    int m_need = 0;    // continuation bytes still to come in the open sequence
    int m_length = 0;  // length of the open sequence
    unsigned char m_low = 0x80;
    unsigned char m_high = 0xBF;
    char32_t m_code = 0;  // the open sequence's bits so far
    bool m_emit = false;  // the open sequence began in FeedToSjis
};

// The encoding of a whole file: the one its byte-order mark names, else UTF-8 when
// Utf8Evidence says so, else Shift_JIS.
TextEncoding DetectTextEncoding(std::string_view bytes);

// The encoding's name for the user's messages ("UTF-8", "UTF-16").
QString EncodingName(TextEncoding encoding);

}  // namespace quillet
