#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "sender/job_lines.h"
#include "sender/session_result.h"

namespace quillet {

class Channel;

// Buffer sizes of the dialogue; every limit counts bytes.
inline constexpr size_t kReplyLineMax = 1000;  // reply characters before CR or LF
inline constexpr size_t kHostNameBufferSize = 900;

// Time limits of the client side of RFC 5321, section 4.5.3.2. Each one is a deadline for
// a whole step (a connect, a complete reply, one send), so a peer that trickles bytes cannot
// stretch a step. The connect shares the limit of the greeting.
struct SmtpLimits {
    std::chrono::milliseconds connect{std::chrono::minutes(5)};
    std::chrono::milliseconds greeting{std::chrono::minutes(5)};
    std::chrono::milliseconds command{std::chrono::minutes(5)};    // HELO, envelope, QUIT
    std::chrono::milliseconds dataStart{std::chrono::minutes(2)};  // reply to DATA
    std::chrono::milliseconds dataBlock{std::chrono::minutes(3)};  // each send
    std::chrono::milliseconds dataEnd{std::chrono::minutes(10)};   // reply to the end mark
};

// The connection security: none (HELO, as the sender has always spoken), STARTTLS after
// EHLO, or TLS from the first byte.
enum class Security { None, StartTls, Tls };

// The port used when the server line names none: 25, 587 (submission) or 465.
uint16_t DefaultPort(Security security);

// A login, used only over TLS: a user and a password, or with `bearer` a user and an
// OAuth 2.0 access token in `password`.
struct Credentials {
    std::string user;
    std::string password;
    bool bearer = false;
};

struct SessionSecurity {
    Security mode = Security::None;
    const Credentials* login = nullptr;  // no AUTH without one
};

// The login mechanisms, and the one place that picks one from the EHLO reply. A password:
// PLAIN when offered, else LOGIN. A bearer token: XOAUTH2 when offered, else OAUTHBEARER
// (RFC 7628), and only over TLS (`encrypted`); a token never goes out in the clear.
enum class AuthMechanism { None, Plain, Login, XOAuth2, OAuthBearer };
AuthMechanism ChooseAuthMechanism(const std::vector<std::string>& ehloLines, bool bearer = false,
                                  bool encrypted = true);

// The reason in an OAuth 2.0 failure challenge: the base64 of a JSON object as the 334 of
// XOAUTH2 and OAUTHBEARER carry it ({"status":"401","schemes":"Bearer","scope":"..."}),
// as "status 401, schemes Bearer, scope ..."; the challenge as it came when it is not such
// an object.
std::string BearerFailureReason(const std::string& challenge);

// Whether an EHLO reply's lines (each with its code, "250-STARTTLS") name the extension.
bool OffersExtension(const std::vector<std::string>& ehloLines, const char* keyword);

// Runs one SMTP dialogue: connect, greeting, HELO, the envelope lines of `job`, DATA, the
// rest of `job` as the message, the end-of-data mark and QUIT. `job` stands after its second
// line; it is read as far as the session goes and is not closed. `port` 0 means the
// security's default port; other values are used by their low 16 bits.
//
// With security, EHLO takes the place of HELO: for STARTTLS the server must offer it, and
// EHLO is sent again over TLS; with a login, AUTH follows over TLS, and its refusal fails
// the dialogue. A refused certificate, a server without STARTTLS and a refused login each
// end the dialogue with their own diagnostic line and the result 1.
//   0   the reply to the end-of-data mark was 2xx or 3xx, whatever QUIT then did
//   1   the dialogue failed before the end-of-data mark: a reply missing, late or not 2xx/3xx,
//       a failed send, or the job file ended inside the envelope
//  -1   no connection could be set up, or the end-of-data mark failed or was not accepted
// With `result`, the step the session ended in and the last reply it read are written there.
int SmtpSession(const char* host, long port, FILE* job, const SmtpLimits& limits = {},
                const SessionSecurity& security = {}, SessionResult* result = nullptr);

// One step of a probe (see probe.h) as the session saw it: the step, whether it passed,
// the server's reply there, and the words of its detail ("offers", "mechanism", ...).
struct ProbeStep {
    SmtpStep step = SmtpStep::None;
    bool ok = false;
    SessionResult reply;
    std::vector<std::pair<std::string, std::string>> details;
};

// Connects, does TLS as `security` says, reads the greeting, EHLO (STARTTLS and EHLO again
// for STARTTLS), AUTH with `security.login` when there is one, then QUIT: no mail. Each step
// it reached goes to `steps` in order; `tlsPeer` gets what the handshake showed. With
// STARTTLS or no security, a greeting that does not come within `limits.greeting` is told
// apart from a server that speaks TLS on the port by a second connection that tries TLS.
//   0  every step passed
//   1  a step failed: the last of `steps`
int SmtpProbe(const char* host, long port, const SmtpLimits& limits,
              const SessionSecurity& security, std::vector<ProbeStep>* steps);

// Opens a TCP connection to an IPv4 address: `host` as a dotted address, else the first
// address the resolver gives for it. Sets TCP_NODELAY and the send limit.
//   >= 0  the connected socket
//   -1    no socket, no address or no connection; the diagnostic line has been written
int SmtpConnect(const char* host, uint16_t port, const SmtpLimits& limits);

// Reads one complete reply through a buffer (one receive call takes what has arrived; bytes
// after the reply are dropped with it), within `limit` for the whole reply
// (one receive limit armed per reply, renewed only for a reply that takes long).
// Blank lines and continuation lines ("ddd-") are skipped; a line is cut after 1000
// characters and the rest read as a further line.
//    0  `*code` holds the three digits of the last line
//   -1  connection closed, receive failed or time ran out: `*code` is 0
//   -1  the last line does not begin with three digits: `*code` is left as it was
int ReadReply(int sock, int* code, std::chrono::milliseconds limit);
// The same through a channel, whose buffer keeps what came after the reply.
int ReadReply(Channel& channel, int* code, std::chrono::milliseconds limit);

// The HELO argument: `hostName` when it holds a name, else the address literal of the
// socket's own end, else "localhost". Writes at most kHostNameBufferSize bytes to `out`.
void HeloArgument(int sock, const char* hostName, char* out);

}  // namespace quillet
