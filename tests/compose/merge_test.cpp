/*
 * Checks how table rows become text. Row 0 holds tab separated column names, from which BuildTags
 * makes bracketed tags; SplitValues spreads one row over value slots with the same numbering;
 * Merge puts the values in place of the tags in a template and can report tags that match no
 * column. Tags and values live in the document, so what one call leaves there is still present at
 * the next. Merged text is capped in length, and ExtractAddress picks the address out of a text
 * with a display name.
 */
#include "compose/merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/quillet_doc.h"
#include "tests/case_name.h"

namespace quillet {
namespace {

// Row texts past the new count stay as they were, so m_nRowCount alone decides which rows exist.
void SetRows(CQuilletDoc& doc, const std::vector<std::string>& rows) {
    doc.m_nRowCount = static_cast<int32_t>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) doc.m_strRows[i] = rows[i];
}

// Copies just the counted tags, so entries past m_nTagCount do not affect a comparison.
std::vector<std::string> Tags(const CQuilletDoc& doc) {
    return std::vector<std::string>(doc.m_strTags.begin(), doc.m_strTags.begin() + doc.m_nTagCount);
}

// Both ends are included: 1 to 3 gives n1, n2 and n3 with two separators.
std::string JoinNames(int first, int last, const char* separator) {
    std::string text;
    for (int i = first; i <= last; ++i) {
        if (i > first) text += separator;
        text += "n" + std::to_string(i);
    }
    return text;
}

struct TagCase {
    const char* name;
    std::vector<std::string> rows;
    std::vector<std::string> tags;
};

// An empty name is replaced by its position, counted from 1, so a trailing tab adds a column, and
// nine tabs before x make nine numbered tags with x as the tenth. An empty header row gives no
// tags at all rather than one numbered 01.
std::vector<TagCase> TagCases() {
    std::vector<TagCase> cases = {
        {"NamedColumns", {"city\tmail"}, {"<city>", "<mail>"}},
        {"EmptyNameIsNumbered", {"a\t\tc"}, {"<a>", "<col02>", "<c>"}},
        {"TrailingTabAddsNumberedColumn", {"a\t"}, {"<a>", "<col02>"}},
        {"TenthColumnNumbered",
         {std::string(9, '\t') + "x"},
         {"<col01>", "<col02>", "<col03>", "<col04>", "<col05>", "<col06>", "<col07>", "<col08>",
          "<col09>", "<x>"}},
        {"ShiftJisName", {"\x96\xbc\x91\x4f\tmail"}, {"<\x96\xbc\x91\x4f>", "<mail>"}},
        {"EmptyHeaderRowHasNoTags", {"", "x\ty"}, {}},
        {"NoRowsNoTags", {}, {}},
    };
    std::vector<std::string> tags;
    for (int i = 1; i < 100; ++i) tags.push_back("<n" + std::to_string(i) + ">");
    // The hundredth tag takes the rest of the row unsplit: n100 to n120 with the 20 tabs between
    // them.
    tags.push_back("<" + JoinNames(100, 120, "\t") + ">");
    cases.push_back({"HundredAndTwentyNamesGiveHundredTags", {JoinNames(1, 120, "\t")}, tags});
    std::vector<std::string> numbered;
    for (int i = 1; i <= 100; ++i) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "<col%02d>", i);
        numbered.push_back(tag);
    }
    // Ninety-nine tabs separate one hundred empty names. The width of 2 in the format is a
    // minimum, so the last number is written in full as 100.
    cases.push_back({"HundredEmptyNamesEndAtCol100", {std::string(99, '\t')}, numbered});
    return cases;
}

class BuildTagsTest : public testing::TestWithParam<TagCase> {};

TEST_P(BuildTagsTest, TagsFromHeaderRow) {
    CQuilletDoc doc;
    doc.m_strRows[0] = "stale\tname";  // must not be seen when there are no rows
    SetRows(doc, GetParam().rows);
    BuildTags(doc);
    EXPECT_EQ(Tags(doc), GetParam().tags);
}

INSTANTIATE_TEST_SUITE_P(Tags, BuildTagsTest, testing::ValuesIn(TagCases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct ValueCase {
    const char* name;
    std::string row;
    long index;  // 1 is the row above; anything else asks for a row outside
    // Slot numbers from 0 with the text expected there; slots not listed are not checked.
    std::vector<std::pair<int, std::string>> values;
};

std::string HundredAndOneFields() {
    std::string row = "f1";
    for (int i = 2; i <= 101; ++i) row += "\tf" + std::to_string(i);
    return row;
}

class SplitValuesTest : public testing::TestWithParam<ValueCase> {};

TEST_P(SplitValuesTest, ValuesOfRow) {
    CQuilletDoc doc;
    // The header gives three columns and the tested row follows it, so the count is 2 and index 2
    // is the first one past the end.
    SetRows(doc, {"a\tb\tc", GetParam().row});
    BuildTags(doc);
    SplitValues(doc, GetParam().index);
    for (const auto& [slot, value] : GetParam().values) {
        EXPECT_EQ(doc.m_strValues[slot], value) << "slot " << slot;
    }
}

// Fields past the third tag still get slots, up to slot 99. Field 101 is dropped: slot 99 holds
// f100 alone, unlike the last tag, which keeps the rest of its row. Index 0 is valid and yields
// the column names. For an index below 0 or equal to the count, the replacement text reaches even
// slot 99, far beyond the three tags.
INSTANTIATE_TEST_SUITE_P(
    Values, SplitValuesTest,
    testing::Values(ValueCase{"EmptyFieldInTheMiddle", "x\t\tz", 1, {{0, "x"}, {1, ""}, {2, "z"}}},
                    ValueCase{"ShortRowLeavesRestEmpty", "x", 1, {{0, "x"}, {1, ""}, {2, ""}}},
                    ValueCase{"TrailingTab", "x\ty\t", 1, {{0, "x"}, {1, "y"}, {2, ""}}},
                    ValueCase{"OnlyTabs", "\t\t", 1, {{0, ""}, {1, ""}, {2, ""}}},
                    ValueCase{"FieldsBeyondTagsAreKept", "x\ty\tz\tw", 1, {{2, "z"}, {3, "w"}}},
                    ValueCase{"FieldBeyondHundredthIgnored",
                              HundredAndOneFields(),
                              1,
                              {{98, "f99"}, {99, "f100"}, {100, ""}}},
                    ValueCase{"HeaderRowGivesNames", "unused", 0, {{0, "a"}, {2, "c"}}},
                    ValueCase{"NegativeRow", "x", -3, {{0, "[REPLACE]"}, {99, "[REPLACE]"}}},
                    ValueCase{"RowEqualToCount", "x", 2, {{0, "[REPLACE]"}, {99, "[REPLACE]"}}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Row 1 fills three slots and row 2 has a single field, so SplitValues must empty the other two,
// or y and z would be merged into the text for the next row.
TEST(SplitValuesTest, ShortRowAfterLongRowKeepsNothingOld) {
    CQuilletDoc doc;
    SetRows(doc, {"a\tb\tc", "x\ty\tz", "p"});
    BuildTags(doc);
    SplitValues(doc, 1);
    SplitValues(doc, 2);
    EXPECT_EQ(doc.m_strValues[0], "p");
    EXPECT_EQ(doc.m_strValues[1], "");
    EXPECT_EQ(doc.m_strValues[2], "");
}

struct MergeCase {
    const char* name;
    std::vector<std::string> rows;
    std::string templateText;
    long row;
    std::string expected;
};

const std::vector<std::string> kCityRows = {"city\tmail", "Osaka\tosaka@example.jp"};

class MergeTest : public testing::TestWithParam<MergeCase> {};

// BuildTags and SplitValues are not called first: Merge needs nothing but the rows.
TEST_P(MergeTest, MergedText) {
    CQuilletDoc doc;
    SetRows(doc, GetParam().rows);
    EXPECT_EQ(Merge(doc, GetParam().templateText, GetParam().row), GetParam().expected);
}

// At an opening bracket the first column whose tag matches wins, whatever its length: with column
// a first, its tag matches and b> stays, giving 1b>; with a>b first, the longer tag matches and
// gives 1. A bracket that begins no known tag is copied and the scan goes on behind it. Without
// rows there are no tags, so the template comes back unchanged and not with the replacement text.
INSTANTIATE_TEST_SUITE_P(
    Merge, MergeTest,
    testing::Values(
        MergeCase{"TagInText", kCityRows, "Greetings from <city>", 1, "Greetings from Osaka"},
        MergeCase{"WholeTemplateIsTag", kCityRows, "<mail>", 1, "osaka@example.jp"},
        MergeCase{"TagInsideWord", kCityRows, "x<city>y<city>", 1, "xOsakayOsaka"},
        MergeCase{"UnknownTagStays", kCityRows, "<zip> <city>", 1, "<zip> Osaka"},
        MergeCase{"TwoOpeningBrackets", kCityRows, "<<city>", 1, "<Osaka"},
        MergeCase{"LoneBracketAtEnd", kCityRows, "at <", 1, "at <"},
        MergeCase{"CaseMatters", kCityRows, "<City>", 1, "<City>"},
        MergeCase{"FirstColumnWinsForPrefixTag", {"a\ta>b", "1\t2"}, "<a>b>", 1, "1b>"},
        MergeCase{"LongerTagInFirstColumnWins", {"a>b\ta", "1\t2"}, "<a>b>", 1, "1"},
        MergeCase{"DuplicateNameTakesFirstColumn", {"n\tn", "first\tsecond"}, "<n>", 1, "first"},
        MergeCase{"ValueNotScannedAgain", {"city\tmail", "<mail>\tm@x"}, "<city>", 1, "<mail>"},
        MergeCase{"ShiftJisTag",
                  {"\x96\xbc\x91\x4f", "\x8e\x52\x93\x63"},
                  "<\x96\xbc\x91\x4f>\x97\x6c",
                  1,
                  "\x8e\x52\x93\x63\x97\x6c"},
        MergeCase{"HeaderRowMergesNames", kCityRows, "<city>", 0, "city"},
        MergeCase{"NegativeRowReplaces", kCityRows, "<city>/<mail>", -3, "[REPLACE]/[REPLACE]"},
        MergeCase{"RowEqualToCountReplaces", kCityRows, "<city>", 2, "[REPLACE]"},
        MergeCase{"NoRowsKeepsTemplate", {}, "<city>", 1, "<city>"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Where the merged text holds a tag of the template that names no column.
struct UnknownTagCase {
    const char* name;
    std::vector<std::string> rows;
    std::string templateText;
    std::string merged;
    // Start and length in bytes, counted in the merged text and not in the template.
    TextSpans tags;
};

class MergeUnknownTagTest : public testing::TestWithParam<UnknownTagCase> {};

TEST_P(MergeUnknownTagTest, SpansInTheMergedText) {
    CQuilletDoc doc;
    SetRows(doc, GetParam().rows);
    TextSpans tags;
    const std::string merged = Merge(doc, GetParam().templateText, 1, &tags);
    EXPECT_EQ(merged, GetParam().merged);
    EXPECT_EQ(tags, GetParam().tags);
    // Asking for the spans must not change the text, so the call without them has to give the same
    // result.
    EXPECT_EQ(Merge(doc, GetParam().templateText, 1), merged);
}

const std::vector<std::string> kNameRows = {"name\tmail", "Yamada\ty@example.jp"};

// Starts shift with the values before them: Yamada and a space take 7 bytes, so the next tag
// starts at 7 and, being 6 long, puts the one behind it at 13. Bracketed text that is empty or
// holds a blank, a line break, a colon or an at sign is not reported, nor is a tag without its
// closing bracket.
std::vector<UnknownTagCase> UnknownTagCases() {
    std::vector<UnknownTagCase> cases = {
        {"Misspelled", kNameRows, "Dear <nmae>,", "Dear <nmae>,", {{5, 6}}},
        {"AfterAValueOfAnotherLength",
         kNameRows,
         "<name> <nmae><x>",
         "Yamada <nmae><x>",
         {{7, 6}, {13, 3}}},
        {"KnownTagsAndTheirBrackets", kNameRows, "<name> <<mail>>", "Yamada <y@example.jp>", {}},
        {"LongerThanAKnownTag", kNameRows, "<names>", "<names>", {{0, 7}}},
        {"OpenBracketStartsAgain", kNameRows, "<<nmae>", "<<nmae>", {{1, 6}}},
        {"AddressUrlIdentifierSpacesAndEmptyAreNone",
         kNameRows,
         "<a@b.jp> <https://x.jp> <id:1> <a b> <> <\r\n> <x",
         "<a@b.jp> <https://x.jp> <id:1> <a b> <> <\r\n> <x",
         {}},
        {"AValueIsNeverOne", {"name", "<nmae>"}, "<name>", "<nmae>", {}},
        // 名前 is a column; ァ (0x83 0x40) is not, and its second byte is no "@".
        {"ShiftJisNames",
         {"\x96\xbc\x91\x4f", "Yamada"},
         "<\x96\xbc\x91\x4f><\x83\x40>",
         "Yamada<\x83\x40>",
         {{6, 4}}},
        {"WithoutColumnsEveryTag", {}, "<name>", "<name>", {{0, 6}}},
    };
    // A name of 64 bytes is reported, 66 with its brackets, while the one of 65 behind it is not.
    const std::string name64(64, 'n');
    cases.push_back({"NamesUpTo64Bytes",
                     kNameRows,
                     "<" + name64 + "><" + name64 + "x>",
                     "<" + name64 + "><" + name64 + "x>",
                     {{0, 66}}});
    // A tag that the cap cuts is marked as far as it goes out.
    const std::string head(kMaxMergedBytes - 3, 'a');
    // The filler leaves room for 3 bytes, so the opening bracket and two letters get out and the
    // span has length 3.
    cases.push_back(
        {"CutByTheCap", kNameRows, head + "<nmae>", head + "<nm", {{kMaxMergedBytes - 3, 3}}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(UnknownTags, MergeUnknownTagTest, testing::ValuesIn(UnknownTagCases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct CapCase {
    const char* name;
    size_t templateBytes;  // of 'y' before the tag
    size_t valueBytes;     // of 'v' in the value
};

class MergeCapTest : public testing::TestWithParam<CapCase> {};

TEST_P(MergeCapTest, ResultStopsAtCap) {
    const CapCase& c = GetParam();
    CQuilletDoc doc;
    SetRows(doc, {"v", std::string(c.valueBytes, 'v')});
    // Tag and tail follow the filler, so depending on the sizes the cap falls into the template,
    // the value or the tail.
    doc.m_strBodyTemplate = std::string(c.templateBytes, 'y') + "<v>tail";
    const std::string merged = MergeBody(doc, 1);
    std::string full = std::string(c.templateBytes, 'y') + std::string(c.valueBytes, 'v') + "tail";
    // The minimum leaves a short text alone; resizing straight to the cap would pad it with zero
    // bytes.
    full.resize(std::min(full.size(), kMaxMergedBytes));
    EXPECT_EQ(merged.size(), full.size());
    EXPECT_EQ(merged, full);
}

// With a cap of 32700, a filler of 32690 leaves 10 bytes: a value of 20 is cut to 10, while a
// value of 8 goes in whole and is followed by the first 2 letters of the tail. A filler of 32700
// leaves no room for the value.
INSTANTIATE_TEST_SUITE_P(Cap, MergeCapTest,
                         testing::Values(CapCase{"TemplateAloneTooLong", 40000, 5},
                                         CapCase{"ValueCrossesCap", 32690, 20},
                                         CapCase{"TemplateEndsExactlyAtCap", 32700, 3},
                                         CapCase{"TailCrossesCap", 32690, 8},
                                         CapCase{"FitsBelowCap", 100, 100}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct AddressCase {
    const char* name;
    const char* text;
    const char* address;
};

class ExtractAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(ExtractAddressTest, AddressPart) {
    EXPECT_EQ(ExtractAddress(GetParam().text), GetParam().address);
}

// Of two bracketed addresses the last is taken, and a closing bracket ahead of the opening one
// does not end the address. With one bracket missing, the address runs from the start or to the
// end of the text. Blanks are not trimmed and stay part of the result.
INSTANTIATE_TEST_SUITE_P(
    Address, ExtractAddressTest,
    testing::Values(
        AddressCase{"DisplayNameAndAddress", "Taro Yamada <taro@example.jp>", "taro@example.jp"},
        AddressCase{"QuotedJapaneseName", "\"\x8e\x52\x93\x63\" <y@example.jp>", "y@example.jp"},
        AddressCase{"BareAddress", "taro@example.jp", "taro@example.jp"},
        AddressCase{"OnlyOpeningBracket", "Taro <taro@example.jp", "taro@example.jp"},
        AddressCase{"OnlyClosingBracket", "taro@example.jp> rest", "taro@example.jp"},
        AddressCase{"LastOfTwoAddresses", "<a@example.jp>, <b@example.jp>", "b@example.jp"},
        AddressCase{"EmptyBrackets", "<>", ">"}, AddressCase{"ClosingBeforeOpening", "a> <b", "b"},
        AddressCase{"SpacesStay", "  taro@example.jp ", "  taro@example.jp "},
        AddressCase{"Empty", "", ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace quillet
