#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "compose/base64.h"
#include "compose/header_value.h"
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
    std::string value;
    std::string encoded;
};

class EncodeHeaderValueTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(EncodeHeaderValueTest, Value) {
    EXPECT_EQ(EncodeHeaderValue(GetParam().value), GetParam().encoded);
}

const std::string kKanjiWord = " =?iso-2022-jp?B?GyRCMCEbKEI=?= ";

INSTANTIATE_TEST_SUITE_P(
    Values, EncodeHeaderValueTest,
    testing::Values(
        HeaderCase{"Empty", "", ""},
        HeaderCase{"AsciiUnchanged", "Taro <taro@example.jp>", "Taro <taro@example.jp>"},
        HeaderCase{"HalfwidthKanaBecomeQuestionMarks", "Sale \xbe\xb0\xd9", "Sale ???"},
        HeaderCase{"OnlyJapanese", "\x88\x9f", kKanjiWord},
        HeaderCase{"QuotedDisplayName", "\"\x88\x9f\" <a@example.jp>",
                   "\"" + kKanjiWord + "\" <a@example.jp>"},
        HeaderCase{"SpaceBeforeJapaneseStandsTwice", "Re: \x88\x9f", "Re: " + kKanjiWord},
        HeaderCase{"OneWordOverTwoJapaneseWords", "\x88\x9f and \x88\x9f!",
                   " =?iso-2022-jp?B?GyRCMCEbKEIgYW5kIBskQjAhGyhC?= !"},
        HeaderCase{"OddQuoteWithoutJapaneseUnchanged", "say \"hi", "say \"hi"},
        HeaderCase{"OddQuoteWithJapaneseGetsOneMore", "\x88\x9f \"x", kKanjiWord + " \"x\""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(EncodeHeaderValueTest, QuotedNameCutAtLimitGetsClosingQuote) {
    std::string value = "\"";
    for (int i = 0; i < 300; ++i) value += "\x88\x9f";
    value += "\" <a@example.jp>";
    const std::string encoded = EncodeHeaderValue(value);
    const std::string head = "\" =?iso-2022-jp?B?GyRC";
    EXPECT_EQ(encoded.substr(0, head.size()), head);
    EXPECT_EQ(encoded.substr(encoded.size() - 4), "?= \"");
    EXPECT_EQ(encoded.find('<'), std::string::npos);
    EXPECT_EQ(std::count(encoded.begin(), encoded.end(), '"'), 2);
}

// Runs with TZ set to zone (or unset for nullopt) and puts the old value back.
class ScopedZone {
  public:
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
    for (const char* zone : {"Asia/Tokyo", "America/Los_Angeles", "UTC", "Australia/Adelaide"}) {
        ScopedZone scoped(zone);
        EXPECT_EQ(FormatDate(GetParam().instant), GetParam().text) << zone;
    }
}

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
