/*
 * Starts the programs the tests need as child processes, with their descriptors redirected to
 * files or pipes, and collects how they ended. RunSubqlt and RunProgram each spawn, wait through
 * WaitExit and turn the wait status into a plain number; a child that outlasts its limit is killed
 * and reaped before they return. PortPeer instead keeps its child running between constructor and
 * Stop, learning its port from a pipe. A pid is reaped once, here or by whoever called
 * StartProgram directly.
 */
#include "tests/sender/subqlt_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quillet::test {

// Polls with WNOHANG every 5 ms, since waitpid has no timeout of its own. True means the child has
// been reaped, so the pid must not be signalled or waited for again; after a timeout the caller
// still owns it.
bool WaitExit(pid_t pid, int* status, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Pads but does not cut: 6699 gives "00001a2b".
std::string Hex8(unsigned long value) {
    char text[32];
    snprintf(text, sizeof text, "%08lx", value);
    return text;
}

int RunSubqlt(const std::vector<std::string>& args, const std::string& outPath,
              const std::string& errPath, const std::string& fd3Path) {
    std::string program = QUILLET_BINARY_DIR "/bin/subqlt";
    // posix_spawn takes non-const char pointers, so argv points into these copies; they must stay
    // unchanged until the spawn is done.
    std::vector<std::string> copies = args;
    std::vector<char*> argv{program.data()};
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (!fd3Path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 3, fd3Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1000;

    int status = 0;
    if (!WaitExit(pid, &status, std::chrono::seconds(20))) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait ends soon and leaves no zombie.
        waitpid(pid, &status, 0);
        return -1000;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

pid_t StartProgram(const ProgramRun& run) {
    std::vector<std::string> copies = run.argv;
    std::vector<char*> argv;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The added entries take the place of the inherited ones of the same name.
    std::vector<std::string> envCopies = run.env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The name keeps its '=', so an added "PATH=x" replaces "PATH=/bin" but leaves "PATHS=y"
        // alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& added : run.env) replaced = replaced || added.rfind(name, 0) == 0;
        if (!replaced) envCopies.push_back(entry);
    }
    std::vector<char*> env;
    for (auto& entry : envCopies) env.push_back(entry.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, run.inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, run.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, run.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Actions run in the order added. The copy comes before descriptor 4 is opened, which would
    // otherwise replace a passFd that is itself number 4.
    if (run.passFd >= 0) posix_spawn_file_actions_adddup2(&actions, run.passFd, run.passAs);
    if (!run.resultPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 4, run.resultPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, copies[0].c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

int RunProgram(const ProgramRun& run, std::chrono::milliseconds limit) {
    const pid_t pid = StartProgram(run);
    if (pid < 0) return -1000;
    int status = 0;
    if (!WaitExit(pid, &status, limit)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1000;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

PortPeer::PortPeer(const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    // Close-on-exec keeps this process's pipe ends out of the peer; holding the write end of its
    // own input, it would not see that input end. The dup2 copies on 0 and 1 lose the flag.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned =
        posix_spawn(&m_pid, copies[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With this copy open, read below would not report end of file when the peer dies early.
    close(out[1]);
    m_stdin = in[1];
    if (spawned != 0) {
        m_pid = -1;
        close(out[0]);
        return;
    }
    // The first line, within 15 s.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        // Short polls let the loop check the deadline; a timeout or an interrupted poll just tries
        // again.
        if (poll(&p, 1, 100) <= 0) continue;
        char chunk[256];
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        line.append(chunk, static_cast<size_t>(n));
    }
    close(out[0]);
    // "PORT 40123" gives 40123; any other first line leaves the port 0.
    if (line.rfind("PORT ", 0) == 0) m_port = atoi(line.c_str() + 5);
}

// May be called again, as the destructor does after a test's own call: the reset members make the
// second call do nothing.
void PortPeer::Stop() {
    if (m_stdin >= 0) close(m_stdin);
    m_stdin = -1;
    if (m_pid < 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    if (!WaitExit(m_pid, &status, std::chrono::seconds(5))) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
}

PortPeer::~PortPeer() {
    Stop();
}

}  // namespace quillet::test
