#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

namespace quillet {

// The private folder of this user's job files: $XDG_RUNTIME_DIR/quillet, or
// /tmp/quillet-<uid> when XDG_RUNTIME_DIR is unset, relative or not a folder. It is
// created with mode 0700; an existing one is used only when it is a real directory
// (not a symbolic link) owned by this user, and is narrowed to 0700 if it was wider.
// Returns the folder with a trailing "/", or an empty text when no such folder can be
// had.
std::string JobFolder();

// A job file path in JobFolder(): JobFileLeaf of `now` and this process (see
// stale_jobs.h). A name that is still taken (a sender of an earlier run may be reading it)
// is passed over for the next number, so that no two live job files share a path. Empty
// when there is no job folder.
std::string MakeJobFileName(std::time_t now);
std::string MakeJobFileName();

// The sender program: "subqlt" in the folder of the running executable.
std::string SenderProgramPath();

// The connection security of a sender and its login.
struct SenderLogin {
    enum class Security { None, StartTls, Tls };
    Security security = Security::None;
    std::string user;      // empty: no login
    std::string password;  // with bearer, the OAuth 2.0 access token
    bool bearer = false;
};

// The password and the user name are handed over through a pipe, never the arguments or
// the environment: at most this many bytes of both.
inline constexpr size_t kMaxLoginBytes = 4096;

// Starts `program` with the argument vector {"subqlt", "%08lx" of this process id, path},
// without a shell; its standard streams go to /dev/null (standard error to `errFd` when
// that is 0 or more). With security the vector goes on with "--tls=starttls" or
// "--tls=tls"; with a user name too, with "--auth-fd=3", descriptor 3 being the read end
// of a pipe that holds "user\0password\0" and is closed for writing; with bearer, "--auth-bearer"
// follows and the pipe holds the access token in the password's place. Returns the process
// id, or -1 when it cannot be started (or the login is longer than kMaxLoginBytes or holds
// a NUL).
// With `resultFd`, the vector ends with "--result-fd=4", descriptor 4 being the write end
// of a pipe for the sender's result line; *resultFd receives its read end (close-on-exec,
// non-blocking), or -1 when no pipe could be made (the sender then starts without it).
pid_t StartSender(const std::string& program, const std::string& path,
                  const SenderLogin& login = {}, int errFd = -1, int* resultFd = nullptr);

// The connection test: "subqlt --probe SERVER" with the security and login as above, its
// report to the pipe whose read end *resultFd receives (see sender/probe.h). -1 as above.
pid_t StartProbe(const std::string& program, const std::string& server, const SenderLogin& login,
                 int* resultFd);

// What an ended sender wrote to its result pipe, up to its end; closes fd. Empty for -1.
std::string TakeSenderResult(int fd);

// One look at a started sender without waiting.
//   Running: not ended yet.
//   Ended:   reaped; *exitCode holds its exit status, or -1 when a signal ended it.
//   Failed:  the status cannot be read (the process is not our child any more).
enum class SenderStatus { Running, Ended, Failed };
SenderStatus PollSender(pid_t pid, int* exitCode);

// Waits until a started sender has ended and reaps it; the answers are PollSender's.
SenderStatus WaitSender(pid_t pid, int* exitCode);

// A descriptor that becomes readable (poll's POLLIN) when the started sender `pid` ends: a
// close-on-exec pidfd, which the caller closes. -1 when the kernel offers none; the caller
// then has to look at the sender from time to time.
int WatchSender(pid_t pid);

}  // namespace quillet
