// The exit-code contract and the message on the wire, against a scripted server on
// 127.0.0.1, through RunJob with short time limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sender/job_runner.h"
#include "tests/case_name.h"
#include "tests/sender/scripted_server.h"
#include "tests/sender/test_files.h"

namespace quillet::test {
namespace {

using quillet::PrintTo;  // see case_name.h

using namespace std::chrono_literals;

// Limits short enough that a silent server costs a test about 300 ms, and well below the server's
// own 5 second wait, so that it is the sender that gives up first.
SmtpLimits ShortLimits() {
    SmtpLimits limits;
    limits.connect = limits.greeting = limits.command = 300ms;
    limits.dataStart = limits.dataBlock = limits.dataEnd = 300ms;
    return limits;
}

const std::string kServer = "127.0.0.1:{P}";
// Holds the empty line that ends the envelope, so a message can be appended directly.
const std::string kEnvelope = "MAIL FROM: <from@example.com>\r\nRCPT TO: <to@example.com>\r\n\r\n";
const std::string kMessage = "Subject: test\r\n\r\nbody line\r\n";
// The sender adds an empty line of its own after the message and then the end mark, so the
// message's last line end is followed by "\r\n.\r\n".
const std::string kWireMessage = "Subject: test\r\n\r\nbody line\r\n\r\n.\r\n";

// Puts a job file together: the magic line, the server line, the envelope and the message. Only
// the first two get their line ends here; an envelope passed in must bring its own, along with the
// closing empty line if it is to have one.
std::string Job(const std::string& server = kServer, const std::string& envelope = kEnvelope,
                const std::string& message = kMessage) {
    return "SubQuillet\n" + server + "\r\n" + envelope + message;
}

// What a session that goes well sends outside the message. The HELO name depends on the machine
// and is filled in when the test compares.
const std::vector<std::string> kAllCommands = {"HELO {host}", "MAIL FROM: <from@example.com>",
                                               "RCPT TO: <to@example.com>", "DATA", "QUIT"};

// The commands of a session that stops early; count may be at most the 5 that the list holds.
std::vector<std::string> FirstCommands(size_t count) {
    return {kAllCommands.begin(), kAllCommands.begin() + static_cast<long>(count)};
}

// Seven answers, one for each step and in the order of the Step values below, so that a step can
// serve as an index into the script. A second recipient would shift the later answers and needs a
// script of its own.
std::vector<Answer> GoodScript() {
    return {Reply("220 ready\r\n"),        Reply("250 hello\r\n"), Reply("250 sender ok\r\n"),
            Reply("250 recipient ok\r\n"), Reply("354 go on\r\n"), Reply("250 queued\r\n"),
            Reply("221 bye\r\n")};
}

// Whether the job file must be gone or untouched once RunJob has returned.
enum class FileAfter { Deleted, Left };

// A job, the server's part in it and everything that can be seen afterwards: the exit code, the
// commands, the message bytes, the file and whether a connection was made.
struct JobCase {
    std::string name;
    std::string job;  // "{P}": the server's port, "{R}": a refusing port
    std::vector<Answer> script;
    int exitCode;
    // Compared as a whole list, so an extra command, such as a QUIT after a refusal, fails the
    // test just as a missing one does.
    std::vector<std::string> commands;  // "{host}": the local host name
    std::string data;                   // the message as received, empty when none came
    FileAfter file;
    // False in the rows where the sender must give up before it reaches the server; those rows
    // expect no commands and no data either.
    bool connects = true;
};

// Gives the name expected after HELO: the local host name, or the loopback address in brackets
// when there is none.
std::string HeloHost() {
    std::string name = LocalHostName();
    return name.empty() ? "[127.0.0.1]" : name;
}

class JobTest : public ::testing::TestWithParam<JobCase> {};

TEST_P(JobTest, ExitCodeDialogueAndFile) {
    const JobCase& c = GetParam();
    TempDir dir;
    ScriptedServer server(c.script);
    RefusingPort refusing;
    // These two give port values outside the 16-bit range that stand for the same port. With port
    // 40000 they are 105536 and -25536, and the low 16 bits of both are 40000.
    std::string job = ReplaceAll(c.job, "{P+65536}", std::to_string(server.Port() + 65536));
    job = ReplaceAll(job, "{P-65536}", std::to_string(server.Port() - 65536));
    job = ReplaceAll(job, "{P}", std::to_string(server.Port()));
    job = ReplaceAll(job, "{R}", std::to_string(refusing.Port()));
    auto path = dir.Path("TMP00000001.TMP");
    WriteFile(path, job);

    // RunJob works in this thread while the server answers from its own, so the call returns only
    // when the session is over.
    EXPECT_EQ(c.exitCode, RunJob(path.c_str(), ShortLimits()));
    // Must come before the server's records are read, since its thread writes them until it is
    // joined.
    server.Finish();

    std::vector<std::string> expected;
    for (const auto& command : c.commands)
        expected.push_back(ReplaceAll(command, "{host}", HeloHost()));
    EXPECT_EQ(c.connects, server.Connected());
    EXPECT_EQ(expected, server.Commands());
    EXPECT_EQ(c.data, server.Data());
    std::string left;
    bool exists = ReadFile(path, &left);
    EXPECT_EQ(c.file == FileAfter::Left, exists);
    if (exists) {
        // A file that is left must also be unchanged, byte for byte.
        EXPECT_EQ(job, left);
    }
}

// Every step of the dialogue met by every kind of answer; the other steps go well.
enum Step { kGreeting, kHelo, kMail, kRcpt, kData, kEnd, kQuit, kStepCount };
const char* const kStepNames[kStepCount] = {"Greeting", "Helo", "Mail", "Rcpt",
                                            "Data",     "End",  "Quit"};
// The exit code when a step is not accepted, and how many commands reached the server.
const int kRejectedExit[kStepCount] = {1, 1, 1, 1, 1, -1, 0};
// Data and End share the value 4 because the message is not a command: by the time the end mark is
// answered, nothing has followed DATA in the list.
const size_t kCommandsUpTo[kStepCount] = {0, 1, 2, 3, 4, 4, 5};

// Builds the full grid of 7 steps by 7 kinds of answer, 49 cases. Each takes the good script,
// exchanges the answer of one step and works out the expected result from the tables above.
std::vector<JobCase> StepCases() {
    struct Kind {
        const char* name;
        Answer answer;
        bool accepted;
    };
    // Accepted means a first digit of 2 or 3, whatever the step: a 354 to HELO and a 250 to DATA
    // both let the session go on. Text without a code, a close and silence count as refusals.
    const Kind kinds[] = {
        {"2xx", Reply("250 fine\r\n"), true},
        {"3xx", Reply("354 fine\r\n"), true},
        {"4xx", Reply("451 try later\r\n"), false},
        {"5xx", Reply("554 refused\r\n"), false},
        {"Letters", Reply("hello there\r\n"), false},
        {"Closed", Close(), false},
        {"Silent", Silence(), false},
    };
    std::vector<JobCase> cases;
    for (int step = 0; step < kStepCount; ++step) {
        for (const Kind& kind : kinds) {
            JobCase c;
            c.name = std::string(kStepNames[step]) + "Answered" + kind.name;
            c.job = Job();
            c.script = GoodScript();
            c.script[static_cast<size_t>(step)] = kind.answer;
            // A 451 to RCPT gives 1, the same 451 to the end mark gives -1, and to QUIT it gives
            // 0, because the message has been accepted by then.
            c.exitCode = kind.accepted ? 0 : kRejectedExit[step];
            // A refusal at MAIL leaves HELO and MAIL only: the sender hangs up without a QUIT.
            c.commands = FirstCommands(kind.accepted ? kAllCommands.size() : kCommandsUpTo[step]);
            // The server reads the message before it plays the answer to the end mark, so the
            // bytes are there even when that answer is a refusal or a close. A refused DATA leaves
            // them empty.
            c.data = kind.accepted || step >= kEnd ? kWireMessage : "";
            // The file goes in every one of these cases, also after a failure: once the session
            // has begun, the job is not kept for another try.
            c.file = FileAfter::Deleted;
            cases.push_back(c);
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, JobTest, ::testing::ValuesIn(StepCases()),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

// Replaces the first answers of the good script and keeps the rest. The start may hold at most 7
// answers, as they are written by index into the existing ones.
std::vector<Answer> Script(std::vector<Answer> start) {
    std::vector<Answer> script = GoodScript();
    for (size_t i = 0; i < start.size(); ++i) script[i] = start[i];
    return script;
}

// With the "220-" before it this makes exactly 1000 characters, so that the cut falls right in
// front of "250 ok".
const std::string kLong996(996, 'x');

// More message than the two sockets' buffers hold (on Linux at most tcp_wmem's 4 MiB
// and the peer's receive buffer): the sender cannot reach the end mark before the peer's
// close, whenever that comes, so the failure falls in the message.
std::string MoreThanTheBuffersHold() {
    // A line of 980 bytes with its end. Its 978 characters stay below the 989 at which the sender
    // splits a line.
    const std::string line = std::string(978, 'm') + "\r\n";
    std::string text;
    // 12 MiB, three times the 4 MiB named above, which leaves room for the receive buffer as well.
    text.reserve(12u << 20);
    while (text.size() < (12u << 20)) text += line;
    return text;
}

// The last line of a reply decides: "220-first" followed by "554 go away" is a refusal, and blank
// lines in between are passed over. Three digits alone make a valid reply, two do not. The 1104
// characters of the overlong HELO reply leave 104 for MAIL, which have no code and end the session
// with 1. The trickled greeting takes about 900 ms for its 30 bytes: every gap is short, but the
// limit of 300 ms covers the reply as a whole. A close after the end mark was accepted still gives
// 0.
INSTANTIATE_TEST_SUITE_P(
    Replies, JobTest,
    ::testing::Values(
        JobCase{"MultiLineGreetingWithBlankLines", Job(),
                Script({Reply("220-first\r\n\r\n220-second\r\n\n\r\n220 last\r\n")}), 0,
                kAllCommands, kWireMessage, FileAfter::Deleted},
        JobCase{"MultiLineGreetingEndingInRejection",
                Job(),
                Script({Reply("220-first\r\n220-second\r\n554 go away\r\n")}),
                1,
                {},
                "",
                FileAfter::Deleted},
        JobCase{"GreetingOfThreeDigitsOnly", Job(), Script({Reply("220\r\n")}), 0, kAllCommands,
                kWireMessage, FileAfter::Deleted},
        JobCase{"RepliesEndingInBareLf", Job(), Script({Reply("220-a\n220 b\n"), Reply("250 c\n")}),
                0, kAllCommands, kWireMessage, FileAfter::Deleted},
        // The 1000-character cut leaves "250 ok" as a line of its own: the last one.
        JobCase{"ContinuationLineCutAt1000", Job(),
                Script({Reply("220-" + kLong996 + "250 ok\r\n")}), 0, kAllCommands, kWireMessage,
                FileAfter::Deleted},
        // What lies past 1000 characters of a last line is read as the next reply.
        JobCase{"LastLineOver1000LeavesItsRestForTheNextReply", Job(),
                Script({Reply("220 ready\r\n"), Reply("250 " + std::string(1100, 'x') + "\r\n")}),
                1, FirstCommands(2), "", FileAfter::Deleted},
        JobCase{"GreetingTrickledPastTheLimit",
                Job(),
                Script({Trickle("220 slow but steady greeting\r\n")}),
                1,
                {},
                "",
                FileAfter::Deleted},
        // "250-" is a continuation line though nothing follows the hyphen: the reply to
        // the end mark is the refusal after it.
        JobCase{"FourCharacterContinuationThenRefusalAtTheEnd", Job(),
                Script({Reply("220 ready\r\n"), Reply("250 hello\r\n"), Reply("250 ok\r\n"),
                        Reply("250 ok\r\n"), Reply("354 go\r\n"), Reply("250-\r\n554 refused\r\n"),
                        Reply("221 bye\r\n")}),
                -1, FirstCommands(4), kWireMessage, FileAfter::Deleted},
        JobCase{
            "GreetingOfTwoDigits", Job(), Script({Reply("22\r\n")}), 1, {}, "", FileAfter::Deleted},
        JobCase{"MultiLineRcptEndingInRejection", Job(),
                Script({Reply("220 ready\r\n"), Reply("250 hello\r\n"), Reply("250 ok\r\n"),
                        Reply("250-fine so far\r\n550 but no\r\n")}),
                1, FirstCommands(3), "", FileAfter::Deleted},
        // The sends after the peer's reset fail instead of raising SIGPIPE.
        JobCase{"ClosedRightAfterAcceptingData", Job(kServer, kEnvelope, MoreThanTheBuffersHold()),
                Script({Reply("220 ready\r\n"), Reply("250 hello\r\n"), Reply("250 ok\r\n"),
                        Reply("250 ok\r\n"), ReplyClose("354 go\r\n")}),
                1, FirstCommands(4), "", FileAfter::Deleted},
        JobCase{"ClosedAfterAcceptingTheEndMark", Job(),
                Script({Reply("220 ready\r\n"), Reply("250 hello\r\n"), Reply("250 ok\r\n"),
                        Reply("250 ok\r\n"), Reply("354 go\r\n"), ReplyClose("250 queued\r\n")}),
                0, FirstCommands(4), kWireMessage, FileAfter::Deleted}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// The port is what follows the last colon. It is read like a plain number: a blank before it is
// skipped, reading stops at the first character that is no digit, and the value is cut to 16 bits.
// An empty host and a refused connection both give -1 with no command sent, yet the file is
// deleted, because its magic line had been recognised and a server line followed.
INSTANTIATE_TEST_SUITE_P(
    ServerLine, JobTest,
    ::testing::Values(JobCase{"HostName", Job("localhost:{P}"), GoodScript(), 0, kAllCommands,
                              kWireMessage, FileAfter::Deleted},
                      JobCase{"LastColonDecides", Job("127.0.0.1:abc:{P}"), GoodScript(), 0,
                              kAllCommands, kWireMessage, FileAfter::Deleted},
                      JobCase{"PortAbove65535UsesLow16Bits", Job("127.0.0.1:{P+65536}"),
                              GoodScript(), 0, kAllCommands, kWireMessage, FileAfter::Deleted},
                      JobCase{"NegativePortUsesLow16Bits", Job("127.0.0.1:{P-65536}"), GoodScript(),
                              0, kAllCommands, kWireMessage, FileAfter::Deleted},
                      JobCase{"BlankBeforePortAndTextAfterIt", Job("127.0.0.1: {P}abc"),
                              GoodScript(), 0, kAllCommands, kWireMessage, FileAfter::Deleted},
                      JobCase{"NoAddressForTheHost",
                              Job(":{P}"),
                              GoodScript(),
                              -1,
                              {},
                              "",
                              FileAfter::Deleted,
                              false},
                      JobCase{"ConnectionRefused",
                              Job("127.0.0.1:{R}"),
                              GoodScript(),
                              -1,
                              {},
                              "",
                              FileAfter::Deleted,
                              false}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// The first line must be "SubQuillet" exactly, ended by LF or CR LF. Another case, a trailing
// blank or a missing line end means that the file is not taken for a job: the result is -1, no
// connection is made and the file stays as it was. A file that stops right after the magic line is
// treated in the same way.
INSTANTIATE_TEST_SUITE_P(
    MagicLine, JobTest,
    ::testing::Values(
        JobCase{"EndingInCrLf", "SubQuillet\r\n127.0.0.1:{P}\r\n" + kEnvelope + kMessage,
                GoodScript(), 0, kAllCommands, kWireMessage, FileAfter::Deleted},
        JobCase{"OtherCase",
                "subquillet\n127.0.0.1:{P}\r\n" + kEnvelope + kMessage,
                GoodScript(),
                -1,
                {},
                "",
                FileAfter::Left,
                false},
        JobCase{"BlankAfterIt",
                "SubQuillet \n127.0.0.1:{P}\r\n" + kEnvelope + kMessage,
                GoodScript(),
                -1,
                {},
                "",
                FileAfter::Left,
                false},
        JobCase{"EmptyFile", "", GoodScript(), -1, {}, "", FileAfter::Left, false},
        JobCase{
            "OnlyTheMagicLine", "SubQuillet\n", GoodScript(), -1, {}, "", FileAfter::Left, false},
        JobCase{
            "MagicWithoutLineEnd", "SubQuillet", GoodScript(), -1, {}, "", FileAfter::Left, false}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// Envelope lines are sent as commands one by one, so a second recipient is simply one more RCPT,
// and its refusal fails the job even though the first was accepted. These scripts are written out
// in full because the extra answer moves DATA and the end mark one place on. The envelope is not
// checked ahead: when the file ends too early, HELO and the lines present have already gone out,
// no DATA follows, and the exit code is 1.
INSTANTIATE_TEST_SUITE_P(
    Envelope, JobTest,
    ::testing::Values(
        JobCase{"ConfirmationCopyIsASecondRcpt",
                Job(kServer, "MAIL FROM: <f@x>\r\nRCPT TO: <t@x>\r\nRCPT TO: <copy@x>\r\n\r\n"),
                {Reply("220 ready\r\n"), Reply("250 hello\r\n"), Reply("250 ok\r\n"),
                 Reply("250 ok\r\n"), Reply("250 ok\r\n"), Reply("354 go\r\n"),
                 Reply("250 queued\r\n"), Reply("221 bye\r\n")},
                0,
                {"HELO {host}", "MAIL FROM: <f@x>", "RCPT TO: <t@x>", "RCPT TO: <copy@x>", "DATA",
                 "QUIT"},
                kWireMessage,
                FileAfter::Deleted},
        JobCase{"ConfirmationCopyRejected",
                Job(kServer, "MAIL FROM: <f@x>\r\nRCPT TO: <t@x>\r\nRCPT TO: <copy@x>\r\n\r\n"),
                {Reply("220 ready\r\n"), Reply("250 hello\r\n"), Reply("250 ok\r\n"),
                 Reply("250 ok\r\n"), Reply("550 no such user\r\n")},
                1,
                {"HELO {host}", "MAIL FROM: <f@x>", "RCPT TO: <t@x>", "RCPT TO: <copy@x>"},
                "",
                FileAfter::Deleted},
        // Only from the third envelope line on does an empty line end the envelope.
        JobCase{"EmptySecondCommandIsSent",
                Job(kServer, "MAIL FROM: <f@x>\r\n\r\n"),
                Script({Reply("220 ready\r\n"), Reply("250 hello\r\n"), Reply("250 ok\r\n"),
                        Reply("500 empty command\r\n")}),
                1,
                {"HELO {host}", "MAIL FROM: <f@x>", ""},
                "",
                FileAfter::Deleted},
        JobCase{"BareLfEnvelopeLinesGoOutWithCrLf",
                Job(kServer, "MAIL FROM: <f@x>\nRCPT TO: <t@x>\n\n"),
                GoodScript(),
                0,
                {"HELO {host}", "MAIL FROM: <f@x>", "RCPT TO: <t@x>", "DATA", "QUIT"},
                kWireMessage,
                FileAfter::Deleted},
        JobCase{"FileEndsInsideTheEnvelope",
                Job(kServer, "MAIL FROM: <f@x>\r\nRCPT TO: <t@x>\r\n", ""),
                GoodScript(),
                1,
                {"HELO {host}", "MAIL FROM: <f@x>", "RCPT TO: <t@x>"},
                "",
                FileAfter::Deleted},
        JobCase{"NothingAfterTheServerLine",
                Job(kServer, "", ""),
                GoodScript(),
                1,
                {"HELO {host}"},
                "",
                FileAfter::Deleted}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// No server is needed here, as without the file there is no address to connect to.
TEST(RunJobTest, MissingFileGivesMinusOne) {
    TempDir dir;
    EXPECT_EQ(-1, RunJob(dir.Path("absent.TMP").c_str(), ShortLimits()));
}

// The message part of a job file and the bytes the server receives for it.
struct WireCase {
    const char* name;
    std::string message;
    // Holds the whole message as received, with the empty line that the sender adds and the end
    // mark.
    std::string wire;
};

class WireTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireTest, ServerReceives) {
    const WireCase& c = GetParam();
    TempDir dir;
    ScriptedServer server(GoodScript());
    auto path = dir.Path("TMP00000002.TMP");
    // The placeholder is replaced in the complete job text, so a message in the table must not
    // contain "{P}" itself.
    WriteFile(path,
              ReplaceAll(Job(kServer, kEnvelope, c.message), "{P}", std::to_string(server.Port())));
    EXPECT_EQ(0, RunJob(path.c_str(), ShortLimits()));
    server.Finish();
    EXPECT_EQ(c.wire, server.Data());
}

// The length at which the sender breaks a long line. The 2000 characters below come out as 989 +
// 989 + 22.
const std::string a989(989, 'a');
const std::string a22(22, 'a');

// A line of exactly 989 characters fills a piece, and its line end then goes out as an empty line
// of its own; the 22 left over from 2000 do not fill one, so none is added there. Dots are doubled
// after the splitting, since a piece that starts with a dot would otherwise lose it at the
// receiver. A CR inside a line ends it and the rest is dropped: "ab\rcd" arrives as "ab". An empty
// message still gives an empty line before the end mark.
INSTANTIATE_TEST_SUITE_P(
    Message, WireTest,
    ::testing::Values(
        WireCase{"LinesStartingWithADotAreStuffed", ".\r\n.hidden\r\nend.\r\n",
                 "..\r\n..hidden\r\nend.\r\n\r\n.\r\n"},
        WireCase{"Line2000GoesOutAs989And989And22", std::string(2000, 'a') + "\r\n",
                 a989 + "\r\n" + a989 + "\r\n" + a22 + "\r\n\r\n.\r\n"},
        WireCase{"Line989IsFollowedByAnEmptyLine", a989 + "\r\nnext\r\n",
                 a989 + "\r\n\r\nnext\r\n\r\n.\r\n"},
        WireCase{"PieceOfALongLineStartingWithADotIsStuffed", a989 + ".tail\r\n",
                 a989 + "\r\n..tail\r\n\r\n.\r\n"},
        WireCase{"EmptyMessageIsOneEmptyLine", "", "\r\n.\r\n"},
        WireCase{"BareLfAndMissingLineEnd", "one\ntwo", "one\r\ntwo\r\n\r\n.\r\n"},
        WireCase{"LineCutAtABareCr", "ab\rcd\r\n", "ab\r\n\r\n.\r\n"},
        WireCase{"Iso2022JpBytesPassUnchanged",
                 "Subject: =?ISO-2022-JP?B?GyRCJDMbKEI=?=\r\n\r\n"
                 "\x1b$B$3$s$K$A$O\x1b(B\r\n",
                 "Subject: =?ISO-2022-JP?B?GyRCJDMbKEI=?=\r\n\r\n\x1b$B$3$s$K$A$O\x1b(B\r\n"
                 "\r\n.\r\n"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The whole byte stream of a plain session (no security options), as the sender wrote it
// before it learnt TLS: the connection-security work must leave it as it is.
TEST(PlainWireTest, BytesStayAsTheyWere) {
    TempDir dir;
    ScriptedServer server(GoodScript());
    auto path = dir.Path("TMP00000003.TMP");
    // The message mixes a leading dot, a bare LF and an empty last line, so that stuffing and line
    // ends are covered in one stream.
    WriteFile(path, ReplaceAll(Job(kServer, kEnvelope, ".dot\r\nline\n\r\n"), "{P}",
                               std::to_string(server.Port())));
    EXPECT_EQ(0, RunJob(path.c_str(), ShortLimits()));
    server.Finish();
    // Raw is compared instead of the split records, so a byte between or after the commands would
    // show. Of the line ends after "line", the first is its own, the second is the file's empty
    // line and the third is the empty line added before the mark.
    EXPECT_EQ("HELO " + HeloHost() +
                  "\r\nMAIL FROM: <from@example.com>\r\nRCPT TO: <to@example.com>\r\nDATA\r\n"
                  "..dot\r\nline\r\n\r\n\r\n.\r\nQUIT\r\n",
              server.Raw());
}

}  // namespace
}  // namespace quillet::test
