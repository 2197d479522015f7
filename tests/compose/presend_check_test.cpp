/*
 * Feeds documents with known contents to CheckBeforeSend and compares the findings with tables of
 * expected ones. The row cases share one document, because some findings concern two rows; each
 * row test builds it anew, runs the whole check and keeps its own row's findings. Template
 * findings belong to no row, so a separate test looks at them and at the rows that RowsWithErrors
 * stops. Two further tables cover unknown tags and the addresses that CheckMailbox accepts. Row
 * numbers follow from table positions, so inserting a case shifts numbers that other expectations
 * name.
 */
#include "compose/presend_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/merge.h"
#include "document/quillet_doc.h"
#include "tests/case_name.h"

namespace quillet {
namespace {

// Shift_JIS spellings the cases use.
const std::string kYamada = "\x8e\x52\x93\x63";                   // 山田
const std::string kMemo = "\x83\x81\x83\x82";                     // メモ
const std::string kSama = "\x97\x6c";                             // 様
const std::string kGoannai = "\x82\xcc\x82\xb2\x88\xc4\x93\xe0";  // のご案内
const std::string kGaiji = "\xf0\x40\xf0\x41";  // two characters of the user-defined area
const std::string kUserDefined = "\xf0\x40";    // a user-defined character
const std::string kFullWidthA = "\x82\x81";     // ａ

// Zero-based positions in the tab-separated row, in the order of the header that FillDocument
// writes. The enum is unscoped so that its values convert to the int in Expected::column.
enum Column { kName, kMail, kSubject, kNote };

// A column of -1 is expected where the finding points at no cell, such as a cut that falls in
// template text.
struct Expected {
    CheckField field;
    int column;
    CheckIssue issue;
    // The other row of a duplicate, numbered as in the document: 1 for the address that case 11
    // repeats, 13 for the sent row that case 12 repeats; 0 when no second row is involved.
    long otherRow = 0;
    std::string contextHas = {};  // a part of the context that must be there
};

struct RowCase {
    const char* name;
    // Decides whether the row is checked at all: the cases with ROW_SENT, ROW_ERROR and
    // ROW_INVALID hold bad or repeated values and still expect no findings.
    int32_t state;
    // The values of the row's four columns; an empty optional cell takes the clean value.
    std::string mail;
    // Because of that replacement a case cannot test an empty subject or note. The mail has no
    // substitute, so an empty one reaches the row as an empty cell.
    std::string subject = {};
    std::string note = {};
    // Compared index by index, so the order counts: case 19 must report the envelope's line break
    // before the one in To.
    std::vector<Expected> expected = {};
};

std::string Label(const std::vector<int>& sizes) {
    std::string domain;
    for (int size : sizes) {
        if (!domain.empty()) domain += '.';
        domain += std::string(static_cast<size_t>(size), 'd');
    }
    return domain;
}

// One document of all cases: row k + 1 is case k. Cases without expectations are clean.
std::vector<RowCase> RowCases() {
    using F = CheckField;
    using I = CheckIssue;
    // 64 + 1 + (63 + 1 + 63 + 1 + 61) = 254 bytes, with the local part and the labels within their
    // own limits of 64 and 63. One "x" in front makes 255 bytes and also a local part of 65, yet
    // AddressTooLong is the one finding expected.
    const std::string at254 = std::string(64, 'l') + "@" + Label({63, 63, 61});
    return {
        {"CleanFirstRow", ROW_UNPROCESSED, "u1@example.jp"},
        {"FullWidthInAddress",
         ROW_UNPROCESSED,
         kFullWidthA + "2@example.jp",
         {},
         {},
         {{F::Envelope, kMail, I::AddressNotAscii, 0, kFullWidthA}}},
        {"SpaceInAddress",
         ROW_UNPROCESSED,
         "u3 @example.jp",
         {},
         {},
         {{F::Envelope, kMail, I::AddressBlank, 0, "u3 @"}}},
        {"NoAt", ROW_UNPROCESSED, "u4.example.jp", {}, {}, {{F::Envelope, kMail, I::AddressNoAt}}},
        {"TwoAts",
         ROW_UNPROCESSED,
         "u5@x@example.jp",
         {},
         {},
         {{F::Envelope, kMail, I::AddressManyAt}}},
        {"AddressOf254BytesIsClean", ROW_UNPROCESSED, at254},
        {"AddressOf255Bytes",
         ROW_UNPROCESSED,
         "x" + at254,
         {},
         {},
         {{F::Envelope, kMail, I::AddressTooLong}}},
        {"LabelOf64Bytes",
         ROW_UNPROCESSED,
         "u8@" + Label({64, 2}),
         {},
         {},
         {{F::Envelope, kMail, I::LabelTooLong}}},
        {"EmptyAddress", ROW_UNPROCESSED, "", {}, {}, {{F::Envelope, kMail, I::EnvelopeEmpty}}},
        {"BlankAddressIsEmpty",
         ROW_UNPROCESSED,
         "  ",
         {},
         {},
         {{F::Envelope, kMail, I::EnvelopeEmpty}}},
        {"SameAsRow1InOtherCase",
         ROW_UNPROCESSED,
         "U1@Example.JP",
         {},
         {},
         {{F::Envelope, kMail, I::DuplicateRecipient, 1, "U1@Example.JP"}}},
        {"SameAsASentRow",
         ROW_UNPROCESSED,
         "sent@example.jp",
         {},
         {},
         {{F::Envelope, kMail, I::AlreadySent, 13}}},
        // Rows that the run does not send are not checked, however bad.
        {"SentRowNotChecked", ROW_SENT, "sent@example.jp", {}, kGaiji},
        {"ErrorRowNotChecked", ROW_ERROR, kFullWidthA + "@example.jp"},
        {"InvalidRowNotChecked", ROW_INVALID, "u1@example.jp"},
        {"HalfWidthKanaInBody",
         ROW_UNPROCESSED,
         "u16@example.jp",
         {},
         "x" + kGaiji,
         {{F::Body, kNote, I::BecomesQuestionMark, 0, kGaiji}}},
        {"UserDefinedCharacterInSubject",
         ROW_UNPROCESSED,
         "u17@example.jp",
         kUserDefined,
         {},
         {{F::Subject, kSubject, I::BecomesQuestionMark}}},
        {"LineFeedInSubject",
         ROW_UNPROCESSED,
         "u18@example.jp",
         "a\nb",
         {},
         {{F::Subject, kSubject, I::HeaderLineBreak, 0, "a\nb"}}},
        // The address is in To as well: its CR is a warning there.
        {"CarriageReturnInAddress",
         ROW_UNPROCESSED,
         "u19@example.jp\r",
         {},
         {},
         {{F::Envelope, kMail, I::EnvelopeLineBreak}, {F::To, kMail, I::HeaderLineBreak}}},
        // 484 bytes and "のご案内" fill the header capacity exactly; one more cuts its last
        // character, which the template wrote.
        {"SubjectAtTheCapacityIsClean", ROW_UNPROCESSED, "u20@example.jp", std::string(484, 's')},
        {"SubjectOverTheCapacity",
         ROW_UNPROCESSED,
         "u21@example.jp",
         std::string(485, 's'),
         {},
         {{F::Subject, -1, I::HeaderCut, 0, "s" + kGoannai}}},
        // "山田様\r\n" and the note's CR LF make 10 bytes of a 32,700-byte body.
        {"BodyAtTheCapIsClean", ROW_UNPROCESSED, "u22@example.jp", {}, std::string(32690, 'n')},
        {"BodyOverTheCap",
         ROW_UNPROCESSED,
         "u23@example.jp",
         {},
         std::string(32700, 'n'),
         {{F::Body, kNote, I::BodyCut}}},
        {"CleanLastRow", ROW_UNPROCESSED, "u24@example.jp"},
    };
}

// Puts the header in row 0 and case k in row k + 1. The Cc and Message-ID templates each carry one
// defect that does not depend on a row; it is reported under kAllRows and so stays out of the row
// tests.
void FillDocument(CQuilletDoc& doc, const std::vector<RowCase>& cases) {
    doc.m_strEnvelopeTemplate = "<mail>";
    // Address brackets around a tag and a quoted name before an address are no tags.
    doc.m_strToTemplate = "<name>" + kSama + " <<mail>>";
    // The 8 bytes of template text come last, so a slightly overlong subject loses template text,
    // not cell text: with 485 letters the finding names no column.
    doc.m_strSubjectTemplate = "<subject>" + kGoannai;
    doc.m_strCcTemplate = "\"" + kGaiji + "\" <info@example.jp>";
    doc.m_strMessageIdTemplate = "<nmae>@example.jp";
    doc.m_strBodyTemplate = "<name>" + kSama + "\r\n<note>\r\n";
    doc.m_strRows[0] = "name\tmail\tsubject\tnote";
    for (size_t i = 0; i < cases.size(); ++i) {
        const RowCase& c = cases[i];
        const std::string subject = c.subject.empty() ? "subject" : c.subject;
        const std::string note = c.note.empty() ? kMemo : c.note;
        doc.m_strRows[i + 1] = kYamada + "\t" + c.mail + "\t" + subject + "\t" + note;
        doc.m_nRowState[i + 1] = c.state;
    }
    doc.m_nRowCount = static_cast<int32_t>(cases.size() + 1);
}

class PresendRowTest : public testing::TestWithParam<RowCase> {};

TEST_P(PresendRowTest, RowGivesExactlyItsFindings) {
    // All the cases go into the document, not just the one under test, since case 11 is a
    // duplicate only beside row 1 and case 12 only beside row 13.
    const std::vector<RowCase> cases = RowCases();
    long row = 0;
    while (cases[static_cast<size_t>(row)].name != GetParam().name) ++row;
    ++row;
    CQuilletDoc doc;
    FillDocument(doc, cases);

    std::vector<CheckFinding> found;
    for (CheckFinding& f : CheckBeforeSend(doc, kDefaultAttachmentLimit)) {
        if (f.row == row) found.push_back(f);
    }

    const std::vector<Expected>& expected = GetParam().expected;
    // A clean case expects none, so an unexpected finding fails here. Stopping here also keeps the
    // loop from indexing past the end of found.
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].field, expected[i].field);
        EXPECT_EQ(found[i].column, expected[i].column);
        EXPECT_EQ(found[i].issue, expected[i].issue);
        EXPECT_EQ(found[i].otherRow, expected[i].otherRow);
        EXPECT_NE(found[i].context.find(expected[i].contextHas), std::string::npos)
            << found[i].context;
        // The context is an excerpt: even for a note of 32,700 bytes it must stay within 60 bytes.
        EXPECT_LE(found[i].context.size(), 60u);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PresendRowTest, testing::ValuesIn(RowCases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(PresendCheck, TemplateFindingsComeOnceBeforeTheRows) {
    CQuilletDoc doc;
    FillDocument(doc, RowCases());
    const std::vector<CheckFinding> findings = CheckBeforeSend(doc, kDefaultAttachmentLimit);
    ASSERT_GE(findings.size(), 2u);
    EXPECT_EQ(findings[0],
              (CheckFinding{kAllRows, CheckField::Cc, -1, CheckIssue::BecomesQuestionMark, 0,
                            "\"" + kGaiji + "\" <info@example.jp>"}));
    EXPECT_EQ(findings[1], (CheckFinding{kAllRows, CheckField::MessageId, -1,
                                         CheckIssue::UnknownTag, 0, "<nmae>@example.jp"}));
    for (size_t i = 2; i < findings.size(); ++i) EXPECT_NE(findings[i].row, kAllRows);

    // Errors stop their rows only: warnings, sent rows and clean rows stay sendable.
    const std::vector<bool> errors = RowsWithErrors(findings, doc.m_nRowCount);
    std::vector<long> errorRows;
    for (long row = 0; row < doc.m_nRowCount; ++row) {
        if (errors[static_cast<size_t>(row)]) errorRows.push_back(row);
    }
    // Row 6 is clean, 13 to 15 are not checked, and 16 to 18 have warnings only. Row 19 has an
    // error in the envelope beside its warning in To, and one error is enough. Rows 20 and 22 sit
    // exactly at their limits.
    EXPECT_EQ(errorRows, (std::vector<long>{2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 19, 21, 23}));
}

TEST(PresendCheck, DocumentWithoutDataRowsHasNoFindings) {
    CQuilletDoc doc;
    // An unknown tag, yet no finding is expected: the row count of 1 covers the header alone, so
    // no mail would use the template.
    doc.m_strEnvelopeTemplate = "<nosuch>";
    doc.m_strRows[0] = "mail";
    doc.m_nRowCount = 1;
    EXPECT_TRUE(CheckBeforeSend(doc, kDefaultAttachmentLimit).empty());
}

struct TagCase {
    const char* name;
    std::string subject;
    // One entry for each finding, holding the text around the tag, not the tag alone; two unknown
    // tags in one short subject thus give the same text twice.
    std::vector<std::string> found;  // the contexts of the UnknownTag findings
};

class UnknownTagTest : public testing::TestWithParam<TagCase> {};

TEST_P(UnknownTagTest, OnlyTagShapedTextIsReported) {
    CQuilletDoc doc;
    doc.m_strEnvelopeTemplate = "<mail>";
    doc.m_strSubjectTemplate = GetParam().subject;
    // The third column's name is Shift_JIS, which makes that name a known tag, while the Japanese
    // name in kMemo is unknown. With three columns, col05 names none.
    doc.m_strRows[0] = "name\tmail\t" + kYamada;
    doc.m_strRows[1] = "n\tu@example.jp\tv";
    doc.m_nRowCount = 2;
    std::vector<std::string> found;
    for (const CheckFinding& f : CheckBeforeSend(doc, kDefaultAttachmentLimit)) {
        if (f.issue == CheckIssue::UnknownTag) found.push_back(f.context);
    }
    EXPECT_EQ(found, GetParam().found);
}

// The literal with the full-width space is split because b is a hexadecimal digit: joined, the
// compiler would read it as part of the \x40 escape.
INSTANTIATE_TEST_SUITE_P(
    Tags, UnknownTagTest,
    testing::ValuesIn(std::vector<TagCase>{
        {"KnownTags", "<name> <" + kYamada + ">", {}},
        {"AddressBracketsAroundATag", "<<mail>>", {}},
        {"QuotedNameAndAddress", "\"Name\" <a@b.jp>", {}},
        {"UrlAndComparison", "<http://x.jp/> a < b > c", {}},
        {"FullWidthSpaceInside",
         "<a\x81\x40"
         "b>",
         {}},
        {"Misspelt", "<nmae>", {"<nmae>"}},
        {"NumberedColumnBeyondTheLast", "<col05>", {"<col05>"}},
        {"AddressBracketsAroundAnUnknownTag", "<<nosuch>>", {"<<nosuch>>"}},
        {"TextBeforeAnInnerBracket", "1<2<nmae>", {"1<2<nmae>"}},
        {"JapaneseName", "<" + kMemo + ">", {"<" + kMemo + ">"}},
        {"EachOneOnce", "<a> <name> <b>", {"<a> <name> <b>", "<a> <name> <b>"}},
    }),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct MailboxCase {
    const char* name;
    std::string address;
    std::optional<CheckIssue> issue;
};

class MailboxTest : public testing::TestWithParam<MailboxCase> {};

TEST_P(MailboxTest, Rfc5321Mailbox) {
    const auto problem = CheckMailbox(GetParam().address);
    ASSERT_EQ(problem.has_value(), GetParam().issue.has_value());
    if (problem) {
        EXPECT_EQ(problem->issue, *GetParam().issue);
    }
}

// Lengths 64 and 65 bracket the limit of the local part. A blank or a non-ASCII byte is reported
// as its own issue, not as AddressSyntax, and quotes make a space and an @ acceptable in the local
// part.
INSTANTIATE_TEST_SUITE_P(
    Addresses, MailboxTest,
    testing::ValuesIn(std::vector<MailboxCase>{
        {"Plain", "taro.yamada+news@mail.example.co.jp", std::nullopt},
        {"OneLabelDomain", "quillet@localhost", std::nullopt},
        {"QuotedLocalPartWithSpaceAndAt", "\"taro @home\"@example.jp", std::nullopt},
        {"AddressLiteral", "u@[192.0.2.1]", std::nullopt},
        {"LocalPartOf64", std::string(64, 'l') + "@x.jp", std::nullopt},
        {"LocalPartOf65", std::string(65, 'l') + "@x.jp", CheckIssue::LocalPartTooLong},
        {"LabelOf63", "u@" + std::string(63, 'd') + ".jp", std::nullopt},
        {"Tab", "u\t@x.jp", CheckIssue::AddressBlank},
        {"ShiftJisDomain", "u@" + kYamada + ".jp", CheckIssue::AddressNotAscii},
        {"LeadingDot", ".u@x.jp", CheckIssue::AddressSyntax},
        {"DoubleDot", "u..v@x.jp", CheckIssue::AddressSyntax},
        {"EmptyLocalPart", "@x.jp", CheckIssue::AddressSyntax},
        {"EmptyDomain", "u@", CheckIssue::AddressSyntax},
        {"TrailingDotDomain", "u@x.jp.", CheckIssue::AddressSyntax},
        {"HyphenStartsLabel", "u@-x.jp", CheckIssue::AddressSyntax},
        {"UnderscoreInDomain", "u@x_y.jp", CheckIssue::AddressSyntax},
        {"BracketInLocalPart", "u<v@x.jp", CheckIssue::AddressSyntax},
        {"UnclosedQuote", "\"u@x.jp", CheckIssue::AddressSyntax},
        {"TextAfterQuote", "\"u\"v@x.jp", CheckIssue::AddressSyntax},
    }),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace quillet
