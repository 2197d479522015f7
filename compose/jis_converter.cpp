#include "compose/jis_converter.h"

#include <cstdint>
#include <iterator>

namespace quillet {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kQuestionMark = '?';
constexpr unsigned char kAtSign = 0x40;

// JIS positions of the leads 0xEB to 0xFC, by trail byte; 0 marks an unassigned code.
constexpr unsigned kTableFirstLead = 0xEB;
constexpr unsigned kTableLastLead = 0xFC;
constexpr unsigned kTrailsPerLead = 188;  // 0x40 to 0xFC without 0x7F
constexpr uint16_t kExtendedLeadTable[kTableLastLead - kTableFirstLead + 1][kTrailsPerLead] = {
#include "compose/ibm_ext_table.inc"
};

struct Output {
    char* data;
    size_t length = 0;
    bool kanji = false;

    void Put(unsigned char b) { data[length++] = static_cast<char>(b); }
    void KanjiIn() {
        if (kanji) return;
        Put(kEsc), Put('$'), Put('B');
        kanji = true;
    }
    void KanjiOut() {
        if (!kanji) return;
        Put(kEsc), Put('('), Put('B');
        kanji = false;
    }
    void Close() {
        KanjiOut();
        data[length] = '\0';
    }
};

struct Input {
    std::string_view text;
    size_t pos = 0;

    // The NUL that ends a C string stands for the end of the view as well.
    unsigned char At(size_t i) const {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    }
    unsigned char Current() const { return At(pos); }
};

// Row 13 codes 0x8790 to 0x879C whose characters JIS X 0208 has too go to the JIS X 0208
// code that code page 932 itself writes for them (≒ ≡ ∫, √ ⊥ ∠, ∵ ∩ ∪): not every
// reader knows row 13. The others there (∮ ∑ ∟ ⊿) have no such code and stay; 0 marks them.
constexpr unsigned char kRow13Lead = 0x87;
constexpr unsigned char kRow13TwinsFirstTrail = 0x90;
constexpr uint16_t kRow13Twins[] = {0x2262, 0x2261, 0x2269, 0,      0,      0x2265, 0x225D,
                                    0x225C, 0,      0,      0x2268, 0x2241, 0x2240};

// The JIS X 0208 codes of the full-width forms of the half-width katakana 0xA1 to 0xDF:
// punctuation, the kana, and the voiced sound marks as the spacing marks ゛ ゜.
constexpr unsigned char kFirstHalfwidthKana = 0xA1;
constexpr uint16_t kHalfwidthKanaToJis[] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529,
    0x2563, 0x2565, 0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B,
    0x252D, 0x252F, 0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541,
    0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D, 0x254E, 0x254F, 0x2552, 0x2555,
    0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569,
    0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,
};
static_assert(std::size(kHalfwidthKanaToJis) == 0xDF - kFirstHalfwidthKana + 1);
constexpr unsigned char kVoicedMark = 0xDE;      // ﾞ
constexpr unsigned char kSemiVoicedMark = 0xDF;  // ﾟ

// The JIS X 0208 code of half-width kana followed by mark as one composed character (ｶﾞ
// is ガ, ﾊﾟ is パ), or 0 where JIS X 0208 has none (ﾜﾞ, ｱﾞ) or mark is no voiced mark. The
// composed kana stand one cell after their plain ones (two for the semi-voiced), but for
// ヴ.
uint16_t ComposedKana(unsigned char kana, unsigned char mark) {
    const uint16_t plain = kHalfwidthKanaToJis[kana - kFirstHalfwidthKana];
    const bool kaToTo = kana >= 0xB6 && kana <= 0xC4;  // ｶ to ﾄ
    const bool haToHo = kana >= 0xCA && kana <= 0xCE;  // ﾊ to ﾎ
    if (mark == kVoicedMark) {
        if (kana == 0xB3) return 0x2574;  // ｳﾞ: ヴ
        if (kaToTo || haToHo) return static_cast<uint16_t>(plain + 1);
    } else if (mark == kSemiVoicedMark && haToHo) {
        return static_cast<uint16_t>(plain + 2);
    }
    return 0;
}

// Takes the half-width kana at the input, with the voiced mark after it where the two
// compose, and returns the JIS X 0208 code of its full-width form. Out of line: the text
// that has none pays for no more than the test of its bytes.
[[gnu::noinline]] uint16_t TakeHalfwidthKana(Input& in) {
    const unsigned char kana = in.Current();
    const uint16_t composed = ComposedKana(kana, in.At(in.pos + 1));
    in.pos += composed == 0 ? 1 : 2;
    return composed != 0 ? composed : kHalfwidthKanaToJis[kana - kFirstHalfwidthKana];
}

// The JIS code of a two-byte character, or 0 where none exists.
uint16_t PairToJis(const CJisConverter& converter, unsigned char lead, unsigned char trail) {
    if (lead == kRow13Lead && trail >= kRow13TwinsFirstTrail &&
        trail < kRow13TwinsFirstTrail + std::size(kRow13Twins)) {
        const uint16_t twin = kRow13Twins[trail - kRow13TwinsFirstTrail];
        if (twin != 0) return twin;
    }
    if (CJisConverter::IsJisX0208LeadByte(lead)) {
        char jis[2];
        converter.SjisPairToJis(lead, trail, jis);
        return static_cast<uint16_t>(static_cast<unsigned char>(jis[0]) << 8 |
                                     static_cast<unsigned char>(jis[1]));
    }
    const unsigned column = trail - 0x40u - (trail > 0x7F ? 1u : 0u);
    return kExtendedLeadTable[lead - kTableFirstLead][column];
}

// One conversion step at the current input byte: writes at most five bytes. Returns
// false, without writing, when a lead byte is the last byte of the input. With kNote, a
// character written as "?" goes into *replaced. The same code serves both: the wire's
// conversion is the instance without, so that it does not pay for the noting.
template <bool kNote>
// Inlined into the loop on purpose: out of it, the conversion is a tenth slower.
[[gnu::always_inline]] inline bool Step(const CJisConverter& converter, Input& in, Output& out,
                                        TextSpans* replaced) {
    unsigned char b = in.Current();
    // ASCII first: most of a mail is.
    if (b < 0x80 && b != kEsc) {
        out.KanjiOut();
        out.Put(b);
        ++in.pos;
        return true;
    }
    if (CJisConverter::IsLeadByte(b)) {
        unsigned char trail = in.At(in.pos + 1);
        if (!CJisConverter::IsTrailByte(trail)) {
            if (trail == 0) return false;
            trail = kAtSign;
        }
        const uint16_t jis = PairToJis(converter, b, trail);
        in.pos += 2;
        if (jis == 0) {
            out.KanjiOut();
            out.Put(kQuestionMark);
            if constexpr (kNote) replaced->push_back({in.pos - 2, 2});
        } else {
            out.KanjiIn();
            out.Put(static_cast<unsigned char>(jis >> 8));
            out.Put(static_cast<unsigned char>(jis & 0xFF));
        }
        return true;
    }
    if (CJisConverter::IsHalfwidthKana(b)) [[unlikely]] {
        const uint16_t jis = TakeHalfwidthKana(in);
        out.KanjiIn();
        out.Put(static_cast<unsigned char>(jis >> 8));
        out.Put(static_cast<unsigned char>(jis & 0xFF));
        return true;
    }
    if (b == kEsc || CJisConverter::IsUnassignedByte(b)) {
        b = kQuestionMark;
        if constexpr (kNote) replaced->push_back({in.pos, 1});
    }
    out.KanjiOut();
    out.Put(b);
    ++in.pos;
    return true;
}

// Converts until the input ends, the output reaches stop, or (when lineFeedStops is set)
// the current byte is an LF. Returns false when a lead byte ended the input.
template <bool kNote>
bool ConvertRun(const CJisConverter& converter, Input& in, Output& out, size_t stop,
                bool lineFeedStops, TextSpans* replaced) {
    while (in.Current() != 0 && out.length < stop) {
        if (lineFeedStops && in.Current() == '\n') break;
        if (!Step<kNote>(converter, in, out, replaced)) return false;
    }
    return true;
}

size_t StopPoint(size_t capacity) {
    return capacity > CJisConverter::kStopMargin ? capacity - CJisConverter::kStopMargin : 0;
}

// The body's conversion line by line, as WriteBody describes it: putLine(line, length,
// end) gets each converted line and the line end that follows it. Returns false when a
// call of putLine did.
template <bool kNote, class PutLine>
bool ConvertBody(const CJisConverter& converter, Input in, TextSpans* replaced, PutLine putLine) {
    // The last step starts below the stop point and writes at most five bytes, and closing
    // adds three: a line reaches at most capacity + 1 bytes.
    static_assert(CJisConverter::kBodyLineCapacity + 1 + 2 <= 989,
                  "a body line and its end must fit one wire line");
    const size_t stop = StopPoint(CJisConverter::kBodyLineCapacity);
    char line[CJisConverter::kBodyLineCapacity + CJisConverter::kOverrun + 1];
    bool ok = true;
    for (;;) {
        Output out{line};
        const bool endOfBody = !ConvertRun<kNote>(converter, in, out, stop, true, replaced);
        out.Close();
        const bool atLineFeed = !endOfBody && in.Current() == '\n';
        // A line cut at the limit just before the CR of its CR LF ends there, with that
        // CR LF, rather than leaving the CR to make an empty line of its own.
        const bool atCrLf = !endOfBody && in.Current() == '\r' && in.At(in.pos + 1) == '\n';
        ok = putLine(line, out.length, atLineFeed ? "\n" : "\r\n") && ok;
        if (atLineFeed) {
            ++in.pos;
        } else if (atCrLf) {
            in.pos += 2;
        }
        if (endOfBody || in.Current() == 0) break;
    }
    return ok;
}

}  // namespace

void CJisConverter::SjisPairToJis(unsigned char lead, unsigned char trail, char* out) const {
    unsigned char second;
    unsigned carry;
    if (trail >= 0x9F) {
        second = static_cast<unsigned char>(trail - 0x7E);
        carry = 1;
    } else {
        second = static_cast<unsigned char>(trail >= 0x7F ? trail - 0x20 : trail - 0x1F);
        carry = 0;
    }
    const unsigned first = lead < 0xA0 ? 2u * lead - 0xE1u + carry : 2u * lead - 0x161u + carry;
    out[0] = static_cast<char>(first & 0xFF);
    out[1] = static_cast<char>(second);
}

size_t CJisConverter::ConvertText(std::string_view src, char* dst, size_t capacity,
                                  TextSpans* replaced) const {
    Input in{src};
    Output out{dst};
    if (replaced != nullptr) {
        ConvertRun<true>(*this, in, out, StopPoint(capacity), false, replaced);
    } else {
        ConvertRun<false>(*this, in, out, StopPoint(capacity), false, nullptr);
    }
    out.Close();
    return out.length;
}

bool CJisConverter::WriteBody(std::string_view body, std::FILE* file) const {
    return ConvertBody<false>(*this, Input{body}, nullptr,
                              [file](const char* line, size_t length, const char* end) {
                                  const bool written = std::fwrite(line, 1, length, file) == length;
                                  return std::fputs(end, file) >= 0 && written;
                              });
}

TextSpans CJisConverter::BodyReplacements(std::string_view body) const {
    TextSpans replaced;
    ConvertBody<true>(*this, Input{body}, &replaced,
                      [](const char*, size_t, const char*) { return true; });
    return replaced;
}

}  // namespace quillet
