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

namespace quillet {

bool CallerAlive(unsigned long pid) {
    // kill(0, ...) and kill(-n, ...) address whole groups, so only a positive id is a test
    // of one process.
    if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

namespace {

// Writes the result line to fd; a reader that has gone away changes nothing.
void WriteResult(int fd, int exitCode, const SessionResult& result) {
    if (fd < 0) return;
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
    if (end == text) return -1;
    if (!CallerAlive(pid)) return -1;
    return RunJob(argv[2], {}, result);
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
        if (end == digits || *end != '\0' || errno != 0 || fd < 0 || fd > INT_MAX) return -1;
        return static_cast<int>(fd);
    }
    return -1;
}

int SenderMain(int argc, const char* const* argv) {
    SessionResult result;
    const int exitCode = Deliver(argc, argv, &result);
    WriteResult(ResultDescriptor(argc, argv), exitCode, result);
    return exitCode;
}

int RunJob(const char* path, const SmtpLimits& limits, SessionResult* result) {
    FILE* job = fopen(path, "r");
    if (job == nullptr) return -1;

    ServerAddress server;
    // An envelope line longer than the command buffer would go out in pieces, each one a
    // command of its own: such a file is no job file and is refused before connecting.
    if (ReadJobHeader(job, &server) != 0 || !EnvelopeLinesFit(job)) {
        fclose(job);
        return -1;
    }
    int exitCode = SmtpSession(server.host.c_str(), server.port, job, limits, result);
    fclose(job);
    unlink(path);
    return exitCode;
}

}  // namespace quillet
