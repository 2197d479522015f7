/*
 * Turns the sender's command line into one mail session and reports how it ended. SenderMain hands
 * a probe call to ProbeMain; otherwise Deliver checks the caller's process id, parses the options,
 * reads the login from its inherited descriptor and calls RunJob. The order matters: RunJob comes
 * last, so a rejected argument leaves the job file untouched. The login lives in Deliver's frame
 * and the session's security only points to it. The result line is written after Deliver returns,
 * early refusals included.
 */
#include "sender/job_runner.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sender/job_lines.h"
#include "sender/probe.h"

namespace quillet {

bool CallerAlive(unsigned long pid) {
    // kill(0, ...) and kill(-n, ...) address whole groups, so only a positive id is a test
    // of one process.
    if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) return false;
    // Signal 0 delivers nothing and only tests whether the process can be signalled; EPERM means
    // it exists but belongs to someone else.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool ParseSenderOptions(int argc, const char* const* argv, SenderOptions* options) {
    // Options start after the two positional arguments. Unmatched ones pass silently, which lets
    // --result-fd and --probe-wait be picked up by loops of their own.
    for (int i = 3; i < argc; ++i) {
        const char* arg = argv[i];
        if (strncmp(arg, "--tls=", 6) == 0) {
            if (strcmp(arg + 6, "starttls") == 0) {
                options->security = Security::StartTls;
            } else if (strcmp(arg + 6, "tls") == 0) {
                options->security = Security::Tls;
            } else {
                fprintf(stderr, "*** Unknown --tls value: %s\n", arg + 6);
                return false;
            }
        } else if (strncmp(arg, "--auth-fd=", 10) == 0) {
            char* end = nullptr;
            errno = 0;
            const long fd = strtol(arg + 10, &end, 10);
            // The whole value must be a number: no digits, a tail as in "7x", overflow of long and
            // anything outside 0 to INT_MAX are refused, so the cast below cannot change the
            // value.
            if (end == arg + 10 || *end != '\0' || errno != 0 || fd < 0 || fd > INT_MAX) {
                fprintf(stderr, "*** Bad --auth-fd value: %s\n", arg + 10);
                return false;
            }
            options->authFd = static_cast<int>(fd);
        } else if (strcmp(arg, "--auth-bearer") == 0) {
            options->bearer = true;
        }
    }
    // The cross-checks wait until the loop is done, so the options may come in any order.
    if (options->bearer && options->authFd < 0) {
        fputs("*** --auth-bearer needs --auth-fd: the token comes by that descriptor.\n", stderr);
        return false;
    }
    if (options->authFd >= 0 && options->security == Security::None) {
        fputs("*** A login needs --tls: the password is never sent unencrypted.\n", stderr);
        return false;
    }
    return true;
}

bool SecurityFromOptions(const SenderOptions& options, Credentials* login,
                         SessionSecurity* security) {
    if (options.authFd >= 0 && !ReadCredentials(options.authFd, login)) {
        fputs("*** The login descriptor holds no \"user\\0password\\0\".\n", stderr);
        return false;
    }
    login->bearer = options.bearer;
    security->mode = options.security;
    // Stores a pointer, not a copy: the caller's login must stay in place until the session ends.
    if (options.authFd >= 0) security->login = login;
    return true;
}

bool ReadCredentials(int fd, Credentials* login) {
    // A user name and a password: far less than this.
    constexpr size_t kLimit = 64 * 1024;
    std::string text;
    char chunk[512];
    // Reads until end of file, since one read may return only part of the text; the writer has to
    // close its end for this to finish.
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<size_t>(got));
        if (text.size() > kLimit) break;
    }
    close(fd);
    const size_t first = text.find('\0');
    // Without a first NUL the second search is skipped, because npos + 1 wraps to 0 and would
    // search from the start.
    const size_t second = first == std::string::npos ? first : text.find('\0', first + 1);
    // The second NUL must be the last byte and the user name not empty. "bob\0pw\0" has first 3,
    // second 6 and size 7, giving a password of 6 - 3 - 1 = 2 bytes. An empty password passes.
    const bool framed = second != std::string::npos && second + 1 == text.size() && first > 0;
    if (framed) {
        login->user.assign(text, 0, first);
        login->password.assign(text, first + 1, second - first - 1);
    }
    for (char& c : text) c = 0;
    return framed;
}

namespace {

// Writes the result line to fd; a reader that has gone away changes nothing.
void WriteResult(int fd, int exitCode, const SessionResult& result) {
    if (fd < 0) return;
    // With SIGPIPE ignored, a closed pipe makes write fail instead of killing the process, so the
    // exit code still gets out.
    signal(SIGPIPE, SIG_IGN);
    const std::string line = FormatResultLine(exitCode, result);
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

int Deliver(int argc, const char* const* argv, SessionResult* result) {
    if (argc < 3) return -1;
    // "%lx": leading blanks, a sign and a 0x prefix are allowed, anything after the digits
    // is ignored.
    const char* text = argv[1];
    char* end = nullptr;
    unsigned long pid = strtoul(text, &end, 16);
    // No digits at all. "1a2f" gives process 6703; "-1" wraps to a huge value that CallerAlive
    // refuses.
    if (end == text) return -1;
    if (!CallerAlive(pid)) return -1;
    SenderOptions options;
    if (!ParseSenderOptions(argc, argv, &options)) return -1;
    Credentials login;
    SessionSecurity security;
    if (!SecurityFromOptions(options, &login, &security)) return -1;
    return RunJob(argv[2], {}, security, result);
}

}  // namespace

int ResultDescriptor(int argc, const char* const* argv) {
    static constexpr char kOption[] = "--result-fd=";
    for (int i = 3; i < argc; ++i) {
        if (strncmp(argv[i], kOption, sizeof kOption - 1) != 0) continue;
        const char* digits = argv[i] + sizeof kOption - 1;
        char* end = nullptr;
        errno = 0;
        const long fd = strtol(digits, &end, 10);
        // The first --result-fd decides: a bad value ends the search, even if a usable one
        // follows.
        if (end == digits || *end != '\0' || errno != 0 || fd < 0 || fd > INT_MAX) return -1;
        return static_cast<int>(fd);
    }
    return -1;
}

int SenderMain(int argc, const char* const* argv) {
    if (argc >= 2 && strcmp(argv[1], "--probe") == 0) return ProbeMain(argc, argv);
    SessionResult result;
    const int exitCode = Deliver(argc, argv, &result);
    WriteResult(ResultDescriptor(argc, argv), exitCode, result);
    return exitCode;
}

int RunJob(const char* path, const SmtpLimits& limits, const SessionSecurity& security,
           SessionResult* result) {
    FILE* job = fopen(path, "r");
    if (job == nullptr) return -1;

    ServerAddress server;
    // An envelope line longer than the command buffer would go out in pieces, each one a
    // command of its own: such a file is no job file and is refused before connecting.
    if (ReadJobHeader(job, &server) != 0 || !EnvelopeLinesFit(job)) {
        fclose(job);
        return -1;
    }
    // ParseServerLine fills in 25 when no port is given, so portNamed has to be asked before the
    // number is used.
    const long port = server.portNamed ? server.port : DefaultPort(security.mode);
    const int exitCode = SmtpSession(server.host.c_str(), port, job, limits, security, result);
    fclose(job);
    unlink(path);
    return exitCode;
}

}  // namespace quillet
