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

// The message bytes gathered for one send call.
constexpr size_t kMessageBlock = 16 * 1024 - kSendBufferSize;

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

// A SASL name as RFC 5801 writes it in the GS2 header: "," as "=2C" and "=" as "=3D".
std::string SaslName(const std::string& user) {
    std::string out;
    for (char c : user) {
        if (c == ',') {
            out += "=2C";
        } else if (c == '=') {
            out += "=3D";
        } else {
            out += c;
        }
    }
    return out;
}

// AUTH XOAUTH2 or OAUTHBEARER with the token as the initial response. A refusal comes as a
// 334 whose text is the base64 of a JSON error; it is answered as each mechanism asks (an
// empty line, or RFC 7628's %x01) and the server then ends the exchange with its 5xx. The
// JSON's reason joins the text of that reply.
bool BearerLogin(Channel& channel, const Credentials& login, const char* host, uint16_t port,
                 AuthMechanism mechanism, std::chrono::milliseconds limit, SessionResult* result) {
    const bool xoauth2 = mechanism == AuthMechanism::XOAuth2;
    constexpr char kSoh = '\x01';  // the separator of both mechanisms' fields
    std::string token;
    if (xoauth2) {
        token = "user=" + login.user + kSoh + "auth=Bearer " + login.password + kSoh + kSoh;
    } else {
        token = "n,a=" + SaslName(login.user) + ',' + kSoh + "host=" + host + kSoh +
                "port=" + std::to_string(port) + kSoh + "auth=Bearer " + login.password + kSoh +
                kSoh;
    }
    std::string command =
        std::string(xoauth2 ? "AUTH XOAUTH2 " : "AUTH OAUTHBEARER ") + Base64(token) + "\r\n";
    std::vector<std::string> lines;
    bool ok = Exchange(channel, command, 2, limit, &lines, result, SmtpStep::Auth);
    Wipe(&token);
    Wipe(&command);
    if (ok || result->code != 334) return ok;
    const std::string reason = BearerFailureReason(result->text);
    Exchange(channel, xoauth2 ? "\r\n" : "AQ==\r\n", 2, limit, &lines, result, SmtpStep::Auth);
    if (result->code / 100 == 2) {
        // A server that takes the dummy answer as a login has still refused the token.
        result->code = 535;
    }
    if (!result->text.empty()) result->text += kReplyLineSeparator;
    result->text += reason;
    return false;
}

// AUTH with the mechanism the EHLO reply allows; false with a diagnostic when the server
// offers none of ours or refuses the login. The reply goes to `result` as the AUTH step's.
bool Authenticate(Channel& channel, const Credentials& login, const char* host, uint16_t port,
                  const std::vector<std::string>& ehloLines, std::chrono::milliseconds limit,
                  SessionResult* result) {
    SessionResult own;
    if (result == nullptr) result = &own;
    std::vector<std::string> lines;
    bool ok = false;
    switch (ChooseAuthMechanism(ehloLines, login.bearer, channel.Encrypted())) {
        case AuthMechanism::None:
            NoReply(result, SmtpStep::NoAuth);
            result->text = OfferedLogins(ehloLines);
            Diagnose(login.bearer
                         ? "Login impossible: the server offers neither AUTH XOAUTH2 nor AUTH "
                           "OAUTHBEARER."
                         : "Login impossible: the server offers neither AUTH PLAIN nor AUTH "
                           "LOGIN.");
            return false;
        case AuthMechanism::XOAuth2:
        case AuthMechanism::OAuthBearer:
            ok = BearerLogin(channel, login, host, port, ChooseAuthMechanism(ehloLines, true, true),
                             limit, result);
            break;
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

int ReadReply(Channel& channel, int* code, std::chrono::milliseconds limit) {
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

AuthMechanism ChooseAuthMechanism(const std::vector<std::string>& ehloLines, bool bearer,
                                  bool encrypted) {
    bool plain = false;
    bool login = false;
    bool xoauth2 = false;
    bool oauthBearer = false;
    for (size_t n = 1; n < ehloLines.size(); ++n) {
        size_t rest = 0;
        if (UpperKeyword(ehloLines[n], &rest) != "AUTH") continue;
        plain = plain || HasWord(ehloLines[n], rest, "PLAIN");
        login = login || HasWord(ehloLines[n], rest, "LOGIN");
        xoauth2 = xoauth2 || HasWord(ehloLines[n], rest, "XOAUTH2");
        oauthBearer = oauthBearer || HasWord(ehloLines[n], rest, "OAUTHBEARER");
    }
    if (bearer) {
        if (!encrypted) return AuthMechanism::None;
        if (xoauth2) return AuthMechanism::XOAuth2;
        if (oauthBearer) return AuthMechanism::OAuthBearer;
        return AuthMechanism::None;
    }
    if (plain) return AuthMechanism::Plain;
    if (login) return AuthMechanism::Login;
    return AuthMechanism::None;
}

namespace {

// The bytes of a base64 text; false for any other character or a bad length.
bool Base64Decode(const std::string& text, std::string* bytes) {
    bytes->clear();
    unsigned value = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= 'A' && c <= 'Z') digit = c - 'A';
        if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
        if (c >= '0' && c <= '9') digit = c - '0' + 52;
        if (c == '+') digit = 62;
        if (c == '/') digit = 63;
        if (c == '=') {
            ++padding;
            continue;
        }
        if (digit < 0 || padding > 0) return false;
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *bytes += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return !text.empty() && (text.size() % 4 == 0 || padding == 0) && padding <= 2;
}

// The value of "key" in a flat JSON object: a string (its escapes \" and \\ undone, others
// kept as written) or a bare number or word; empty when it is not there.
std::string JsonField(const std::string& json, const char* key) {
    const std::string quoted = std::string("\"") + key + "\"";
    size_t at = json.find(quoted);
    if (at == std::string::npos) return {};
    at += quoted.size();
    while (at < json.size() && (json[at] == ' ' || json[at] == ':')) ++at;
    std::string value;
    if (at < json.size() && json[at] == '"') {
        for (++at; at < json.size() && json[at] != '"'; ++at) {
            if (json[at] == '\\' && at + 1 < json.size()) ++at;
            value += json[at];
        }
        return value;
    }
    while (at < json.size() && json[at] != ',' && json[at] != '}' && json[at] != ' ') {
        value += json[at++];
    }
    return value;
}

}  // namespace

std::string BearerFailureReason(const std::string& challenge) {
    std::string json;
    if (!Base64Decode(challenge, &json) || json.find('{') == std::string::npos) return challenge;
    std::string reason;
    for (const char* key : {"status", "schemes", "scope"}) {
        const std::string value = JsonField(json, key);
        if (value.empty()) continue;
        if (!reason.empty()) reason += ", ";
        reason += std::string(key) + ' ' + value;
    }
    return reason.empty() ? json : reason;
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

const char* MechanismName(AuthMechanism mechanism) {
    switch (mechanism) {
        case AuthMechanism::Plain:
            return "PLAIN";
        case AuthMechanism::Login:
            return "LOGIN";
        case AuthMechanism::XOAuth2:
            return "XOAUTH2";
        case AuthMechanism::OAuthBearer:
            return "OAUTHBEARER";
        case AuthMechanism::None:
            break;
    }
    return "NONE";
}

// Records a failed TLS handshake: the step TLS with its reason as the text.
void TlsFailed(SessionResult* result, const std::string& error) {
    Diagnose("TLS: " + error);
    NoReply(result, SmtpStep::Tls);
    if (result != nullptr) result->text = error;
}

// EHLO and, for STARTTLS, the switch to TLS and EHLO again; then the login. False with a
// diagnostic where the dialogue must end; the step and the reply go to `result`.
bool SecureGreeting(Channel& channel, const char* host, uint16_t port, const char* helo,
                    const SessionSecurity& security, const SmtpLimits& limits,
                    SessionResult* result, std::vector<ProbeStep>* steps = nullptr) {
    const auto passed = [&](SmtpStep step,
                            std::vector<std::pair<std::string, std::string>> details) {
        if (steps != nullptr) steps->push_back({step, true, *result, std::move(details)});
    };
    std::vector<std::string> lines;
    const std::string ehlo = std::string("EHLO ") + helo + "\r\n";
    SessionResult own;
    if (result == nullptr) result = &own;
    if (!Exchange(channel, ehlo, 2, limits.command, &lines, result, SmtpStep::Ehlo)) {
        Diagnose("EHLO refused: " + ReplyWords(*result));
        return false;
    }
    if (security.mode != Security::StartTls)
        passed(SmtpStep::Ehlo, {{"offers", Extensions(lines)}});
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
        passed(SmtpStep::StartTls, {});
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
        passed(SmtpStep::Tls, {});
        if (!Exchange(channel, ehlo, 2, limits.command, &lines, result, SmtpStep::Ehlo)) {
            Diagnose("EHLO refused: " + ReplyWords(*result));
            return false;
        }
        passed(SmtpStep::Ehlo, {{"offers", Extensions(lines)}});
    }
    if (security.login == nullptr) return true;
    if (!Authenticate(channel, *security.login, host, port, lines, limits.command, result)) {
        return false;
    }
    passed(SmtpStep::Auth,
           {{"mechanism", MechanismName(ChooseAuthMechanism(lines, security.login->bearer,
                                                            channel.Encrypted()))}});
    return true;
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
        if (!SecureGreeting(channel, host, wirePort, helo, security, limits, result)) {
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

    // The message goes out in blocks of lines, each one send call; the wire is the same.
    char line[kMessageBufferSize];
    std::string block;
    block.reserve(kMessageBlock + kSendBufferSize);
    for (;;) {
        const bool more = fgets(line, static_cast<int>(sizeof line), job) != nullptr;
        if (more) {
            CutAtLineEnd(line);
            block.append(text, FormatMessageLine(line, text));
        }
        if (block.empty() || (more && block.size() < kMessageBlock)) {
            if (more) continue;
            break;
        }
        if (!channel.Send(block.data(), block.size())) {
            NoReply(result, SmtpStep::Message);
            shutDown();
            return 1;
        }
        block.clear();
        if (!more) break;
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

namespace {

// Whether the server at host:port answers a TLS handshake: told by a second connection.
bool SpeaksTls(const char* host, uint16_t port, const SmtpLimits& limits) {
    const int sock = SmtpConnect(host, port, limits);
    if (sock < 0) return false;
    Connection connection(sock);
    Channel channel(sock);
    std::string error;
    const bool done = channel.StartTls(host, Clock::now() + limits.greeting, &error);
    const bool tls = done || channel.Peer().tlsSpoken;
    channel.CloseTls();
    connection.ShutDown();
    return tls;
}

void AddTlsDetails(const TlsPeer& peer, ProbeStep* step) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"version", &peer.version},     {"subject", &peer.subject},   {"issuer", &peer.issuer},
        {"notbefore", &peer.notBefore}, {"notafter", &peer.notAfter}, {"names", &peer.names},
    };
    for (const auto& [key, value] : fields) {
        if (!value->empty()) step->details.emplace_back(key, *value);
    }
    // For the report's hint, not shown.
    if (peer.verifyError != 0)
        step->details.emplace_back("verify", std::to_string(peer.verifyError));
    if (peer.plaintextGreeting) step->details.emplace_back("plaintext", "yes");
}

}  // namespace

int SmtpProbe(const char* host, long port, const SmtpLimits& limits,
              const SessionSecurity& security, std::vector<ProbeStep>* steps) {
    const uint16_t wirePort = port == 0 ? DefaultPort(security.mode) : static_cast<uint16_t>(port);
    const auto failed = [&](SmtpStep step, const SessionResult& reply) {
        steps->push_back({step, false, reply, {}});
        return 1;
    };
    SessionResult result;
    int sock = SmtpConnect(host, wirePort, limits);
    if (sock < 0) {
        result.step = SmtpStep::Connect;
        return failed(SmtpStep::Connect, result);
    }
    steps->push_back(
        {SmtpStep::Connect, true, {}, {{"host", host}, {"port", std::to_string(wirePort)}}});
    Connection connection(sock);
    Channel channel(sock);
    const auto shutDown = [&] {
        channel.CloseTls();
        connection.ShutDown();
    };
    const auto tlsStep = [&](bool ok) {
        ProbeStep step{SmtpStep::Tls, ok, result, {}};
        AddTlsDetails(channel.Peer(), &step);
        steps->push_back(std::move(step));
    };

    if (security.mode == Security::Tls) {
        std::string error;
        if (!channel.StartTls(host, Clock::now() + limits.greeting, &error)) {
            TlsFailed(&result, error);
            tlsStep(false);
            connection.ShutDown();
            return 1;
        }
        tlsStep(true);
    }

    if (!ReplyAccepted(channel, limits.greeting, &result, SmtpStep::Greeting)) {
        // No greeting: perhaps a port that expects TLS from the first byte.
        shutDown();
        ProbeStep step{SmtpStep::Greeting, false, result, {}};
        if (result.code == 0 && security.mode != Security::Tls &&
            SpeaksTls(host, wirePort, limits)) {
            step.details.emplace_back("tls-port", "yes");
        }
        steps->push_back(std::move(step));
        return 1;
    }
    steps->push_back({SmtpStep::Greeting, true, result, {}});

    char hostName[kHostNameBufferSize] = {};
    if (gethostname(hostName, sizeof hostName - 1) != 0) hostName[0] = '\0';
    char helo[kHostNameBufferSize];
    HeloArgument(sock, hostName, helo);
    const size_t before = steps->size();
    const bool greeted =
        SecureGreeting(channel, host, wirePort, helo, security, limits, &result, steps);
    for (size_t i = before; i < steps->size(); ++i) {
        if ((*steps)[i].step == SmtpStep::Tls) AddTlsDetails(channel.Peer(), &(*steps)[i]);
    }
    if (!greeted) {
        shutDown();
        if (result.step == SmtpStep::Tls) {
            tlsStep(false);
            return 1;
        }
        return failed(result.step, result);
    }

    static constexpr char kQuit[] = "QUIT\r\n";
    const bool quit = channel.Send(kQuit, sizeof kQuit - 1) &&
                      ReplyAccepted(channel, limits.command, &result, SmtpStep::Quit);
    steps->push_back({SmtpStep::Quit, quit, result, {}});
    shutDown();
    return 0;
}

}  // namespace quillet
