#include "compose/header_value.h"

#include <algorithm>
#include <span>
#include <vector>

#include "compose/base64.h"
#include "compose/jis_converter.h"

namespace quillet {

namespace {

constexpr size_t kConvertedSize = CJisConverter::kHeaderCapacity + CJisConverter::kOverrun + 1;
constexpr char kEsc = '\x1B';
constexpr size_t kEscapeLength = 3;
constexpr std::string_view kKanjiIn = "\x1b$B";
constexpr std::string_view kKanjiOut = "\x1b(B";
constexpr std::string_view kWordHead = "=?iso-2022-jp?B?";
constexpr std::string_view kWordTail = "?=";
constexpr size_t kWordFrame = kWordHead.size() + kWordTail.size();
constexpr size_t kMaxWordLength = 75;  // RFC 2047, section 2
constexpr size_t kMaxLineLength = 78;  // RFC 5322, section 2.1.1, without the CR LF
// subqlt carries a line of at most 987 characters before its CR LF (kMessageBufferSize).
// Text that cannot be folded stays this far below that, leaving room for the name.
constexpr size_t kMaxUnfoldedLength = 900;
// The shortest encoded-word: one kanji with its two escape sequences, 8 bytes of text. A
// line with less room than that left goes on with the next one.
constexpr size_t kMinWordLength = kWordFrame + CBase64::EncodedSize(8);

// One character of the converted value: an ASCII byte, or the two bytes of a JIS code.
struct Unit {
    char first;
    char second;
    bool kanji;

    bool Is(char c) const { return !kanji && first == c; }
    bool IsSpace() const { return Is(' ') || Is('\t'); }
};
using Units = std::span<const Unit>;

std::vector<Unit> ReadUnits(std::string_view jis) {
    std::vector<Unit> units;
    bool kanji = false;
    for (size_t i = 0; i < jis.size();) {
        if (jis[i] == kEsc && i + kEscapeLength <= jis.size()) {
            kanji = jis[i + 1] == '$';
            i += kEscapeLength;
        } else if (kanji && i + 1 < jis.size()) {
            units.push_back({jis[i], jis[i + 1], true});
            i += 2;
        } else {
            // A CR or LF would end the header line and could start another.
            const char c = jis[i] == '\r' || jis[i] == '\n' ? ' ' : jis[i];
            units.push_back({c, 0, false});
            ++i;
        }
    }
    return units;
}

bool HasKanji(Units units) {
    return std::any_of(units.begin(), units.end(), [](const Unit& u) { return u.kanji; });
}

// The text of units that are all ASCII.
std::string Ascii(Units units) {
    std::string text;
    for (const Unit& u : units) text.push_back(u.first);
    return text;
}

// The bytes one ISO-2022-JP text of the unit at a time adds, and those that close it.
size_t Added(const Unit& u, bool kanji) {
    return (u.kanji != kanji ? kEscapeLength : 0) + (u.kanji ? 2 : 1);
}
size_t Closing(const Unit& u) {
    return u.kanji ? kEscapeLength : 0;
}

// How many of units (at least one) fit one encoded-word of at most maxLength characters.
size_t FittingUnits(Units units, size_t maxLength) {
    const size_t maxText = maxLength > kWordFrame ? (maxLength - kWordFrame) / 4 * 3 : 0;
    size_t size = 0;
    bool kanji = false;
    size_t count = 0;
    for (; count < units.size(); ++count) {
        const Unit& u = units[count];
        if (count > 0 && size + Added(u, kanji) + Closing(u) > maxText) break;
        size += Added(u, kanji);
        kanji = u.kanji;
    }
    return count;
}

// One encoded-word holding units as a complete ISO-2022-JP text.
std::string EncodedWord(Units units) {
    std::string jis;
    bool kanji = false;
    for (const Unit& u : units) {
        if (u.kanji != kanji) jis.append(u.kanji ? kKanjiIn : kKanjiOut);
        kanji = u.kanji;
        jis.push_back(u.first);
        if (u.kanji) jis.push_back(u.second);
    }
    if (kanji) jis.append(kKanjiOut);
    std::string word(kWordHead);
    std::string base64(CBase64::EncodedSize(jis.size()) + 1, '\0');
    word.append(base64.data(), CBase64().Encode(jis, base64.data()));
    word.append(kWordTail);
    return word;
}

// Units as typed, but their span from the first to the last kanji as encoded-words side
// by side: for identifiers and addresses, where no white space may stand, so no fold
// either. Should such words of at most 75 characters not leave the line within the wire
// limit, the span becomes one long encoded-word: a line that subqlt split would be worse.
std::string Inline(Units units) {
    const auto isKanji = [](const Unit& u) { return u.kanji; };
    const auto first = std::find_if(units.begin(), units.end(), isKanji);
    if (first == units.end()) return Ascii(units);
    const auto last = std::find_if(units.rbegin(), units.rend(), isKanji).base();
    std::string words;
    for (Units span(first, last); !span.empty();) {
        const size_t count = FittingUnits(span, kMaxWordLength);
        words.append(EncodedWord(span.first(count)));
        span = span.subspan(count);
    }
    if (words.size() > kMaxUnfoldedLength) words = EncodedWord(Units(first, last));
    return Ascii(Units(units.begin(), first)) + words + Ascii(Units(last, units.end()));
}

// Writes "name: " and then the value piece by piece, each after the white space that
// stands before it (the gap), and folds before a gap where the line would grow too long.
class FieldWriter {
  public:
    explicit FieldWriter(std::string_view name) {
        Put(name);
        Put(": ");
    }

    // Text that cannot be broken; empty text writes the gap alone.
    void Literal(std::string_view gap, std::string_view text) {
        // An encoded-word must not touch the text after it.
        if (gap.empty() && m_afterWord && !text.empty()) gap = " ";
        const size_t end = m_column + gap.size() + text.size();
        // Text glued to the text before it is not broken from it, unless the line would
        // outgrow what subqlt carries (text no one types: many addresses with Japanese
        // in them, glued by commas).
        if (m_hasText && ((!gap.empty() && end > kMaxLineLength) || end > kMaxUnfoldedLength)) {
            NewLine();
            if (gap.empty()) gap = " ";
        }
        Put(gap);
        Put(text);
        if (!text.empty()) {
            m_hasText = true;
            m_afterWord = false;
        }
    }

    // Units as encoded-words, as many as they need, each on the line it fits.
    void Encoded(std::string_view gap, Units units) {
        if (gap.empty() && m_hasText) gap = " ";
        while (!units.empty()) {
            if (m_hasText && Room(gap) < kMinWordLength) NewLine();
            const size_t count =
                FittingUnits(units, std::clamp(Room(gap), kMinWordLength, kMaxWordLength));
            Put(gap);
            Put(EncodedWord(units.first(count)));
            units = units.subspan(count);
            m_hasText = true;
            m_afterWord = true;
            // Readers drop the white space between two encoded-words.
            gap = " ";
        }
    }

    std::string Take() { return std::move(m_out); }

  private:
    size_t Room(std::string_view gap) const {
        const size_t used = m_column + gap.size();
        return used < kMaxLineLength ? kMaxLineLength - used : 0;
    }
    void NewLine() {
        m_out.append("\r\n");
        m_column = 0;
    }
    void Put(std::string_view text) {
        m_out.append(text);
        m_column += text.size();
    }

    std::string m_out;
    size_t m_column = 0;
    bool m_hasText = false;
    bool m_afterWord = false;
};

// Reads units as white space and the pieces between, each piece ending where isEnd says.
class Scanner {
  public:
    explicit Scanner(Units units) : m_units(units) {}

    bool AtEnd() const { return m_pos == m_units.size(); }
    const Unit& Current() const { return m_units[m_pos]; }
    size_t Pos() const { return m_pos; }
    void Seek(size_t pos) { m_pos = pos; }
    Units Slice(size_t begin, size_t end) const { return m_units.subspan(begin, end - begin); }

    std::string Gap() {
        const size_t start = m_pos;
        while (!AtEnd() && Current().IsSpace()) ++m_pos;
        return Ascii(Slice(start, m_pos));
    }

    template <class IsEnd>
    Units Word(IsEnd isEnd) {
        const size_t start = m_pos;
        while (!AtEnd() && !Current().IsSpace() && !isEnd(Current())) ++m_pos;
        return Slice(start, m_pos);
    }

    // From the start of a Japanese word on, over the white space and the words after it
    // for as long as those words are Japanese too (accept tells).
    template <class IsEnd, class Accept>
    Units JapaneseRun(size_t start, IsEnd isEnd, Accept accept) {
        size_t end = m_pos;
        for (;;) {
            Gap();
            if (AtEnd() || isEnd(Current())) break;
            const Units next = Word(isEnd);
            if (!accept(next)) break;
            end = m_pos;
        }
        m_pos = end;
        return Slice(start, end);
    }

  private:
    Units m_units;
    size_t m_pos = 0;
};

void WriteText(FieldWriter& out, Units units) {
    Scanner in(units);
    const auto never = [](const Unit&) { return false; };
    while (!in.AtEnd()) {
        const std::string gap = in.Gap();
        if (in.AtEnd()) {
            out.Literal(gap, "");
            break;
        }
        const size_t start = in.Pos();
        const Units word = in.Word(never);
        if (HasKanji(word)) {
            out.Encoded(gap, in.JapaneseRun(start, never, HasKanji));
        } else {
            out.Literal(gap, Ascii(word));
        }
    }
}

// Bytes that end a display-name word: the start of a quoted name or of an address in
// angle brackets, and the separators of the list.
bool EndsNameWord(const Unit& u) {
    return u.Is('"') || u.Is('<') || u.Is(',') || u.Is(';') || u.Is(':');
}

bool IsAddress(Units word) {
    return std::any_of(word.begin(), word.end(), [](const Unit& u) { return u.Is('@'); });
}

void WriteAddresses(FieldWriter& out, Units units, bool closeOpenQuote) {
    Scanner in(units);
    while (!in.AtEnd()) {
        const std::string gap = in.Gap();
        if (in.AtEnd()) {
            out.Literal(gap, "");
            break;
        }
        const size_t start = in.Pos();
        if (in.Current().Is('"')) {
            std::vector<Unit> content;
            bool closed = false;
            size_t pos = start + 1;
            for (; pos < units.size(); ++pos) {
                if (units[pos].Is('"')) {
                    closed = true;
                    ++pos;
                    break;
                }
                if (units[pos].Is('\\') && pos + 1 < units.size()) ++pos;
                content.push_back(units[pos]);
            }
            in.Seek(pos);
            const Units quoted = in.Slice(start, pos);
            if (HasKanji(quoted)) {
                out.Encoded(gap, content);
            } else {
                out.Literal(gap, Ascii(quoted) + (closed || !closeOpenQuote ? "" : "\""));
            }
        } else if (in.Current().Is('<')) {
            size_t pos = start;
            while (pos < units.size() && !units[pos].Is('>')) ++pos;
            in.Seek(std::min(pos + 1, units.size()));
            out.Literal(gap, Inline(in.Slice(start, in.Pos())));
        } else if (EndsNameWord(in.Current())) {
            in.Seek(start + 1);
            out.Literal(gap, Ascii(in.Slice(start, start + 1)));
        } else {
            const Units word = in.Word(EndsNameWord);
            if (IsAddress(word)) {
                out.Literal(gap, Inline(word));
            } else if (HasKanji(word)) {
                out.Encoded(gap, in.JapaneseRun(start, EndsNameWord, [](Units next) {
                    return HasKanji(next) && !IsAddress(next);
                }));
            } else {
                out.Literal(gap, Ascii(word));
            }
        }
    }
}

// The value converted as a header's value is: with the header capacity.
size_t ConvertValue(const std::string& value, char (&converted)[kConvertedSize],
                    TextSpans* replaced) {
    return CJisConverter().ConvertText(value, converted, CJisConverter::kHeaderCapacity, replaced);
}

}  // namespace

std::string EncodeHeaderField(std::string_view name, const std::string& value,
                              HeaderSyntax syntax) {
    char converted[kConvertedSize];
    const size_t length = ConvertValue(value, converted, nullptr);
    const std::vector<Unit> units = ReadUnits(std::string_view(converted, length));

    FieldWriter out(name);
    switch (syntax) {
        case HeaderSyntax::kText:
            WriteText(out, units);
            break;
        case HeaderSyntax::kAddressList:
            WriteAddresses(out, units, HasKanji(units));
            break;
        case HeaderSyntax::kMessageId: {
            // Appended rather than "<" + ...: g++ 12 at -O3 warns falsely (-Wrestrict) on
            // a literal prepended to a temporary string.
            std::string id(1, '<');
            id += Inline(units);
            id += '>';
            out.Literal("", id);
            break;
        }
    }
    return out.Take();
}

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

TextSpans HeaderReplacements(const std::string& value) {
    char converted[kConvertedSize];
    TextSpans replaced;
    ConvertValue(value, converted, &replaced);
    return replaced;
}

}  // namespace quillet
