/*
 * Feeds CJisConverter Shift_JIS bytes and compares the ISO-2022-JP bytes that come back, from one
 * byte pair up to a whole mail body. The helper Convert runs header text through ConvertText, and
 * Body runs WriteBody into a memory stream; the tables of vectors go through these two. Further
 * tests pin where header text stops, sweep lead and trail bytes for 7-bit output, and match the
 * source spans reported as replaced against the question marks written.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compose/jis_converter.h"
#include "tests/case_name.h"

namespace quillet {
namespace {

const std::string kIn = "\x1b$B";
const std::string kOut = "\x1b(B";

// The buffer is filled with 0x7F, so the check of out[length] passes only if ConvertText wrote the
// terminator itself; a zeroed buffer would hide its absence. The result is cut by the returned
// length and leaves the NUL out.
std::string Convert(const std::string& input, size_t capacity = CJisConverter::kHeaderCapacity) {
    // Sized exactly, so that a write beyond the promised bound shows under AddressSanitizer.
    std::vector<char> out(capacity + CJisConverter::kOverrun + 1, '\x7f');
    const size_t length = CJisConverter().ConvertText(input, out.data(), capacity);
    EXPECT_EQ(out[length], '\0');
    return std::string(out.data(), length);
}

// The stream must be closed before data and size are read, since open_memstream brings them up to
// date only on a flush or close. The bytes are copied first and freed after, because the buffer
// belongs to the caller.
std::string Body(const std::string& body) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    EXPECT_NE(file, nullptr);
    EXPECT_TRUE(CJisConverter().WriteBody(body, file));
    std::fclose(file);
    std::string written(data, size);
    std::free(data);
    return written;
}

struct PairCase {
    unsigned char lead, trail, first, second;
};

class SjisPairTest : public testing::TestWithParam<PairCase> {};

TEST_P(SjisPairTest, RowAndCell) {
    char out[2];
    CJisConverter().SjisPairToJis(GetParam().lead, GetParam().trail, out);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), GetParam().first);
    EXPECT_EQ(static_cast<unsigned char>(out[1]), GetParam().second);
}

// For 0x88 0x9F the lead gives (0x88 - 0x81) * 2 + 0x21 = 0x2F; a trail from 0x9F on belongs to
// the next row, so the row is 0x30 and the cell 0x9F - 0x7E = 0x21. The pair 0x81 0x80 lies just
// past 0x7F, which is no trail byte, hence 0x80 - 0x20 = 0x60.
INSTANTIATE_TEST_SUITE_P(
    Pairs, SjisPairTest,
    testing::Values(PairCase{0x88, 0x9F, 0x30, 0x21}, PairCase{0x82, 0xA0, 0x24, 0x22},
                    PairCase{0x81, 0x40, 0x21, 0x21}, PairCase{0xE0, 0x40, 0x5F, 0x21},
                    PairCase{0xEA, 0xA4, 0x74, 0x26}, PairCase{0x81, 0x80, 0x21, 0x60}));

// Shared by the header and the body vectors. Input is a std::string so that a case can carry a
// NUL, as EndsAtNul does.
struct TextCase {
    const char* name;
    std::string input;
    std::string output;
};

class ConvertTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(ConvertTextTest, Output) {
    EXPECT_EQ(Convert(GetParam().input), GetParam().output);
}

// A byte that cannot follow a lead is taken as 0x40: 0x88 0x0D is read as 0x88 0x40, which gives
// 0x2F 0x21, or "/!". A lead with nothing after it is dropped. Some literals are split before a
// "b" because the hex escape would otherwise swallow it as a digit. The lambda puts the case name
// into the test name, so names must differ within the list.
INSTANTIATE_TEST_SUITE_P(
    Vectors, ConvertTextTest,
    testing::Values(
        TextCase{"Ascii", "Hello, world", "Hello, world"}, TextCase{"Empty", "", ""},
        TextCase{"OneKanji", "\x88\x9f", kIn + "0!" + kOut},
        TextCase{"KanjiRunSharesOneEscape", "a\x88\x9f\x82\xa0z", "a" + kIn + "0!$\"" + kOut + "z"},
        TextCase{"EndsAtNul", std::string("ab\0cd", 5), "ab"},
        // Half-width katakana in their full-width forms: ｱﾟ has no composed
        // form and keeps its mark as ゜.
        TextCase{"HalfwidthKana", "\xb1\xdf", kIn + "%\"!," + kOut},
        TextCase{"HalfwidthKanaJoinsKanji", "\x88\x9f\xb1", kIn + "0!%\"" + kOut},
        // ﾔﾏﾀﾞ ﾀﾛｳ: ヤマダ タロウ.
        TextCase{"HalfwidthName", "\xd4\xcf\xc0\xde \xc0\xdb\xb3",
                 kIn + "%d%^%@" + kOut + " " + kIn + "%?%m%&" + kOut},
        // ｶﾞ ﾄﾞ ﾊﾞ ﾎﾟ ｳﾞ: ガ ド バ ポ ヴ, each one character.
        TextCase{"VoicedMarksComposed", "\xb6\xde\xc4\xde\xca\xde\xce\xdf\xb3\xde",
                 kIn + "%,%I%P%]%t" + kOut},
        // ﾜﾞ and ｶﾟ have no composed form in JIS X 0208; a mark alone is ゛.
        TextCase{"VoicedMarksWithoutComposedForm", "\xdc\xde\xb6\xdf\xde",
                 kIn + "%o!+%+!,!+" + kOut},
        // ｡｢｣､･ｰ: 。「」、・ー.
        TextCase{"HalfwidthPunctuation", "\xa1\xa2\xa3\xa4\xa5\xb0", kIn + "!#!V!W!\"!&!<" + kOut},
        TextCase{"EscapeByte", "a\x1b$Bb", "a?$Bb"},
        TextCase{"BadTrailBecomesAtSign",
                 "\x88\x0d"
                 "x",
                 kIn + "/!" + kOut + "x"},
        TextCase{"LeadAtEndDropped", "ab\x88", "ab"},
        TextCase{"LeadAtEndAfterKanji", "\x88\x9f\x88", kIn + "0!" + kOut},
        TextCase{"Row13", "\x87\x40\x87\x54\x87\x93\x87\x94\x87\x98\x87\x99",
                 kIn + "-!-5-s-t-x-y" + kOut},
        // ≒ ≡ ∫ √ ⊥ ∠ ∵ ∩ ∪ where JIS X 0208 has them.
        TextCase{"Row13TwinsToJisX0208",
                 "\x87\x90\x87\x91\x87\x92\x87\x95\x87\x96\x87\x97\x87\x9a"
                 "\x87\x9b\x87\x9c",
                 kIn + "\"b\"a\"i\"e\"]\"\\\"h\"A\"@" + kOut},
        TextCase{"NecSelectedIbm", "\xed\x40\xee\xfa", kIn + "y!||" + kOut},
        TextCase{"NecSelectedNotSignToJisX0208", "\xee\xf9", kIn + "\"L" + kOut},
        TextCase{"IbmKanjiViaNecTwin", "\xfb\xfc\x8b\xb4", kIn + "|b66" + kOut},
        TextCase{"IbmSakiViaNecTwin", "\xfa\xb1", kIn + "yu" + kOut},
        TextCase{"IbmRomanToRow13", "\xfa\x4a", kIn + "-5" + kOut},
        TextCase{"IbmNotSignToJisX0208", "\xfa\x54", kIn + "\"L" + kOut},
        TextCase{"IbmSmallRomanViaNecTwin", "\xfa\x40", kIn + "|q" + kOut},
        TextCase{"UserDefinedArea",
                 "a\xf0\x40\xf9\xfc"
                 "b",
                 "a??b"},
        TextCase{"UserDefinedEndsKanji", "\x88\x9f\xf0\x40\x88\x9f",
                 kIn + "0!" + kOut + "?" + kIn + "0!" + kOut},
        TextCase{"UserDefinedBadTrail",
                 "\xf5\x0a"
                 "b",
                 "?b"},
        TextCase{"UnassignedLeadsEB_EC_EF", "\xeb\x40\xec\x9f\xef\xfc", "???"},
        TextCase{"UnassignedCodesAfterIbm", "\xee\xed\xfc\x4c\xfc\xfc", "???"},
        TextCase{"UnassignedSingleBytes", "\x80\xa0\xfd\xfe\xff", "?????"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ConvertTextLimits, AsciiStopsSixBelowCapacity) {
    EXPECT_EQ(Convert(std::string(600, 'a')), std::string(494, 'a'));
}

// A kana and its voiced mark are one character: the stop never falls between them.
TEST(ConvertTextLimits, VoicedKanaNotSplitAtLimit) {
    // At 493 bytes one more character may still begin. The voiced kana brings the text to 493 + 3
    // + 2 = 498, so the plain kana after it is left out and only the closing escape follows.
    EXPECT_EQ(Convert(std::string(493, 'a') + "\xb6\xde\xb6"),
              std::string(493, 'a') + kIn + "%," + kOut);
}

TEST(ConvertTextLimits, KanjiRunClosedAfterLimit) {
    std::string kanji;
    for (int i = 0; i < 300; ++i) kanji += "\x88\x9f";
    std::string expected = kIn;
    // After 245 kanji the text has 3 + 490 = 493 bytes, one below the stop at 494, so a 246th is
    // still taken. The closing escape comes after the stop and makes 498 bytes in all.
    for (int i = 0; i < 246; ++i) expected += "0!";
    EXPECT_EQ(Convert(kanji), expected + kOut);
}

// The longest result opens a kanji run at the last permitted moment: 493 + 3 + 2 + 3 = 501 bytes
// for a capacity of 500. A buffer of just the capacity would therefore be too small, even before
// the NUL.
TEST(ConvertTextLimits, WorstCaseIsCapacityPlusOne) {
    const std::string out = Convert(std::string(493, 'a') + "\x88\x9f\x88\x9f");
    EXPECT_EQ(out, std::string(493, 'a') + kIn + "0!" + kOut);
    EXPECT_EQ(out.size(), CJisConverter::kHeaderCapacity + 1);
}

// Whatever Windows-made text holds, the converted bytes stay 7-bit and every escape to
// JIS X 0208 is closed again.
TEST(ConvertTextLimits, EveryPairGivesClosedSevenBitOutput) {
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        // Trails begin at 1 because a NUL would end the text before the z.
        for (unsigned trail = 0x01; trail <= 0xFF; ++trail) {
            const std::string input = {static_cast<char>(lead), static_cast<char>(trail), 'z'};
            const std::string out = Convert(input);
            // Read as unsigned char: where char is signed, a byte of 0x80 or more would be
            // negative and pass the comparison.
            for (unsigned char c : out) {
                ASSERT_LT(c, 0x80) << std::hex << lead << " " << trail;
            }
            const size_t in = out.rfind(kIn);
            if (in != std::string::npos) {
                ASSERT_NE(out.find(kOut, in), std::string::npos) << std::hex << lead << trail;
            }
        }
    }
}

class WriteBodyTest : public testing::TestWithParam<TextCase> {};

TEST_P(WriteBodyTest, FileBytes) {
    EXPECT_EQ(Body(GetParam().input), GetParam().output);
}

std::string Repeat(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// A body line is cut once 980 bytes are out. After 488 kanji it has 3 + 976 = 979, so a 489th is
// taken, and 1000 kanji fall into 489, 489 and 22. A CR LF right at the cut ends that line without
// adding an empty one, while a lone CR there starts the next line as text. A lead before CR LF
// uses up the CR, and the LF that remains ends the line.
INSTANTIATE_TEST_SUITE_P(
    Vectors, WriteBodyTest,
    testing::Values(
        TextCase{"EmptyBodyIsOneEmptyLine", "", "\r\n"},
        TextCase{"LastLineGetsCrLf", "abc", "abc\r\n"},
        TextCase{"CrLfKept", "a\r\nb\r\n", "a\r\nb\r\n"},
        TextCase{"BareLfKept", "a\nb\n", "a\nb\n"},
        TextCase{"EmptyLinesKept", "a\r\n\r\nb", "a\r\n\r\nb\r\n"},
        TextCase{"JapaneseLineClosedBeforeCr", "\x88\x9f\r\n", kIn + "0!" + kOut + "\r\n"},
        TextCase{"LeadBeforeCrTakesCr", "\x88\r\nx", kIn + "/!" + kOut + "\nx\r\n"},
        TextCase{"LeadBeforeLfTakesLf", "\x88\nx", kIn + "/!" + kOut + "x\r\n"},
        TextCase{"LeadAtEndEndsBody", "ab\x88", "ab\r\n"},
        TextCase{"LeadAtEndAfterKanji", "\x88\x9f\x88", kIn + "0!" + kOut + "\r\n"},
        TextCase{"LongAsciiLineSplit", std::string(2000, 'a'),
                 std::string(980, 'a') + "\r\n" + std::string(980, 'a') + "\r\n" +
                     std::string(40, 'a') + "\r\n"},
        // 489 characters reach 3 + 978 bytes; with ESC ( B and CR LF that is 989.
        TextCase{"LongKanjiLineSplitAndClosed", Repeat("\x88\x9f", 1000),
                 kIn + Repeat("0!", 489) + kOut + "\r\n" + kIn + Repeat("0!", 489) + kOut + "\r\n" +
                     kIn + Repeat("0!", 22) + kOut + "\r\n"},
        TextCase{"LongLineCutBeforeCrLf", std::string(985, 'a') + "\r\nb",
                 std::string(980, 'a') + "\r\n" + "aaaaa\r\nb\r\n"},
        // Lines whose CR LF falls one under, at and one over the cut.
        TextCase{"CrLfUnderTheCut", std::string(979, 'a') + "\r\nb",
                 std::string(979, 'a') + "\r\nb\r\n"},
        TextCase{"CrLfAtTheCutEndsTheLine", std::string(980, 'a') + "\r\nb",
                 std::string(980, 'a') + "\r\nb\r\n"},
        TextCase{"CrLfOverTheCut", std::string(981, 'a') + "\r\nb",
                 std::string(980, 'a') + "\r\na\r\nb\r\n"},
        TextCase{"KanjiCrLfAtTheCutEndsTheLine", Repeat("\x88\x9f", 489) + "\r\nb",
                 kIn + Repeat("0!", 489) + kOut + "\r\nb\r\n"},
        TextCase{"LoneCrAtTheCutStaysText", std::string(980, 'a') + "\rb",
                 std::string(980, 'a') + "\r\n\rb\r\n"},
        TextCase{"LfAtTheCut", std::string(980, 'a') + "\nb", std::string(980, 'a') + "\nb\r\n"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The characters the conversion writes as "?", as bytes of the source: in a header (cut
// at the header capacity) and in a body (cut into lines, which lose nothing).
struct ReplacedCase {
    const char* name;
    std::string input;
    // Each span is an offset and a length in source bytes, not output bytes. Neighbouring replaced
    // characters keep separate spans.
    TextSpans header;
    TextSpans body;
};

class ReplacedTest : public testing::TestWithParam<ReplacedCase> {};

TEST_P(ReplacedTest, SourceSpans) {
    std::vector<char> out(CJisConverter::kHeaderCapacity + CJisConverter::kOverrun + 1);
    TextSpans header;
    const size_t length = CJisConverter().ConvertText(GetParam().input, out.data(),
                                                      CJisConverter::kHeaderCapacity, &header);
    EXPECT_EQ(header, GetParam().header);
    // Noting them changes nothing of the output.
    EXPECT_EQ(std::string(out.data(), length), Convert(GetParam().input));
    EXPECT_EQ(CJisConverter().BodyReplacements(GetParam().input), GetParam().body);
}

const TextSpans kKana = {{1, 1}, {2, 1}, {3, 1}, {4, 1}};

// Body offsets run on across the cut at 980: after 985 letters, 0x80 is at 985, CR LF at 986 and
// 987, and 0xA0 at 988. In LeadWithBadTrailIsNotOne the lead and the CR are one character, so 0x80
// is at offset 3.
INSTANTIATE_TEST_SUITE_P(
    Vectors, ReplacedTest,
    testing::Values(
        ReplacedCase{"HalfwidthKanaArrive", "a\xb6\xc0\xb6\xde\xc5", {}, {}},
        ReplacedCase{"EachUnassignedByte", "a\x80\xa0\xfd\xfe", kKana, kKana},
        ReplacedCase{"UserDefinedPairAfterKanji", "\x88\x9f\xf0\x40x", {{2, 2}}, {{2, 2}}},
        // ① ㈱ (row 13), a NEC-selected IBM extension and an IBM extension all arrive.
        ReplacedCase{"Row13AndIbmExtensionsArrive", "\x87\x40\x87\x8a\xed\x40\xfa\x40", {}, {}},
        ReplacedCase{"QuestionMarkOfTheSourceIsNotOne", "a?b", {}, {}},
        ReplacedCase{"EscapeAndUnassignedBytes",
                     "\x1b\x80\xa0\xfdz",
                     {{0, 1}, {1, 1}, {2, 1}, {3, 1}},
                     {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
        ReplacedCase{
            "UnassignedPairsOfIbmLeads", "\xeb\x40\xee\xed", {{0, 2}, {2, 2}}, {{0, 2}, {2, 2}}},
        // A lead with a byte that cannot follow it takes that byte as "@": not a "?".
        ReplacedCase{"LeadWithBadTrailIsNotOne", "\x88\r\n\x80", {{3, 1}}, {{3, 1}}},
        ReplacedCase{
            "PastTheHeaderCapacityGoesOnlyInABody", std::string(494, 'a') + "\x80", {}, {{494, 1}}},
        ReplacedCase{"BodyLinesCountFromTheBodysStart",
                     std::string(985, 'a') + "\x80\r\n\xa0",
                     {},
                     {{985, 1}, {988, 1}}},
        ReplacedCase{"NulEndsTheText", std::string("\x80\0\xa0", 3), {{0, 1}}, {{0, 1}}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Over every single byte and every pair: a character is noted exactly when it goes out as a
// "?" that the source did not have.
TEST(Replaced, NotedExactlyWhenWrittenAsQuestionMark) {
    std::vector<std::string> characters;
    for (unsigned b = 1; b < 0x100; ++b) {
        if (!CJisConverter::IsLeadByte(static_cast<unsigned char>(b))) {
            characters.push_back(std::string(1, static_cast<char>(b)));
            continue;
        }
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail != 0x7F) {
                characters.push_back({static_cast<char>(b), static_cast<char>(trail)});
            }
        }
    }
    // Keeps the loop from passing because nothing was noted. ESC and the single bytes 0x80, 0xA0,
    // 0xFD, 0xFE and 0xFF make six, so a higher total shows that pairs were noted too.
    int noted = 0;
    for (const std::string& character : characters) {
        char out[16];
        TextSpans replaced;
        // One character needs at most 3 + 2 + 3 bytes and a NUL. Three bytes are held back from
        // the capacity because ConvertText may write past it.
        const size_t length =
            CJisConverter().ConvertText(character, out, sizeof out - 3, &replaced);
        const bool question = std::string(out, length) == "?" && character != "?";
        const TextSpans expected = question ? TextSpans{{0, character.size()}} : TextSpans{};
        ASSERT_EQ(replaced, expected)
            << std::hex << static_cast<unsigned>(static_cast<unsigned char>(character[0]));
        noted += question ? 1 : 0;
    }
    // ESC, the unassigned bytes and the pairs without a JIS code; no half-width katakana.
    EXPECT_GT(noted, 1 + 5);
}

}  // namespace
}  // namespace quillet
