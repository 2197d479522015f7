/*
 * Tests a server connection and writes the outcome as tab-separated text, one line per step and a
 * closing END line. ProbeMain takes the same options as a delivery, lets SmtpProbe fill the list
 * of steps, and only then has ProbeReport format them and writes the text in one go. For failed
 * steps other than Quit, a fixed hint word is derived from the step, its reply code and its
 * details.
 */
#include "sender/probe.h"

#include <openssl/x509_vfy.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sender/job_runner.h"

namespace quillet {

namespace {

// The tab comes first, so fields can be appended to a step's word without tracking separators.
std::string Field(const std::string& key, const std::string& value) {
    return '\t' + key + '=' + ShowableText(value);
}

// Parts the reply lacks are left out rather than written as empty fields; code 0 stands for no
// reply code.
std::string ReplyFields(const SessionResult& reply) {
    std::string fields;
    if (reply.code != 0) fields += Field("code", std::to_string(reply.code));
    if (!reply.enhanced.empty()) fields += Field("enhanced", reply.enhanced);
    if (!reply.text.empty()) fields += Field("text", reply.text);
    return fields;
}

const char* TlsHint(long verifyError, bool plaintext) {
    // Tested before the certificate result: a server that answered in plain SMTP got no further,
    // so verifyError would say nothing about the cause.
    if (plaintext) return "tls-on-starttls-port";
    switch (verifyError) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "cert-expired";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "cert-not-yet-valid";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "cert-wrong-host";
        // The certificate check reported no error, so the handshake failed for some other reason.
        case X509_V_OK:
            return "tls-failed";
        default:
            return "cert-untrusted";
    }
}

// The hint of a failed step other than TLS.
const char* Hint(const ProbeStep& step) {
    const SessionResult& reply = step.reply;
    // In the cases below, code 0 means that no reply came, which separates silence from a refusal.
    // At the greeting, a "tls-port" detail takes precedence over the code.
    switch (step.step) {
        case SmtpStep::Connect:
            return "unreachable";
        case SmtpStep::Greeting:
            for (const auto& [key, value] : step.details) {
                if (key == "tls-port") return "starttls-on-tls-port";
            }
            return reply.code == 0 ? "no-greeting" : "refused";
        case SmtpStep::NoStartTls:
            return "no-starttls";
        case SmtpStep::StartTls:
            return reply.code == 0 ? "no-reply" : "starttls-refused";
        case SmtpStep::NoAuth:
            return "no-auth";
        case SmtpStep::Auth:
            // Integer division keeps the reply's class: 535 gives 5, a permanent refusal, and 454
            // gives 4, a temporary one. Other codes, 0 included, fall through to "no-reply".
            if (reply.code / 100 == 5) return "login-refused";
            if (reply.code / 100 == 4) return "login-temporary";
            return "no-reply";
        default:
            return reply.code == 0 ? "no-reply" : "refused";
    }
}

// The step's word in the report: the missing STARTTLS and AUTH count as those steps.
const char* ReportStep(SmtpStep step) {
    if (step == SmtpStep::NoStartTls) return "STARTTLS";
    if (step == SmtpStep::NoAuth) return "AUTH";
    return StepName(step);
}

}  // namespace

std::vector<std::string> ProbeReport(const std::vector<ProbeStep>& steps) {
    std::vector<std::string> lines;
    const char* failedStep = nullptr;
    for (const ProbeStep& step : steps) {
        std::string line = std::string(ReportStep(step.step)) + (step.ok ? "\tok" : "\tfail");
        // A failed Quit still prints "fail", but gets no hint and does not turn the END line into
        // a failure. If several other steps failed, END names the last of them.
        if (!step.ok && step.step != SmtpStep::Quit) {
            failedStep = ReportStep(step.step);
            if (step.step == SmtpStep::Tls) {
                // The TLS findings arrive as text details. Without a "verify" entry the value
                // stays 0, which TlsHint reads as no certificate error.
                long verify = 0;
                bool plaintext = false;
                for (const auto& [key, value] : step.details) {
                    if (key == "verify") verify = std::strtol(value.c_str(), nullptr, 10);
                    if (key == "plaintext") plaintext = true;
                }
                line += Field("hint", TlsHint(verify, plaintext));
                line += Field("reason", step.reply.text);
            } else {
                line += Field("hint", Hint(step));
                // For a missing STARTTLS or AUTH, the reply text is reported under "offers"
                // instead of as a reply.
                if (step.step == SmtpStep::NoStartTls || step.step == SmtpStep::NoAuth) {
                    line += Field("offers", step.reply.text);
                } else {
                    line += ReplyFields(step.reply);
                }
            }
        } else if (step.step != SmtpStep::Connect && step.step != SmtpStep::Tls) {
            // Reached by successful steps and by a failed Quit; Connect and Tls are excluded
            // because they are not SMTP commands with a reply code.
            if (step.reply.code != 0) line += Field("code", std::to_string(step.reply.code));
        }
        for (const auto& [key, value] : step.details) {
            // These keys only feed the hints above and are kept out of the report.
            if (key == "verify" || key == "plaintext" || key == "tls-port") continue;
            line += Field(key, value);
        }
        // Limited to successful steps, since ReplyFields has already added these fields for a
        // failed one and they would appear twice.
        if (step.ok && (step.step == SmtpStep::Greeting || step.step == SmtpStep::Auth ||
                        step.step == SmtpStep::StartTls)) {
            if (!step.reply.enhanced.empty()) line += Field("enhanced", step.reply.enhanced);
            if (!step.reply.text.empty()) line += Field("text", step.reply.text);
        }
        lines.push_back(line + '\n');
    }
    lines.push_back(failedStep ? std::string("END\tfail") + Field("step", failedStep) + '\n'
                               : std::string("END\tok\n"));
    return lines;
}

int ProbeMain(int argc, const char* const* argv) {
    if (argc < 3) {
        fputs("*** --probe needs a server.\n", stderr);
        return -1;
    }
    SenderOptions options;
    if (!ParseSenderOptions(argc, argv, &options)) return -1;
    SmtpLimits limits;
    // These replace the default limits for a probe; of the three, only the greeting limit can be
    // changed, by --probe-wait below.
    limits.connect = std::chrono::seconds(10);
    limits.greeting = std::chrono::seconds(10);
    limits.command = std::chrono::seconds(30);
    static constexpr char kWait[] = "--probe-wait=";
    for (int i = 3; i < argc; ++i) {
        if (strncmp(argv[i], kWait, sizeof kWait - 1) != 0) continue;
        char* end = nullptr;
        errno = 0;
        const long ms = strtol(argv[i] + sizeof kWait - 1, &end, 10);
        // An empty value leaves ms at 0 and is refused by the range test, which allows 1 to 600000
        // milliseconds, that is up to ten minutes. When the option is repeated, the last value
        // holds.
        if (*end != '\0' || errno != 0 || ms <= 0 || ms > 600000) {
            fprintf(stderr, "*** Bad --probe-wait value: %s\n", argv[i] + sizeof kWait - 1);
            return -1;
        }
        limits.greeting = std::chrono::milliseconds(ms);
    }
    Credentials login;
    SessionSecurity security;
    // Comes after the option checks, so a bad option ends the run before the login descriptor is
    // read.
    if (!SecurityFromOptions(options, &login, &security)) return -1;
    const ServerAddress server = ParseServerLine(argv[2]);
    const long port = server.portNamed ? server.port : DefaultPort(security.mode);

    std::vector<ProbeStep> steps;
    const int exitCode = SmtpProbe(server.host.c_str(), port, limits, security, &steps);
    // Must stay behind SmtpProbe: security.login points to this same object, and clearing it
    // earlier would blank the password the probe logs in with.
    for (char& c : login.password) c = 0;

    int fd = ResultDescriptor(argc, argv);
    // Without a usable --result-fd the report goes to standard output, whereas a delivery then
    // writes no result line.
    if (fd < 0) fd = STDOUT_FILENO;
    signal(SIGPIPE, SIG_IGN);
    std::string report;
    for (const std::string& line : ProbeReport(steps)) report += line;
    size_t done = 0;
    // A write may take only part of the report, so done marks where the next one resumes; an
    // interrupted call is repeated, and another failure ends the output without changing the exit
    // code.
    while (done < report.size()) {
        const ssize_t n = write(fd, report.data() + done, report.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return exitCode;
}

}  // namespace quillet
