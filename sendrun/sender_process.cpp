#include "sendrun/sender_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "sendrun/stale_jobs.h"

extern char** environ;

namespace quillet {

namespace {

constexpr int kMaxNameTries = 4096;

bool IsPrivateFolder(const std::string& folder) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

}  // namespace

std::string JobFolder() {
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
        folder = std::string(runtime) + "/quillet";
    } else {
        folder = "/tmp/quillet-" + std::to_string(getuid());
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (!IsPrivateFolder(folder)) return {};
    return folder + "/";
}

std::string MakeJobFileName(std::time_t now) {
    const std::string folder = JobFolder();
    if (folder.empty()) return {};
    const JobWriter writer = ThisWriter();
    std::string first;
    for (int k = 0; k < kMaxNameTries; ++k) {
        std::string path = folder + JobFileLeaf(static_cast<unsigned long>(now + k), writer);
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
        if (first.empty()) first = std::move(path);
    }
    // Every name is taken: the writer overwrites the first, as it would have anyway.
    return first;
}

std::string MakeJobFileName() {
    return MakeJobFileName(std::time(nullptr));
}

std::string SenderProgramPath() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string path(self, static_cast<size_t>(n));
    path.erase(path.rfind('/') + 1);
    return path + "subqlt";
}

pid_t StartSender(const std::string& program, const std::string& path) {
    char window[16];
    std::snprintf(window, sizeof window, "%08lx", static_cast<unsigned long>(getpid()));
    std::string arg0 = "subqlt";
    std::string arg2 = path;
    char* argv[] = {arg0.data(), window, arg2.data(), nullptr};

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    // Nothing reads the sender's diagnostics.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                         fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    // A process group of its own: the Ctrl+C of a terminal run reaches quillet, which
    // decides what becomes of the mail in hand, and never cuts the sender off by itself.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

SenderStatus PollSender(pid_t pid, int* exitCode) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return SenderStatus::Running;
    if (r != pid) return SenderStatus::Failed;
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return SenderStatus::Ended;
}

}  // namespace quillet
