#include "sender/job_runner.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "sender/job_lines.h"

namespace quillet {

bool CallerAlive(unsigned long pid) {
    // kill(0, ...) and kill(-n, ...) address whole groups, so only a positive id is a test
    // of one process.
    if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int SenderMain(int argc, const char* const* argv) {
    if (argc < 3) return -1;
    // "%lx": leading blanks, a sign and a 0x prefix are allowed, anything after the digits
    // is ignored.
    const char* text = argv[1];
    char* end = nullptr;
    unsigned long pid = strtoul(text, &end, 16);
    if (end == text) return -1;
    if (!CallerAlive(pid)) return -1;
    return RunJob(argv[2]);
}

int RunJob(const char* path, const SmtpLimits& limits) {
    FILE* job = fopen(path, "r");
    if (job == nullptr) return -1;

    ServerAddress server;
    // An envelope line longer than the command buffer would go out in pieces, each one a
    // command of its own: such a file is no job file and is refused before connecting.
    if (ReadJobHeader(job, &server) != 0 || !EnvelopeLinesFit(job)) {
        fclose(job);
        return -1;
    }
    int result = SmtpSession(server.host.c_str(), server.port, job, limits);
    fclose(job);
    unlink(path);
    return result;
}

}  // namespace quillet
