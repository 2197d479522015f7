#pragma once

#include <string>
#include <string_view>

namespace quillet {

// The step of the SMTP dialogue that a session ended in, and the last reply it read there.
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
    Quit
};

struct SessionResult {
    SmtpStep step = SmtpStep::None;
    int code = 0;          // the three digits of the last reply line; 0 when none came
    std::string enhanced;  // its RFC 3463 enhanced status code ("5.1.1"), or empty
    std::string text;      // the reply text after the code (and the enhanced code)
};

// The word a step is written with in the result line: "CONNECT", "RCPT", "END", ...; "NONE"
// for a session that never started (a bad job file, no such caller).
const char* StepName(SmtpStep step);
SmtpStep StepFromName(std::string_view name);

// Fills code, enhanced and text from one reply line ("550 5.1.1 no such user"). The enhanced
// code counts only as RFC 3463 writes it: a class of 2, 4 or 5 equal to the reply's first
// digit, a subject of one to three digits and a detail of one to three digits, followed by a
// blank or the end of the line.
void TakeReplyLine(std::string_view line, SessionResult* result);

// The result line subqlt writes for one mail: exit code, step, reply code, enhanced code and
// text, separated by tabs and ended by LF. Tabs, CR and LF in the text become blanks, and the
// text is cut at 512 bytes, so that the line fits one pipe write.
std::string FormatResultLine(int exitCode, const SessionResult& result);
// Reads such a line; false when it is not one.
bool ParseResultLine(std::string_view line, int* exitCode, SessionResult* result);

}  // namespace quillet
