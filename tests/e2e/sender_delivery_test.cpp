// Job files written by the composer, delivered by the real subqlt to aiosmtpd on 127.0.0.1;
// Python's email package (and, for attachments, postal-mime) reads the received mail back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "compose/job_file.h"
#include "document/profile_store.h"
#include "document/quillet_doc.h"
#include "document/settings.h"
#include "tests/case_name.h"
#include "tests/sender/subqlt_run.h"
#include "tests/sender/test_files.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// UTF-8 source text to the Shift_JIS (code page 932) the document holds.
std::string Sjis(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
    std::string in = utf8;
    std::string out(in.size() * 2 + 8, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1)) throw std::runtime_error("iconv");
    out.resize(out.size() - outLeft);
    return out;
}

// smtp_sink.py started for one test and stopped by its process id on every path.
class Sink {
  public:
    explicit Sink(const fs::path& folder) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string python = QUILLET_PYTHON;
        std::string script = QUILLET_SOURCE_DIR "/tests/e2e/smtp_sink.py";
        std::string dir = folder.string();
        char* argv[] = {python.data(), script.data(), dir.data(), nullptr};
        int spawned = posix_spawn(&m_pid, python.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            m_pid = -1;
            throw std::runtime_error("cannot start the sink");
        }
        // "PORT <n>" within 20 s.
        std::string line;
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char chunk[256];
            ssize_t n = read(out[0], chunk, sizeof chunk);
            if (n <= 0) break;
            line.append(chunk, static_cast<size_t>(n));
        }
        close(out[0]);
        if (line.rfind("PORT ", 0) != 0) {
            Stop();
            throw std::runtime_error("the sink did not start: " + line);
        }
        m_port = std::stoi(line.substr(5));
    }
    ~Sink() { Stop(); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    int Port() const { return m_port; }

  private:
    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        if (!test::WaitExit(m_pid, &status, std::chrono::seconds(5))) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    pid_t m_pid = -1;
    int m_port = 0;
};

// subqlt started as the GUI starts it, with this test's process id, its output dropped;
// -1000 when it did not exit on its own within 20 s.
int RunSubqlt(const fs::path& job) {
    return test::RunSubqlt({test::Hex8(getpid()), job.string()}, "/dev/null", "/dev/null");
}

struct DeliveryCase {
    const char* name;
    long row;
    std::string checkTo;  // UTF-8; empty: no confirmation copy
    std::string rcptTos;  // as the server saw them, one per line
    std::string to;       // the decoded To header
    std::string subject;
    std::string body;  // the decoded body, the empty line of the end-of-data mark included
};

// A temporary folder for the job file and the server's received mail.
class MailFolderTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directory(m_dir.Path("received")); }
    test::TempDir m_dir;
};

class DeliveryTest : public MailFolderTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(DeliveryTest, MergedMailArrivesIntact) {
    const DeliveryCase& c = GetParam();
    Sink sink(m_dir.Path("received"));

    MemoryProfileStore store;
    WriteTextSetting(store, Setting::SMTP_FROM, Sjis("差出人 <from@example.com>"));
    WriteTextSetting(store, Setting::MAILSERVER, "127.0.0.1:" + std::to_string(sink.Port()));
    WriteTextSetting(store, Setting::HEADER_FROM, Sjis("株式会社オルヴァン <info@example.com>"));
    WriteTextSetting(store, Setting::SMTP_CHECK_TO, Sjis(c.checkTo));

    CQuilletDoc doc;
    doc.m_strRows[0] = Sjis("名前\tメール\t品名");
    doc.m_strRows[1] = Sjis("山田太郎\tyamada@example.com\t日本茶");
    doc.m_strRows[2] = Sjis("鈴木花子\tsuzuki@example.com\t湯呑み");
    doc.m_nRowCount = 3;
    doc.m_strEnvelopeTemplate = Sjis("<メール>");
    doc.m_strToTemplate = Sjis("<名前> 様 <<メール>>");
    doc.m_strSubjectTemplate = Sjis("<品名>のご案内");
    doc.m_strBodyTemplate =
        Sjis("<名前> 様\r\n\r\nいつもありがとうございます。\r\n<品名>が入荷しました。\r\n");

    fs::path job = m_dir.Path("TMP00000001.TMP");
    ASSERT_EQ(0, WriteJobFile(doc, job.string(), c.row, store, std::time_t{1700000000}));
    EXPECT_EQ(0, RunSubqlt(job));
    EXPECT_FALSE(fs::exists(job));

    fs::path mail = m_dir.Path("received") / "1";
    ASSERT_TRUE(fs::is_directory(mail));
    EXPECT_FALSE(fs::exists(m_dir.Path("received") / "2"));
    EXPECT_EQ("from@example.com", test::ReadFile(mail / "mail_from"));
    EXPECT_EQ(c.rcptTos, test::ReadFile(mail / "rcpt_tos"));
    EXPECT_EQ("株式会社オルヴァン <info@example.com>", test::ReadFile(mail / "from"));
    EXPECT_EQ(c.to, test::ReadFile(mail / "to"));
    EXPECT_EQ(c.subject, test::ReadFile(mail / "subject"));
    EXPECT_EQ(c.body, test::ReadFile(mail / "body"));
}

// A paragraph far longer than one wire line: the writer ends its lines short of the
// 989 bytes that subqlt carries per line, so no line is split inside its Japanese text.
// (Within JIS X 0208: Python's iso-2022-jp codec does not read rows 89 to 92.)
TEST_F(MailFolderTest, LongJapaneseParagraphArrivesWhole) {
    Sink sink(m_dir.Path("received"));
    MemoryProfileStore store;
    WriteTextSetting(store, Setting::MAILSERVER, "127.0.0.1:" + std::to_string(sink.Port()));

    std::string paragraph;
    for (int i = 0; i < 60; ++i) paragraph += "いつもお世話になっております。高橋";
    CQuilletDoc doc;
    doc.m_strRows[0] = "mail";
    doc.m_strRows[1] = "to@example.com";
    doc.m_nRowCount = 2;
    doc.m_strEnvelopeTemplate = "<mail>";
    doc.m_strBodyTemplate = Sjis(paragraph);

    fs::path job = m_dir.Path("TMP00000002.TMP");
    ASSERT_EQ(0, WriteJobFile(doc, job.string(), 1, store, std::time_t{1700000000}));
    EXPECT_EQ(0, RunSubqlt(job));

    std::string body = test::ReadFile(m_dir.Path("received") / "1" / "body");
    std::erase(body, '\r');
    std::erase(body, '\n');
    EXPECT_EQ(paragraph, body);
}

// Mails with zero, one and two attached files, read back by Python's email package and by
// postal-mime: the text and every file's bytes and name come back exactly.

std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
    }
    return out;
}

// What read_parts.py prints of one mail, for one reader.
struct Shown {
    std::string text;  // UTF-8
    struct File {
        std::string name;  // UTF-8
        std::string type;
        std::string bytes;
    };
    std::vector<File> files;
};

std::string Listing(const std::vector<Shown>& mails, bool withName) {
    std::string out;
    for (const Shown& mail : mails) {
        out += "text " + Hex(mail.text) + "\n";
        for (const Shown::File& file : mail.files) {
            out += "file " + Hex(file.name) + " " + file.type + " " + Hex(file.bytes) + "\n";
            if (withName) out += "name " + Hex(file.name) + "\n";
        }
        out += "end\n";
    }
    return out;
}

std::string RunReaders(const std::vector<fs::path>& mails) {
    std::string command = QUILLET_PYTHON " " QUILLET_SOURCE_DIR "/tests/e2e/read_parts.py '" +
                          std::string(QUILLET_NODE_PREFIX) + "'";
    for (const fs::path& mail : mails) command += " '" + mail.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    const int status = pclose(pipe);
    if (status != 0) out += "exit status " + std::to_string(status);
    return out;
}

TEST_F(MailFolderTest, AttachmentsComeBackExactly) {
    // A PDF with every byte value, longer than one read of the writer, and a text file
    // whose Japanese name is long enough to need numbered filename* sections.
    std::string pdf = "%PDF-1.4\n";
    for (int i = 0; i < 9000; ++i) pdf += static_cast<char>((i * 7 + i / 256) & 0xFF);
    pdf += "\n%%EOF\n";
    const std::string textName = "ご利用明細書_山田太郎様_二〇二六年十二月分.txt";
    const std::string textBytes = "ご請求金額 12,000円\r\n.\r\n";  // a dot line as well
    fs::create_directory(m_dir.Path("docs"));
    fs::create_directory(m_dir.Path("docs") / "請求書");
    test::WriteFile(m_dir.Path("docs") / "請求書" / "7.pdf", pdf);
    test::WriteFile(m_dir.Path("docs") / textName, textBytes);

    Sink sink(m_dir.Path("received"));
    MemoryProfileStore store;
    WriteTextSetting(store, Setting::MAILSERVER, "127.0.0.1:" + std::to_string(sink.Port()));

    CQuilletDoc doc;
    doc.m_strFolder = m_dir.Path("docs").string();
    doc.m_strRows[0] = Sjis("名前\tメール\t番号\t添付");
    doc.m_strRows[1] = Sjis("高橋\ta@example.com\t5\t");
    doc.m_strRows[2] = Sjis("山田\tb@example.com\t7\t請求書/7.pdf");
    doc.m_strRows[3] = Sjis("鈴木\tc@example.com\t7\t請求書/7.pdf ; " + textName);
    doc.m_nRowCount = 4;
    doc.m_strEnvelopeTemplate = "<" + Sjis("メール") + ">";
    doc.m_strSubjectTemplate = Sjis("ご案内");
    doc.m_strBodyTemplate = Sjis("<名前> 様\r\nいつもありがとうございます。\r\n");
    // Each row's own list: none, one file in a folder, and two files.
    doc.m_strAttachmentTemplate = Sjis("<添付>");

    std::vector<fs::path> mails;
    for (long row = 1; row <= 3; ++row) {
        const fs::path job = m_dir.Path("TMP0000000" + std::to_string(row) + ".TMP");
        JobFileFailure failure;
        ASSERT_EQ(0, WriteJobFile(doc, job.string(), row, store, std::time_t{1700000000}, &failure))
            << "row " << row << " error " << static_cast<int>(failure.attachment.error);
        // Every line is short of what subqlt carries as one message line.
        const std::string written = test::ReadFile(job);
        for (size_t start = 0, end = 0; start < written.size(); start = end + 1) {
            end = written.find('\n', start);
            if (end == std::string::npos) end = written.size();
            EXPECT_LT(end + 1 - start, 990u) << written.substr(start, 80);
        }
        ASSERT_EQ(0, RunSubqlt(job));
        mails.push_back(m_dir.Path("received") / std::to_string(row) / "raw");
        ASSERT_TRUE(fs::exists(mails.back()));
    }
    // The mail without a file stays a single text part.
    EXPECT_EQ(test::ReadFile(mails[0]).find("multipart"), std::string::npos);
    // Base64 in lines of 76 characters but the last of each part.
    const std::string raw = test::ReadFile(mails[2]);
    const std::string partStart = "Content-Transfer-Encoding: base64\r\n\r\n";
    int parts = 0;
    for (size_t at = raw.find(partStart); at != std::string::npos; at = raw.find(partStart, at)) {
        ++parts;
        at += partStart.size();
        const size_t partEnd = raw.find("\r\n--", at);
        ASSERT_NE(partEnd, std::string::npos);
        std::vector<size_t> lengths;
        for (size_t end; (end = raw.find("\r\n", at)) < partEnd; at = end + 2) {
            lengths.push_back(end - at);
        }
        ASSERT_FALSE(lengths.empty());
        EXPECT_GT(lengths.back(), 0u);
        EXPECT_LE(lengths.back(), 76u);
        lengths.pop_back();
        EXPECT_EQ(lengths, std::vector<size_t>(lengths.size(), 76));
    }
    EXPECT_EQ(parts, 2);

    // The text part is the merged body exactly. A single-part mail shows one empty line
    // more, from the sender's end-of-data mark, and postal-mime shows the same line in a
    // multipart mail too, as it keeps the line end before a boundary in the part.
    const auto body = [](const std::string& name) {
        return name + " 様\nいつもありがとうございます。\n";
    };
    const Shown::File pdfFile{"7.pdf", "application/pdf", pdf};
    const Shown::File textFile{textName, "text/plain", textBytes};
    const std::vector<Shown> python = {
        {body("高橋") + "\n", {}}, {body("山田"), {pdfFile}}, {body("鈴木"), {pdfFile, textFile}}};
    const std::vector<Shown> postal = {{body("高橋") + "\n", {}},
                                       {body("山田") + "\n", {pdfFile}},
                                       {body("鈴木") + "\n", {pdfFile, textFile}}};
    EXPECT_EQ("python\n" + Listing(python, true) + "postal-mime\n" + Listing(postal, false),
              RunReaders(mails));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DeliveryTest,
    ::testing::Values(
        DeliveryCase{
            "WithoutConfirmationCopy", 1, "", "yamada@example.com",
            "山田太郎 様 <yamada@example.com>", "日本茶のご案内",
            "山田太郎 様\r\n\r\nいつもありがとうございます。\r\n日本茶が入荷しました。\r\n\r\n"},
        DeliveryCase{
            "WithConfirmationCopy", 2, "控え <check@example.com>",
            "suzuki@example.com\ncheck@example.com", "鈴木花子 様 <suzuki@example.com>",
            "湯呑みのご案内",
            "鈴木花子 様\r\n\r\nいつもありがとうございます。\r\n湯呑みが入荷しました。\r\n\r\n"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace quillet
