/*
 * Turns raw SMTP reply lines into a SessionResult and carries that result as one tab-separated
 * line of text. TakeReply builds on TakeReplyLine, which splits a single line into code, enhanced
 * code and text and leaves the reply bytes as they came. FormatResultLine escapes the text through
 * ShowableText only when it writes the line, and ParseResultLine reads the five fields back
 * without undoing the escapes. Both directions share the kSteps table for the step's word.
 */
#include "sender/session_result.h"

#include <cstdlib>

namespace quillet {

namespace {

// The 64 spare bytes cover the rest of the line: two ints of up to 11 characters, a step name of
// up to 10, an enhanced code of up to 9 ("5.123.456"), four tabs and the LF make 46.
static_assert(kMaxResultText + 64 <= 4096, "a result line must be one pipe write (PIPE_BUF)");

struct StepWord {
    SmtpStep step;
    const char* name;
};
// Searched in both directions by value, so the order is free. A step without an entry would be
// written as "NONE" and lost to the reader.
constexpr StepWord kSteps[] = {
    {SmtpStep::None, "NONE"},         {SmtpStep::Connect, "CONNECT"},
    {SmtpStep::Greeting, "GREETING"}, {SmtpStep::Helo, "HELO"},
    {SmtpStep::Mail, "MAIL"},         {SmtpStep::Rcpt, "RCPT"},
    {SmtpStep::Envelope, "ENVELOPE"}, {SmtpStep::Data, "DATA"},
    {SmtpStep::Message, "MESSAGE"},   {SmtpStep::End, "END"},
    {SmtpStep::Quit, "QUIT"},         {SmtpStep::Ehlo, "EHLO"},
    {SmtpStep::StartTls, "STARTTLS"}, {SmtpStep::NoStartTls, "NOSTARTTLS"},
    {SmtpStep::Tls, "TLS"},           {SmtpStep::NoAuth, "NOAUTH"},
    {SmtpStep::Auth, "AUTH"},
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Length of a run of 1 to 3 digits at text[pos], or 0.
size_t DigitRun(std::string_view text, size_t pos) {
    size_t n = 0;
    while (pos + n < text.size() && IsDigit(text[pos + n])) ++n;
    // A longer run counts as no match rather than being cut: "1234" gives 0, not 3.
    return n >= 1 && n <= 3 ? n : 0;
}

bool ParseInt(std::string_view text, int* value) {
    // Eleven characters hold the longest int, "-2147483648".
    if (text.empty() || text.size() > 11) return false;
    // strtol needs a terminating NUL, which a string_view does not promise.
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
    // Also the answer for an unknown name; ParseResultLine compares the word itself to tell the
    // two apart.
    return SmtpStep::None;
}

// Leaves `step` alone, which is the caller's to set. A line that does not start with three digits
// becomes text as a whole, with code 0.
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
    if (!rest.empty() && (rest[0] == ' ' || rest[0] == '-')) rest.remove_prefix(1);
    // class "." subject "." detail
    if (rest.size() >= 5 && rest[0] == line[0] &&
        (rest[0] == '2' || rest[0] == '4' || rest[0] == '5') && rest[1] == '.') {
        // For "550 5.1.1 no such user", `rest` starts at "5.1.1": the subject is one digit at 2,
        // the detail starts at 4 and `end` is 5, which leaves "no such user" as the text.
        const size_t subject = DigitRun(rest, 2);
        if (subject != 0 && 2 + subject < rest.size() && rest[2 + subject] == '.') {
            const size_t detailAt = 3 + subject;
            const size_t detail = DigitRun(rest, detailAt);
            const size_t end = detailAt + detail;
            // Without a blank or the line's end after the detail, as in "5.1.1x", nothing is
            // removed and it all stays in the text.
            if (detail != 0 && (end == rest.size() || rest[end] == ' ')) {
                result->enhanced = std::string(rest.substr(0, end));
                rest.remove_prefix(end);
                if (!rest.empty()) rest.remove_prefix(1);
            }
        }
    }
    result->text = std::string(rest);
}

void TakeReply(const std::vector<std::string>& lines, SessionResult* result) {
    // Saved because the reset below would clear it.
    const SmtpStep step = result->step;
    *result = SessionResult{};
    result->step = step;
    if (lines.empty()) return;
    // Sets the code and the enhanced code that the loop compares against; the text it sets is
    // replaced at the end.
    TakeReplyLine(lines.back(), result);
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        SessionResult line;
        TakeReplyLine(lines[i], &line);
        if (i > 0) text += kReplyLineSeparator;
        // A differing enhanced code stays visible: "550-5.7.1 a" and "550 5.1.1 b" give "5.7.1 a |
        // b".
        if (!line.enhanced.empty() && line.enhanced != result->enhanced) {
            text += line.enhanced;
            if (!line.text.empty()) text += ' ';
        }
        text += line.text;
    }
    result->text = std::move(text);
}

namespace {

// The length of the valid UTF-8 sequence at bytes[i], or 0.
size_t Utf8Length(std::string_view bytes, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char b = at(i);
    size_t n = 0;
    // These bounds apply to the second byte only; later bytes may be anything from 0x80 to 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) low = 0xA0;   // overlong
        if (b == 0xED) high = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) low = 0x90;   // overlong
        if (b == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is invalid, and this check keeps the reads below
    // in range.
    if (i + n > bytes.size()) return 0;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (size_t k = 2; k < n; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    }
    return n;
}

void AppendEscaped(std::string* out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Unsigned, so that bytes from 0x80 up do not give a negative index into kHex.
    for (unsigned char b : bytes) {
        *out += "\\x";
        *out += kHex[b >> 4];
        *out += kHex[b & 15];
    }
}

}  // namespace

// A backslash passes through unchanged, which is why a second pass alters nothing; an escape
// therefore looks the same as those characters sent literally.
std::string ShowableText(std::string_view bytes, size_t maxBytes) {
    std::string out;
    std::string piece;
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        piece.clear();
        size_t n = 1;
        if (b < 0x20 || b == 0x7F) {
            AppendEscaped(&piece, bytes.substr(i, 1));
        } else if (b < 0x80) {
            piece += static_cast<char>(b);
        } else if ((n = Utf8Length(bytes, i)) == 0) {
            // Only this byte is escaped; the next one is examined afresh and may begin a valid
            // sequence.
            n = 1;
            AppendEscaped(&piece, bytes.substr(i, 1));
        } else if (b == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
            AppendEscaped(&piece, bytes.substr(i, n));  // a C1 control character
        } else {
            piece.assign(bytes.substr(i, n));
        }
        // The limit counts output bytes, so an escaped tab costs four. Each piece is added whole
        // or not at all, and the first that does not fit ends the text.
        if (maxBytes != std::string_view::npos && out.size() + piece.size() > maxBytes) break;
        out += piece;
        i += n;
    }
    return out;
}

std::string FormatResultLine(int exitCode, const SessionResult& result) {
    const std::string text = ShowableText(result.text, kMaxResultText);
    std::string line = std::to_string(exitCode);
    line += '\t';
    line += StepName(result.step);
    line += '\t';
    line += std::to_string(result.code);
    line += '\t';
    // Written without escaping: as TakeReplyLine fills it, it holds only digits and dots.
    line += result.enhanced;
    line += '\t';
    line += text;
    line += '\n';
    return line;
}

// The outputs are assigned only after every check has passed, so a false return leaves them
// untouched.
bool ParseResultLine(std::string_view line, int* exitCode, SessionResult* result) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::string_view fields[5];
    for (int i = 0; i < 4; ++i) {
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return false;
        fields[i] = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    // Everything after the fourth tab is the text, even if it holds further tabs.
    fields[4] = line;
    SessionResult parsed;
    int exit = 0;
    if (!ParseInt(fields[0], &exit) || !ParseInt(fields[2], &parsed.code)) return false;
    parsed.step = StepFromName(fields[1]);
    // "NONE" is a valid word, while any other name that maps to None is unknown and rejects the
    // line.
    if (parsed.step == SmtpStep::None && fields[1] != "NONE") return false;
    parsed.enhanced = std::string(fields[3]);
    parsed.text = std::string(fields[4]);
    *exitCode = exit;
    *result = std::move(parsed);
    return true;
}

}  // namespace quillet
