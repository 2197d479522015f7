/*
 * Splits an SMTP reply line into its parts and turns a session's outcome into one line of text and
 * back. TakeReplyLine fills the reply fields of a SessionResult and leaves the step alone;
 * FormatResultLine writes the result with the exit code, and ParseResultLine reads such a line.
 * Both directions take the step names from one table.
 */
#include "sender/session_result.h"

#include <cstdlib>

namespace quillet {

namespace {

constexpr size_t kMaxResultText = 512;

struct StepWord {
    SmtpStep step;
    const char* name;
};
// A step without a row here would be written as NONE, the word for a session that never started.
constexpr StepWord kSteps[] = {
    {SmtpStep::None, "NONE"},         {SmtpStep::Connect, "CONNECT"},
    {SmtpStep::Greeting, "GREETING"}, {SmtpStep::Helo, "HELO"},
    {SmtpStep::Mail, "MAIL"},         {SmtpStep::Rcpt, "RCPT"},
    {SmtpStep::Envelope, "ENVELOPE"}, {SmtpStep::Data, "DATA"},
    {SmtpStep::Message, "MESSAGE"},   {SmtpStep::End, "END"},
    {SmtpStep::Quit, "QUIT"},
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Length of a run of 1 to 3 digits at text[pos], or 0.
size_t DigitRun(std::string_view text, size_t pos) {
    size_t n = 0;
    while (pos + n < text.size() && IsDigit(text[pos + n])) ++n;
    // The whole run is counted before the limit is applied, so "1234" gives 0 and not 3.
    return n >= 1 && n <= 3 ? n : 0;
}

bool ParseInt(std::string_view text, int* value) {
    // Eleven characters are the length of "-2147483648". The copy below is needed because strtol
    // wants a terminating NUL, which a string_view need not have.
    if (text.empty() || text.size() > 11) return false;
    std::string copy(text);
    char* end = nullptr;
    const long v = std::strtol(copy.c_str(), &end, 10);
    if (end != copy.c_str() + copy.size()) return false;
    *value = static_cast<int>(v);
    return true;
}

}  // namespace

const char* StepName(SmtpStep step) {
    for (const StepWord& word : kSteps) {
        if (word.step == step) return word.name;
    }
    return "NONE";
}

SmtpStep StepFromName(std::string_view name) {
    for (const StepWord& word : kSteps) {
        if (name == word.name) return word.step;
    }
    // Also the answer for "NONE" itself; ParseResultLine compares the word to tell the two apart.
    return SmtpStep::None;
}

void TakeReplyLine(std::string_view line, SessionResult* result) {
    result->code = 0;
    result->enhanced.clear();
    result->text.clear();
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) {
        result->text = std::string(line);
        return;
    }
    result->code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    std::string_view rest = line.substr(3);
    // The separator is a dash in every line but the last of a multi-line reply.
    if (!rest.empty() && (rest[0] == ' ' || rest[0] == '-')) rest.remove_prefix(1);
    // class "." subject "." detail
    if (rest.size() >= 5 && rest[0] == line[0] &&
        (rest[0] == '2' || rest[0] == '4' || rest[0] == '5') && rest[1] == '.') {
        // For "550 5.1.1 no such user", `rest` is "5.1.1 no such user": `subject` is 1, the second
        // dot is at 3, the detail starts at 4 and `end` is 5, where the blank stands. Enhanced
        // becomes "5.1.1" and the text "no such user".
        const size_t subject = DigitRun(rest, 2);
        if (subject != 0 && 2 + subject < rest.size() && rest[2 + subject] == '.') {
            const size_t detailAt = 3 + subject;
            const size_t detail = DigitRun(rest, detailAt);
            const size_t end = detailAt + detail;
            if (detail != 0 && (end == rest.size() || rest[end] == ' ')) {
                result->enhanced = std::string(rest.substr(0, end));
                rest.remove_prefix(end);
                if (!rest.empty()) rest.remove_prefix(1);
            }
        }
    }
    result->text = std::string(rest);
}

std::string FormatResultLine(int exitCode, const SessionResult& result) {
    std::string text = result.text.substr(0, kMaxResultText);
    for (char& c : text) {
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
    std::string line = std::to_string(exitCode);
    line += '\t';
    line += StepName(result.step);
    line += '\t';
    line += std::to_string(result.code);
    line += '\t';
    line += result.enhanced;
    line += '\t';
    line += text;
    line += '\n';
    return line;
}

bool ParseResultLine(std::string_view line, int* exitCode, SessionResult* result) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::string_view fields[5];
    for (int i = 0; i < 4; ++i) {
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return false;
        fields[i] = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    // Whatever follows the fourth tab is the text, further tabs included.
    fields[4] = line;
    // Filled apart from the outputs, so that a refused line leaves *exitCode and *result
    // unchanged.
    SessionResult parsed;
    int exit = 0;
    if (!ParseInt(fields[0], &exit) || !ParseInt(fields[2], &parsed.code)) return false;
    parsed.step = StepFromName(fields[1]);
    if (parsed.step == SmtpStep::None && fields[1] != "NONE") return false;
    parsed.enhanced = std::string(fields[3]);
    parsed.text = std::string(fields[4]);
    *exitCode = exit;
    *result = std::move(parsed);
    return true;
}

}  // namespace quillet
