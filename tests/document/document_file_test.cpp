#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "document/quillet_doc.h"
#include "tests/case_name.h"

namespace quillet {
namespace {

// Takes the document by non-const reference because storing can change it: the views write their
// edits into it first.
std::string Store(CQuilletDoc& doc) {
    std::string bytes;
    CArchive ar = CArchive::ForStoring(bytes);
    doc.Serialize(ar);
    return bytes;
}

bool Load(CQuilletDoc& doc, const std::string& bytes) {
    CArchive ar = CArchive::ForLoading(bytes);
    return doc.Serialize(ar);
}

// Each number becomes one byte, so zero bytes can be listed like others; a string built from a
// plain literal would end at the first zero.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Records the hints it gets; on HINT_STORE_EDITS it writes "typed" into the body, as the
// template form does with its edit box.
class RecordingView : public View {
  public:
    void OnUpdate(View*, long hint, void* object) override {
        hints.push_back(hint);
        // With this hint, object points to the document being stored, which the cast relies on;
        // for other hints it is not touched.
        if (hint == HINT_STORE_EDITS) static_cast<CQuilletDoc*>(object)->m_strBodyTemplate = body;
    }
    std::vector<long> hints;
    // A test that stores a body of its own with this view attached must put the same text here, or
    // the document's body is overwritten with this one.
    std::string body = "typed";
};

TEST(DocumentFile, NewDocumentIsTenBytes) {
    CQuilletDoc doc;
    doc.OnNewDocument();
    // Six empty templates take one length byte each and the row count takes four: 6 + 4 = 10.
    EXPECT_EQ(Store(doc), std::string(10, '\0'));
}

TEST(DocumentFile, StringLengthPrefixes) {
    struct Case {
        size_t length;
        std::string prefix;
    };
    // Lengths up to 254 take one byte. From 255 on, 0xFF announces two bytes, low byte first: 300
    // is 0x012C, so 2C 01. From 65,534 on, FF FF in those two bytes announces four more: 70,000 is
    // 0x00011170, so 70 11 01 00. 65,534 itself cannot use the two-byte form, because FF FE FF is
    // the mark of a Unicode string.
    const Case cases[] = {
        {0, Bytes({0x00})},
        {254, Bytes({0xFE})},
        {255, Bytes({0xFF, 0xFF, 0x00})},
        {300, Bytes({0xFF, 0x2C, 0x01})},
        {65533, Bytes({0xFF, 0xFD, 0xFF})},
        {65534, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
        {70000, Bytes({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string out;
        CArchive ar = CArchive::ForStoring(out);
        const std::string text(c.length, 'x');
        ar.WriteString(text);
        EXPECT_EQ(out, c.prefix + text);
        // StringSize must agree with what was written, prefix included: 303 for a text of 300.
        EXPECT_EQ(CArchive::StringSize(c.length), out.size());

        std::string back;
        CArchive in = CArchive::ForLoading(out);
        ASSERT_TRUE(in.ReadString(back));
        EXPECT_EQ(back, text);
        // Nothing may be left over, or the next field of a file would be read from the wrong
        // place.
        EXPECT_EQ(in.Remaining(), 0u);
    }
}

TEST(DocumentFile, LayoutPutsBodyLastAndStatesBeforeRows) {
    CQuilletDoc doc;
    doc.m_strToTemplate = "T";
    doc.m_strEnvelopeTemplate = "E";
    doc.m_strSubjectTemplate = "S";
    doc.m_strBodyTemplate = "B";
    doc.m_strCcTemplate = "C";
    doc.m_strMessageIdTemplate = "M";
    doc.m_nRowCount = 3;
    doc.m_strRows[0] = "name\tmail";
    doc.m_strRows[1] = "a\ta@x";
    doc.m_strRows[2] = "b\tb@x";
    doc.m_nRowState[1] = ROW_SENT;
    doc.m_nRowState[2] = ROW_ERROR;
    RecordingView view;
    // Storing takes the body from the view, so the view must hold the B that the expected bytes
    // contain.
    view.body = "B";
    doc.AddView(&view);
    // After the six templates and the count of 3, each row is a state of four bytes, a length and
    // the text. The 0, 0, 0, 0, 9 that ends the first list is the state of the header row and the
    // length of its nine characters.
    const std::string expected =
        Bytes({1, 'T', 1, 'E', 1, 'S', 1, 'C', 1, 'M', 1, 'B', 3, 0, 0, 0, 0, 0, 0, 0, 9}) +
        "name\tmail" + Bytes({1, 0, 0, 0, 5}) + "a\ta@x" + Bytes({2, 0, 0, 0, 5}) + "b\tb@x";
    EXPECT_EQ(Store(doc), expected);
}

TEST(DocumentFile, StoringPullsEditsFirstAndLoadingRefreshes) {
    CQuilletDoc doc;
    RecordingView view;
    doc.AddView(&view);
    doc.m_nRowCount = 3;
    doc.m_strRows[0] = "name";
    doc.m_strRows[1] = "one";
    doc.m_strRows[2] = "two";
    doc.m_nRowState[0] = ROW_UNPROCESSED;
    doc.m_nRowState[1] = ROW_SENT;
    doc.m_nRowState[2] = ROW_ERROR;
    // The body was not set in the document, so "typed" can get into the file only if the view is
    // asked before the body is written.
    const std::string bytes = Store(doc);
    EXPECT_EQ(view.hints, std::vector<long>{HINT_STORE_EDITS});

    CQuilletDoc loaded;
    RecordingView loadedView;
    loaded.AddView(&loadedView);
    ASSERT_TRUE(Load(loaded, bytes));
    // Loading gives one refresh and no request for edits, which would put the view's old text over
    // the loaded body.
    EXPECT_EQ(loadedView.hints, std::vector<long>{HINT_REFRESH});
    EXPECT_EQ(loaded.m_strBodyTemplate, "typed");
    ASSERT_EQ(loaded.m_nRowCount, 3);
    EXPECT_EQ(loaded.m_strRows[2], "two");
    EXPECT_EQ(loaded.m_nRowState[0], ROW_UNPROCESSED);
    EXPECT_EQ(loaded.m_nRowState[1], ROW_SENT);
    EXPECT_EQ(loaded.m_nRowState[2], ROW_ERROR);
}

TEST(DocumentFile, StatesOutsideTheKnownOnesLoadAsStored) {
    CQuilletDoc doc;
    // Six empty templates, a count of 2, then state 7 with the text h and state -1, four times
    // 0xFF, with the text x.
    const std::string bytes = std::string(6, '\0') + Bytes({2, 0, 0, 0, 7, 0, 0, 0, 1, 'h', 0xFF,
                                                            0xFF, 0xFF, 0xFF, 1, 'x'});
    ASSERT_TRUE(Load(doc, bytes));
    EXPECT_EQ(doc.m_nRowState[0], 7);
    EXPECT_EQ(doc.m_nRowState[1], -1);
}

// A document with data that a broken file must not change.
void FillKnown(CQuilletDoc& doc) {
    doc.m_strBodyTemplate = "known body";
    doc.m_nRowCount = 2;
    doc.m_strRows[0] = "h";
    doc.m_strRows[1] = "v";
    doc.m_nRowState[1] = ROW_SENT;
}

void ExpectKnown(const CQuilletDoc& doc) {
    EXPECT_EQ(doc.m_strBodyTemplate, "known body");
    EXPECT_EQ(doc.m_nRowCount, 2);
    EXPECT_EQ(doc.m_strRows[1], "v");
    EXPECT_EQ(doc.m_nRowState[1], ROW_SENT);
}

struct BrokenFile {
    const char* name;
    std::string bytes;
};

class BrokenDocumentFile : public testing::TestWithParam<BrokenFile> {};

// A refusal can come as late as the last row, so what was read up to then must not stay in the
// document. The views hear nothing either, as there is nothing new to show.
TEST_P(BrokenDocumentFile, FailsAndKeepsTheDocument) {
    CQuilletDoc doc;
    FillKnown(doc);
    RecordingView view;
    doc.AddView(&view);
    EXPECT_FALSE(Load(doc, GetParam().bytes));
    ExpectKnown(doc);
    EXPECT_TRUE(view.hints.empty());
}

// The six templates of a file, each empty, so that bytes added after them begin at the row count.
const std::string kSixEmpty(6, '\0');

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenDocumentFile,
    testing::Values(
        BrokenFile{"Empty", ""}, BrokenFile{"EndsInTemplates", Bytes({0, 0, 0})},
        BrokenFile{"EndsInCount", kSixEmpty + Bytes({1, 0})},
        BrokenFile{"NegativeCount", kSixEmpty + Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        BrokenFile{"CountAboveSlots",
                   kSixEmpty + Bytes({0xF3, 0x03, 0, 0}) + std::string(1011 * 5, '\0')},
        BrokenFile{"HugeCountShortFile", kSixEmpty + Bytes({0xFF, 0xFF, 0xFF, 0x7F})},
        BrokenFile{"CountBeyondRows", kSixEmpty + Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0})},
        BrokenFile{"StringLongerThanFile", Bytes({0xFF, 0x2C, 0x01, 'a', 'b'})},
        BrokenFile{"HugeStringLength", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
        BrokenFile{"SixtyFourBitLength",
                   Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0})},
        BrokenFile{"UnicodeTextPrefix", Bytes({0xFF, 0xFE, 0xFF, 1, 'a', 0})},
        // Long enough that, read as a 65,534-byte string, the rest would be a whole
        // document: only the prefix rule refuses it.
        BrokenFile{"UnicodeTextPrefixOfAWholeFile",
                   Bytes({0xFF, 0xFE, 0xFF}) + std::string(65534, 'a') + std::string(9, '\0')},
        BrokenFile{"RowStringCut", kSixEmpty + Bytes({1, 0, 0, 0, 0, 0, 0, 0, 3, 'a'})},
        BrokenFile{"AttachmentSectionCut",
                   kSixEmpty + Bytes({0, 0, 0, 0, 'Q', 'L', 'A', '1', 5, 'a', 'b'})},
        BrokenFile{"AttachmentSectionWithoutString",
                   kSixEmpty + Bytes({0, 0, 0, 0, 'Q', 'L', 'A', '1'})},
        BrokenFile{"SourceSectionWithoutKind",
                   kSixEmpty + Bytes({0, 0, 0, 0, 'Q', 'L', 'S', '1', 1})},
        BrokenFile{"SourceSectionCut",
                   kSixEmpty + Bytes({0, 0, 0, 0, 'Q', 'L', 'S', '1', 1, 0, 0, 0, 1, 'a', 4, 'b'})},
        BrokenFile{"SourceSectionAfterAttachmentWithoutTable",
                   kSixEmpty + Bytes({0,   0,   0,   0,   'Q', 'L', 'A', '1', 1, 'x',
                                      'Q', 'L', 'S', '1', 2,   0,   0,   0,   1, 'a'})}),
    [](const testing::TestParamInfo<BrokenFile>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

// The attachment template after the rows: the bytes a file holds after its last row and
// the template they load as. Bytes that do not start the section are left alone, as
// earlier builds leave any bytes after the rows.
struct TrailingBytes {
    const char* name;
    std::string trailing;
    std::string attachments;
};

class AttachmentSection : public testing::TestWithParam<TrailingBytes> {};

const std::string kOneRow = kSixEmpty + Bytes({1, 0, 0, 0, 1, 0, 0, 0, 1, 'h'});

TEST_P(AttachmentSection, LoadsAsTheTemplate) {
    CQuilletDoc doc;
    doc.m_strAttachmentTemplate = "left over";
    ASSERT_TRUE(Load(doc, kOneRow + GetParam().trailing));
    EXPECT_EQ(doc.m_strAttachmentTemplate, GetParam().attachments);
    EXPECT_EQ(doc.m_nRowCount, 1);
    EXPECT_EQ(doc.m_strRows[0], "h");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttachmentSection,
    testing::Values(TrailingBytes{"None", "", ""},
                    TrailingBytes{"Section", Bytes({'Q', 'L', 'A', '1', 3}) + "a;b", "a;b"},
                    TrailingBytes{"SectionThenMore", Bytes({'Q', 'L', 'A', '1', 1, 'a', 9, 9}),
                                  "a"},
                    TrailingBytes{"OtherBytes", Bytes({'Q', 'L', 'A', '2', 1, 'a'}), ""},
                    TrailingBytes{"FewerBytesThanATag", Bytes({'Q', 'L', 'A'}), ""}),
    [](const testing::TestParamInfo<TrailingBytes>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

// The merge source after the rows, alone or after the attachment section.
struct SourceBytes {
    const char* name;
    std::string trailing;
    std::string attachments;
    MergeSource source;
};

class SourceSection : public testing::TestWithParam<SourceBytes> {};

TEST_P(SourceSection, LoadsAsTheSource) {
    CQuilletDoc doc;
    doc.m_source = {MergeSource::TabText, "left over", ""};
    ASSERT_TRUE(Load(doc, kOneRow + GetParam().trailing));
    EXPECT_EQ(doc.m_strAttachmentTemplate, GetParam().attachments);
    EXPECT_EQ(doc.m_source, GetParam().source);
}

const std::string kSource = Bytes({'Q', 'L', 'S', '1', 2, 0, 0, 0, 3}) + "D=x" + Bytes({2}) + "s1";

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceSection,
    testing::Values(
        SourceBytes{"None", "", "", {}},
        SourceBytes{"Alone", kSource, "", {MergeSource::Odbc, "D=x", "s1"}},
        SourceBytes{"AfterTheAttachments",
                    Bytes({'Q', 'L', 'A', '1', 1, 'a'}) + kSource,
                    "a",
                    {MergeSource::Odbc, "D=x", "s1"}},
        SourceBytes{
            "ThenMore", kSource + Bytes({9, 9, 9, 9, 9}), "", {MergeSource::Odbc, "D=x", "s1"}},
        // A kind of a later build: no source, the rest of the file as it is.
        SourceBytes{"UnknownKind", Bytes({'Q', 'L', 'S', '1', 7, 0, 0, 0, 1, 'p', 0}), "", {}},
        // The sections come in their order only: an attachment section after the source is
        // not read, as it is never written there.
        SourceBytes{"AttachmentsAfterTheSource",
                    kSource + Bytes({'Q', 'L', 'A', '1', 1, 'a'}),
                    "",
                    {MergeSource::Odbc, "D=x", "s1"}}),
    [](const testing::TestParamInfo<SourceBytes>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

// The source goes after the attachment section, so that an earlier build, which reads that
// section and ignores what follows, opens the document as it was.
TEST(DocumentFile, SourceFollowsTheAttachments) {
    CQuilletDoc doc;
    RecordingView view;
    view.body = "";
    doc.AddView(&view);
    doc.m_nRowCount = 1;
    doc.m_strRows[0] = "h";
    doc.m_nRowState[0] = ROW_SENT;
    doc.m_source = {MergeSource::Odbc, "D=x", "s1"};
    EXPECT_EQ(Store(doc), kOneRow + kSource);
    doc.m_strAttachmentTemplate = "a";
    EXPECT_EQ(Store(doc), kOneRow + Bytes({'Q', 'L', 'A', '1', 1, 'a'}) + kSource);
}

// Only a document with an attachment template gets the section, after today's bytes.
TEST(DocumentFile, AttachmentTemplateFollowsTheRows) {
    CQuilletDoc doc;
    RecordingView view;
    view.body = "";
    doc.AddView(&view);
    doc.m_nRowCount = 1;
    doc.m_strRows[0] = "h";
    doc.m_nRowState[0] = ROW_SENT;
    ASSERT_EQ(Store(doc), kOneRow);
    doc.m_strAttachmentTemplate = "doc/<id>.pdf";
    EXPECT_EQ(Store(doc), kOneRow + Bytes({'Q', 'L', 'A', '1', 12}) + "doc/<id>.pdf");
}

// Row counts on both sides of the 1,000 rows an import takes and up to the 1,010 slots that
// a file may fill (1,011 is refused above). The rows are as short as a row can be, five
// bytes, but for the last, so that the count meets the size check at its bound too.
class RowCountFile : public testing::TestWithParam<int32_t> {};

TEST_P(RowCountFile, LoadsUpToTheSlots) {
    const int32_t count = GetParam();
    std::string bytes = kSixEmpty;
    // The archive adds to the string it is given, so the count and the rows follow the six
    // templates already in it.
    CArchive ar = CArchive::ForStoring(bytes);
    ar.WriteInt32(count);
    for (int32_t i = 0; i < count; ++i) {
        ar.WriteInt32(ROW_SENT);
        // An empty row takes 4 + 1 = 5 bytes, so the file with 1,010 rows has 6 + 4 + 5,050 + 4 =
        // 5,064. The text in the final row shows that loading got to the end.
        ar.WriteString(i == count - 1 ? "last" : "");
    }
    CQuilletDoc doc;
    ASSERT_TRUE(Load(doc, bytes));
    ASSERT_EQ(doc.m_nRowCount, count);
    EXPECT_EQ(doc.m_strRows[count - 1], "last");
    EXPECT_EQ(doc.m_nRowState[count - 1], ROW_SENT);
}

INSTANTIATE_TEST_SUITE_P(Counts, RowCountFile, testing::Values(1, 1000, 1001, 1010));

TEST(DocumentFile, EveryTruncationOfAGoodFileFails) {
    CQuilletDoc source;
    // A body of 300 bytes has a prefix of three, so some cuts fall inside a length and not only in
    // text.
    source.m_strBodyTemplate = std::string(300, 'b');
    source.m_strCcTemplate = "cc";
    source.m_nRowCount = 2;
    source.m_strRows[0] = "h1\th2";
    source.m_strRows[1] = "v1\tv2";
    const std::string bytes = Store(source);
    // The file is 334 bytes long, so the cuts run from an empty file to one that lacks only its
    // last byte.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        CQuilletDoc doc;
        FillKnown(doc);
        EXPECT_FALSE(Load(doc, bytes.substr(0, cut))) << "cut at " << cut;
        ExpectKnown(doc);
    }
    // The uncut file must load, or the loop above would prove nothing about cutting.
    CQuilletDoc whole;
    EXPECT_TRUE(Load(whole, bytes));
    EXPECT_EQ(whole.m_strBodyTemplate, source.m_strBodyTemplate);
}

// The document files kept with the sources load and store again to the same bytes.
TEST(DocumentFile, KeptFilesStoreBackToTheirBytes) {
    const std::filesystem::path folder =
        std::filesystem::path(QUILLET_SOURCE_DIR) / "tests/fuzz/seeds/fuzz_document_load";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".qlt") continue;
        SCOPED_TRACE(entry.path().string());
        // Binary mode keeps the bytes as they are; text mode changes line ends on some platforms.
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        CQuilletDoc doc;
        ASSERT_TRUE(Load(doc, bytes));
        EXPECT_EQ(Store(doc), bytes);
        ++files;
    }
    // Without a lower bound the test would pass on a folder that holds no .qlt file, having
    // compared nothing.
    EXPECT_GE(files, 2);
}

}  // namespace
}  // namespace quillet
