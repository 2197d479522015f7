// Job files written by the composer, delivered by the real subqlt to aiosmtpd on 127.0.0.1;
// Python's email package reads the received mail back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
