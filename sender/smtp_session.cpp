#include "sender/smtp_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillet {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, for poll; 0 once it has passed.
int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 86400000 ? 86400000 : static_cast<int>(left.count());
}

// Waits for `events` on `fd` until `deadline`; false when time ran out or poll failed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, MillisecondsLeft(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

// One send call for the whole text. The socket's send limit turns a stalled peer into a
// short count, which fails like an error would.
bool SendText(int sock, const char* text, size_t length) {
    ssize_t sent;
    do {
        sent = send(sock, text, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent > 0 && static_cast<size_t>(sent) == length;
}

// Reads one reply and tells whether it came in time with a 2xx or 3xx code. With `result`,
// the reply is recorded there as the one of `step`.
bool ReplyAccepted(int sock, std::chrono::milliseconds limit, SessionResult* result = nullptr,
                   SmtpStep step = SmtpStep::None) {
    int code = 0;
    std::string line;
    const int read = ReadReply(sock, &code, limit, result ? &line : nullptr);
    if (result) {
        result->step = step;
        TakeReplyLine(line, result);
    }
    if (read != 0) return false;
    return code / 100 == 2 || code / 100 == 3;
}

// The step an envelope line stands for.
SmtpStep EnvelopeStep(const char* command) {
    if (strncasecmp(command, "MAIL", 4) == 0) return SmtpStep::Mail;
    if (strncasecmp(command, "RCPT", 4) == 0) return SmtpStep::Rcpt;
    return SmtpStep::Envelope;
}

// Records that the session ended in `step` without a reply to go by.
void NoReply(SessionResult* result, SmtpStep step) {
    if (!result) return;
    *result = SessionResult{};
    result->step = step;
}

// Closes the connection however the session ends; shut down first where the dialogue
// ends on purpose.
class Connection {
  public:
    explicit Connection(int sock) : m_sock(sock) {}
    ~Connection() {
        if (m_sock >= 0) close(m_sock);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    void ShutDown() { shutdown(m_sock, SHUT_RDWR); }

  private:
    int m_sock;
};

bool SendCommand(int sock, const char* text, size_t length, std::chrono::milliseconds limit,
                 SessionResult* result = nullptr, SmtpStep step = SmtpStep::None) {
    if (!SendText(sock, text, length)) {
        NoReply(result, step);
        return false;
    }
    return ReplyAccepted(sock, limit, result, step);
}

}  // namespace

int SmtpConnect(const char* host, uint16_t port, const SmtpLimits& limits) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        fputs("*** Cannot Create Socket.\n", stderr);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_aton(host, &address.sin_addr) == 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
            fputs("*** Cannot GetIPAddress.\n", stderr);
            close(sock);
            return -1;
        }
        address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }

    // Connect without blocking so that the limit holds, then go back to blocking calls.
    auto deadline = Clock::now() + limits.connect;
    int flags = fcntl(sock, F_GETFL);
    bool connected = flags >= 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0;
    if (connected &&
        connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        connected = false;
        if (errno == EINPROGRESS && WaitFor(sock, POLLOUT, deadline)) {
            int error = 0;
            socklen_t size = sizeof error;
            connected = getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
    }
    if (connected) connected = fcntl(sock, F_SETFL, flags) == 0;
    if (!connected) {
        fputs("*** Cannot Connect Server.\n", stderr);
        close(sock);
        return -1;
    }

    // Without NODELAY the small end-of-data mark waits for the peer's delayed ACK.
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto block = std::chrono::duration_cast<std::chrono::microseconds>(limits.dataBlock);
    timeval sendLimit{static_cast<time_t>(block.count() / 1000000),
                      static_cast<suseconds_t>(block.count() % 1000000)};
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    fputs("--- Connected to the server.\n", stderr);
    return sock;
}

int ReadReply(int sock, int* code, std::chrono::milliseconds limit, std::string* lastLine) {
    if (lastLine) lastLine->clear();
    auto deadline = Clock::now() + limit;
    char line[kReplyLineMax + 1];
    size_t length = 0;
    for (;;) {
        char c = 0;
        if (!WaitFor(sock, POLLIN, deadline)) {
            *code = 0;
            if (lastLine) lastLine->clear();
            return -1;
        }
        ssize_t got = recv(sock, &c, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            *code = 0;
            if (lastLine) lastLine->clear();
            return -1;
        }
        bool lineEnd = c == '\r' || c == '\n';
        if (!lineEnd) line[length++] = c;
        if (!lineEnd && length < kReplyLineMax) continue;
        if (length == 0) continue;  // the LF of CR LF, or a blank line
        // A line cut at the limit is judged as it stands; its rest comes as the next line.
        if (lastLine) lastLine->assign(line, length);
        if (length >= 4 && line[3] == '-') {
            length = 0;
            continue;
        }
        for (size_t i = 0; i < 3; ++i) {
            if (i >= length || line[i] < '0' || line[i] > '9') return -1;
        }
        *code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        return 0;
    }
}

void HeloArgument(int sock, const char* hostName, char* out) {
    if (hostName != nullptr && hostName[0] != '\0') {
        snprintf(out, kHostNameBufferSize, "%s", hostName);
        return;
    }
    sockaddr_in self{};
    socklen_t size = sizeof self;
    char text[INET_ADDRSTRLEN];
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&self), &size) == 0 &&
        self.sin_family == AF_INET && inet_ntop(AF_INET, &self.sin_addr, text, sizeof text)) {
        snprintf(out, kHostNameBufferSize, "[%s]", text);
        return;
    }
    snprintf(out, kHostNameBufferSize, "localhost");
}

int SmtpSession(const char* host, long port, FILE* job, const SmtpLimits& limits,
                SessionResult* result) {
    uint16_t wirePort = port == 0 ? kDefaultSmtpPort : static_cast<uint16_t>(port);
    NoReply(result, SmtpStep::Connect);
    int sock = SmtpConnect(host, wirePort, limits);
    if (sock < 0) return -1;
    Connection connection(sock);

    if (!ReplyAccepted(sock, limits.greeting, result, SmtpStep::Greeting)) {
        connection.ShutDown();
        return 1;
    }

    char hostName[kHostNameBufferSize] = {};
    if (gethostname(hostName, sizeof hostName - 1) != 0) hostName[0] = '\0';
    char helo[kHostNameBufferSize];
    HeloArgument(sock, hostName, helo);
    char text[kSendBufferSize];
    int length = snprintf(text, sizeof text, "HELO %s\r\n", helo);
    if (!SendCommand(sock, text, static_cast<size_t>(length), limits.command, result,
                     SmtpStep::Helo)) {
        connection.ShutDown();
        return 1;
    }

    // The first two envelope lines are sent whatever they hold; from the third on an empty
    // line ends the envelope.
    char command[kCommandBufferSize + 2];
    for (int sent = 0;; ++sent) {
        length = ReadCommandLine(job, command);
        if (length < 0) {
            NoReply(result, SmtpStep::Envelope);
            return 1;  // the file ended inside the envelope
        }
        if (sent >= 2 && length == 2) break;
        if (!SendCommand(sock, command, static_cast<size_t>(length), limits.command, result,
                         EnvelopeStep(command))) {
            connection.ShutDown();
            return 1;
        }
    }

    static constexpr char kData[] = "DATA\r\n";
    if (!SendCommand(sock, kData, sizeof kData - 1, limits.dataStart, result, SmtpStep::Data)) {
        connection.ShutDown();
        return 1;
    }

    char line[kMessageBufferSize];
    while (fgets(line, static_cast<int>(sizeof line), job) != nullptr) {
        CutAtLineEnd(line);
        size_t wire = FormatMessageLine(line, text);
        if (!SendText(sock, text, wire)) {
            NoReply(result, SmtpStep::Message);
            connection.ShutDown();
            return 1;
        }
    }

    static constexpr char kEnd[] = "\r\n.\r\n";
    if (!SendCommand(sock, kEnd, sizeof kEnd - 1, limits.dataEnd, result, SmtpStep::End)) {
        connection.ShutDown();
        return -1;
    }

    static constexpr char kQuit[] = "QUIT\r\n";
    if (!SendText(sock, kQuit, sizeof kQuit - 1)) {
        fputs("--Connection Rejected(QUIT)...\n", stdout);
        connection.ShutDown();
        return 0;
    }
    if (!ReplyAccepted(sock, limits.command)) {
        fputs("--Connection Rejected(QUIT_RES)...\n", stdout);
        connection.ShutDown();
        return 0;
    }
    connection.ShutDown();
    fputs("++OK.\n", stdout);
    return 0;
}

}  // namespace quillet
