#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "compose/text_span.h"
#include "document/sjis_bytes.h"

namespace quillet {

// Shift_JIS (code page 932) to ISO-2022-JP, in fixed buffers.
//
// Input ends at its first NUL byte or at the end of the view. Two-byte characters of
// JIS X 0208 and row 13 are converted by the row and cell transform, but for the row 13
// characters that JIS X 0208 has too, which go to their JIS X 0208 codes; the IBM
// extensions (leads 0xED, 0xEE, 0xFA to 0xFC) go to the JIS positions ISO-2022-JP-MS uses,
// or to the JIS X 0208 code where code page 932 itself writes the character there.
// Half-width katakana, which ISO-2022-JP lacks, go to their full-width forms, a kana and
// the voiced mark after it as the one composed kana where JIS X 0208 has it (ｶﾞ: ガ,
// ﾊﾟ: パ, ｳﾞ: ヴ), else as the kana and the mark ゛ or ゜. Every other two-byte code
// (user-defined area, unassigned codes), ESC and the single bytes 0x80, 0xA0 and 0xFD to
// 0xFF become "?", so the output is 7-bit.
// A lead byte whose next byte cannot follow it is paired with "@" instead, and that
// byte is consumed; a lead byte at the end of the input is dropped.
class CJisConverter {
  public:
    static constexpr size_t kHeaderCapacity = 500;
    // A body line stops taking characters at 980 converted bytes, so that it reaches at most
    // 987 bytes and, with its CR LF, fits the 989 bytes that subqlt carries as one line. A
    // longer line would be split there on the wire, and the part after the split would lose
    // the ESC $ B that its Japanese text depends on.
    static constexpr size_t kBodyLineCapacity = 986;
    // A conversion stops writing characters once the output reaches capacity - 6 bytes;
    // closing it may add up to two bytes beyond the capacity, plus the NUL.
    static constexpr size_t kStopMargin = 6;
    static constexpr size_t kOverrun = 2;

    static constexpr bool IsLeadByte(unsigned char b) { return IsSjisLeadByte(b); }
    // Leads whose pairs the row and cell transform maps (JIS X 0208 and row 13).
    static constexpr bool IsJisX0208LeadByte(unsigned char b) {
        return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA);
    }
    static constexpr bool IsTrailByte(unsigned char b) {
        return b >= 0x40 && b <= 0xFC && b != 0x7F;
    }
    static constexpr bool IsHalfwidthKana(unsigned char b) { return b >= 0xA1 && b <= 0xDF; }
    // Single bytes that code page 932 does not assign.
    static constexpr bool IsUnassignedByte(unsigned char b) {
        return b == 0x80 || b == 0xA0 || b >= 0xFD;
    }

    // Writes the two JIS X 0208 bytes of the pair lead, trail at out.
    void SjisPairToJis(unsigned char lead, unsigned char trail, char* out) const;

    // Converts src into dst and NUL-terminates it; dst must hold capacity + kOverrun + 1
    // bytes. Returns the length written (without the NUL). `replaced`, when given, gets
    // the source bytes of each character written as "?" in its place (a "?" of the source
    // is not one), in source order.
    size_t ConvertText(std::string_view src, char* dst, size_t capacity,
                       TextSpans* replaced = nullptr) const;

    // Converts body and writes it to file line by line: a piece that ends at an LF is
    // followed by LF (a CR before it stays in the piece), the last piece and a piece cut
    // at the line limit by CR LF; a cut that falls just before a CR LF takes that CR LF as
    // the line's end. Returns false when a write failed.
    bool WriteBody(std::string_view body, std::FILE* file) const;
    // The source bytes of each character of body that WriteBody writes as "?", by the
    // same conversion, writing nothing.
    TextSpans BodyReplacements(std::string_view body) const;
};

}  // namespace quillet
