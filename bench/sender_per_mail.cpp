// Per-mail wall time of subqlt, one fresh process per mail, against two peers that send
// the same job to the same server:
//  - bench_smtp_min_client, a minimal C client written for this benchmark (the same
//    dialogue, replies read with as few receives as it can, no time limits): the
//    yardstick, subqlt/minimal being the figure that counts;
//  - msmtp, as a second column. Its time on loopback is mostly a Nagle wait: it sends
//    without TCP_NODELAY, so its small end-of-data write waits for the server's delayed
//    ACK.
// Then STARTTLS with AUTH: subqlt against msmtp on one aiosmtpd server with a throwaway
// certificate, and subqlt's OAuth 2.0 login (XOAUTH2 with a token of the server's tokens
// file) against its password login on the same server.
//
//     bench_sender_per_mail [MAILS] [TLS_MAILS]
//
// The programs take turns within each round (one interleaved run), so that a slow spell
// of the machine hits all of them; best and median per program, and their ratios.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"

// Times whole mail-client processes, from spawn to exit, so program start counts as much as the
// dialogue. A prepare function writes the input of one run and returns it as a Run; RunOnce spawns
// and reaps it, Interleaved collects the times under the program's name, and Report prints them as
// ratios to a base. The plain part talks to Sink, a server thread in this process whose count of
// mails is checked at the end. The TLS part talks to a Python server in a child process, which
// must have its certificates before it starts and must have told its port before a client runs.
extern char** environ;

namespace {

using quillet::bench::Clock;
using quillet::bench::Median;
using quillet::bench::MillisecondsSince;

// The envelope addresses. MessageText spells the same two out in its headers, so a change here
// does not reach the mail's text.
const char kFrom[] = "bench-from@example.com";
const char kRcpt[] = "bench-to@example.com";

// About fifty lines of an ISO-2022-JP mail, as quillet writes them.
std::string MessageText() {
    std::string text =
        "From: =?ISO-2022-JP?B?GyRCJF4kOCRzGyhC?= <bench-from@example.com>\r\n"
        "To: <bench-to@example.com>\r\n"
        "Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=\r\n"
        "Date: Mon, 01 Jan 2024 09:00:00 +0900\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=\"iso-2022-jp\"\r\n"
        "Content-Transfer-Encoding: 7bit\r\n"
        "X-Mailer: Quillet[ja] ver1.3\r\n\r\n";
    // Eight header lines, the blank line and these 41 make 50 lines.
    for (int i = 0; i < 41; ++i) {
        char line[128];
        // ESC $ B switches to two-byte characters and ESC ( B back to ASCII before the line end,
        // as ISO-2022-JP requires. As a line starts with ESC and not with a dot, the body needs no
        // dot-stuffing and cannot end the data early.
        snprintf(line, sizeof line, "\x1b$B$3$s$K$A$O\x1b(B line %02d of the benchmark body\r\n",
                 i);
        text += line;
    }
    return text;
}

// Just enough SMTP for every client, one connection after the other, in its own thread.
class Sink {
  public:
    // The port stays 0 in the zeroed address, so the kernel picks a free one and getsockname reads
    // it back. Listening starts before the thread does, so a client may connect as soon as the
    // constructor returns; it waits in the backlog until Run accepts it.
    Sink() {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(m_listen, 16) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            perror("sink");
            exit(1);
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    // The join comes before the close, so that Run does not poll a descriptor that is gone. An
    // idle thread sees m_stop within one poll, about 50 ms; one inside Serve first finishes that
    // connection.
    ~Sink() {
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }
    int Port() const { return m_port; }
    int Delivered() const { return m_delivered; }

  private:
    void Run() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            // The time limit is there for m_stop: an accept without it would block for good once
            // the last client has gone.
            if (poll(&p, 1, 50) <= 0) continue;
            int conn = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            // Sends small replies at once. With Nagle's algorithm a reply could wait for the
            // client's ACK of the one before, and that wait would count as the client's time.
            int one = 1;
            setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Serve(conn);
            close(conn);
        }
    }
    // MSG_NOSIGNAL turns a send to a client that has hung up into a plain error; SIGPIPE would end
    // the whole benchmark.
    static void Say(int conn, const char* text) { send(conn, text, strlen(text), MSG_NOSIGNAL); }
    void Serve(int conn) {
        Say(conn, "220 sink ready\r\n");
        // Holds bytes received but not yet handled. One receive may bring half a line or several
        // lines: if ".\r" arrives first and "\n" later, nothing happens until the second piece
        // completes the line.
        std::string buffer;
        bool data = false;
        char chunk[8192];
        for (;;) {
            size_t end;
            while ((end = buffer.find('\n')) != std::string::npos) {
                std::string line = buffer.substr(0, end + 1);
                buffer.erase(0, end + 1);
                // In the data phase lines are dropped unread until a dot alone on its line, so
                // mail text that looks like a command gets no reply.
                if (data) {
                    if (line == ".\r\n") {
                        data = false;
                        // Counted before the reply goes out, so a client that has seen its 250 is
                        // already in Delivered when its process ends.
                        ++m_delivered;
                        Say(conn, "250 queued\r\n");
                    }
                    continue;
                }
                // MAIL, RCPT and whatever else is not matched below fall through to the plain 250.
                // The EHLO reply offers neither STARTTLS nor AUTH.
                const std::string verb = line.substr(0, 4);
                if (verb == "EHLO" || verb == "ehlo") {
                    Say(conn, "250-sink\r\n250 8BITMIME\r\n");
                } else if (verb == "DATA") {
                    data = true;
                    Say(conn, "354 go on\r\n");
                } else if (verb == "QUIT") {
                    Say(conn, "221 bye\r\n");
                    return;
                } else {
                    Say(conn, "250 ok\r\n");
                }
            }
            const ssize_t got = recv(conn, chunk, sizeof chunk, 0);
            // 0 means that the client closed without QUIT, a negative value an error; either way
            // Run closes the connection and takes the next.
            if (got <= 0) return;
            buffer.append(chunk, static_cast<size_t>(got));
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_delivered{0};
    std::thread m_thread;
};

// One process to start. argv[0] must be a path, since posix_spawn does not search PATH; input
// becomes standard input. Interleaved closes passFd after the run, so a prepare function must hand
// over a fresh descriptor.
struct Run {
    std::vector<std::string> argv;
    std::string input = "/dev/null";
    int passFd = -1;  // becomes descriptor 3
};

// Runs one program to its end; its exit status, or -1.
int RunOnce(const Run& run) {
    // argv needs writable char pointers. They point into these copies, which must stay unchanged
    // until the spawn.
    std::vector<std::string> copies = run.argv;
    std::vector<char*> argv;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, run.input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The copy made by dup2 loses the close-on-exec flag, so the child inherits descriptor 3
    // although the pipe was opened with O_CLOEXEC.
    if (run.passFd >= 0) posix_spawn_file_actions_adddup2(&actions, run.passFd, 3);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, copies[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait, so it is repeated.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A program killed by a signal has no exit status and gives -1, which Interleaved treats as a
    // failed send.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The path of a program in the folder of this executable: /build/bin/bench gives
// /build/bin/subqlt. readlink adds no terminating zero, hence the explicit length. If it fails,
// the path is empty, rfind gives npos, npos + 1 wraps to 0 and the bare name comes back.
std::string Beside(const char* name) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + name;
}

void WriteText(const std::string& path, const std::string& text, mode_t mode = 0600) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the mode is set and before a program opens it.
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

using Prepare = std::function<Run()>;

// Runs every program `mails` times in turns; exits when a send fails.
std::map<std::string, std::vector<double>> Interleaved(
    int mails, const std::vector<std::pair<std::string, Prepare>>& programs) {
    std::map<std::string, std::vector<double>> times;
    for (int round = 0; round < mails; ++round) {
        // With three programs, round 0 runs them as 0, 1, 2, round 1 as 1, 2, 0 and round 2 as 2,
        // 0, 1.
        for (size_t k = 0; k < programs.size(); ++k) {
            // Each round starts with another program, so none always runs first.
            const auto& [name, prepare] =
                programs[(k + static_cast<size_t>(round)) % programs.size()];
            // Prepared before the clock starts, so writing the job file and filling the login pipe
            // cost the program nothing.
            const Run run = prepare();
            const auto start = Clock::now();
            const int status = RunOnce(run);
            times[name].push_back(MillisecondsSince(start));
            if (run.passFd >= 0) close(run.passFd);
            if (status != 0) {
                fprintf(stderr, "%s failed with status %d\n", name.c_str(), status);
                exit(1);
            }
        }
    }
    return times;
}

// Needs at least one sample; Interleaved makes an entry only when it adds a time, so its vectors
// qualify.
double Best(const std::vector<double>& samples) {
    return *std::min_element(samples.begin(), samples.end());
}

// The base must be one of the names in times, or at() throws. Programs print in the order of their
// names, as the map keeps them. A ratio above 1 is slower than the base: 3 ms against 2 ms prints
// 1.50.
void Report(const std::map<std::string, std::vector<double>>& times, const std::string& base) {
    for (const auto& [name, samples] : times) {
        printf("  %-10s best %6.3f ms  median %6.3f ms", name.c_str(), Best(samples),
               Median(samples));
        if (name != base) {
            printf("   %s/%s: best %.2f, median %.2f", name.c_str(), base.c_str(),
                   Best(samples) / Best(times.at(base)), Median(samples) / Median(times.at(base)));
        }
        printf("\n");
    }
}

// A pipe that holds "user\0password\0", or with `bearer` "user\0access_token\0"; its
// read end.
int LoginPipe(bool bearer = false) {
    // The login is written before a reader exists, which works because its 12 bytes, or 17 with
    // the token, fit in the pipe's buffer. The zeros are added as characters, since a string
    // literal would be cut at the first one. Closing the write end lets the reader see the end of
    // input.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) exit(1);
    const std::string login =
        std::string("user") + '\0' + (bearer ? "bench-token" : "secret") + '\0';
    if (write(fds[1], login.data(), login.size()) != static_cast<ssize_t>(login.size())) exit(1);
    close(fds[1]);
    return fds[0];
}

}  // namespace

int main(int argc, char** argv) {
    const int mails = argc > 1 ? atoi(argv[1]) : 300;
    const int tlsMails = argc > 2 ? atoi(argv[2]) : 100;
    const std::string subqlt = Beside("subqlt");
    const std::string minimal = Beside("bench_smtp_min_client");
    const std::string msmtp = "/usr/bin/msmtp";
    char folderName[] = "/tmp/quillet-bench-XXXXXX";
    if (mkdtemp(folderName) == nullptr) return 1;
    const std::string folder = folderName;
    const std::string message = folder + "/message.txt";
    const std::string job = folder + "/TMP00000001.TMP";
    WriteText(message, MessageText());
    // The process id as eight hex digits, subqlt's first argument: 4660 becomes 00001234.
    char caller[16];
    snprintf(caller, sizeof caller, "%08lx", static_cast<unsigned long>(getpid()));
    // The job file: a first line ended by a bare line feed, then server, sender and recipient with
    // CRLF, a blank line and the mail itself.
    const auto jobText = [&](const std::string& server) {
        return "SubQuillet\n" + server + "\r\nMAIL FROM: <" + kFrom + ">\r\nRCPT TO: <" + kRcpt +
               ">\r\n\r\n" + MessageText();
    };

    {
        Sink sink;
        const std::string server = "127.0.0.1:" + std::to_string(sink.Port());
        const auto times = Interleaved(
            mails, {{"subqlt",
                     [&] {
                         WriteText(job, jobText(server));
                         return Run{{subqlt, caller, job}};
                     }},
                    {"minimal",
                     [&] {
                         WriteText(job, jobText(server));
                         return Run{{minimal, job}};
                     }},
                    {"msmtp", [&] {
                         // The empty configuration keeps the user's own msmtp settings out of the
                         // measurement. The mail comes on standard input instead of in a job file.
                         return Run{{msmtp, "-C", "/dev/null", "--host=127.0.0.1",
                                     "--port=" + std::to_string(sink.Port()), "--auth=off",
                                     "--tls=off", std::string("--from=") + kFrom, "--", kRcpt},
                                    message};
                     }}});
        printf("plain, %d mails each, %zu-byte message:\n", mails, MessageText().size());
        Report(times, "minimal");
        // An exit status of 0 does not prove delivery, so the sink's count must match too: 300
        // mails from three programs make 900.
        if (sink.Delivered() != 3 * mails) {
            fprintf(stderr, "the sink got %d mails of %d\n", sink.Delivered(), 3 * mails);
            return 1;
        }
    }

    // With 0 as the second argument the benchmark ends here and needs neither Python nor aiosmtpd.
    if (tlsMails <= 0) return 0;
    // STARTTLS and AUTH against aiosmtpd, with certificates of a throwaway authority.
    const std::string peers = QUILLET_SOURCE_DIR "/tests/sender/peers/";
    if (RunOnce({{QUILLET_PYTHON, peers + "make_test_ca.py", folder}}) != 0) return 1;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return 1;
    // The key is the token that LoginPipe(true) sends, and the user name matches too. It expires
    // 86400 seconds, one day, from now, well after the run.
    WriteText(folder + "/tokens.json", "{\"bench-token\": {\"username\": \"user\", \"exp\": " +
                                           std::to_string(time(nullptr) + 86400) + "}}");
    std::vector<std::string> args = {QUILLET_PYTHON,
                                     peers + "tls_smtp_server.py",
                                     folder + "/tls.log",
                                     "--mode=starttls",
                                     "--cert=" + folder + "/good.pem",
                                     "--key=" + folder + "/good.key",
                                     "--mechanisms=PLAIN,LOGIN,XOAUTH2",
                                     "--tokens=" + folder + "/tokens.json"};
    std::vector<char*> serverArgv;
    for (auto& arg : args) serverArgv.push_back(arg.data());
    serverArgv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server gets the pipes as standard input and output. The other ends are close-on-exec and
    // do not reach it, so this process alone holds the write end of its input.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t serverPid = -1;
    if (posix_spawn(&serverPid, args[0].c_str(), &actions, nullptr, serverArgv.data(), environ) !=
        0) {
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With this copy closed, a server that dies before it writes gives an end of file at once, not
    // a wait of 15 seconds.
    close(out[1]);
    char line[64] = {};
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 15000) <= 0 || read(out[0], line, sizeof line - 1) <= 0) return 1;
    // The port starts at the sixth character of the server's first output; atoi stops at the first
    // character after the digits. The zeroed buffer, read one byte short, keeps the text
    // terminated.
    const int port = atoi(line + 5);
    const std::string portText = std::to_string(port);
    // Set in this process because RunOnce passes environ on to the clients. msmtp is also given
    // the same authority in its configuration.
    setenv("SSL_CERT_FILE", (folder + "/ca.pem").c_str(), 1);
    const std::string config = folder + "/msmtprc";
    WriteText(config, "account default\nhost localhost\nport " + portText +
                          "\ntls on\ntls_starttls on\ntls_trust_file " + folder +
                          "/ca.pem\nauth on\nuser user\npassword secret\nfrom " + kFrom + "\n");
    const auto times = Interleaved(
        tlsMails,
        {{"subqlt",
          [&] {
              // A login pipe can be read just once, so each run gets a new one.
              WriteText(job, jobText("localhost:" + portText));
              return Run{
                  {subqlt, caller, job, "--tls=starttls", "--auth-fd=3"}, "/dev/null", LoginPipe()};
          }},
         {"xoauth2",
          [&] {
              WriteText(job, jobText("localhost:" + portText));
              // The option and LoginPipe(true) belong together: the second field in the pipe is
              // then a token and not a password.
              return Run{{subqlt, caller, job, "--tls=starttls", "--auth-fd=3", "--auth-bearer"},
                         "/dev/null",
                         LoginPipe(true)};
          }},
         {"msmtp", [&] {
              return Run{{msmtp, "-C", config, "--", kRcpt}, message};
          }}});
    printf("STARTTLS and AUTH PLAIN (subqlt, msmtp) or XOAUTH2 (xoauth2), %d mails each:\n",
           tlsMails);
    Report(times, "msmtp");
    // Both sides of this ratio are subqlt on the same server, so the difference lies in the login.
    printf(
        "  xoauth2/subqlt (the token login against the password login): best %.2f, median "
        "%.2f\n",
        Best(times.at("xoauth2")) / Best(times.at("subqlt")),
        Median(times.at("xoauth2")) / Median(times.at("subqlt")));
    // Ends the server's standard input, then asks it to stop. The wait comes before the folder is
    // removed, since the server's log and keys are in there.
    close(in[1]);
    kill(serverPid, SIGTERM);
    waitpid(serverPid, nullptr, 0);
    std::filesystem::remove_all(folder);
    return 0;
}
