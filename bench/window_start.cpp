// The start of Quillet's window against a plain Qt program with the same window, and
// with an empty window (bench_start_quillet and bench_start_plain, beside this program): each
// started as a process, shown, painted once and ended, in turn, many times. Both run on the
// offscreen platform with a settings folder of their own, so that the time is the program's and not
// a display server's.
//
// Run: <build>/bin/bench_window_start
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"

extern char** environ;

namespace {

constexpr int kRounds = 31;

std::string Beside(const char* self, const char* name) {
    std::string path = self;
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

bool Run(const std::string& program, const char* argument = nullptr) {
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int, char* argv[]) {
    char folder[] = "/tmp/quillet-start-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    setenv("XDG_CONFIG_HOME", folder, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string quillet = Beside(argv[0], "bench_start_quillet");
    const std::string plain = Beside(argv[0], "bench_start_plain");
    bool ok = true;
    const auto samples = quillet::bench::Interleave(
        kRounds, {[&] { ok = Run(quillet) && ok; }, [&] { ok = Run(plain) && ok; },
                  [&] { ok = Run(plain, "--empty") && ok; }});
    rmdir(folder);
    if (!ok) {
        std::fprintf(stderr, "a start failed\n");
        return 1;
    }
    std::printf("window start as a process, to the first paint and out\n");
    quillet::bench::PrintHeader(kRounds);
    quillet::bench::PrintRow("window start", samples[0], "plain Qt program, same window",
                             samples[1]);
    quillet::bench::PrintRow("window start", samples[0], "plain Qt program, empty window",
                             samples[2]);
    return 0;
}
