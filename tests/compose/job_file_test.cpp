/*
 * Writes job files with WriteJobFile and checks their bytes, their permissions and what is left on
 * disk after a failure. The fixture gives each test its own folder, a document with a row of
 * column names and one data row, a settings store in memory and a fixed random source. Together
 * with a fixed instant that makes the whole file predictable, so a test changes one setting,
 * template or cell and compares the result. The limit, link and size tests expect a return of 1,
 * and a JobFileFailure, where one is passed, to name the reason.
 */
#include "compose/job_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "document/quillet_doc.h"
#include "document/settings.h"
#include "tests/case_name.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// 2007-04-05 09:03:07 in Japan.
constexpr std::time_t kFixedInstant = 1175731387;

// The leading zero is deliberate in its effect: the expected identifiers have all 16 hex digits,
// so a number printed without padding would not match.
std::uint64_t FixedRandom() {
    return 0x0123456789abcdefULL;
}
// The Message-ID written for an empty template at kFixedInstant (00:03:07 UTC) with
// FixedRandom, for a sender at example.jp.
const std::string kMadeMessageId = "Message-ID: <20070405000307.0123456789abcdef@example.jp>\r\n";

class JobFileFixture : public testing::Test {
  protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X characters.
        char pattern[] = "/tmp/quillet-jobfile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_path = (m_dir / "TMP0000002A.TMP").string();

        m_doc.m_nRowCount = 2;
        m_doc.m_strRows[0] = "name\tmail\tid\tcc";
        // The cc cell is empty, so a template of "<cc>" is itself not empty but merges to nothing.
        // Several cases depend on that difference.
        m_doc.m_strRows[1] = "Taro\ttaro@example.jp\t7\t";
        m_doc.m_strEnvelopeTemplate = "<mail>";
        m_doc.m_strToTemplate = "<name> <<mail>>";
        m_doc.m_strSubjectTemplate = "Hello <name>";
        m_doc.m_strBodyTemplate = "Dear <name>,\r\nBye\r\n";
        Set(Setting::SMTP_FROM, "Sender <sender@example.jp>");
        Set(Setting::MAILSERVER, "mail.example.jp:587");
        Set(Setting::HEADER_FROM, "\"Office\" <office@example.jp>");
        Set(Setting::HEADER_REPLY, "");
        Set(Setting::SMTP_CHECK_TO, "");
        // The random source is state outside the fixture, so TearDown has to set it back with
        // nullptr; otherwise later tests would get the fixed number.
        SetMessageIdRandom(&FixedRandom);
    }
    void TearDown() override {
        SetMessageIdRandom(nullptr);
        fs::remove_all(m_dir);
    }

    void Set(Setting setting, const std::string& value) {
        WriteTextSetting(m_store, setting, value);
    }
    std::string Read(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    unsigned Mode(const std::string& path) const {
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link would not pass with the mode of its
        // target. The mask keeps the permission bits and drops the file type.
        EXPECT_EQ(lstat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    MemoryProfileStore m_store;
    CQuilletDoc m_doc;
    fs::path m_dir;
    std::string m_path;
};

// The lines that follow the Message-ID in the expected files, up to the blank line that ends the
// header. The date is kFixedInstant in Japan time.
const std::string kHeaderTail =
    "Date: Thu, 5 Apr 2007 09:03:07 +0900 (JST)\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=\"iso-2022-jp\"\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "X-Mailer: Quillet[ja] ver1.3\r\n"
    "\r\n";

struct JobCase {
    const char* name;
    std::function<void(ProfileStore&, CQuilletDoc&)> change;
    std::string expected;
};

class JobFileBytesTest : public JobFileFixture, public testing::WithParamInterface<JobCase> {};

TEST_P(JobFileBytesTest, ByteForByte) {
    GetParam().change(m_store, m_doc);
    ASSERT_EQ(WriteJobFile(m_doc, m_path, 1, m_store, kFixedInstant), 0);
    EXPECT_EQ(Read(m_path), GetParam().expected);
}

// The first line ends in a bare LF and the lines after it in CR LF. Server, sender and recipients
// come first, then a blank line, then the message as it is mailed. With the fixture unchanged, an
// empty HEADER_REPLY, SMTP_CHECK_TO or Cc template leaves its line out altogether, while an empty
// Message-ID template is filled with a made identifier.
INSTANTIATE_TEST_SUITE_P(
    Files, JobFileBytesTest,
    testing::Values(JobCase{"OptionalLinesAbsent", [](ProfileStore&, CQuilletDoc&) {},
                            "SubQuillet\n"
                            "mail.example.jp:587\r\n"
                            "MAIL FROM: <sender@example.jp>\r\n"
                            "RCPT TO: <taro@example.jp>\r\n"
                            "\r\n"
                            "From: \"Office\" <office@example.jp>\r\n"
                            "To: Taro <taro@example.jp>\r\n"
                            "Subject: Hello Taro\r\n" +
                                kMadeMessageId + kHeaderTail + "Dear Taro,\r\nBye\r\n"},
                    JobCase{"OptionalLinesPresent",
                            [](ProfileStore& store, CQuilletDoc& doc) {
                                // The check address becomes a second RCPT TO line, stripped of its
                                // display name, and appears in no header line.
                                WriteTextSetting(store, Setting::SMTP_CHECK_TO,
                                                 "Check <check@example.jp>");
                                WriteTextSetting(store, Setting::HEADER_REPLY, "reply@example.jp");
                                doc.m_strCcTemplate = "<name>-cc@example.jp";
                                doc.m_strMessageIdTemplate = "<id>.q@example.jp";
                            },
                            "SubQuillet\n"
                            "mail.example.jp:587\r\n"
                            "MAIL FROM: <sender@example.jp>\r\n"
                            "RCPT TO: <taro@example.jp>\r\n"
                            "RCPT TO: <check@example.jp>\r\n"
                            "\r\n"
                            "From: \"Office\" <office@example.jp>\r\n"
                            "To: Taro <taro@example.jp>\r\n"
                            "Subject: Hello Taro\r\n"
                            "Reply-To: reply@example.jp\r\n"
                            "Cc: Taro-cc@example.jp\r\n"
                            "Message-ID: <7.q@example.jp>\r\n" +
                                kHeaderTail + "Dear Taro,\r\nBye\r\n"},
                    JobCase{"CcAndMessageIdMergingEmpty",
                            [](ProfileStore&, CQuilletDoc& doc) {
                                // Both templates are set but merge to nothing. The Cc line is
                                // still written, with an empty value, because its template is not
                                // empty; the Message-ID goes by the merged text and falls back to
                                // a made one.
                                doc.m_strCcTemplate = "<cc>";
                                doc.m_strMessageIdTemplate = "<cc>";
                            },
                            "SubQuillet\n"
                            "mail.example.jp:587\r\n"
                            "MAIL FROM: <sender@example.jp>\r\n"
                            "RCPT TO: <taro@example.jp>\r\n"
                            "\r\n"
                            "From: \"Office\" <office@example.jp>\r\n"
                            "To: Taro <taro@example.jp>\r\n"
                            "Subject: Hello Taro\r\n"
                            "Cc: \r\n" +
                                kMadeMessageId + kHeaderTail + "Dear Taro,\r\nBye\r\n"},
                    JobCase{"MessageIdMergingToBlanks",
                            [](ProfileStore&, CQuilletDoc& doc) {
                                // Blanks are no identifier either.
                                doc.m_strMessageIdTemplate = " <cc>\t";
                            },
                            "SubQuillet\n"
                            "mail.example.jp:587\r\n"
                            "MAIL FROM: <sender@example.jp>\r\n"
                            "RCPT TO: <taro@example.jp>\r\n"
                            "\r\n"
                            "From: \"Office\" <office@example.jp>\r\n"
                            "To: Taro <taro@example.jp>\r\n"
                            "Subject: Hello Taro\r\n" +
                                kMadeMessageId + kHeaderTail + "Dear Taro,\r\nBye\r\n"},
                    // An empty envelope is refused (EmptyRecipientWritesNoFile).
                    JobCase{"BareSenderEmptyFromEmptyBody",
                            [](ProfileStore& store, CQuilletDoc& doc) {
                                // An address without brackets gets them in MAIL FROM. An empty
                                // From keeps its line, unlike Reply-To, and an empty body still
                                // gives one CR LF.
                                WriteTextSetting(store, Setting::SMTP_FROM, "bare@example.jp");
                                WriteTextSetting(store, Setting::HEADER_FROM, "");
                                doc.m_strBodyTemplate.clear();
                            },
                            "SubQuillet\n"
                            "mail.example.jp:587\r\n"
                            "MAIL FROM: <bare@example.jp>\r\n"
                            "RCPT TO: <taro@example.jp>\r\n"
                            "\r\n"
                            "From: \r\n"
                            "To: Taro <taro@example.jp>\r\n"
                            "Subject: Hello Taro\r\n" +
                                kMadeMessageId + kHeaderTail + "\r\n"},
                    JobCase{"JapaneseSubjectAndBody",
                            [](ProfileStore&, CQuilletDoc& doc) {
                                // The same four source bytes show both encodings: Base64 in an
                                // encoded-word for the Subject, bare ISO-2022-JP in the body. 0x8C
                                // 0x8F gives 0x37 0x6F, "7o", and 0x96 0xBC gives 0x4C 0x3E, "L>".
                                // The last body line has no line end and gets one.
                                doc.m_strSubjectTemplate = "\x8c\x8f\x96\xbc <name>";
                                doc.m_strBodyTemplate = "\x8c\x8f\x96\xbc\r\n<name>";
                            },
                            "SubQuillet\n"
                            "mail.example.jp:587\r\n"
                            "MAIL FROM: <sender@example.jp>\r\n"
                            "RCPT TO: <taro@example.jp>\r\n"
                            "\r\n"
                            "From: \"Office\" <office@example.jp>\r\n"
                            "To: Taro <taro@example.jp>\r\n"
                            "Subject: =?iso-2022-jp?B?GyRCN29MPhsoQg==?= Taro\r\n" +
                                kMadeMessageId + kHeaderTail + "\x1b$B7oL>\x1b(B\r\nTaro\r\n"},
                    JobCase{"LineBreaksOutsideBodyNeutralised",
                            [](ProfileStore& store, CQuilletDoc& doc) {
                                // Commands and header fields take one line each, so a break inside
                                // a value would start a new command or field. Each CR and each LF
                                // becomes one blank: CR LF leaves two, a lone one leaves one. The
                                // body is free text, so the merged name keeps its break there.
                                WriteTextSetting(store, Setting::MAILSERVER,
                                                 "mail.example.jp\r\nQUIT");
                                WriteTextSetting(store, Setting::SMTP_FROM, "s@example.jp\nDATA");
                                WriteTextSetting(store, Setting::SMTP_CHECK_TO, "c@example.jp\r");
                                WriteTextSetting(store, Setting::HEADER_FROM,
                                                 "o@example.jp\r\nBcc: evil@example.net");
                                WriteTextSetting(store, Setting::HEADER_REPLY,
                                                 "r@example.jp\nBcc: evil@example.net");
                                doc.m_strRows[1] =
                                    "Taro\r\nBcc: evil@example.net\ttaro@example.jp\r\nDATA\t7\t";
                                doc.m_strCcTemplate = "<name>";
                                doc.m_strMessageIdTemplate = "<name>";
                            },
                            "SubQuillet\n"
                            "mail.example.jp  QUIT\r\n"
                            "MAIL FROM: <s@example.jp DATA>\r\n"
                            "RCPT TO: <taro@example.jp  DATA>\r\n"
                            "RCPT TO: <c@example.jp >\r\n"
                            "\r\n"
                            "From: o@example.jp  Bcc: evil@example.net\r\n"
                            "To: Taro  Bcc: evil@example.net <taro@example.jp  DATA>\r\n"
                            "Subject: Hello Taro  Bcc: evil@example.net\r\n"
                            "Reply-To: r@example.jp Bcc: evil@example.net\r\n"
                            "Cc: Taro  Bcc: evil@example.net\r\n"
                            "Message-ID: <Taro  Bcc: evil@example.net>\r\n" +
                                kHeaderTail + "Dear Taro\r\nBcc: evil@example.net,\r\nBye\r\n"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The domain of a made Message-ID: the envelope sender's when a dot-atom can carry it.
struct DomainCase {
    const char* name;
    const char* sender;
    const char* id;
};

// Built on the fixture because SetUp installs FixedRandom, without which the expected identifiers
// would change from run to run.
class MadeMessageIdTest : public JobFileFixture, public testing::WithParamInterface<DomainCase> {};

TEST_P(MadeMessageIdTest, TimeRandomAndDomain) {
    EXPECT_EQ(MakeMessageId(kFixedInstant, GetParam().sender), GetParam().id);
}

// The identifier is the UTC time as 14 digits, the random number in hex and the domain, without
// angle brackets. The domain keeps its capitals. Without a domain, or with an address literal, a
// blank, an empty label or a dot at the end, "localhost" takes its place.
INSTANTIATE_TEST_SUITE_P(
    Senders, MadeMessageIdTest,
    testing::Values(
        DomainCase{"NameAndAddress", "Sender <sender@Mail-1.Example.JP>",
                   "20070405000307.0123456789abcdef@Mail-1.Example.JP"},
        DomainCase{"BareAddress", "a@b.example", "20070405000307.0123456789abcdef@b.example"},
        DomainCase{"NoDomain", "sender", "20070405000307.0123456789abcdef@localhost"},
        DomainCase{"EmptySender", "", "20070405000307.0123456789abcdef@localhost"},
        DomainCase{"AddressLiteral", "a@[127.0.0.1]", "20070405000307.0123456789abcdef@localhost"},
        DomainCase{"BlankInDomain", "s@example.jp DATA",
                   "20070405000307.0123456789abcdef@localhost"},
        DomainCase{"EmptyLabel", "a@b..example", "20070405000307.0123456789abcdef@localhost"},
        DomainCase{"TrailingDot", "a@example.", "20070405000307.0123456789abcdef@localhost"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(JobFileFixture, MadeMessageIdsDifferInTheSameSecond) {
    // Puts the real source back in place of FixedRandom. Time and sender are the same in all 200
    // calls, so only the random part can tell the identifiers apart.
    SetMessageIdRandom(nullptr);
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) ids.insert(MakeMessageId(kFixedInstant, "s@example.jp"));
    EXPECT_EQ(ids.size(), 200u);
}

// One envelope value of a given length in bytes, and what the writer makes of it.
enum class Envelope { Server, Sender, Recipient, Copy };
struct LimitCase {
    const char* name;
    Envelope line;
    size_t bytes;  // the address (the server line for Server)
    JobFileError error;
    size_t length;  // the refused path with its brackets (the server line); 0 when written
};

class EnvelopeLimitTest : public JobFileFixture, public testing::WithParamInterface<LimitCase> {};

// The writer refuses what the sender could not read as one line, before it creates a file.
TEST_P(EnvelopeLimitTest, PathsPastTheLimitWriteNoFile) {
    const LimitCase& c = GetParam();
    const std::string domain = "@example.jp";
    // Filled up to exactly c.bytes with the 11-character domain at the end, so bytes must not be
    // less than 11. For the server case this address is built but not used.
    const std::string address = std::string(c.bytes - domain.size(), 'a') + domain;
    // The display name does not count.
    const std::string named = std::string(300, 'n') + " <" + address + ">";
    switch (c.line) {
        case Envelope::Server:
            Set(Setting::MAILSERVER, std::string(c.bytes, 'm'));
            break;
        case Envelope::Sender:
            Set(Setting::SMTP_FROM, named);
            break;
        case Envelope::Recipient:
            m_doc.m_strRows[1] = "Taro\t" + named + "\t7\t";
            break;
        case Envelope::Copy:
            Set(Setting::SMTP_CHECK_TO, named);
            break;
    }
    // Starts with values that no case expects, so a successful call passes only if WriteJobFile
    // resets the error to None and the length to 0.
    JobFileFailure failure{JobFileError::CannotWrite, 9, 9};

    const int result = WriteJobFile(m_doc, m_path, 1, m_store, kFixedInstant, &failure);

    EXPECT_EQ(failure.error, c.error);
    EXPECT_EQ(failure.length, c.length);
    if (c.error == JobFileError::None) {
        EXPECT_EQ(result, 0);
        const std::string line = c.line == Envelope::Server ? std::string(c.bytes, 'm') + "\r\n"
                                                            : "<" + address + ">\r\n";
        EXPECT_NE(Read(m_path).find(line), std::string::npos);
    } else {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(failure.limit, c.line == Envelope::Server ? 1997u : 256u);
        EXPECT_FALSE(fs::exists(m_path));
    }
}

// The limit of 256 counts the brackets: 254 + 2 just fits and 255 + 2 = 257 is refused. The server
// line is counted without its CR LF, so 1997 is written and 1998 refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, EnvelopeLimitTest,
    testing::Values(
        LimitCase{"SenderAtTheLimit", Envelope::Sender, 254, JobFileError::None, 0},
        LimitCase{"SenderOneOver", Envelope::Sender, 255, JobFileError::SenderTooLong, 257},
        LimitCase{"RecipientAtTheLimit", Envelope::Recipient, 254, JobFileError::None, 0},
        LimitCase{"RecipientOneOver", Envelope::Recipient, 255, JobFileError::RecipientTooLong,
                  257},
        LimitCase{"RecipientOf2000", Envelope::Recipient, 2000, JobFileError::RecipientTooLong,
                  2002},
        LimitCase{"CopyAtTheLimit", Envelope::Copy, 254, JobFileError::None, 0},
        LimitCase{"CopyOneOver", Envelope::Copy, 255, JobFileError::CopyTooLong, 257},
        LimitCase{"ServerAtTheLimit", Envelope::Server, 1997, JobFileError::None, 0},
        LimitCase{"ServerOneOver", Envelope::Server, 1998, JobFileError::ServerTooLong, 1998}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// "RCPT TO:<>" names no recipient: a row whose envelope merges to nothing or to blanks
// gets no file.
TEST_F(JobFileFixture, EmptyRecipientWritesNoFile) {
    // The envelope template is "<mail>", so the cell alone decides the recipient.
    for (const char* cell : {"", "   "}) {
        m_doc.m_strRows[1] = std::string("Taro\t") + cell + "\t7\t";
        JobFileFailure failure;
        EXPECT_EQ(WriteJobFile(m_doc, m_path, 1, m_store, kFixedInstant, &failure), 1) << cell;
        EXPECT_EQ(failure.error, JobFileError::RecipientEmpty) << cell;
        EXPECT_FALSE(fs::exists(m_path));
    }
}

TEST_F(JobFileFixture, LongBodyCutAndSplitIntoLines) {
    m_doc.m_strBodyTemplate = std::string(40000, 'a');
    ASSERT_EQ(WriteJobFile(m_doc, m_path, 1, m_store, kFixedInstant), 0);
    const std::string file = Read(m_path);
    const std::string marker = "X-Mailer: Quillet[ja] ver1.3\r\n\r\n";
    const size_t bodyStart = file.find(marker);
    ASSERT_NE(bodyStart, std::string::npos);
    std::string expected;
    // The body is cut at 32700 of its 40000 bytes: 33 full lines of 980 make 32340, and the last
    // line has the other 360.
    for (int i = 0; i < 33; ++i) expected += std::string(980, 'a') + "\r\n";
    expected += std::string(32700 - 33 * 980, 'a') + "\r\n";
    EXPECT_EQ(file.substr(bodyStart + marker.size()), expected);
}

TEST_F(JobFileFixture, SettingsAreReadForEveryFile) {
    ASSERT_EQ(WriteJobFile(m_doc, m_path, 1, m_store, kFixedInstant), 0);
    Set(Setting::MAILSERVER, "other.example.jp");
    ASSERT_EQ(WriteJobFile(m_doc, m_path, 1, m_store, kFixedInstant), 0);
    // The 30 characters are the 11 of the first line, 16 of the new server name, CR LF and the M
    // of MAIL FROM. A remembered setting would still show the old name.
    EXPECT_EQ(Read(m_path).substr(0, 30), "SubQuillet\nother.example.jp\r\nM");
}

TEST_F(JobFileFixture, ExistingFileReplacedWithOwnerOnlyFile) {
    {
        std::ofstream old(m_path, std::ios::binary);
        old << "old content that is longer than nothing";
    }
    // Readable by others on purpose, so that the 0600 expected below cannot have been carried over
    // from the new file's predecessor by chance.
    chmod(m_path.c_str(), 0644);
    ASSERT_EQ(WriteJobFile(m_doc, m_path, 1, m_store, kFixedInstant), 0);
    EXPECT_EQ(Read(m_path).substr(0, 11), "SubQuillet\n");
    EXPECT_EQ(Mode(m_path), 0600u);
}

TEST_F(JobFileFixture, OwnerOnlyWhateverTheUmask) {
    // The umask takes bits away from the mode given at creation, so under 0777 a new file would
    // end up with none. Getting 0600 there means the mode is set apart from creation.
    for (mode_t mask : {0000, 0022, 0777}) {
        const mode_t old = umask(mask);
        const int result = WriteJobFile(m_doc, m_path, 1, m_store, kFixedInstant);
        // Put back before the assertion, which leaves the test on failure and would otherwise pass
        // the mask on to later tests.
        umask(old);
        ASSERT_EQ(result, 0) << mask;
        EXPECT_EQ(Mode(m_path), 0600u) << mask;
    }
}

TEST_F(JobFileFixture, SymbolicLinkRefusedAndTargetKept) {
    const std::string target = (m_dir / "target").string();
    {
        std::ofstream keep(target, std::ios::binary);
        keep << "keep";
    }
    const std::string dangling = (m_dir / "missing").string();
    // The first link would let a write change an existing file, the second would let it create one
    // under the name the link points to. Both must give 1, with the link left in place and neither
    // target touched.
    for (const std::string& to : {target, dangling}) {
        fs::remove(m_path);
        fs::create_symlink(to, m_path);
        EXPECT_EQ(WriteJobFile(m_doc, m_path, 1, m_store, kFixedInstant), 1) << to;
        EXPECT_TRUE(fs::is_symlink(m_path)) << to;
    }
    EXPECT_EQ(Read(target), "keep");
    EXPECT_FALSE(fs::exists(dangling));
}

TEST_F(JobFileFixture, UncreatableFileGivesOne) {
    EXPECT_EQ(WriteJobFile(m_doc, (m_dir / "no-such-folder" / "TMP1.TMP").string(), 1, m_store,
                           kFixedInstant),
              1);
    // A directory at the path cannot be replaced by a file, so the call has to report CannotWrite.
    fs::create_directory(m_path);
    JobFileFailure failure;
    EXPECT_EQ(WriteJobFile(m_doc, m_path, 1, m_store, kFixedInstant, &failure), 1);
    EXPECT_EQ(failure.error, JobFileError::CannotWrite);
}

// A file cut short by the file size limit must not be handed to the sender: it is
// removed and reported as not written. A long body fails in a write; a short one fits the
// stream's buffer, so that only closing the file writes it and fails.
struct FailedWrite {
    const char* name;
    size_t bodyBytes;
    rlim_t sizeLimit;
};

class FailedWriteTest : public JobFileFixture, public testing::WithParamInterface<FailedWrite> {};

TEST_P(FailedWriteTest, RemovesFileAndGivesOne) {
    m_doc.m_strBodyTemplate = std::string(GetParam().bodyBytes, 'a');
    // The size limit applies to a whole process, and a lowered hard limit cannot normally be
    // raised again, so only a child takes it on. The body is set before the fork, so the child
    // already has it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of SIGXFSZ would kill the child at the limit. Ignored, it lets the
        // write fail with an error that WriteJobFile can handle.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{GetParam().sizeLimit, GetParam().sizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The return value travels as the exit status. _exit skips exit handlers and does not
        // flush output buffers copied from the parent, which would print test output twice.
        _exit(WriteJobFile(m_doc, m_path, 1, m_store, kFixedInstant));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells an ordinary exit from death by a signal, for which the exit status has no meaning.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(fs::exists(m_path));
}

// With 10 bytes of body the file is still longer than 64 bytes because of its header, so the limit
// is passed in both cases and only the moment of failure differs.
INSTANTIATE_TEST_SUITE_P(Limits, FailedWriteTest,
                         testing::Values(FailedWrite{"InAWrite", 20000, 512},
                                         FailedWrite{"OnlyAtClose", 10, 64}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace quillet
