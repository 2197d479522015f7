// subqlt's result line: the step, the reply code, the enhanced code and the text of the
// last reply, written to the descriptor that --result-fd names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sender/session_result.h"
#include "tests/case_name.h"
#include "tests/sender/scripted_server.h"
#include "tests/sender/subqlt_run.h"
#include "tests/sender/test_files.h"

namespace quillet::test {
namespace {

using quillet::PrintTo;  // see case_name.h

// One session: what the server answers, how subqlt is called and the exact line it must write.
struct ResultCase {
    const char* name;
    std::vector<Answer> script;
    std::string server;  // "{P}": the scripted server, "{R}": a refusing port
    std::string pid;     // "{pid}": this process
    std::string line;    // the expected result line
};

class ResultLineTest : public ::testing::TestWithParam<ResultCase> {};

// Runs subqlt on a job file against the scripted server and compares the whole result line. The
// line is then parsed back, so that writer and parser are checked against each other.
TEST_P(ResultLineTest, WrittenToTheNamedDescriptor) {
    const ResultCase& c = GetParam();
    TempDir dir;
    ScriptedServer server(c.script);
    RefusingPort refusing;
    const auto job = dir.Path("TMP00000005.TMP");
    // The ports are known only once the two sockets are bound, long after the table of cases was
    // built, hence the placeholders.
    std::string serverLine = ReplaceAll(c.server, "{P}", std::to_string(server.Port()));
    serverLine = ReplaceAll(serverLine, "{R}", std::to_string(refusing.Port()));
    // The job file holds the magic line, the server line, the envelope lines, a blank line and
    // then the message.
    WriteFile(job, "SubQuillet\n" + serverLine +
                       "\r\nMAIL FROM: <f@x>\r\nRCPT TO: <t@x>\r\n\r\nSubject: s\r\n\r\nbody\r\n");
    const std::string pid = ReplaceAll(c.pid, "{pid}", Hex8(getpid()));
    const auto result = dir.Path("result.txt");

    const int status = RunSubqlt({pid, job.string(), "--result-fd=3"}, dir.Path("out").string(),
                                 dir.Path("err").string(), result.string());
    // Joins the server's thread. This also ends a server that nobody connected to, as in
    // ConnectionRefused and NoSuchCaller.
    server.Finish();

    const std::string line = ReadFile(result);
    EXPECT_EQ(c.line, line);
    int exitCode = 0;
    SessionResult parsed;
    ASSERT_TRUE(ParseResultLine(line, &exitCode, &parsed));
    // A process can hand over only the low 8 bits of its exit code, so the -1 in the line shows up
    // as status 255.
    EXPECT_EQ(status, exitCode & 0xFF);
}

// The answers to a session that goes well, with one of them replaced on request. The index is the
// step: 0 greeting, 1 hello, 2 MAIL, 3 RCPT, 4 DATA, 5 the end of the message, 6 QUIT. A negative
// index leaves the script as it is.
std::vector<Answer> Script(int replaceAt = -1, Answer answer = {}) {
    std::vector<Answer> script{Reply("220 ready\r\n"), Reply("250 hello\r\n"),
                               Reply("250 ok\r\n"),    Reply("250 ok\r\n"),
                               Reply("354 go\r\n"),    Reply("250 2.0.0 queued as 7\r\n"),
                               Reply("221 bye\r\n")};
    if (replaceAt >= 0) script[replaceAt] = std::move(answer);
    return script;
}

const std::string kLocal = "127.0.0.1:{P}";

// The fields are exit code, step, reply code, enhanced code and text, separated by tabs. A refusal
// from the greeting up to DATA gives 1, even for a temporary 452, while a failure at the end of
// the data, at the connection or before it gives -1. Without a reply the code is 0 and the last
// two fields are empty, but their tabs remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultLineTest,
    ::testing::Values(
        ResultCase{"Sent", Script(), kLocal, "{pid}", "0\tEND\t250\t2.0.0\tqueued as 7\n"},
        ResultCase{"MultiLineReplyKeepsEveryLine",
                   Script(3, Reply("550-5.1.1 The account does not exist.\r\n"
                                   "550-5.1.1 Check the address\r\n550 5.1.1 for typos.\r\n")),
                   kLocal, "{pid}",
                   "1\tRCPT\t550\t5.1.1\tThe account does not exist. | Check the address | "
                   "for typos.\n"},
        ResultCase{"EightBitTextDecodedOrEscaped",
                   Script(5, Reply("554 5.7.1 \xE5\x8F\x97\xE4\xBF\xA1\xE6\x8B\x92\xE5\x90\xA6 "
                                   "\x88\x90\xC2\x88\r\n")),
                   kLocal, "{pid}",
                   "-1\tEND\t554\t5.7.1\t\xE5\x8F\x97\xE4\xBF\xA1\xE6\x8B\x92\xE5\x90\xA6 "
                   "\\x88\\x90\\xC2\\x88\n"},
        ResultCase{"TemporaryAtRcpt", Script(3, Reply("452 4.5.3 too many recipients\r\n")), kLocal,
                   "{pid}", "1\tRCPT\t452\t4.5.3\ttoo many recipients\n"},
        ResultCase{"PermanentAtMail", Script(2, Reply("550 5.7.1 sender refused\r\n")), kLocal,
                   "{pid}", "1\tMAIL\t550\t5.7.1\tsender refused\n"},
        ResultCase{"TemporaryAtEndOfData", Script(5, Reply("451 4.3.0 try again later\r\n")),
                   kLocal, "{pid}", "-1\tEND\t451\t4.3.0\ttry again later\n"},
        ResultCase{"NoReplyAfterEndOfData", Script(5, Close()), kLocal, "{pid}",
                   "-1\tEND\t0\t\t\n"},
        ResultCase{"ClosedAtData", Script(4, Close()), kLocal, "{pid}", "1\tDATA\t0\t\t\n"},
        ResultCase{"GreetingRefused", Script(0, ReplyClose("554 no service\r\n")), kLocal, "{pid}",
                   "1\tGREETING\t554\t\tno service\n"},
        // An enhanced code whose class differs from the reply's is text.
        ResultCase{"EnhancedCodeOfAnotherClass", Script(3, Reply("550 4.1.1 bad\r\n")), kLocal,
                   "{pid}", "1\tRCPT\t550\t\t4.1.1 bad\n"},
        ResultCase{"EnhancedCodeWithFourDigitSubject", Script(3, Reply("550 5.1234.1 x\r\n")),
                   kLocal, "{pid}", "1\tRCPT\t550\t\t5.1234.1 x\n"},
        ResultCase{"ConnectionRefused", Script(), "127.0.0.1:{R}", "{pid}", "-1\tCONNECT\t0\t\t\n"},
        ResultCase{"NoSuchCaller", Script(), kLocal, "zz", "-1\tNONE\t0\t\t\n"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A value that is no number counts as if the option were absent: the mail is still sent and the
// exit code is 0, but the result file stays empty.
TEST(ResultLine, WithoutTheOptionNothingIsWritten) {
    TempDir dir;
    ScriptedServer server(Script());
    const auto job = dir.Path("TMP00000006.TMP");
    WriteFile(job, "SubQuillet\n127.0.0.1:" + std::to_string(server.Port()) +
                       "\r\nMAIL FROM: <f@x>\r\nRCPT TO: <t@x>\r\n\r\nbody\r\n");
    const auto result = dir.Path("result.txt");
    EXPECT_EQ(0, RunSubqlt({Hex8(getpid()), job.string(), "--result-fd=x"},
                           dir.Path("out").string(), dir.Path("err").string(), result.string()));
    server.Finish();
    EXPECT_EQ("", ReadFile(result));
}

struct ParseCase {
    const char* name;
    std::string line;
    bool ok;
};

class ParseResultTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseResultTest, AcceptsOnlyWholeLines) {
    int exitCode = 0;
    SessionResult result;
    EXPECT_EQ(GetParam().ok, ParseResultLine(GetParam().line, &exitCode, &result));
}

// The first four tabs separate the fields and later ones belong to the text, so "a\tb" is accepted
// as text. That row also has no LF at its end, which is not required. FieldMissing has three tabs
// and thus no text field, which differs from an empty one.
INSTANTIATE_TEST_SUITE_P(Cases, ParseResultTest,
                         ::testing::Values(ParseCase{"Whole", "1\tRCPT\t550\t5.1.1\tno\n", true},
                                           ParseCase{"TextMayHoldTabs", "1\tRCPT\t550\t\ta\tb",
                                                     true},
                                           ParseCase{"FieldMissing", "1\tRCPT\t550\t5.1.1", false},
                                           ParseCase{"UnknownStep", "1\tHELLO\t550\t\t\n", false},
                                           ParseCase{"CodeNotANumber", "1\tRCPT\t55x\t\t\n", false},
                                           ParseCase{"Empty", "", false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ResultLine, TextIsOneLineAndBoundedWithoutCuttingACharacter) {
    SessionResult result;
    result.step = SmtpStep::End;
    result.code = 250;
    // 3-byte characters from byte 7 on: the cut at kMaxResultText falls inside one.
    result.text = "a\tb\r\nc";
    for (int i = 0; i < 1000; ++i) result.text += "\xE3\x81\x82";
    const std::string line = FormatResultLine(0, result);
    // The 29 bytes are 11 for the fields before the text, 15 for the escaped "a\tb\r\nc" and 3 for
    // the first of the long characters.
    EXPECT_EQ("0\tEND\t250\t\ta\\x09b\\x0D\\x0Ac\xE3\x81\x82", line.substr(0, 29));
    // The first LF is also the last byte, so the result is a single line whatever the text held.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // The text runs from the last tab up to the final LF. Searching backwards works because tabs
    // inside the text have been escaped.
    const std::string text =
        line.substr(line.rfind('\t') + 1, line.size() - 1 - line.rfind('\t') - 1);
    EXPECT_LE(text.size(), kMaxResultText);
    // Dropping a 3-byte character that does not fit whole costs at most 2 bytes of the limit; a
    // shorter text would mean that too much was removed.
    EXPECT_GT(text.size(), kMaxResultText - 3);
    // ShowableText would turn the bytes of a half character into escapes, so an unchanged text
    // proves that the cut fell between characters.
    EXPECT_EQ(ShowableText(text), text) << "a character was cut";
}

struct ShowCase {
    const char* name;
    std::string bytes;
    std::string shown;
};

class ShowableTextTest : public ::testing::TestWithParam<ShowCase> {};

// The second check matters because a text can pass through the function more than once. Its
// escapes consist of plain ASCII, and the backslash itself is not escaped, so another pass changes
// nothing.
TEST_P(ShowableTextTest, ValidUtf8StaysEverythingElseIsEscaped) {
    EXPECT_EQ(GetParam().shown, ShowableText(GetParam().bytes));
    EXPECT_EQ(GetParam().shown, ShowableText(GetParam().shown)) << "not stable";
}

// Being well-formed is not enough: C2 85 is correct UTF-8 but encodes the control character
// U+0085, so it is escaped. The bytes ED A0 80 would be the surrogate U+D800 and F4 90 80 80 the
// value 0x110000, just past the end of Unicode. Bytes that are refused are escaped one by one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShowableTextTest,
    ::testing::Values(ShowCase{"Ascii", "5.1.1 no such user", "5.1.1 no such user"},
                      ShowCase{"Japanese", "\xE5\xAE\x9B\xE5\x85\x88", "\xE5\xAE\x9B\xE5\x85\x88"},
                      ShowCase{"FourByte", "\xF0\x9F\x93\xA7", "\xF0\x9F\x93\xA7"},
                      ShowCase{"Latin1", "caf\xE9 ok", "caf\\xE9 ok"},
                      ShowCase{"ShiftJis", "\x88\xB6\x90\xE6", "\\x88\\xB6\\x90\\xE6"},
                      ShowCase{"C1InUtf8", "a\xC2\x85z", "a\\xC2\\x85z"},
                      ShowCase{"ControlAndDelete", "a\x1B[0m\x7F", "a\\x1B[0m\\x7F"},
                      ShowCase{"Overlong", "\xC0\xAF\xE0\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF"},
                      ShowCase{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                      ShowCase{"BeyondUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
                      ShowCase{"TruncatedAtTheEnd", "ok \xE3\x81", "ok \\xE3\\x81"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Code and enhanced code come from the last line, here 535 and 5.7.8. A line loses its enhanced
// code from the text only if it equals that one, so the 5.7.3 of the first line stays readable.
// The step is the caller's and is left alone.
TEST(TakeReply, KeepsAnEnhancedCodeThatDiffersFromTheLastLines) {
    SessionResult result;
    result.step = SmtpStep::Auth;
    TakeReply({"535-5.7.3 first", "535-second", "535 5.7.8 last"}, &result);
    EXPECT_EQ(SmtpStep::Auth, result.step);
    EXPECT_EQ(535, result.code);
    EXPECT_EQ("5.7.8", result.enhanced);
    EXPECT_EQ("5.7.3 first | second | last", result.text);
}

}  // namespace
}  // namespace quillet::test
