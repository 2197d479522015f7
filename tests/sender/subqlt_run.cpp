#include "tests/sender/subqlt_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace quillet::test {

bool WaitExit(pid_t pid, int* status, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string Hex8(unsigned long value) {
    char text[32];
    snprintf(text, sizeof text, "%08lx", value);
    return text;
}

int RunSubqlt(const std::vector<std::string>& args, const std::string& outPath,
              const std::string& errPath, const std::string& fd3Path) {
    std::string program = QUILLET_BINARY_DIR "/bin/subqlt";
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
        waitpid(pid, &status, 0);
        return -1000;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

}  // namespace quillet::test
