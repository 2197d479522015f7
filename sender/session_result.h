#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The step of the SMTP dialogue that a session ended in, and the last reply it read there.
// The steps of a secure session: Tls is the handshake (implicit TLS before the greeting, or
// after STARTTLS) with the reason it failed as the text; NoStartTls and NoAuth a server
// whose EHLO reply lacks STARTTLS or every login mechanism the session could use (the text
// then names what it offers); StartTls and Auth carry the server's reply to those commands.
enum class SmtpStep {
    None,
    Connect,
    Greeting,
    Helo,
    Mail,
    Rcpt,
    Envelope,
    Data,
    Message,
    End,
    Quit,
    Ehlo,
    StartTls,
    NoStartTls,
    Tls,
    NoAuth,
    Auth
};

struct SessionResult {
    SmtpStep step = SmtpStep::None;
    int code = 0;          // the three digits of the last reply line; 0 when none came
    std::string enhanced;  // its RFC 3463 enhanced status code ("5.1.1"), or empty
    std::string text;      // the reply text after the code (and the enhanced code)
};

// The separator between the lines of a multi-line reply in SessionResult::text.
inline constexpr char kReplyLineSeparator[] = " | ";

// The word a step is written with in the result line: "CONNECT", "RCPT", "END", ...; "NONE"
// for a session that never started (a bad job file, no such caller).
const char* StepName(SmtpStep step);
SmtpStep StepFromName(std::string_view name);

// Fills code, enhanced and text from one reply line ("550 5.1.1 no such user"). The enhanced
// code counts only as RFC 3463 writes it: a class of 2, 4 or 5 equal to the reply's first
// digit, a subject of one to three digits and a detail of one to three digits, followed by a
// blank or the end of the line.
void TakeReplyLine(std::string_view line, SessionResult* result);

// Fills code, enhanced and text from every line of one reply ("550-5.1.1 a", "550 5.1.1 b"):
// the code and the enhanced code are the last line's; the text is each line's text joined by
// kReplyLineSeparator, each line without its code and without an enhanced code equal to the
// last line's. Bytes as they came; ShowableText makes them fit to show.
void TakeReply(const std::vector<std::string>& lines, SessionResult* result);

// Reply bytes as text to show: UTF-8 sequences that are valid stay; every other byte, and
// every control character (C0, DEL, and C1 written in UTF-8) is written as "\xNN" per byte.
// The result is valid UTF-8 without control characters, and the function changes nothing
// in its own result. At most `maxBytes` bytes are kept, cut where a character or an escape
// begins.
std::string ShowableText(std::string_view bytes, size_t maxBytes = std::string_view::npos);

// The result line subqlt writes for one mail: exit code, step, reply code, enhanced code and
// text, separated by tabs and ended by LF. The text goes through ShowableText (so tabs, CR
// and LF are escaped as every control character is) and is cut at kMaxResultText bytes, so
// that the whole line is one pipe write (at most PIPE_BUF bytes, which the reader gets
// whole).
inline constexpr size_t kMaxResultText = 2048;
std::string FormatResultLine(int exitCode, const SessionResult& result);
// Reads such a line; false when it is not one.
bool ParseResultLine(std::string_view line, int* exitCode, SessionResult* result);

}  // namespace quillet
