#include "sendrun/sender_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

// A pipe whose read end holds "user\0password\0", both ends closed on exec; the read end,
// or -1. The text fits the pipe's buffer, so the write never waits.
int LoginPipe(const SenderLogin& login) {
    if (login.user.find('\0') != std::string::npos ||
        login.password.find('\0') != std::string::npos ||
        login.user.size() + login.password.size() + 2 > kMaxLoginBytes) {
        return -1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::string text = login.user;
    text += '\0';
    text += login.password;
    text += '\0';
    const ssize_t written = write(fds[1], text.data(), text.size());
    for (char& c : text) c = 0;
    close(fds[1]);
    if (written != static_cast<ssize_t>(text.size())) {
        close(fds[0]);
        return -1;
    }
    return fds[0];
}

}  // namespace

namespace {

constexpr int kResultChildFd = 4;

// A close-on-exec pipe whose two ends both stand above the sender's descriptor 4 (so that
// dup2 always takes effect and clears the flag); false when none can be made.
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

namespace {

// Starts subqlt with `head` as the first arguments, then the security, the login and the
// result pipe as StartSender describes.
pid_t SpawnSender(const std::string& program, std::vector<std::string> head,
                  const SenderLogin& login, int errFd, int* resultFd) {
    int result[2] = {-1, -1};
    if (resultFd) *resultFd = -1;
    if (resultFd && !MakeResultPipe(result)) resultFd = nullptr;
    const std::string resultArg = "--result-fd=" + std::to_string(kResultChildFd);
    // The read end goes to the caller once the sender runs; the write end is the sender's.
    struct ResultEnds {
        int* out;
        int* ends;
        bool started = false;
        ~ResultEnds() {
            if (ends[1] >= 0) close(ends[1]);
            if (started && out) {
                *out = ends[0];
            } else if (ends[0] >= 0) {
                close(ends[0]);
            }
        }
    } ends{resultFd, result};

    constexpr int kLoginFd = 3;
    std::string tls;
    std::string authFd = "--auth-fd=" + std::to_string(kLoginFd);
    std::vector<char*> argv;
    for (std::string& arg : head) argv.push_back(arg.data());
    int loginFd = -1;
    if (login.security != SenderLogin::Security::None) {
        tls = login.security == SenderLogin::Security::Tls ? "--tls=tls" : "--tls=starttls";
        argv.push_back(tls.data());
        if (!login.user.empty()) {
            loginFd = LoginPipe(login);
            if (loginFd < 0) return -1;
            // dup2 onto itself would keep close-on-exec set.
            if (loginFd == kLoginFd) {
                const int moved = fcntl(loginFd, F_DUPFD_CLOEXEC, kLoginFd + 1);
                close(loginFd);
                if (moved < 0) return -1;
                loginFd = moved;
            }
            argv.push_back(authFd.data());
            if (login.bearer) argv.push_back(const_cast<char*>("--auth-bearer"));
        }
    }
    if (result[1] >= 0) argv.push_back(const_cast<char*>(resultArg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        if (loginFd >= 0) close(loginFd);
        return -1;
    }
    // Nothing reads the sender's diagnostics unless the caller asks for them.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fd == STDERR_FILENO && errFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, errFd, fd);
            continue;
        }
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                         fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    if (loginFd >= 0) posix_spawn_file_actions_adddup2(&actions, loginFd, kLoginFd);
    if (result[1] >= 0) posix_spawn_file_actions_adddup2(&actions, result[1], kResultChildFd);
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
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (loginFd >= 0) close(loginFd);
    ends.started = rc == 0;
    return rc == 0 ? pid : -1;
}

}  // namespace

pid_t StartSender(const std::string& program, const std::string& path, const SenderLogin& login,
                  int errFd, int* resultFd) {
    char window[16];
    std::snprintf(window, sizeof window, "%08lx", static_cast<unsigned long>(getpid()));
    return SpawnSender(program, {"subqlt", window, path}, login, errFd, resultFd);
}

pid_t StartProbe(const std::string& program, const std::string& server, const SenderLogin& login,
                 int* resultFd) {
    return SpawnSender(program, {"subqlt", "--probe", server}, login, -1, resultFd);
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

namespace {

SenderStatus Reap(pid_t pid, int* exitCode, int options) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, options);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return SenderStatus::Running;
    if (r != pid) return SenderStatus::Failed;
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return SenderStatus::Ended;
}

}  // namespace

SenderStatus PollSender(pid_t pid, int* exitCode) {
    return Reap(pid, exitCode, WNOHANG);
}

SenderStatus WaitSender(pid_t pid, int* exitCode) {
    return Reap(pid, exitCode, 0);
}

int WatchSender(pid_t pid) {
#ifdef SYS_pidfd_open
    // pidfd descriptors are close-on-exec from the start.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace quillet
