// Connection security against real servers on 127.0.0.1: aiosmtpd with TLS and a login,
// with certificates from a throwaway authority made for the run. Every case runs with
// subqlt and with msmtp as the client; msmtp reaching the same outcome shows that the
// server and the certificates are what the case says they are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "tests/case_name.h"
#include "tests/sender/subqlt_run.h"
#include "tests/sender/test_files.h"

namespace quillet::test {
namespace {

using quillet::PrintTo;  // see case_name.h

const std::string kPeers = QUILLET_SOURCE_DIR "/tests/sender/peers/";

enum class Client { Subqlt, Msmtp };
enum class Outcome { Delivered, Refused };

// One row of the matrix: how the server is set up, what the client is told, and what must come
// out. Outcome and auths are checked for both clients; mechanism, message and result for subqlt
// alone. An empty mechanism or message skips its check.
struct TlsCase {
    std::string name;
    std::string mode;        // the server's: plain, starttls, tls, auth-in-clear
    std::string mechanisms;  // offered by the server
    std::string cert;        // the server's certificate
    std::string security;    // the client's: none, starttls, tls
    std::string password;
    Outcome outcome;
    int auths;                       // AUTH commands the server saw
    std::string mechanism;           // the one subqlt must pick, when it logs in
    std::string message;             // a part of subqlt's diagnostic when it is refused
    std::string result;              // the start of subqlt's result line
    bool bearer = false;             // `password` is an access token of the server's tokens file
    std::string host = "localhost";  // the name the client is given for the server
};

// The events the server logged, one JSON object a line.
struct ServerLog {
    int auths = 0;
    // AUTH events whose line does not say that TLS was on; the matrix expects 0 in every case.
    int authsInClear = 0;
    int logins = 0;
    int delivered = 0;
    int framed = 0;    // bearer messages framed as their mechanism asks
    int answered = 0;  // failure challenges answered as their mechanism asks
    // One entry per AUTH event, in the order logged.
    std::vector<std::string> mechanisms;
};

// Matches the lines as text instead of parsing JSON, so it depends on the server's key order and
// on the one space after each colon. A log that cannot be read gives all zeros, which a refused
// case without logins would also expect.
ServerLog ReadLog(const std::filesystem::path& path) {
    ServerLog log;
    std::string text = ReadFile(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without its newline still counts.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.find("{\"auth\": ") == 0) {
            ++log.auths;
            if (line.find("\"tls\": true") == std::string::npos) ++log.authsInClear;
            // The prefix is 9 characters and the value's opening quote is at 9, so the name starts
            // at 10. In {"auth": "PLAIN" the closing quote is at 15, and 15 - 10 takes the 5
            // letters of PLAIN.
            const size_t quote = line.find('"', 10);
            log.mechanisms.push_back(line.substr(10, quote - 10));
        }
        if (line.find("{\"login\": true") == 0) ++log.logins;
        // Looked for anywhere in the line, not at its start, so one line can count both as another
        // event and as framed.
        if (line.find("\"framed\": true") != std::string::npos) ++log.framed;
        if (line.find("{\"failure_answered\": true") == 0) ++log.answered;
        if (line.find("{\"delivered\": ") == 0 && line.find("\"tls\": ") != std::string::npos) {
            ++log.delivered;
        }
    }
    return log;
}

// Each test gets a TlsCase paired with a client. The certificates are made once for the suite and
// shared, as the tests only read them; everything a test writes goes into its own TempDir.
class TlsMatrixTest : public ::testing::TestWithParam<std::tuple<TlsCase, Client>> {
  public:
    static std::string CertPath(const std::string& name) { return s_certs->Path(name).string(); }

  protected:
    // Runs again for IntrospectionTest, which inherits it and is a suite of its own. The two can
    // share s_certs because googletest finishes one suite, teardown included, before it starts the
    // next.
    static void SetUpTestSuite() {
        s_certs = new TempDir;
        ProgramRun run;
        run.argv = {QUILLET_PYTHON, kPeers + "make_test_ca.py", s_certs->Path("").string()};
        const int made = RunProgram(run);
        ASSERT_EQ(0, made) << "the test authority could not be made";
    }
    static void TearDownTestSuite() {
        delete s_certs;
        s_certs = nullptr;
    }
    static TempDir* s_certs;
};

TempDir* TlsMatrixTest::s_certs = nullptr;

std::string Cert(const std::string& name) {
    return TlsMatrixTest::CertPath(name);
}

// The mechanism msmtp is told to use for a token: the one subqlt would pick.
std::string BearerFor(const std::string& offered) {
    // "PLAIN,OAUTHBEARER" gives oauthbearer, and so does a list with neither mechanism; there
    // msmtp is expected to fail without sending AUTH.
    return offered.find("XOAUTH2") != std::string::npos ? "xoauth2" : "oauthbearer";
}

// The client's exit status: subqlt's own, msmtp's as 0 or 1.
int RunClient(Client client, const TlsCase& c, int port, const TempDir& dir) {
    // Both clients get the same host, port, trust anchor and credentials, each in its own form: a
    // job file and descriptors for subqlt, options and standard input for msmtp. -1000 stands for
    // a run that did not start or did not exit normally, so it cannot pass for a refusal.
    const std::string ca = Cert("ca.pem");
    const std::string& host = c.host;
    ProgramRun run;
    run.errPath = dir.Path("client.err").string();
    if (client == Client::Subqlt) {
        const auto job = dir.Path("TMP00000001.TMP");
        // The job holds the server, the envelope and, after an empty line, the message with its
        // own header. The port is the one the peer has just announced.
        WriteFile(job, "SubQuillet\n" + host + ":" + std::to_string(port) +
                           "\r\nMAIL FROM: <from@example.com>\r\nRCPT TO: <to@example.com>\r\n"
                           "\r\nSubject: tls\r\n\r\nbody\r\n");
        run.argv = {QUILLET_BINARY_DIR "/bin/subqlt", Hex8(getpid()), job.string(),
                    "--result-fd=4"};
        // Opened as descriptor 4, to match --result-fd=4 above. The file is truncated at each
        // start, so a second run in the same folder does not show the first one's result.
        run.resultPath = dir.Path("result").string();
        // OpenSSL finds its default trust store through these two variables. The file holds the
        // test authority and the folder has no certificates, so the system's authorities do not
        // count.
        run.env = {"SSL_CERT_FILE=" + ca, "SSL_CERT_DIR=" + dir.Path("").string()};
        int fds[2] = {-1, -1};
        if (c.security != "none") {
            run.argv.push_back("--tls=" + c.security);
            if (pipe(fds) != 0) return -1000;
            // User and password each end in a NUL: "user" with "secret" makes 4 + 1 + 6 + 1 = 12
            // bytes. The first NUL is built by count, as a "\0" literal would add nothing.
            const std::string login = "user" + std::string(1, '\0') + c.password + '\0';
            // Written before the client exists: so few bytes fit in the pipe's buffer, so the
            // write does not wait for a reader.
            if (write(fds[1], login.data(), login.size()) != static_cast<ssize_t>(login.size())) {
                return -1000;
            }
            // Must be closed before the spawn: the child would inherit this end, and the pipe
            // would not reach end of file after the login.
            close(fds[1]);
            // ProgramRun's default passAs is 3, the number given to --auth-fd.
            run.passFd = fds[0];
            run.argv.push_back("--auth-fd=3");
            if (c.bearer) run.argv.push_back("--auth-bearer");
        }
        const int status = RunProgram(run);
        if (fds[0] >= 0) close(fds[0]);
        return status;
    }
    WriteFile(dir.Path("message.txt"), "Subject: tls\r\n\r\nbody\r\n");
    WriteFile(dir.Path("password"), c.password);
    run.inPath = dir.Path("message.txt").string();
    run.argv = {"/usr/bin/msmtp", "--host=" + host, "--port=" + std::to_string(port),
                "--from=from@example.com"};
    if (c.security == "none") {
        run.argv.insert(run.argv.end(), {"--tls=off", "--auth=off"});
    } else {
        // With --tls=on, --tls-starttls=off means TLS from the first byte. The password is read
        // through a command, which keeps it out of msmtp's argument list.
        run.argv.insert(run.argv.end(),
                        {"--tls=on", "--tls-trust-file=" + ca,
                         "--tls-starttls=" + std::string(c.security == "starttls" ? "on" : "off"),
                         c.bearer ? "--auth=" + BearerFor(c.mechanisms) : std::string("--auth=on"),
                         "--user=user", "--passwordeval=cat " + dir.Path("password").string()});
    }
    run.argv.push_back("to@example.com");
    const int status = RunProgram(run);
    // msmtp has many failure codes, so 77, for example, becomes 1 and compares with subqlt's
    // refusal; -1000 is kept apart.
    return status == 0 ? 0 : status == -1000 ? -1000 : 1;
}

// Starts a fresh server for the case, runs one client against it, stops the server and compares
// the exit status with what the server logged. The log is the independent witness: a client that
// claims success without a delivery fails here.
TEST_P(TlsMatrixTest, OutcomeAndLogins) {
    const auto& [c, client] = GetParam();
    TempDir dir;
    const auto logPath = dir.Path("server.log");
    std::vector<std::string> server = {QUILLET_PYTHON, kPeers + "tls_smtp_server.py",
                                       logPath.string(), "--mode=" + c.mode,
                                       "--mechanisms=" + c.mechanisms};
    // The cases without a certificate run the server in a mode without TLS, so it gets no key
    // either.
    if (!c.cert.empty()) {
        server.insert(server.end(),
                      {"--cert=" + Cert(c.cert + ".pem"), "--key=" + Cert(c.cert + ".key")});
    }
    // One live and one expired token of the user.
    const long now = static_cast<long>(time(nullptr));
    // The expiry times lie an hour ahead and a minute back: at 10000 they are 13600 and 9940. The
    // margins keep clock rounding and a slow start from changing the verdict.
    WriteFile(dir.Path("tokens.json"),
              "{\"live-token\": {\"username\": \"user\", \"exp\": " + std::to_string(now + 3600) +
                  "}, \"old-token\": {\"username\": \"user\", \"exp\": " +
                  std::to_string(now - 60) + "}}");
    server.push_back("--tokens=" + dir.Path("tokens.json").string());
    // The constructor returns when the server has announced its port or has failed to, so the
    // client needs no wait or retry.
    PortPeer peer(server);
    ASSERT_NE(0, peer.Port()) << "the server did not start";

    const int status = RunClient(client, c, peer.Port(), dir);
    // Stopped before the log is read, so the server cannot add events while they are counted.
    peer.Stop();
    const ServerLog log = ReadLog(logPath);

    EXPECT_EQ(c.outcome == Outcome::Delivered ? 0 : 1, status) << ReadFile(dir.Path("client.err"));
    EXPECT_EQ(c.outcome == Outcome::Delivered ? 1 : 0, log.delivered);
    // Holds for refused cases too: 0 shows that a bad certificate or missing STARTTLS stopped the
    // client before it sent a login, 1 that it did not retry a refused password.
    EXPECT_EQ(c.auths, log.auths);
    EXPECT_EQ(0, log.authsInClear) << "a password went out unencrypted";
    // msmtp has no result file, and its wording and choice of mechanism are its own.
    if (client != Client::Subqlt) return;
    if (c.bearer && c.auths > 0) {
        EXPECT_EQ(1, log.framed) << "the token's message is not framed as its mechanism asks";
        // A refused token brings a failure challenge that needs one answer before the final reply;
        // an accepted one brings none.
        EXPECT_EQ(c.outcome == Outcome::Delivered ? 0 : 1, log.answered)
            << "the failure challenge was not answered as the mechanism asks";
    }
    if (!c.mechanism.empty()) {
        // An ASSERT, because the next line reads element 0.
        ASSERT_EQ(1u, log.mechanisms.size());
        EXPECT_EQ(c.mechanism, log.mechanisms[0]);
    }
    if (!c.message.empty()) {
        EXPECT_NE(std::string::npos, ReadFile(dir.Path("client.err")).find(c.message))
            << ReadFile(dir.Path("client.err"));
    }
    const std::string result = ReadFile(dir.Path("result"));
    // Compares only as much as the case gives: "0\tEND\t250" accepts any text after the code,
    // while an expectation that ends in a newline fixes the whole line.
    EXPECT_EQ(c.result, result.substr(0, c.result.size())) << result;
}

std::vector<TlsCase> Cases() {
    const auto D = Outcome::Delivered;
    const auto R = Outcome::Refused;
    // Rows fill TlsCase in field order. Those that stop after the result keep the defaults: a
    // password login, and "localhost" as the host.
    std::vector<TlsCase> cases = {
        {"PlainWithoutLogin", "plain", "PLAIN,LOGIN", "", "none", "", D, 0, "", "", "0\tEND\t250"},
        {"StartTls", "starttls", "PLAIN,LOGIN", "good", "starttls", "secret", D, 1, "PLAIN", "",
         "0\tEND\t250"},
        {"ImplicitTls", "tls", "PLAIN,LOGIN", "good", "tls", "secret", D, 1, "PLAIN", "",
         "0\tEND\t250"},
        {"StartTlsLoginOnly", "starttls", "LOGIN", "good", "starttls", "secret", D, 1, "LOGIN", "",
         "0\tEND\t250"},
        {"ImplicitTlsLoginOnly", "tls", "LOGIN", "good", "tls", "secret", D, 1, "LOGIN", "",
         "0\tEND\t250"},
        {"StartTlsPlainOnly", "starttls", "PLAIN", "good", "starttls", "secret", D, 1, "PLAIN", "",
         "0\tEND\t250"},
        {"StartTlsWrongPassword", "starttls", "PLAIN,LOGIN", "good", "starttls", "wrong", R, 1, "",
         "Login refused: 535 5.7.8 Authentication credentials invalid",
         "1\tAUTH\t535\t5.7.8\tAuthentication credentials invalid\n"},
        {"ImplicitTlsWrongPasswordLogin", "tls", "LOGIN", "good", "tls", "wrong", R, 1, "",
         "Login refused", "1\tAUTH\t535\t5.7.8\tAuthentication credentials invalid\n"},
        {"AuthOfferedWithoutStartTls", "auth-in-clear", "PLAIN,LOGIN", "", "starttls", "secret", R,
         0, "", "offers no STARTTLS", "1\tNOSTARTTLS\t0\t\t"},
        {"NoLoginMechanismOffered", "tls", "NONE", "good", "tls", "secret", R, 0, "",
         "Login impossible", "1\tNOAUTH\t0\t\t"},
        // Bytes after the STARTTLS reply, before the handshake, are no reply of the server's.
        {"StartTlsReplyWithInjectedLine", "starttls-inject", "PLAIN,LOGIN", "good", "starttls",
         "secret", R, 0, "", "more after its STARTTLS reply",
         "1\tTLS\t0\t\tthe server sent more after its STARTTLS reply\n"},
        {"StartTlsRefused", "starttls-refused", "PLAIN,LOGIN", "good", "starttls", "secret", R, 0,
         "", "STARTTLS refused: 454 4.7.0", "1\tSTARTTLS\t454\t4.7.0\tTLS not available"},
    };
    // Shared by both bearer mechanisms: after the reply's own text, subqlt is expected to add the
    // status, schemes and scope told by the failure challenge.
    const std::string kBearerRefused =
        "1\tAUTH\t535\t5.7.8\tUsername and Password not accepted | status 401, schemes Bearer, "
        "scope https://mail.example/smtp\n";
    // The final true marks the password as a token. The first row offers XOAUTH2 last of four, so
    // passing it shows that the order of the offer does not decide.
    const std::vector<TlsCase> bearer = {
        {"XOAuth2WhereOffered", "starttls", "PLAIN,LOGIN,OAUTHBEARER,XOAUTH2", "good", "starttls",
         "live-token", D, 1, "XOAUTH2", "", "0\tEND\t250", true},
        {"OAuthBearerWithoutXOAuth2", "tls", "PLAIN,OAUTHBEARER", "good", "tls", "live-token", D, 1,
         "OAUTHBEARER", "", "0\tEND\t250", true},
        {"XOAuth2ExpiredToken", "tls", "XOAUTH2", "good", "tls", "old-token", R, 1, "",
         "Login refused: 535 5.7.8", kBearerRefused, true},
        {"OAuthBearerExpiredToken", "starttls", "OAUTHBEARER", "good", "starttls", "old-token", R,
         1, "", "Login refused: 535 5.7.8", kBearerRefused, true},
        {"TokenWithoutBearerMechanism", "starttls", "PLAIN,LOGIN", "good", "starttls", "live-token",
         R, 0, "", "neither AUTH XOAUTH2 nor AUTH OAUTHBEARER",
         "1\tNOAUTH\t0\t\tAUTH LOGIN PLAIN\n", true},
    };
    cases.insert(cases.end(), bearer.begin(), bearer.end());
    // The texts are OpenSSL's verification messages and are compared word for word, so a library
    // that words them differently fails these cases.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"expired", "certificate has expired"},
        {"notyet", "certificate is not yet valid"},
        {"wronghost", "hostname mismatch"},
        {"selfsigned", "self-signed certificate"},
        {"otherca", "unable to get local issuer certificate"},
    };
    // Five certificates in two modes make ten cases, such as "expiredImplicitTls". The mode serves
    // both as the server's and as the client's setting, and auths is 0 because the handshake must
    // fail before the login.
    for (const auto& [cert, message] : bad) {
        for (const std::string mode : {"starttls", "tls"}) {
            std::string name = cert + (mode == "tls" ? "ImplicitTls" : "StartTls");
            cases.push_back({name, mode, "PLAIN,LOGIN", cert, mode, "secret", R, 0, "",
                             "certificate refused: " + message,
                             "1\tTLS\t0\t\tcertificate refused: " + message + "\n"});
        }
    }
    // A server named by its address: the certificate must name that address (RFC 6125
    // and RFC 2818: an iPAddress entry); one trusted but issued for another address or
    // for a host name only is refused.
    const std::vector<std::tuple<std::string, Outcome, int>> byAddress = {
        {"good", D, 1}, {"otherip", R, 0}, {"dnsonly", R, 0}, {"wronghost", R, 0}};
    for (const auto& [cert, outcome, auths] : byAddress) {
        for (const std::string mode : {"starttls", "tls"}) {
            // The "ByAddress" ending keeps names unique, which googletest requires:
            // "wronghostStartTls" already exists from the loop above.
            TlsCase c{cert + (mode == "tls" ? "ImplicitTls" : "StartTls") + "ByAddress",
                      mode,
                      "PLAIN,LOGIN",
                      cert,
                      mode,
                      "secret",
                      outcome,
                      auths,
                      outcome == D ? "PLAIN" : "",
                      outcome == D ? "" : "certificate refused: IP address mismatch",
                      outcome == D ? "0\tEND\t250"
                                   : "1\tTLS\t0\t\tcertificate refused: IP address mismatch\n"};
            // Reaches both clients through RunClient, in the job's server line and in msmtp's
            // --host.
            c.host = "127.0.0.1";
            cases.push_back(c);
        }
    }
    // The name that the certificate lacks is refused under a host name as well.
    for (const std::string cert : {"otherip"}) {
        cases.push_back({cert + "StartTls", "starttls", "PLAIN,LOGIN", cert, "starttls", "secret",
                         R, 0, "", "certificate refused: hostname mismatch",
                         "1\tTLS\t0\t\tcertificate refused: hostname mismatch\n"});
    }
    return cases;
}

// The server asks an introspection endpoint (RFC 7662) over TLS whether a token is live.
class IntrospectionTest : public TlsMatrixTest {};

// Two peers run here: the mail server and the endpoint it asks. The server gets no tokens file, so
// its verdict has to come from the endpoint. This is a TEST_F on a parameterized fixture and must
// not call GetParam.
TEST_F(IntrospectionTest, BearerTokenCheckedByTheEndpoint) {
    TempDir dir;
    PortPeer introspection({QUILLET_PYTHON, kPeers + "introspect_stub.py", Cert("good.pem"),
                            Cert("good.key"), "live-token", "user"});
    ASSERT_NE(0, introspection.Port()) << "the introspection endpoint did not start";
    // Uses the name localhost, which the "good" certificate covers, as the server checks the
    // endpoint against the test authority.
    const std::string url =
        "https://localhost:" + std::to_string(introspection.Port()) + "/introspect";
    PortPeer peer({QUILLET_PYTHON, kPeers + "tls_smtp_server.py", dir.Path("server.log").string(),
                   "--mode=tls", "--mechanisms=XOAUTH2", "--cert=" + Cert("good.pem"),
                   "--key=" + Cert("good.key"), "--introspect=" + url,
                   "--introspect-ca=" + Cert("ca.pem")});
    ASSERT_NE(0, peer.Port()) << "the server did not start";
    // Only the fields that RunClient reads matter; the expected mechanism, message and result stay
    // empty and are checked by hand below.
    TlsCase c{"", "tls", "XOAUTH2", "good", "tls", "live-token", Outcome::Delivered,
              1,  "",    "",        "",     true};
    EXPECT_EQ(0, RunClient(Client::Subqlt, c, peer.Port(), dir))
        << ReadFile(dir.Path("client.err"));
    // The same server and folder serve a second run with a token the endpoint was not given.
    c.password = "old-token";
    EXPECT_EQ(1, RunClient(Client::Subqlt, c, peer.Port(), dir));
    EXPECT_EQ(0u, ReadFile(dir.Path("result")).find("1\tAUTH\t535\t5.7.8\t"))
        << ReadFile(dir.Path("result"));
    peer.Stop();
    const ServerLog log = ReadLog(dir.Path("server.log"));
    // Two attempts, one login and one delivery: the refused token must leave neither.
    EXPECT_EQ(1, log.logins);
    EXPECT_EQ(1, log.delivered);
}

// 36 cases with two clients each make 72 tests, named like "StartTls_subqlt" and "StartTls_msmtp",
// so a failure shows at once whether the client or the server's setup is in doubt.
INSTANTIATE_TEST_SUITE_P(Matrix, TlsMatrixTest,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::Values(Client::Subqlt, Client::Msmtp)),
                         [](const auto& testInfo) {
                             return std::get<0>(testInfo.param).name +
                                    (std::get<1>(testInfo.param) == Client::Subqlt ? "_subqlt"
                                                                                   : "_msmtp");
                         });

}  // namespace
}  // namespace quillet::test
