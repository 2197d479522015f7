// Long envelope addresses through the real writer and the real subqlt, to a server on
// 127.0.0.1 that takes lines of any length and records every byte: no part of an address
// may ever reach the wire as a command of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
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

// Answers 220 on connecting, 354 to DATA, 250 to the end of the message, 221 to QUIT and
// 250 to any other line, however long; one connection, 10 s at most.
class RecordingServer {
  public:
    RecordingServer() {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listen < 0) throw std::runtime_error("socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            listen(m_listen, 1) != 0) {
            close(m_listen);
            throw std::runtime_error("bind");
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~RecordingServer() { Finish(); }
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    uint16_t Port() const { return m_port; }
    // Stops waiting for a client that has not come; the results are read after it.
    void Finish() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listen >= 0) close(m_listen);
        m_listen = -1;
    }
    bool Connected() const { return m_connected; }
    // Every line received outside the message, without its line end.
    const std::vector<std::string>& Commands() const { return m_commands; }
    // Every byte received, in order.
    const std::string& Bytes() const { return m_bytes; }

  private:
    void Run() {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        int conn = -1;
        while (conn < 0 && !m_stop && Clock::now() < deadline) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) conn = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (conn < 0) return;
        m_connected = true;
        Serve(conn, deadline);
        close(conn);
    }

    void Serve(int conn, Clock::time_point deadline) {
        Send(conn, "220 ready\r\n");
        bool inData = false;
        size_t used = 0;  // bytes of m_bytes already answered
        while (Clock::now() < deadline) {
            pollfd p{conn, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char chunk[4096];
            const ssize_t n = recv(conn, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            m_bytes.append(chunk, static_cast<size_t>(n));
            for (;;) {
                if (inData) {
                    const size_t end = m_bytes.find("\r\n.\r\n", used);
                    if (end == std::string::npos) break;
                    used = end + 5;
                    inData = false;
                    Send(conn, "250 queued\r\n");
                    continue;
                }
                const size_t end = m_bytes.find('\n', used);
                if (end == std::string::npos) break;
                std::string line = m_bytes.substr(used, end - used);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                used = end + 1;
                m_commands.push_back(line);
                if (line == "DATA") {
                    // The message starts with the line end that the end mark needs.
                    inData = true;
                    used -= 2;
                    Send(conn, "354 go\r\n");
                } else if (line == "QUIT") {
                    Send(conn, "221 bye\r\n");
                    return;
                } else {
                    Send(conn, "250 ok\r\n");
                }
            }
        }
    }

    static void Send(int conn, const std::string& text) {
        (void)send(conn, text.data(), text.size(), MSG_NOSIGNAL);
    }

    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    bool m_connected = false;
    std::thread m_thread;
    std::vector<std::string> m_commands;
    std::string m_bytes;
};

// An address of `bytes` bytes, followed by `tail`.
std::string Address(size_t bytes, const std::string& tail = {}) {
    const std::string domain = "@example.com";
    return std::string(bytes - domain.size(), 'a') + domain + tail;
}

struct LimitCase {
    std::string name;
    bool copy;            // the long address is the confirmation copy's, not the recipient's
    std::string address;  // as merged or set
};

// Every length the table tries, in both places.
std::vector<LimitCase> LimitCases() {
    std::vector<LimitCase> cases;
    std::vector<std::pair<std::string, std::string>> addresses;
    for (size_t bytes : {254, 255, 256, 257, 300, 511, 512, 2000}) {
        addresses.emplace_back("Of" + std::to_string(bytes), Address(bytes));
    }
    for (size_t bytes = 980; bytes <= 990; ++bytes) {
        addresses.emplace_back("Of" + std::to_string(bytes), Address(bytes));
    }
    // The piece after the first 994 bytes of "RCPT TO: <..." reads as a command.
    addresses.emplace_back("Of984AndACommand", Address(984, "RCPT TO:evil@x.test"));
    for (bool copy : {false, true}) {
        for (const auto& [name, address] : addresses) {
            cases.push_back({(copy ? "Copy" : "Recipient") + name, copy, address});
        }
    }
    return cases;
}

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class EnvelopeLimitTest : public ::testing::TestWithParam<LimitCase> {
  protected:
    // Runs the built subqlt on `job` as the GUI starts it.
    int Deliver(const fs::path& job) {
        return test::RunSubqlt({test::Hex8(getpid()), job.string()}, "/dev/null", "/dev/null");
    }

    // Only the commands of the dialogue, and no more recipients than the job names.
    static void ExpectOnlyTheDialogue(const RecordingServer& server, size_t recipients) {
        size_t rcpt = 0;
        for (const std::string& line : server.Commands()) {
            const bool known = line.rfind("HELO ", 0) == 0 || line.rfind("MAIL FROM: <", 0) == 0 ||
                               line.rfind("RCPT TO: <", 0) == 0 || line == "DATA" || line == "QUIT";
            EXPECT_TRUE(known) << line.substr(0, 80);
            if (line.rfind("RCPT TO:", 0) == 0) ++rcpt;
        }
        EXPECT_LE(rcpt, recipients);
        EXPECT_EQ(std::string::npos, server.Bytes().find("evil@x.test>\r\n"));
    }

    test::TempDir m_dir;
};

TEST_P(EnvelopeLimitTest, NoAddressBecomesACommand) {
    const LimitCase& c = GetParam();
    const std::string rcpt = c.copy ? "to@example.com" : c.address;
    const std::string copy = c.copy ? c.address : "";
    const size_t path = c.address.size() + 2;
    const bool fits = path <= kMaxEnvelopePath;

    // The real writer.
    RecordingServer server;
    const std::string serverLine = "127.0.0.1:" + std::to_string(server.Port());
    MemoryProfileStore store;
    WriteTextSetting(store, Setting::SMTP_FROM, "from@example.com");
    WriteTextSetting(store, Setting::MAILSERVER, serverLine);
    WriteTextSetting(store, Setting::SMTP_CHECK_TO, copy);
    CQuilletDoc doc;
    doc.m_strRows[0] = "mail";
    doc.m_strRows[1] = rcpt;
    doc.m_nRowCount = 2;
    doc.m_strEnvelopeTemplate = "<mail>";
    doc.m_strToTemplate = "to@example.com";
    doc.m_strBodyTemplate = "body\r\n";
    const fs::path job = m_dir.Path("TMP00000001.TMP");
    JobFileFailure failure;

    const int written = WriteJobFile(doc, job.string(), 1, store, 1700000000, &failure);

    if (fits) {
        ASSERT_EQ(0, written);
        EXPECT_EQ(0, Deliver(job));
        server.Finish();
        ExpectOnlyTheDialogue(server, c.copy ? 2 : 1);
        // Sent intact: each address whole on its own RCPT line, then the message.
        std::vector<std::string> expected = {"MAIL FROM: <from@example.com>",
                                             "RCPT TO: <" + rcpt + ">"};
        if (c.copy) expected.push_back("RCPT TO: <" + copy + ">");
        expected.push_back("DATA");
        expected.push_back("QUIT");
        std::vector<std::string> got = server.Commands();
        ASSERT_FALSE(got.empty());
        got.erase(got.begin());  // HELO
        EXPECT_EQ(expected, got);
        EXPECT_NE(std::string::npos, server.Bytes().find("\r\nbody\r\n\r\n.\r\n"));
    } else {
        EXPECT_EQ(1, written);
        EXPECT_EQ(c.copy ? JobFileError::CopyTooLong : JobFileError::RecipientTooLong,
                  failure.error);
        EXPECT_EQ(path, failure.length);
        EXPECT_EQ(256u, failure.limit);
        EXPECT_FALSE(fs::exists(job));
    }
    server.Finish();
    EXPECT_EQ(fits, server.Connected());
}

// The same envelope as a job file of an earlier writer, which had no limit: the sender
// sends a line that fits its buffer whole and refuses a longer one before connecting.
TEST_P(EnvelopeLimitTest, SenderNeverSplitsAnEnvelopeLine) {
    const LimitCase& c = GetParam();
    RecordingServer server;
    std::string envelope = "MAIL FROM: <from@example.com>\r\nRCPT TO: <" +
                           (c.copy ? std::string("to@example.com") : c.address) + ">\r\n";
    if (c.copy) envelope += "RCPT TO: <" + c.address + ">\r\n";
    const fs::path job = m_dir.Path("TMP00000002.TMP");
    const std::string bytes = "SubQuillet\n127.0.0.1:" + std::to_string(server.Port()) + "\r\n" +
                              envelope + "\r\nSubject: s\r\n\r\nbody\r\n";
    test::WriteFile(job, bytes);
    // "RCPT TO: <", the address, ">" and CR LF within the 994 bytes the sender reads.
    const bool whole = 10 + c.address.size() + 3 <= 994;

    const int status = Deliver(job);
    server.Finish();

    ExpectOnlyTheDialogue(server, c.copy ? 2 : 1);
    if (whole) {
        EXPECT_EQ(0, status);
        EXPECT_NE(std::string::npos, server.Bytes().find("<" + c.address + ">\r\n"));
        EXPECT_FALSE(fs::exists(job));
    } else {
        // A bad job: no connection, and the file stays as it was.
        EXPECT_EQ(255, status);
        EXPECT_FALSE(server.Connected());
        EXPECT_EQ(bytes, test::ReadFile(job));
    }
}

INSTANTIATE_TEST_SUITE_P(Addresses, EnvelopeLimitTest, ::testing::ValuesIn(LimitCases()),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace quillet
