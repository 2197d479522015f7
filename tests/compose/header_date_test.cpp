/*
 * Checks the pieces that make up a mail header: Base64, whole header fields with encoded-words and
 * folding, and the Date text. Short cases compare a field byte for byte. Long ones cannot be
 * written out, so Split takes the field apart into lines and encoded-words, DecodeBase64 reads the
 * words back, and the joined text is held against Converted, the plain conversion of the same
 * value. The date cases run under several time zones, which ScopedZone sets and puts back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compose/base64.h"
#include "compose/header_value.h"
#include "compose/jis_converter.h"
#include "compose/mail_date.h"
#include "tests/case_name.h"

namespace quillet {
namespace {

struct Base64Case {
    const char* name;
    std::string input;
    std::string encoded;
};

class Base64Test : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64Test, Encode) {
    // Encode stops at a NUL in the input, so the length it returns, not EncodedSize, tells how
    // much of the buffer counts. The 0x7F fill makes an unwritten terminator show.
    std::string out(CBase64::EncodedSize(GetParam().input.size()) + 1, '\x7f');
    const size_t length = CBase64().Encode(GetParam().input, out.data());
    EXPECT_EQ(out.substr(0, length), GetParam().encoded);
    EXPECT_EQ(out[length], '\0');
}

INSTANTIATE_TEST_SUITE_P(Vectors, Base64Test,
                         testing::Values(Base64Case{"Empty", "", ""},
                                         Base64Case{"OneByte", "f", "Zg=="},
                                         Base64Case{"TwoBytes", "fo", "Zm8="},
                                         Base64Case{"ThreeBytes", "foo", "Zm9v"},
                                         Base64Case{"SixBytes", "foobar", "Zm9vYmFy"},
                                         Base64Case{"HighBytes", "\xff\xfe\xfd", "//79"},
                                         Base64Case{"EndsAtNul", std::string("fo\0o", 4), "Zm8="},
                                         Base64Case{"JisSpan", "\x1b$B0!\x1b(B", "GyRCMCEbKEI="}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(Base64Test, EncodeCharAlphabetEdges) {
    const std::pair<unsigned, char> edges[] = {{0, 'A'},  {25, 'Z'}, {26, 'a'}, {51, 'z'},
                                               {52, '0'}, {61, '9'}, {62, '+'}, {63, '/'},
                                               {64, '?'}, {255, '?'}};
    for (const auto& [value, expected] : edges) {
        EXPECT_EQ(CBase64().EncodeChar(value), expected) << value;
    }
}

struct HeaderCase {
    const char* name;
    HeaderSyntax syntax;
    std::string value;
    std::string field;
};

class EncodeHeaderFieldTest : public testing::TestWithParam<HeaderCase> {};

const char* NameOf(HeaderSyntax syntax) {
    switch (syntax) {
        case HeaderSyntax::kText:
            return "Subject";
        case HeaderSyntax::kAddressList:
            return "To";
        case HeaderSyntax::kMessageId:
            return "Message-ID";
    }
    return "";
}

TEST_P(EncodeHeaderFieldTest, Field) {
    EXPECT_EQ(EncodeHeaderField(NameOf(GetParam().syntax), GetParam().value, GetParam().syntax),
              GetParam().field);
}

constexpr auto kText = HeaderSyntax::kText;
constexpr auto kAddresses = HeaderSyntax::kAddressList;
constexpr auto kId = HeaderSyntax::kMessageId;
const std::string kKanji = "\x88\x9f";
// The 8 bytes ESC $ B, 0x30 0x21, ESC ( B become 12 Base64 characters. With 16 characters before
// them and 2 after, the word is 30 long, which decides the folds expected below.
const std::string kKanjiWord = "=?iso-2022-jp?B?GyRCMCEbKEI=?=";

// In WordsAroundAddress, "To: ", a 30-character word and the address with its blank make 49; a
// blank and a second word would make 80, over the limit of 78, so the line folds. The Subject with
// " and " has 9 + 30 + 5 + 30 = 74 and does not. A mail reader drops white space between two
// encoded-words, so a blank between Japanese words is encoded with them. Encoded-words are not
// allowed inside quotes, so a quoted Japanese name loses its quotes.
INSTANTIATE_TEST_SUITE_P(
    Fields, EncodeHeaderFieldTest,
    testing::Values(
        HeaderCase{"Empty", kText, "", "Subject: "},
        HeaderCase{"AsciiUnchanged", kText, "Hello  Taro ", "Subject: Hello  Taro "},
        // ｾｰﾙ goes as セール.
        HeaderCase{"HalfwidthKanaInFullWidth", kText, "Sale \xbe\xb0\xd9",
                   "Subject: Sale =?iso-2022-jp?B?GyRCJTshPCVrGyhC?="},
        HeaderCase{"OnlyJapanese", kText, kKanji, "Subject: " + kKanjiWord},
        HeaderCase{"NoBlanksAdded", kText, "Re: " + kKanji + " (1)",
                   "Subject: Re: " + kKanjiWord + " (1)"},
        HeaderCase{"AsciiGluedToJapaneseGoesInside", kText, "ABC" + kKanji,
                   "Subject: =?iso-2022-jp?B?QUJDGyRCMCEbKEI=?="},
        HeaderCase{"SpaceBetweenJapaneseWordsGoesInside", kText, kKanji + " " + kKanji,
                   "Subject: =?iso-2022-jp?B?GyRCMCEbKEIgGyRCMCEbKEI=?="},
        HeaderCase{"AsciiWordBetweenStaysOutside", kText, kKanji + " and " + kKanji,
                   "Subject: " + kKanjiWord + " and " + kKanjiWord},
        HeaderCase{"OddQuoteInTextAsTyped", kText, kKanji + " \"x",
                   "Subject: " + kKanjiWord + " \"x"},
        HeaderCase{"NameBeforeAddress", kAddresses, kKanji + " <a@example.jp>",
                   "To: " + kKanjiWord + " <a@example.jp>"},
        HeaderCase{"NameTouchingAddressGetsSpace", kAddresses, kKanji + "<a@example.jp>",
                   "To: " + kKanjiWord + " <a@example.jp>"},
        HeaderCase{"WordsAroundAddress", kAddresses, kKanji + " <a@example.jp> " + kKanji,
                   "To: " + kKanjiWord + " <a@example.jp>\r\n " + kKanjiWord},
        HeaderCase{"QuotedJapaneseNameUnquoted", kAddresses, "\"" + kKanji + "\" <a@example.jp>",
                   "To: " + kKanjiWord + " <a@example.jp>"},
        HeaderCase{"QuotedNameEscapesRead", kAddresses, "\"" + kKanji + "\\\"x\" <a@example.jp>",
                   "To: =?iso-2022-jp?B?GyRCMCEbKEIieA==?= <a@example.jp>"},
        HeaderCase{"QuotedAsciiNameStays", kAddresses, "\"Taro, Y.\" <a@example.jp>",
                   "To: \"Taro, Y.\" <a@example.jp>"},
        HeaderCase{"ListSeparatorsStayOutside", kAddresses,
                   kKanji + " <a@example.jp>," + kKanji + " <b@example.jp>, c@example.jp",
                   "To: " + kKanjiWord + " <a@example.jp>,\r\n " + kKanjiWord +
                       " <b@example.jp>, c@example.jp"},
        HeaderCase{"JapaneseInAddressStaysInBrackets", kAddresses, "<" + kKanji + "@example.jp>",
                   "To: <" + kKanjiWord + "@example.jp>"},
        HeaderCase{"OpenQuoteClosedWhenJapanese", kAddresses, kKanji + " \"x",
                   "To: " + kKanjiWord + " \"x\""},
        HeaderCase{"OpenQuoteWithoutJapaneseUnchanged", kAddresses, "say \"hi", "To: say \"hi"},
        HeaderCase{"MessageIdAscii", kId, "7.q@example.jp", "Message-ID: <7.q@example.jp>"},
        HeaderCase{"MessageIdEmpty", kId, "", "Message-ID: <>"},
        HeaderCase{"MessageIdWithoutBlanks", kId, "a " + kKanji + ".q@example.jp",
                   "Message-ID: <a " + kKanjiWord + ".q@example.jp>"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The ISO-2022-JP text of every encoded-word of a field, joined, and the field's lines.
struct FieldParts {
    std::string jis;
    std::vector<std::string> lines;
    // Kept with their delimiters, so that their size can be held against the limit of 75.
    std::vector<std::string> words;
};

// Collects 6 bits a character and emits a byte whenever 8 or more are waiting; count is the number
// not yet emitted. For "Zm8=" the second character makes 12 bits, which gives "f" and leaves 4;
// the third makes 10, which gives "o" and leaves 2, dropped at the "=". The text must hold only
// alphabet characters and "=".
std::string DecodeBase64(std::string_view text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = bits << 6 | static_cast<unsigned>(alphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>(bits >> count & 0xFF));
        }
    }
    return out;
}

// The part after the last CR LF is pushed as well, so lines is never empty. Base64 contains no
// "?", so the first "?=" after a head is the end of that word.
FieldParts Split(const std::string& field) {
    FieldParts parts;
    size_t start = 0;
    for (size_t end; (end = field.find("\r\n", start)) != std::string::npos; start = end + 2) {
        parts.lines.push_back(field.substr(start, end - start));
    }
    parts.lines.push_back(field.substr(start));
    const std::string head = "=?iso-2022-jp?B?";
    for (size_t word = field.find(head); word != std::string::npos;
         word = field.find(head, word + 1)) {
        const size_t tail = field.find("?=", word + head.size());
        parts.words.push_back(field.substr(word, tail + 2 - word));
        parts.jis += DecodeBase64(field.substr(word + head.size(), tail - word - head.size()));
    }
    return parts;
}

std::string Converted(const std::string& value) {
    char out[CJisConverter::kHeaderCapacity + CJisConverter::kOverrun + 1];
    return std::string(out,
                       CJisConverter().ConvertText(value, out, CJisConverter::kHeaderCapacity));
}

// Long Japanese needs many encoded-words: each a complete ISO-2022-JP text of at most 75
// characters, folded into lines of at most 78, and together the whole converted value.
// The "?" a header gets are the characters HeaderReplacements names: none past the capacity,
// which cuts them off.
TEST(HeaderReplacements, TheQuestionMarksOfTheField) {
    // Conversion stops at 494 bytes, so the replaced byte is written at offsets 0 and 493 and cut
    // off at 494. The value has no Japanese, so no encoded-word adds question marks of its own to
    // the count.
    for (const size_t before : {size_t{0}, size_t{493}, size_t{494}}) {
        const std::string value = std::string(before, 'a') + "\x80";
        const std::string field = EncodeHeaderField("Subject", value, HeaderSyntax::kText);
        const TextSpans expected = before < 494 ? TextSpans{{before, 1}} : TextSpans{};
        EXPECT_EQ(HeaderReplacements(value), expected) << before;
        EXPECT_EQ(std::count(field.begin(), field.end(), '?'), static_cast<long>(expected.size()))
            << before;
    }
}

TEST(EncodeHeaderFieldLimits, LongJapaneseFoldedIntoShortWords) {
    std::string value;
    for (int i = 0; i < 300; ++i) value += i % 20 == 19 ? "a" : kKanji;
    for (const HeaderSyntax syntax : {kText, kAddresses}) {
        const FieldParts parts = Split(EncodeHeaderField("Reply-To", value, syntax));
        EXPECT_GE(parts.words.size(), 4u);
        for (const std::string& line : parts.lines) EXPECT_LE(line.size(), 78u) << line;
        for (size_t i = 1; i < parts.lines.size(); ++i) EXPECT_EQ(parts.lines[i][0], ' ');
        std::string joined;
        for (const std::string& word : parts.words) {
            EXPECT_LE(word.size(), 75u) << word;
            const std::string jis = Split(word).jis;
            const size_t in = jis.rfind("\x1b$B");
            EXPECT_TRUE(in == std::string::npos || jis.find("\x1b(B", in) != std::string::npos)
                << word;
            joined += jis;
        }
        // Joined, the words differ from the whole text only by an escape pair at a seam.
        std::string seamless = joined;
        // Two words cut from one kanji run read ESC $ B 0! ESC ( B ESC $ B 0! ESC ( B. Removing
        // the six bytes in the middle gives the single run that Converted returns.
        for (size_t seam; (seam = seamless.find("\x1b(B\x1b$B")) != std::string::npos;) {
            seamless.erase(seam, 6);
        }
        EXPECT_EQ(seamless, Converted(value));
    }
}

// Text without Japanese is folded at its own white space, which the fold keeps.
TEST(EncodeHeaderFieldLimits, LongAsciiFoldedAtItsSpaces) {
    std::string value;
    // The words and blanks are 200 characters, 209 with "Subject: ", so lines of 78 need at least
    // three. The tabs show that a fold keeps whichever blank it finds: taking out only the CR LF
    // pairs must restore the value.
    for (int i = 0; i < 30; ++i) value += "word" + std::to_string(i) + (i % 7 == 6 ? "\t" : " ");
    const std::string field = EncodeHeaderField("Subject", value, kText);
    const FieldParts parts = Split(field);
    EXPECT_GE(parts.lines.size(), 3u);
    for (const std::string& line : parts.lines) EXPECT_LE(line.size(), 78u) << line;
    std::string unfolded = field;
    for (size_t fold; (fold = unfolded.find("\r\n")) != std::string::npos;) unfolded.erase(fold, 2);
    EXPECT_EQ(unfolded, "Subject: " + value);
}

// An identifier cannot be folded: one too long for short words in a line that subqlt
// carries whole (987 characters) gets one long encoded-word instead.
TEST(EncodeHeaderFieldLimits, LongJapaneseMessageIdStaysOneWireLine) {
    // The capacity cuts the value to 246 kanji, 498 bytes with the escapes, and the address part
    // is lost. That is 664 Base64 characters and a word of 682, far over 75 but within one line.
    std::string value;
    for (int i = 0; i < 300; ++i) value += kKanji;
    const std::string field = EncodeHeaderField("Message-ID", value + "@example.jp", kId);
    const FieldParts parts = Split(field);
    ASSERT_EQ(parts.lines.size(), 1u);
    EXPECT_LE(field.size(), 987u);
    ASSERT_EQ(parts.words.size(), 1u);
    EXPECT_EQ(parts.jis, Converted(value));

    // A word of 75 has room for 56 Base64 characters, or 42 bytes; less 6 for the escapes, that is
    // 18 kanji. A hundred kanji therefore need at least six words.
    std::string shorter;
    for (int i = 0; i < 100; ++i) shorter += kKanji;
    const FieldParts words = Split(EncodeHeaderField("Message-ID", shorter, kId));
    EXPECT_GE(words.words.size(), 6u);
    for (const std::string& word : words.words) EXPECT_LE(word.size(), 75u) << word;
}

// Addresses with Japanese glued by commas give no white space to fold at; the line is
// folded all the same before it outgrows what subqlt carries.
TEST(EncodeHeaderFieldLimits, GluedAddressesStayWithinOneWireLine) {
    std::string value;
    while (value.size() < 480) value += "<" + kKanji + kKanji + kKanji + "@example.jp>,";
    // Only the limit of 987 is checked here, not 78, because the value offers no blank at which to
    // fold earlier.
    const FieldParts parts = Split(EncodeHeaderField("To", value, kAddresses));
    EXPECT_GE(parts.lines.size(), 2u);
    for (const std::string& line : parts.lines) EXPECT_LE(line.size(), 987u);
}

// A quoted Japanese name cut at the capacity becomes encoded-words without quotes.
TEST(EncodeHeaderFieldLimits, QuotedNameCutAtLimitLeavesNoQuote) {
    std::string value = "\"";
    for (int i = 0; i < 300; ++i) value += kKanji;
    value += "\" <a@example.jp>";
    const std::string field = EncodeHeaderField("To", value, kAddresses);
    // The 26 characters are "To: ", the 16 of the word's head and the first 6 of its Base64 text.
    // The closing quote and the address lie past the capacity, so neither a quote nor a "<" may
    // appear.
    EXPECT_EQ(field.substr(0, 26), "To: =?iso-2022-jp?B?GyRCMC");
    EXPECT_EQ(field.find('"'), std::string::npos);
    EXPECT_EQ(field.find('<'), std::string::npos);
}

// Runs with TZ set to zone (or unset for nullopt) and puts the old value back.
class ScopedZone {
  public:
    // The old value is copied into a string before setenv, which may invalidate the pointer from
    // getenv. tzset makes the C library read TZ again. The setting holds for the whole process.
    explicit ScopedZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone() {
        if (m_old) {
            setenv("TZ", m_old->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> m_old;
};

// Uses timegm, not mktime, so the instant does not depend on the zone in force when the table is
// built. The tm fields count years from 1900 and months from 0.
std::time_t Utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return timegm(&fields);
}

struct DateCase {
    const char* name;
    std::time_t instant;
    const char* text;
};

class FormatDateTest : public testing::TestWithParam<DateCase> {};

TEST_P(FormatDateTest, JapanTimeInAnyZone) {
    // The zones lie behind, at and ahead of UTC, one of them with a half-hour offset. The scoped
    // object is destroyed at the end of each pass, so TZ is restored before the next zone is set.
    for (const char* zone : {"Asia/Tokyo", "America/Los_Angeles", "UTC", "Australia/Adelaide"}) {
        ScopedZone scoped(zone);
        EXPECT_EQ(FormatDate(GetParam().instant), GetParam().text) << zone;
    }
}

// The instants are in UTC and the texts nine hours later: 15:00:01 on 31 December becomes 00:00:01
// on 1 January, with weekday and year moving along.
INSTANTIATE_TEST_SUITE_P(
    Dates, FormatDateTest,
    testing::Values(DateCase{"ThursdayOneDigitDay", Utc(2007, 4, 5, 0, 3, 7),
                             "Thu, 5 Apr 2007 09:03:07 +0900 (JST)"},
                    DateCase{"SundayDecember", Utc(2006, 12, 31, 14, 59, 59),
                             "Sun, 31 Dec 2006 23:59:59 +0900 (JST)"},
                    DateCase{"JapanIsAlreadyTomorrow", Utc(2007, 4, 4, 15, 0, 0),
                             "Thu, 5 Apr 2007 00:00:00 +0900 (JST)"},
                    DateCase{"NewYearInJapanFirst", Utc(2023, 12, 31, 15, 0, 1),
                             "Mon, 1 Jan 2024 00:00:01 +0900 (JST)"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace quillet
