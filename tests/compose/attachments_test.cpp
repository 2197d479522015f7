#include "compose/attachments.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "compose/job_file.h"
#include "compose/presend_check.h"
#include "document/quillet_doc.h"
#include "document/settings.h"
#include "tests/case_name.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// text with each "@" replaced by folder.
std::string ExpandAt(std::string text, const fs::path& folder) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) {
        text.replace(at, 1, folder.string());
    }
    return text;
}

struct ResolveCase {
    // Also becomes the end of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    std::string attachments;  // the template; "@" stands for the fixture's folder
    bool saved;               // the document has a folder
    // In bytes, for the row's files taken together.
    uint64_t limit;
    AttachmentError error;
    // An entry is empty where no file name could be worked out.
    std::vector<std::string> files;  // the names resolved, in order
    std::vector<uint64_t> sizes;     // 0 for a file that could not be opened
};

// A folder with a.pdf (100 bytes), b.txt (50 bytes) and the folder sub/; the row's column
// "id" holds "a".
class ResolveTest : public testing::TestWithParam<ResolveCase> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillet-attach-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        std::ofstream(m_dir / "a.pdf", std::ios::binary) << std::string(100, 'a');
        std::ofstream(m_dir / "b.txt", std::ios::binary) << std::string(50, 'b');
        fs::create_directory(m_dir / "sub");
        m_doc.m_nRowCount = 2;
        m_doc.m_strRows[0] = "id\tempty";
        m_doc.m_strRows[1] = "a\t";
    }
    void TearDown() override {
        fs::permissions(m_dir / "b.txt", fs::perms::owner_all);
        fs::remove_all(m_dir);
    }
    std::string Expand(const std::string& text) const { return ExpandAt(text, m_dir); }

    fs::path m_dir;
    CQuilletDoc m_doc;
};

TEST_P(ResolveTest, ListsTheRowsFiles) {
    const ResolveCase& c = GetParam();
    m_doc.m_strAttachmentTemplate = Expand(c.attachments);
    // Otherwise the folder stays as the document was constructed, which stands for a document not
    // saved yet.
    if (c.saved) m_doc.m_strFolder = m_dir.string();
    const AttachmentList list = ResolveAttachments(m_doc, 1, c.limit);
    EXPECT_EQ(list.problem.error, c.error);
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    for (const Attachment& file : list.files) {
        names.push_back(file.name);
        sizes.push_back(file.size);
        // canonical throws for a path that does not exist, so only files without an error are
        // compared. Equality shows that the path is absolute and free of ".." and links.
        if (file.error == AttachmentError::None) {
            EXPECT_EQ(fs::path(file.path), fs::canonical(file.path)) << "not absolute";
        }
    }
    EXPECT_EQ(names, c.files);
    EXPECT_EQ(sizes, c.sizes);
    // The table's only case of this kind names both files, hence 100 + 50 = 150.
    if (c.error == AttachmentError::TooLarge) {
        EXPECT_EQ(list.problem.size, 150u);
        EXPECT_EQ(list.problem.limit, c.limit);
    }
}

// Above the 150 bytes of both files, so the limit decides nothing in the cases that use it.
constexpr uint64_t kRoomy = 1000;

// In TwoFilesAmongBlanks the template merges to " a.pdf ;; \tb.txt;", where blanks around an entry
// are dropped and empty entries skipped, leaving two files. The two limit cases share the same 150
// bytes: a limit of 150 lets them pass and 149 does not, so the limit itself is still allowed. In
// Missing the good file is listed all the same, with the failed one after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveTest,
    testing::Values(
        ResolveCase{"NoTemplate", "", true, kRoomy, AttachmentError::None, {}, {}},
        ResolveCase{"MergesToNothing", " <empty> ; ", true, kRoomy, AttachmentError::None, {}, {}},
        ResolveCase{"TwoFilesAmongBlanks",
                    " <id>.pdf ;; \tb.txt;",
                    true,
                    kRoomy,
                    AttachmentError::None,
                    {"a.pdf", "b.txt"},
                    {100, 50}},
        ResolveCase{"AbsoluteInAnUnsavedDocument",
                    "@/a.pdf",
                    false,
                    kRoomy,
                    AttachmentError::None,
                    {"a.pdf"},
                    {100}},
        ResolveCase{"RelativeInAnUnsavedDocument",
                    "a.pdf",
                    false,
                    kRoomy,
                    AttachmentError::NoFolder,
                    {""},
                    {0}},
        ResolveCase{"Missing",
                    "a.pdf;nope.pdf",
                    true,
                    kRoomy,
                    AttachmentError::Missing,
                    {"a.pdf", "nope.pdf"},
                    {100, 0}},
        ResolveCase{
            "UnderAFileNotAFolder", "a.pdf/x", true, kRoomy, AttachmentError::Missing, {"x"}, {0}},
        // A folder stands for a file that cannot be read, for root as well.
        ResolveCase{"Folder", "sub", true, kRoomy, AttachmentError::Unreadable, {"sub"}, {0}},
        ResolveCase{"NotShiftJis", "\x81", true, kRoomy, AttachmentError::BadName, {""}, {0}},
        ResolveCase{"AtTheLimit",
                    "a.pdf;b.txt",
                    true,
                    150,
                    AttachmentError::None,
                    {"a.pdf", "b.txt"},
                    {100, 50}},
        ResolveCase{"OverTheLimit",
                    "a.pdf;b.txt",
                    true,
                    149,
                    AttachmentError::TooLarge,
                    {"a.pdf", "b.txt"},
                    {100, 50}}),
    [](const testing::TestParamInfo<ResolveCase>& caseInfo) {
        // Gives names such as Cases/ResolveTest.ListsTheRowsFiles/Folder in place of a running
        // number.
        return std::string(caseInfo.param.name);
    });

// Without the permission to read, for a user other than root (root reads it all the same).
TEST_F(ResolveTest, FileWithoutReadPermission) {
    // TEST_F may use this parameterised class as long as the body does not call GetParam(), which
    // has no value here.
    if (geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
    fs::permissions(m_dir / "b.txt", fs::perms::none);
    m_doc.m_strAttachmentTemplate = "b.txt";
    m_doc.m_strFolder = m_dir.string();
    EXPECT_EQ(ResolveAttachments(m_doc, 1, kRoomy).problem.error, AttachmentError::Unreadable);
}

// The writer leaves no job file for a row whose files cannot all go, and says why.
TEST_F(ResolveTest, WriterRefusesTheRow) {
    const struct {
        std::string attachments;
        unsigned limitMb;
        AttachmentError error;
        std::string file;
    } cases[] = {
        {"nope.pdf", 10, AttachmentError::Missing, "nope.pdf"},
        {"sub", 10, AttachmentError::Unreadable, "sub"},
        {"a.pdf", 0, AttachmentError::TooLarge, "a.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attachments);
        MemoryProfileStore store;
        WriteIntSetting(store, Setting::ATTACH_LIMIT_MB, c.limitMb);
        m_doc.m_strEnvelopeTemplate = "to@example.jp";
        m_doc.m_strAttachmentTemplate = c.attachments;
        m_doc.m_strFolder = m_dir.string();
        const std::string job = (m_dir / "job.tmp").string();
        JobFileFailure failure;
        EXPECT_EQ(WriteJobFile(m_doc, job, 1, store, 0, &failure), 1);
        EXPECT_FALSE(fs::exists(job));
        EXPECT_EQ(failure.error, JobFileError::Attachment);
        EXPECT_EQ(failure.attachment.error, c.error);
        EXPECT_EQ(failure.attachment.file, (m_dir / c.file).string());
    }
}

// The check before a run names each row's attachment problem with the entry as merged.
TEST_F(ResolveTest, PresendCheckReportsTheFiles) {
    // The header and four rows. Row 0 keeps the column names from SetUp, and each row's "id" is
    // now a whole file name.
    m_doc.m_nRowCount = 5;
    m_doc.m_strRows[1] = "a.pdf";
    m_doc.m_strRows[2] = "nope.pdf";
    m_doc.m_strRows[3] = "sub";
    m_doc.m_strRows[4] = "b.txt";
    m_doc.m_nRowState[4] = ROW_SENT;  // rows already sent are not checked
    m_doc.m_strEnvelopeTemplate = "x@example.jp";
    m_doc.m_strAttachmentTemplate = "<id>";
    m_doc.m_strFolder = m_dir.string();
    std::vector<CheckFinding> attachments;
    // The limit of 99 bytes is one less than a.pdf, so row 1 is too large. Findings about other
    // fields are left out, as this test does not depend on them.
    for (const CheckFinding& f : CheckBeforeSend(m_doc, 99)) {
        if (f.field == CheckField::Attachment) attachments.push_back(f);
    }
    const std::vector<CheckFinding> expected = {
        {1, CheckField::Attachment, -1, CheckIssue::AttachmentTooLarge, 0, "a.pdf"},
        {2, CheckField::Attachment, -1, CheckIssue::AttachmentMissing, 0, "nope.pdf"},
        {3, CheckField::Attachment, -1, CheckIssue::AttachmentUnreadable, 0, "sub"}};
    EXPECT_EQ(attachments, expected);
    // The result is indexed by row number, so element 0 is the header and stays false.
    EXPECT_EQ(RowsWithErrors(attachments, 5), (std::vector<bool>{false, true, true, true, false}));
}

// What the row's data names stays in the template's folder. The fixture: a secret outside
// the document's folder, and inside it files, a link to the secret, a link to a folder
// outside and a link that stays inside.
//
//   ROOT/x/secret.txt            ROOT/shared/a.pdf, b.pdf
//   ROOT/x/docs/ok.txt, b.pdf, 請求書/7.pdf, 請求 明細.txt
//   ROOT/x/docs/link.txt -> ../secret.txt, up -> .., inlink.txt -> 請求書/7.pdf
struct ConfineCase {
    const char* name;
    std::string attachments;  // the template; "@" stands for ROOT
    std::string value;        // the row's column <v>; "@" stands for ROOT
    AttachmentError error;
    std::vector<std::string> opened;  // for None: the files opened, under ROOT
};

const std::string kSeikyusho = "\x90\xbf\x8b\x81\x8f\x91";               // 請求書
const std::string kBlankName = "\x90\xbf\x8b\x81 \x96\xbe\x8d\xd7.txt";  // 請求 明細.txt

class ConfineTest : public testing::TestWithParam<ConfineCase> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillet-confine-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        const fs::path docs = m_root / "x" / "docs";
        fs::create_directories(docs / "請求書");
        fs::create_directories(m_root / "shared");
        for (const fs::path& file : {m_root / "x" / "secret.txt", docs / "ok.txt", docs / "b.pdf",
                                     docs / "請求書" / "7.pdf", docs / "請求 明細.txt",
                                     m_root / "shared" / "a.pdf", m_root / "shared" / "b.pdf"}) {
            std::ofstream(file, std::ios::binary) << file.filename().string();
        }
        fs::create_symlink("../secret.txt", docs / "link.txt");
        fs::create_directory_symlink("..", docs / "up");
        fs::create_symlink("請求書/7.pdf", docs / "inlink.txt");
        m_doc.m_nRowCount = 2;
        m_doc.m_strRows[0] = "v";
        m_doc.m_strFolder = docs.string();
    }
    void TearDown() override { fs::remove_all(m_root); }
    std::string Expand(const std::string& text) const { return ExpandAt(text, m_root); }

    fs::path m_root;
    CQuilletDoc m_doc;
};

TEST_P(ConfineTest, DataStaysInTheTemplatesFolder) {
    const ConfineCase& c = GetParam();
    m_doc.m_strAttachmentTemplate = Expand(c.attachments);
    m_doc.m_strRows[1] = Expand(c.value);
    const AttachmentList list = ResolveAttachments(m_doc, 1, kRoomy);
    EXPECT_EQ(list.problem.error, c.error);
    if (c.error != AttachmentError::None) {
        // The check lists the row as an error, as the writer refuses it.
        std::vector<CheckFinding> findings;
        for (const CheckFinding& f : CheckBeforeSend(m_doc, kRoomy)) {
            if (f.field == CheckField::Attachment) findings.push_back(f);
        }
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(SeverityOf(findings[0].issue), CheckSeverity::Error);
        EXPECT_EQ(findings[0].field, CheckField::Attachment);
        return;
    }
    std::vector<std::string> opened;
    for (const Attachment& file : list.files) {
        EXPECT_GE(file.file.Get(), 0);
        opened.push_back(fs::path(file.path).lexically_relative(m_root).string());
    }
    EXPECT_EQ(opened, c.opened);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfineTest,
    testing::Values(
        ConfineCase{"Parent", "<v>", "../secret.txt", AttachmentError::OutsideFolder, {}},
        ConfineCase{
            "UpAndDownAgain", "<v>", "../../x/secret.txt", AttachmentError::OutsideFolder, {}},
        ConfineCase{"Absolute", "<v>", "@/x/secret.txt", AttachmentError::OutsideFolder, {}},
        ConfineCase{
            "AbsoluteAfterBlanks", "<v>", "  @/x/secret.txt", AttachmentError::OutsideFolder, {}},
        ConfineCase{"Home", "<v>", "~/secret.txt", AttachmentError::OutsideFolder, {}},
        ConfineCase{"LinkToAFileOutside", "<v>", "link.txt", AttachmentError::OutsideFolder, {}},
        ConfineCase{
            "LinkToAFolderOutside", "<v>", "up/secret.txt", AttachmentError::OutsideFolder, {}},
        ConfineCase{"DotDotThatStaysInside",
                    "<v>",
                    kSeikyusho + "/../ok.txt",
                    AttachmentError::OutsideFolder,
                    {}},
        ConfineCase{
            "Nul", "<v>", std::string("ok.txt\0../secret.txt", 21), AttachmentError::BadName, {}},
        ConfineCase{"LineEnd", "<v>", "ok.txt\r\n", AttachmentError::BadName, {}},
        ConfineCase{"ControlCharacter", "<v>", "ok\x1b.txt", AttachmentError::BadName, {}},
        ConfineCase{"SemicolonStartsAnotherFile",
                    "<v>",
                    "ok.txt;../secret.txt",
                    AttachmentError::OutsideFolder,
                    {}},
        ConfineCase{"OutOfTheTemplatesSubfolder",
                    kSeikyusho + "/<v>",
                    "../ok.txt",
                    AttachmentError::OutsideFolder,
                    {}},
        ConfineCase{"OutOfTheTemplatesAbsoluteFolder",
                    "@/shared/<v>",
                    "../x/secret.txt",
                    AttachmentError::OutsideFolder,
                    {}},
        ConfineCase{"TagInTheName",
                    kSeikyusho + "/<v>.pdf",
                    "7",
                    AttachmentError::None,
                    {"x/docs/請求書/7.pdf"}},
        ConfineCase{"JapaneseNameWithBlanks",
                    "<v>",
                    kBlankName,
                    AttachmentError::None,
                    {"x/docs/請求 明細.txt"}},
        ConfineCase{"LinkThatStaysInside",
                    "<v>",
                    "inlink.txt",
                    AttachmentError::None,
                    {"x/docs/inlink.txt"}},
        ConfineCase{"AbsoluteTemplateFolder",
                    "@/shared/<v>",
                    "a.pdf",
                    AttachmentError::None,
                    {"shared/a.pdf"}},
        // The file after a ";" in the value stays in the folder of the value's tag.
        ConfineCase{"SemicolonKeepsTheTagsFolder",
                    "@/shared/<v>",
                    "a.pdf; b.pdf",
                    AttachmentError::None,
                    {"shared/a.pdf", "shared/b.pdf"}},
        // The template's own text names any file.
        ConfineCase{"TemplateNamesAFileOutside",
                    "../secret.txt;<v>",
                    "ok.txt",
                    AttachmentError::None,
                    {"x/docs/../secret.txt", "x/docs/ok.txt"}}),
    [](const testing::TestParamInfo<ConfineCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

// The mail takes the bytes of the file that was judged: a link put in its place afterwards
// changes nothing.
TEST_F(ConfineTest, MailsTheFileThatWasJudged) {
    m_doc.m_strAttachmentTemplate = "<v>";
    m_doc.m_strRows[1] = "ok.txt";
    const AttachmentList list = ResolveAttachments(m_doc, 1, kRoomy);
    ASSERT_EQ(list.problem.error, AttachmentError::None);
    const fs::path docs = m_doc.m_strFolder;
    fs::create_symlink("../secret.txt", docs / "swap.txt");
    fs::rename(docs / "swap.txt", docs / "ok.txt");

    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    uint64_t budget = kRoomy;
    AttachmentProblem problem;
    EXPECT_TRUE(WriteBase64File(list.files[0], out, &budget, &problem));
    std::rewind(out);
    char text[64] = {};
    const size_t length = std::fread(text, 1, sizeof text - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(text, length), "b2sudHh0\r\n");  // "ok.txt" in Base64
}

TEST(AttachmentLimit, TenMebibytesByDefault) {
    MemoryProfileStore store;
    EXPECT_EQ(AttachmentLimit(store), 10u * 1024 * 1024);
    EXPECT_EQ(AttachmentLimit(store), kDefaultAttachmentLimit);
    // The setting counts mebibytes and the function returns bytes: 3 gives 3145728.
    WriteIntSetting(store, Setting::ATTACH_LIMIT_MB, 3);
    EXPECT_EQ(AttachmentLimit(store), 3u * 1024 * 1024);
}

TEST(AttachmentPartHeader, LongJapaneseNameKeepsLinesShort) {
    Attachment file;
    std::string name;
    // Makes 36 characters of three UTF-8 bytes each. Percent-encoding turns each byte into three
    // characters, 324 in all, so the name cannot fit on one line and has to be split.
    for (int i = 0; i < 12; ++i) name += "請求書";
    file.name = name + ".PDF";
    // The same name as the template would hold it, at two bytes a character.
    for (int i = 0; i < 12; ++i) file.entry += "\x90\xbf\x8b\x81\x8f\x91";  // 請求書 in Shift_JIS
    file.entry += ".PDF";
    const std::string header = AttachmentPartHeader(file);
    // The name ends in ".PDF", so this also shows that the extension is matched without regard to
    // case.
    EXPECT_NE(header.find("Content-Type: application/pdf;\r\n"), std::string::npos) << header;
    // In RFC 2231 form "*0*" marks the first, encoded piece of a split value; %E8%AB%8B is the
    // name's first character in UTF-8.
    EXPECT_NE(header.find(" filename*0*=UTF-8''%E8%AB%8B"), std::string::npos) << header;
    // Measures each line without its CRLF.
    for (size_t start = 0, end; (end = header.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        EXPECT_LE(end - start, 76u) << header.substr(start, end - start);
    }
    // A name without an extension, and one whose extension is not known, both get the general
    // type.
    EXPECT_STREQ(GuessContentType("README"), "application/octet-stream");
    EXPECT_STREQ(GuessContentType("x.tar.xz"), "application/octet-stream");
}

// RFC 2047, section 2: an encoded-word is at most 75 characters, whatever mix of ASCII,
// kanji and half-width katakana the name has (each change of set costs an escape).
TEST(AttachmentPartHeader, EveryEncodedWordOfTheNameIsAtMost75Characters) {
    const struct {
        const char* sjis;  // one piece of the name, repeated
        const char* utf8;
    } pieces[] = {{"\x90\xbf", "請"}, {"a\x90\xbf", "a請"},    {"\xb1", "ｱ"},
                  {"a\xb1", "aｱ"},    {"\xb1\x90\xbf", "ｱ請"}, {"a\xb6\xde", "aｶﾞ"}};
    const std::regex word(R"(=\?[^?]*\?[BbQq]\?[^?]*\?=)");
    for (const auto& piece : pieces) {
        Attachment file;
        for (int i = 0; i < 20; ++i) {
            file.entry += piece.sjis;
            file.name += piece.utf8;
        }
        file.entry += ".txt";
        file.name += ".txt";
        const std::string header = AttachmentPartHeader(file);
        int words = 0;
        for (auto it = std::sregex_iterator(header.begin(), header.end(), word);
             it != std::sregex_iterator(); ++it, ++words) {
            EXPECT_LE(it->length(), 75) << piece.utf8 << ": " << it->str();
        }
        EXPECT_GT(words, 1) << header;
    }
}

std::string FromBase64(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t value = alphabet.find(c);
        if (value == std::string::npos) break;  // "=" padding
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// ｶﾞ goes out as the one kana ガ, also where the name is cut into encoded-words: a word
// never ends between the kana and its mark, or the reader would see カ and ゛.
TEST(AttachmentPartHeader, AVoicedKanaStaysWholeAcrossEncodedWords) {
    // One byte ahead of the kana, so that a cut every so many bytes falls inside ｶﾞ.
    Attachment file;
    file.entry = "x";
    file.name = "x";
    for (int i = 0; i < 20; ++i) {
        file.entry += "\xb6\xde";
        file.name += "ｶﾞ";
    }
    const std::string header = AttachmentPartHeader(file);
    const std::regex word(R"(=\?ISO-2022-JP\?B\?([^?]*)\?=)");
    std::string decoded;
    int words = 0;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), word);
         it != std::sregex_iterator(); ++it, ++words) {
        decoded += FromBase64((*it)[1].str());
    }
    EXPECT_GT(words, 1) << header;
    // ゛ is 0x21 0x2B in JIS X 0208, ガ 0x25 0x2C.
    EXPECT_EQ(decoded.find("\x21\x2b"), std::string::npos) << header;
    size_t kana = 0;
    for (size_t at = 0; (at = decoded.find("\x25\x2c", at)) != std::string::npos; at += 2) ++kana;
    EXPECT_EQ(kana, 20u) << header;
}

}  // namespace
}  // namespace quillet
