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

#include "sender/channel.h"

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

// The bytes of a reply's lines kept for its result; the lines after them are read and
// judged, not kept.
constexpr size_t kReplyKeptMax = 4096;

// Reads one reply; `lines`, when given, receives its lines (code included), as many as
// kReplyKeptMax bytes hold, and always its last line.
int ReadReplyOn(Channel& channel, int* code, std::chrono::milliseconds limit,
                std::vector<std::string>* lines) {
    channel.BeginWait(Clock::now() + limit);
    char line[kReplyLineMax + 1];
    size_t length = 0;
    size_t kept = 0;
    for (;;) {
        char c = 0;
        if (channel.ReadByte(&c) != 1) {
            *code = 0;
            return -1;
        }
        bool lineEnd = c == '\r' || c == '\n';
        if (!lineEnd) line[length++] = c;
        if (!lineEnd && length < kReplyLineMax) continue;
        if (length == 0) continue;  // the LF of CR LF, or a blank line
        // A line cut at the limit is judged as it stands; its rest comes as the next line.
        const bool continued = length >= 4 && line[3] == '-';
        if (lines != nullptr && (!continued || kept + length <= kReplyKeptMax)) {
            lines->emplace_back(line, length);
            kept += length;
        }
        if (continued) {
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

// Records that the session ended in `step` without a reply to go by.
void NoReply(SessionResult* result, SmtpStep step) {
    if (!result) return;
    *result = SessionResult{};
    result->step = step;
}

// Reads one reply and tells whether it came in time with a 2xx or 3xx code. With `result`,
// the reply's last line is recorded there as the one of `step`.
bool ReplyAccepted(Channel& channel, std::chrono::milliseconds limit,
                   SessionResult* result = nullptr, SmtpStep step = SmtpStep::None) {
    int code = 0;
    std::vector<std::string> lines;
    const int read = ReadReplyOn(channel, &code, limit, result ? &lines : nullptr);
    if (result) {
        // A connection that closed or a reply that did not come leaves no reply.
        NoReply(result, step);
        if (!(read != 0 && code == 0)) TakeReply(lines, result);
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

bool SendCommand(Channel& channel, const char* text, size_t length, std::chrono::milliseconds limit,
                 SessionResult* result = nullptr, SmtpStep step = SmtpStep::None) {
    if (!channel.Send(text, length)) {
        NoReply(result, step);
        return false;
    }
    return ReplyAccepted(channel, limit, result, step);
}

// Sends a command and reads its reply with its lines; true when the code is `expect`'s
// class (2 for 2xx, 3 for 3xx). With `result`, the reply is recorded there as `step`'s.
bool Exchange(Channel& channel, const std::string& text, int expect,
              std::chrono::milliseconds limit, std::vector<std::string>* lines,
              SessionResult* result, SmtpStep step) {
    lines->clear();
    int code = 0;
    const bool sent = channel.Send(text.data(), text.size());
    const int read = sent ? ReadReplyOn(channel, &code, limit, lines) : -1;
    if (result != nullptr) {
        NoReply(result, step);
        if (sent && !(read != 0 && code == 0)) TakeReply(*lines, result);
    }
    return read == 0 && code / 100 == expect;
}

std::string Base64(const std::string& bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(value >> 18) & 63];
        out += kDigits[(value >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(value >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[value & 63] : '=';
    }
    return out;
}

// Overwrites a text that held a secret before it is freed.
void Wipe(std::string* text) {
    volatile char* bytes = text->data();
    for (size_t i = 0; i < text->size(); ++i) bytes[i] = 0;
    text->clear();
}

void Diagnose(const std::string& text) {
    fprintf(stderr, "*** %s\n", text.c_str());
}

// The reply of `result` for a diagnostic line: "535 5.7.8 text", or "no reply".
std::string ReplyWords(const SessionResult& result) {
    if (result.code == 0 && result.text.empty()) return "no reply";
    std::string words = result.code != 0 ? std::to_string(result.code) : std::string();
    if (!result.enhanced.empty()) words += ' ' + result.enhanced;
    if (!result.text.empty()) words += ' ' + result.text;
    return ShowableText(words);
}

// The AUTH lines of an EHLO reply, for a result that says what the server offers.
std::string OfferedLogins(const std::vector<std::string>& ehloLines);

// AUTH with the mechanism the EHLO reply allows; false with a diagnostic when the server
// offers none of ours or refuses the login. The reply goes to `result` as the AUTH step's.
bool Authenticate(Channel& channel, const Credentials& login,
                  const std::vector<std::string>& ehloLines, std::chrono::milliseconds limit,
                  SessionResult* result) {
    SessionResult own;
    if (result == nullptr) result = &own;
    std::vector<std::string> lines;
    bool ok = false;
    switch (ChooseAuthMechanism(ehloLines)) {
        case AuthMechanism::None:
            NoReply(result, SmtpStep::NoAuth);
            result->text = OfferedLogins(ehloLines);
            Diagnose("Login impossible: the server offers neither AUTH PLAIN nor AUTH LOGIN.");
            return false;
        case AuthMechanism::Plain: {
            std::string token = std::string(1, '\0') + login.user + '\0' + login.password;
            std::string command = "AUTH PLAIN " + Base64(token) + "\r\n";
            ok = Exchange(channel, command, 2, limit, &lines, result, SmtpStep::Auth);
            Wipe(&token);
            Wipe(&command);
            break;
        }
        case AuthMechanism::Login: {
            std::string user = Base64(login.user) + "\r\n";
            std::string password = Base64(login.password) + "\r\n";
            ok = Exchange(channel, "AUTH LOGIN\r\n", 3, limit, &lines, result, SmtpStep::Auth) &&
                 Exchange(channel, user, 3, limit, &lines, result, SmtpStep::Auth) &&
                 Exchange(channel, password, 2, limit, &lines, result, SmtpStep::Auth);
            Wipe(&password);
            break;
        }
    }
    if (!ok) Diagnose("Login refused: " + ReplyWords(*result));
    return ok;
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

int ReadReply(int sock, int* code, std::chrono::milliseconds limit) {
    Channel channel(sock);
    return ReadReplyOn(channel, code, limit, nullptr);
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

uint16_t DefaultPort(Security security) {
    switch (security) {
        case Security::StartTls:
            return 587;
        case Security::Tls:
            return 465;
        case Security::None:
            break;
    }
    return kDefaultSmtpPort;
}

namespace {

// The keyword of an EHLO line ("250-AUTH PLAIN LOGIN" gives "AUTH") in upper case, and the
// rest after it.
std::string UpperKeyword(const std::string& line, size_t* rest) {
    std::string keyword;
    size_t i = line.size() > 4 ? 4 : line.size();
    for (; i < line.size() && line[i] != ' ' && line[i] != '='; ++i) {
        const char c = line[i];
        keyword += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    *rest = i;
    return keyword;
}

bool HasWord(const std::string& text, size_t from, const char* word) {
    size_t i = from;
    const size_t wordLength = strlen(word);
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '=')) ++i;
        size_t end = i;
        while (end < text.size() && text[end] != ' ') ++end;
        if (end - i == wordLength && strncasecmp(text.c_str() + i, word, wordLength) == 0) {
            return true;
        }
        i = end;
    }
    return false;
}

}  // namespace

bool OffersExtension(const std::vector<std::string>& ehloLines, const char* keyword) {
    // The first line names the server, not an extension.
    for (size_t n = 1; n < ehloLines.size(); ++n) {
        size_t rest = 0;
        if (UpperKeyword(ehloLines[n], &rest) == keyword) return true;
    }
    return false;
}

AuthMechanism ChooseAuthMechanism(const std::vector<std::string>& ehloLines) {
    bool plain = false;
    bool login = false;
    for (size_t n = 1; n < ehloLines.size(); ++n) {
        size_t rest = 0;
        if (UpperKeyword(ehloLines[n], &rest) != "AUTH") continue;
        plain = plain || HasWord(ehloLines[n], rest, "PLAIN");
        login = login || HasWord(ehloLines[n], rest, "LOGIN");
    }
    if (plain) return AuthMechanism::Plain;
    if (login) return AuthMechanism::Login;
    return AuthMechanism::None;
}

namespace {

std::string OfferedLogins(const std::vector<std::string>& ehloLines) {
    std::string offered;
    for (size_t n = 1; n < ehloLines.size(); ++n) {
        size_t rest = 0;
        if (UpperKeyword(ehloLines[n], &rest) != "AUTH") continue;
        if (!offered.empty()) offered += kReplyLineSeparator;
        offered += ehloLines[n].substr(4);
    }
    return offered.empty() ? "no AUTH offered" : offered;
}

// The extensions of an EHLO reply (its lines after the first, without their codes).
std::string Extensions(const std::vector<std::string>& ehloLines) {
    std::string offered;
    for (size_t n = 1; n < ehloLines.size(); ++n) {
        if (!offered.empty()) offered += kReplyLineSeparator;
        offered += ehloLines[n].size() > 4 ? ehloLines[n].substr(4) : std::string();
    }
    return offered;
}

// Records a failed TLS handshake: the step TLS with its reason as the text.
void TlsFailed(SessionResult* result, const std::string& error) {
    Diagnose("TLS: " + error);
    NoReply(result, SmtpStep::Tls);
    if (result != nullptr) result->text = error;
}

// EHLO and, for STARTTLS, the switch to TLS and EHLO again; then the login. False with a
// diagnostic where the dialogue must end; the step and the reply go to `result`.
bool SecureGreeting(Channel& channel, const char* host, const char* helo,
                    const SessionSecurity& security, const SmtpLimits& limits,
                    SessionResult* result) {
    std::vector<std::string> lines;
    const std::string ehlo = std::string("EHLO ") + helo + "\r\n";
    SessionResult own;
    if (result == nullptr) result = &own;
    if (!Exchange(channel, ehlo, 2, limits.command, &lines, result, SmtpStep::Ehlo)) {
        Diagnose("EHLO refused: " + ReplyWords(*result));
        return false;
    }
    if (security.mode == Security::StartTls) {
        if (!OffersExtension(lines, "STARTTLS")) {
            NoReply(result, SmtpStep::NoStartTls);
            result->text = Extensions(lines);
            Diagnose("The server offers no STARTTLS; nothing is sent without it.");
            return false;
        }
        if (!Exchange(channel, "STARTTLS\r\n", 2, limits.command, &lines, result,
                      SmtpStep::StartTls)) {
            Diagnose("STARTTLS refused: " + ReplyWords(*result));
            return false;
        }
        // A reply is read up to its CR; the LF after it belongs to the reply too, and no
        // other byte may come before the handshake.
        char lineFeed = '\n';
        if (channel.LastByte() == '\r' && channel.ReadByte(&lineFeed) != 1) lineFeed = 0;
        std::string error;
        if (lineFeed != '\n') {
            TlsFailed(result, "STARTTLS reply not ended by CR LF");
            return false;
        }
        if (!channel.StartTls(host, Clock::now() + limits.command, &error)) {
            TlsFailed(result, error);
            return false;
        }
        if (!Exchange(channel, ehlo, 2, limits.command, &lines, result, SmtpStep::Ehlo)) {
            Diagnose("EHLO refused: " + ReplyWords(*result));
            return false;
        }
    }
    return security.login == nullptr ||
           Authenticate(channel, *security.login, lines, limits.command, result);
}

}  // namespace

int SmtpSession(const char* host, long port, FILE* job, const SmtpLimits& limits,
                const SessionSecurity& security, SessionResult* result) {
    uint16_t wirePort = port == 0 ? DefaultPort(security.mode) : static_cast<uint16_t>(port);
    NoReply(result, SmtpStep::Connect);
    int sock = SmtpConnect(host, wirePort, limits);
    if (sock < 0) return -1;
    Connection connection(sock);
    Channel channel(sock);
    const bool secure = security.mode != Security::None;
    // With TLS the session ends with TLS's closing alert before the socket is shut.
    const auto shutDown = [&] {
        channel.CloseTls();
        connection.ShutDown();
    };

    if (security.mode == Security::Tls) {
        std::string error;
        if (!channel.StartTls(host, Clock::now() + limits.greeting, &error)) {
            TlsFailed(result, error);
            connection.ShutDown();
            return 1;
        }
    }

    if (!ReplyAccepted(channel, limits.greeting, result, SmtpStep::Greeting)) {
        shutDown();
        return 1;
    }

    char hostName[kHostNameBufferSize] = {};
    if (gethostname(hostName, sizeof hostName - 1) != 0) hostName[0] = '\0';
    char helo[kHostNameBufferSize];
    HeloArgument(sock, hostName, helo);
    char text[kSendBufferSize];
    int length = 0;
    if (secure) {
        if (!SecureGreeting(channel, host, helo, security, limits, result)) {
            shutDown();
            return 1;
        }
    } else {
        length = snprintf(text, sizeof text, "HELO %s\r\n", helo);
        if (!SendCommand(channel, text, static_cast<size_t>(length), limits.command, result,
                         SmtpStep::Helo)) {
            connection.ShutDown();
            return 1;
        }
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
        if (!SendCommand(channel, command, static_cast<size_t>(length), limits.command, result,
                         EnvelopeStep(command))) {
            shutDown();
            return 1;
        }
    }

    static constexpr char kData[] = "DATA\r\n";
    if (!SendCommand(channel, kData, sizeof kData - 1, limits.dataStart, result, SmtpStep::Data)) {
        shutDown();
        return 1;
    }

    char line[kMessageBufferSize];
    while (fgets(line, static_cast<int>(sizeof line), job) != nullptr) {
        CutAtLineEnd(line);
        size_t wire = FormatMessageLine(line, text);
        if (!channel.Send(text, wire)) {
            NoReply(result, SmtpStep::Message);
            shutDown();
            return 1;
        }
    }

    static constexpr char kEnd[] = "\r\n.\r\n";
    if (!SendCommand(channel, kEnd, sizeof kEnd - 1, limits.dataEnd, result, SmtpStep::End)) {
        shutDown();
        return -1;
    }

    static constexpr char kQuit[] = "QUIT\r\n";
    if (!channel.Send(kQuit, sizeof kQuit - 1)) {
        fputs("--Connection Rejected(QUIT)...\n", stdout);
        shutDown();
        return 0;
    }
    if (!ReplyAccepted(channel, limits.command)) {
        fputs("--Connection Rejected(QUIT_RES)...\n", stdout);
        shutDown();
        return 0;
    }
    shutDown();
    fputs("++OK.\n", stdout);
    return 0;
}

}  // namespace quillet
