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

namespace {

constexpr int kResultChildFd = 3;

pid_t Spawn(const std::string& program, const std::string& path, int resultWriteFd) {
    char window[16];
    std::snprintf(window, sizeof window, "%08lx", static_cast<unsigned long>(getpid()));
    std::string arg0 = "subqlt";
    std::string arg2 = path;
    std::string arg3 = "--result-fd=" + std::to_string(kResultChildFd);
    char* argv[] = {arg0.data(), window, arg2.data(), resultWriteFd >= 0 ? arg3.data() : nullptr,
                    nullptr};

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    // Nothing reads the sender's diagnostics.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                         fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    // The write end stands above the target (see MakeResultPipe), so dup2 always takes
    // effect and clears its close-on-exec flag.
    if (resultWriteFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, resultWriteFd, kResultChildFd);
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

// A close-on-exec pipe whose two ends both stand above the sender's descriptor 3; false
// when none can be made.
bool MakeResultPipe(int ends[2]) {
    int raw[2];
    if (pipe2(raw, O_CLOEXEC) != 0) return false;
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        ends[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, kResultChildFd + 1);
        if (ends[i] < 0) ok = false;
        close(raw[i]);
    }
    if (!ok) {
        for (int i = 0; i < 2; ++i) {
            if (ends[i] >= 0) close(ends[i]);
        }
        return false;
    }
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    return true;
}

}  // namespace

pid_t StartSender(const std::string& program, const std::string& path) {
    return Spawn(program, path, -1);
}

pid_t StartSender(const std::string& program, const std::string& path, int* resultFd) {
    *resultFd = -1;
    int ends[2] = {-1, -1};
    if (!MakeResultPipe(ends)) return Spawn(program, path, -1);
    const pid_t pid = Spawn(program, path, ends[1]);
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        return -1;
    }
    *resultFd = ends[0];
    return pid;
}

std::string TakeSenderResult(int fd) {
    std::string text;
    if (fd < 0) return text;
    char buffer[1024];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end, or nothing more (an ended sender wrote all it will)
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > 4096) break;
    }
    close(fd);
    return text;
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
