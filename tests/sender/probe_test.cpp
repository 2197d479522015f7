// The connection test of subqlt against aiosmtpd on 127.0.0.1 with certificates from a
// throwaway authority: each outcome names its step and its hint, and a good session
// reports every step it passed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/sender/scripted_server.h"
#include "tests/sender/subqlt_run.h"
#include "tests/sender/test_files.h"

namespace quillet::test {
namespace {

using quillet::PrintTo;  // see case_name.h

const std::string kPeers = QUILLET_SOURCE_DIR "/tests/sender/peers/";

// One connection test: how the server is set up, how the probe is called and what it must report.
// The rows in Cases() fill these fields by position, so their order matters.
struct ProbeCase {
    std::string name;
    std::string mode;  // the server's (tls_smtp_server.py), or "none" for no server
    std::string mechanisms;
    // Base name of the .pem and .key files in s_certs; when empty, the server is started without a
    // certificate.
    std::string cert;
    std::string security;  // the probe's --tls
    std::string password;
    int exitCode;
    std::vector<std::string> lines;  // what the report's lines start with, in order
};

// The certificates are made once and shared by all rows, which only read them. What a single run
// writes goes into a directory of its own.
class ProbeTest : public ::testing::TestWithParam<ProbeCase> {
  protected:
    static void SetUpTestSuite() {
        // Held by pointer so that the directory is made when the suite starts and removed when it
        // ends, not at some point during static initialization and exit.
        s_certs = new TempDir;
        ProgramRun run;
        run.argv = {QUILLET_PYTHON, kPeers + "make_test_ca.py", s_certs->Path("").string()};
        ASSERT_EQ(0, RunProgram(run)) << "the test authority could not be made";
    }
    static void TearDownTestSuite() {
        delete s_certs;
        s_certs = nullptr;
    }
    static TempDir* s_certs;
};

TempDir* ProbeTest::s_certs = nullptr;

// Splits at LF without adding an empty line for a final one: "a\nb\n" gives "a" and "b". A last
// line without LF is kept too; there the count passed to substr is huge and gets clamped to the
// end of the text.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Starts the server the row asks for, runs the probe against it and compares the report line by
// line. Without a server the probe is sent to a port that is bound but has no listener, which
// refuses the connection at once.
TEST_P(ProbeTest, ReportsEachStep) {
    const ProbeCase& c = GetParam();
    TempDir dir;
    RefusingPort refusing;
    std::unique_ptr<PortPeer> peer;
    int port = refusing.Port();
    if (c.mode != "none") {
        std::vector<std::string> server = {QUILLET_PYTHON, kPeers + "tls_smtp_server.py",
                                           dir.Path("server.log").string(), "--mode=" + c.mode,
                                           "--mechanisms=" + c.mechanisms};
        if (!c.cert.empty()) {
            server.push_back("--cert=" + s_certs->Path(c.cert + ".pem").string());
            server.push_back("--key=" + s_certs->Path(c.cert + ".key").string());
        }
        peer = std::make_unique<PortPeer>(server);
        // The port is 0 when the server did not come up; stopping here keeps that from looking
        // like a wrong report by the probe.
        ASSERT_NE(0, peer->Port()) << "the server did not start";
        port = peer->Port();
    }
    ProgramRun run;
    // The host is given by name because the certificate check compares it with the name in the
    // certificate, and the good one is made out to localhost.
    run.argv = {QUILLET_BINARY_DIR "/bin/subqlt", "--probe", "localhost:" + std::to_string(port),
                "--result-fd=4", "--probe-wait=2000"};
    // OpenSSL takes its trusted authorities from these two variables. The file holds the test
    // authority and the directory holds no authorities at all, so those installed on the machine
    // have no influence on the outcome.
    run.env = {"SSL_CERT_FILE=" + s_certs->Path("ca.pem").string(),
               "SSL_CERT_DIR=" + dir.Path("").string()};
    // The report goes to descriptor 4, as 3 is taken by the pipe that carries the login.
    run.resultPath = dir.Path("report").string();
    run.errPath = dir.Path("err").string();
    int fds[2] = {-1, -1};
    if (c.security != "none") {
        run.argv.push_back("--tls=" + c.security);
        ASSERT_EQ(0, pipe(fds));
        // The pipe carries user and password, both ended by a NUL: "user", NUL, "secret", NUL
        // makes 12 bytes. The first NUL is built as a string of length 1, because the literal "\0"
        // would append nothing. So short a login fits into the pipe before anyone reads it.
        const std::string login = "user" + std::string(1, '\0') + c.password + '\0';
        ASSERT_EQ(static_cast<ssize_t>(login.size()), write(fds[1], login.data(), login.size()));
        // Closed before the probe starts, so that a reader gets the end of data after the login
        // instead of waiting for more.
        close(fds[1]);
        run.passFd = fds[0];
        run.argv.push_back("--auth-fd=3");
    }
    const int status = RunProgram(run);
    if (fds[0] >= 0) close(fds[0]);
    if (peer) peer->Stop();

    const std::string report = ReadFile(dir.Path("report"));
    EXPECT_EQ(c.exitCode, status) << report << ReadFile(dir.Path("err"));
    const std::vector<std::string> lines = SplitLines(report);
    // This has to stop the test, since the loop below uses the same index for both vectors.
    ASSERT_EQ(c.lines.size(), lines.size()) << report;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Just the beginning is compared, so a row can leave out what varies or does not matter to
        // it, such as the port number or the dates of a certificate.
        EXPECT_EQ(c.lines[i], lines[i].substr(0, c.lines[i].size())) << report;
    }
}

const std::string kConnect = "CONNECT\tok\thost=localhost\tport=";
const std::string kGreeting = "GREETING\tok\tcode=220\t";
const std::string kStartTls = "STARTTLS\tok\tcode=220";
const std::string kTlsOk =
    "TLS\tok\tversion=TLSv1.3\tsubject=/CN=localhost\tissuer=/CN=Quillet test CA";

// A report lists the steps in the order they ran and stops at the first failure, followed by an
// END line that names that step. With "starttls" the greeting comes before the TLS line, with
// "tls" after it, as NoAuthOffered shows. The two rows with the wrong kind of port check that the
// hint names the mix-up and not just a failed handshake or greeting.
std::vector<ProbeCase> Cases() {
    const std::string ehlo =
        "EHLO\tok\tcode=250\toffers=SIZE 33554432 | 8BITMIME | AUTH LOGIN PLAIN";
    return {
        {"Good",
         "starttls",
         "PLAIN,LOGIN",
         "good",
         "starttls",
         "secret",
         0,
         {kConnect, kGreeting, kStartTls, kTlsOk, ehlo,
          "AUTH\tok\tcode=235\tmechanism=PLAIN\tenhanced=2.7.0", "QUIT\tok\tcode=221", "END\tok"}},
        {"WrongPassword",
         "starttls",
         "PLAIN,LOGIN",
         "good",
         "starttls",
         "wrong",
         1,
         {kConnect, kGreeting, kStartTls, kTlsOk, ehlo,
          "AUTH\tfail\thint=login-refused\tcode=535\tenhanced=5.7.8\ttext=Authentication "
          "credentials invalid",
          "END\tfail\tstep=AUTH"}},
        {"TlsOnTheStartTlsPort",
         "starttls",
         "PLAIN,LOGIN",
         "good",
         "tls",
         "secret",
         1,
         {kConnect, "TLS\tfail\thint=tls-on-starttls-port", "END\tfail\tstep=TLS"}},
        {"StartTlsOnTheTlsPort",
         "tls",
         "PLAIN,LOGIN",
         "good",
         "starttls",
         "secret",
         1,
         {kConnect, "GREETING\tfail\thint=starttls-on-tls-port", "END\tfail\tstep=GREETING"}},
        {"Expired",
         "tls",
         "PLAIN,LOGIN",
         "expired",
         "tls",
         "secret",
         1,
         {kConnect,
          "TLS\tfail\thint=cert-expired\treason=certificate refused: certificate has "
          "expired\tsubject=/CN=localhost\tissuer=/CN=Quillet test CA\tnotbefore=",
          "END\tfail\tstep=TLS"}},
        {"WrongHost",
         "starttls",
         "PLAIN,LOGIN",
         "wronghost",
         "starttls",
         "secret",
         1,
         {kConnect, kGreeting, kStartTls,
          "TLS\tfail\thint=cert-wrong-host\treason=certificate refused: hostname mismatch",
          "END\tfail\tstep=TLS"}},
        {"Untrusted",
         "tls",
         "PLAIN,LOGIN",
         "otherca",
         "tls",
         "secret",
         1,
         {kConnect, "TLS\tfail\thint=cert-untrusted", "END\tfail\tstep=TLS"}},
        {"NoAuthOffered",
         "tls",
         "NONE",
         "good",
         "tls",
         "secret",
         1,
         {kConnect, kTlsOk, kGreeting, "EHLO\tok", "AUTH\tfail\thint=no-auth\toffers=AUTH",
          "END\tfail\tstep=AUTH"}},
        {"NoStartTlsOffered",
         "auth-in-clear",
         "PLAIN,LOGIN",
         "",
         "starttls",
         "secret",
         1,
         {kConnect, kGreeting,
          "STARTTLS\tfail\thint=no-starttls\toffers=", "END\tfail\tstep=STARTTLS"}},
        {"Unreachable",
         "none",
         "",
         "",
         "starttls",
         "secret",
         1,
         {"CONNECT\tfail\thint=unreachable", "END\tfail\tstep=CONNECT"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ProbeTest, ::testing::ValuesIn(Cases()),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace quillet::test
