#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quillet::test {

// Waits up to `limit` for the child `pid` to exit. True, with its wait status in
// `status`, when it did; false when it is still running or cannot be waited for.
bool WaitExit(pid_t pid, int* status, std::chrono::milliseconds limit);

// A process id as subqlt takes it: eight lower-case hexadecimal digits.
std::string Hex8(unsigned long value);

// Runs the built subqlt with `args`, its standard output and error written to the files
// `outPath` and `errPath`. A run that does not end within 20 s is killed.
// With `fd3Path`, the file there (created empty) is its descriptor 3.
// Returns the exit status, or -1000 when it did not start or did not exit normally.
int RunSubqlt(const std::vector<std::string>& args, const std::string& outPath,
              const std::string& errPath, const std::string& fd3Path = {});

// A program run with more control: environment entries ("NAME=value") that replace the
// inherited ones of their name, one
// descriptor of this process passed on as `passAs`, and standard input from a file.
struct ProgramRun {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::vector<std::string> env;
    int passFd = -1;
    int passAs = 3;
    std::string inPath = "/dev/null";
    std::string outPath = "/dev/null";
    std::string errPath = "/dev/null";
    std::string resultPath;  // when set, the file there (created empty) is descriptor 4
};

// Starts the program; -1 when it cannot be started.
pid_t StartProgram(const ProgramRun& run);

// Runs it to its end, killed after `limit`. The exit status, or -1000 as RunSubqlt.
int RunProgram(const ProgramRun& run, std::chrono::milliseconds limit = std::chrono::seconds(20));

// A peer process that prints "PORT <n>" when it listens: started with its standard input
// on a pipe that it watches, ended by SIGTERM (and SIGKILL after 5 s) by its destructor.
class PortPeer {
  public:
    explicit PortPeer(const std::vector<std::string>& argv);
    ~PortPeer();
    PortPeer(const PortPeer&) = delete;
    PortPeer& operator=(const PortPeer&) = delete;
    // 0 when the peer did not say its port within 15 s.
    int Port() const { return m_port; }
    void Stop();

  private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
};

}  // namespace quillet::test
