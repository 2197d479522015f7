// The job-file line helpers and the reply reader, without a server.
#include "sender/job_lines.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sender/channel.h"
#include "sender/smtp_session.h"
#include "tests/case_name.h"

namespace quillet::test {
namespace {

using quillet::PrintTo;  // see case_name.h

using namespace std::chrono_literals;

// One row of the table for StripLineEnd. The name becomes the suffix of the test's name, so it has
// to be unique within the table and made of characters that gtest accepts there.
struct StripCase {
    const char* name;
    std::string text;
    std::string stripped;
};

class StripLineEndTest : public ::testing::TestWithParam<StripCase> {};

// StripLineEnd edits the characters in place, so it gets a writable copy of the parameter. The
// std::string keeps its old size afterwards; going through c_str() makes the comparison stop at
// the NUL that marks the new end.
TEST_P(StripLineEndTest, Strips) {
    std::string buffer = GetParam().text;
    StripLineEnd(buffer.data());
    EXPECT_EQ(GetParam().stripped, std::string(buffer.c_str()));
}

// The rows pin down that the last two characters decide. "a\n\n" loses both line ends, "a\r\r\n"
// keeps its first CR because that is the third character from the end, and "ab\nc" is cut at the
// LF although a letter follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StripLineEndTest,
    ::testing::Values(StripCase{"CrLf", "SubQuillet\r\n", "SubQuillet"},
                      StripCase{"Lf", "SubQuillet\n", "SubQuillet"},
                      StripCase{"Cr", "SubQuillet\r", "SubQuillet"},
                      StripCase{"NoLineEnd", "SubQuillet", "SubQuillet"},
                      StripCase{"TwoLfs", "a\n\n", "a"},
                      StripCase{"OnlyTwoCharactersLookedAt", "a\r\r\n", "a\r"},
                      StripCase{"LineEndBeforeTheLastCharacter", "ab\nc", "ab"},
                      StripCase{"OnlyALineEnd", "\r\n", ""}, StripCase{"Empty", "", ""},
                      StripCase{"TrailingBlankStays", "SubQuillet \n", "SubQuillet "}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The expected port is a long, so that values outside the port range, such as 70000 and -1, can be
// stated as they come out of the parser.
struct ServerLineCase {
    const char* name;
    const char* line;
    std::string host;
    long port;
};

class ServerLineTest : public ::testing::TestWithParam<ServerLineCase> {};

TEST_P(ServerLineTest, SplitsHostAndPort) {
    ServerAddress server = ParseServerLine(GetParam().line);
    EXPECT_EQ(GetParam().host, server.host);
    EXPECT_EQ(GetParam().port, server.port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerLineTest,
    ::testing::Values(
        ServerLineCase{"NoColon", "mail.example.com", "mail.example.com", 25},
        ServerLineCase{"Port587", "mail.example.com:587", "mail.example.com", 587},
        ServerLineCase{"ColonAlone", "mail.example.com:", "mail.example.com", 25},
        ServerLineCase{"ColonAndLetters", "mail.example.com:abc", "mail.example.com", 25},
        ServerLineCase{"PortZero", "mail.example.com:0", "mail.example.com", 0},
        ServerLineCase{"LastColonWithLetters", "mail.example.com:587:x", "mail.example.com", 25},
        ServerLineCase{"LastColonWithNumber", "10.0.0.1:x:2525", "10.0.0.1", 2525},
        ServerLineCase{"AboveTheRange", "mail:70000", "mail", 70000},
        ServerLineCase{"Signed", "mail:-1", "mail", -1},
        ServerLineCase{"BlankBeforeDigitsAndTextAfter", "mail: 587abc", "mail", 587},
        ServerLineCase{"EmptyLine", "", "", 25}, ServerLineCase{"EmptyHost", ":587", "", 587}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Reads every envelope line of `text` the way the session does.
std::vector<std::string> CommandLines(const std::string& text, std::vector<int>* lengths) {
    // fmemopen takes a non-const pointer and reads straight from this memory, so the copy has to
    // live until the stream is closed.
    std::string copy = text;
    // fmemopen refuses an empty buffer.
    FILE* in = copy.empty() ? fopen("/dev/null", "r") : fmemopen(copy.data(), copy.size(), "r");
    std::vector<std::string> lines;
    // Room for the longest piece: 994 bytes of text, the CR LF that ReadCommandLine puts after it,
    // and the NUL, 997 in all, which is kCommandBufferSize + 2.
    char buffer[kCommandBufferSize + 2];
    // A negative length ends the loop. An empty line does not, since it comes back as CR LF with
    // length 2.
    for (int length; (length = ReadCommandLine(in, buffer)) >= 0;) {
        lengths->push_back(length);
        lines.emplace_back(buffer, static_cast<size_t>(length));
    }
    fclose(in);
    return lines;
}

// A line ending in CR LF, in LF alone or at the end of the file comes out with CR LF in each case.
// The 1200 letters do not fit one piece, so they arrive as 994 and then 206, both with a line end
// of their own.
TEST(ReadCommandLineTest, LineEndsBecomeCrLfAndLongLinesComeInPieces) {
    std::string text =
        "MAIL FROM: <a@b>\r\nRCPT TO: <c@d>\n\r\n" + std::string(1200, 'x') + "\n" + "last";
    std::vector<int> lengths;
    std::vector<std::string> lines = CommandLines(text, &lengths);
    std::vector<std::string> expected = {
        "MAIL FROM: <a@b>\r\n",         "RCPT TO: <c@d>\r\n",           "\r\n",
        std::string(994, 'x') + "\r\n", std::string(206, 'x') + "\r\n", "last\r\n"};
    EXPECT_EQ(expected, lines);
    // The lengths include the added CR LF: 16 + 2 for the MAIL line, 994 + 2 and 206 + 2 for the
    // two pieces, 4 + 2 for "last".
    EXPECT_EQ((std::vector<int>{18, 16, 2, 996, 208, 6}), lengths);

    // CommandLines appends to the vector it is given, so the lengths of the first run are dropped
    // before it is used again.
    lengths.clear();
    EXPECT_TRUE(CommandLines("", &lengths).empty());
}

// Opens `text` as a read-only stream; fmemopen refuses an empty buffer.
FILE* OpenText(std::string& text) {
    // The stream reads from the caller's string without copying it, so that string must neither
    // change nor go away before fclose. Taking a non-const reference also keeps a temporary from
    // being passed.
    return text.empty() ? fopen("/dev/null", "r") : fmemopen(text.data(), text.size(), "r");
}

struct EnvelopeCase {
    const char* name;
    std::string text;  // from the first envelope line on
    bool fits;
};

class EnvelopeLinesFitTest : public ::testing::TestWithParam<EnvelopeCase> {};

// The check has to look ahead through the envelope and then return the stream to where it was. The
// "skip" line is read first so that this place is byte 5; a function that simply rewound to the
// start of the file would fail the ftell check.
TEST_P(EnvelopeLinesFitTest, JudgesTheEnvelopeAndPutsTheStreamBack) {
    std::string text = "skip\n" + GetParam().text;
    FILE* in = OpenText(text);
    ASSERT_NE(nullptr, in);
    char skip[8];
    ASSERT_NE(nullptr, fgets(skip, sizeof skip, in));
    EXPECT_EQ(GetParam().fits, EnvelopeLinesFit(in));
    EXPECT_EQ(5, ftell(in));
    fclose(in);
}

// kCommandBufferSize - 1 = 994 bytes per line, the line end included.
const std::string kMail = "MAIL FROM: <f@x>\r\n";
const std::string kRcpt = "RCPT TO: <t@x>\r\n";
// Builds a RCPT line of exactly the given size, line end included. The 11 is "RCPT TO: <" with its
// 10 bytes plus the closing ">", so Line(994) holds 981 letters. A size below 11 plus the line end
// would wrap around in the subtraction.
std::string Line(size_t bytes, const std::string& end = "\r\n") {
    return "RCPT TO: <" + std::string(bytes - 11 - end.size(), 'a') + ">" + end;
}

// The limit is tried from both sides: 994 bytes pass with CR LF, with LF alone and with no line
// end, while 995 fail. In NulBytesCount the 500 NULs and the 600 bytes after them form one line of
// 1100, which a length taken by strlen would miss. After the blank line that closes the envelope,
// lines of any length pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeLinesFitTest,
    ::testing::Values(
        EnvelopeCase{"Ordinary", kMail + kRcpt + "\r\nSubject: s\r\n", true},
        EnvelopeCase{"LineOfExactlyTheBuffer", kMail + Line(994) + "\r\n", true},
        EnvelopeCase{"LineOneByteLonger", kMail + Line(995) + "\r\n", false},
        EnvelopeCase{"CrOfTheLineEndPastTheBuffer", kMail + Line(996) + "\r\n", false},
        EnvelopeCase{"LfOnlyLineOfTheBuffer", kMail + Line(994, "\n") + "\n", true},
        EnvelopeCase{"LongFirstLine", Line(2000) + kRcpt + "\r\n", false},
        EnvelopeCase{"LongCopyLine", kMail + kRcpt + Line(1200) + "\r\n", false},
        // An empty second line belongs to the envelope, so the long third line does too.
        EnvelopeCase{"EmptySecondLine", kMail + "\r\n" + Line(1200) + "\r\n", false},
        EnvelopeCase{"LongMessageLinesAreNotLookedAt",
                     kMail + kRcpt + "\r\nSubject: " + std::string(3000, 's') + "\r\n", true},
        EnvelopeCase{"NulBytesCount", kMail + std::string(500, '\0') + Line(600) + "\r\n", false},
        EnvelopeCase{"LastLineWithoutEnd", kMail + Line(994, ""), true},
        EnvelopeCase{"EndsInsideTheEnvelope", kMail, true}, EnvelopeCase{"Empty", "", true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ReadJobHeaderTest, ServerLineLongerThanTheBufferIsRefused) {
    // What follows the magic line; 1999 bytes fit the buffer with its NUL.
    const std::vector<std::pair<std::string, int>> cases = {
        {std::string(1997, 'h') + "\r\n" + kMail, 0},
        {std::string(1998, 'h') + "\n" + kMail, 0},
        {std::string(1998, 'h') + "\r\n" + kMail, -1},
        {std::string(2400, 'h') + "\r\n" + kMail, -1},
        {std::string(1999, 'h'), 0}};
    // The line end counts towards the limit: 1997 letters with CR LF and 1998 with LF both make
    // 1999 bytes and pass, 1998 with CR LF make 2000 and are refused. A failure prints the size of
    // the text to tell which row it was.
    for (const auto& [rest, result] : cases) {
        std::string text = "SubQuillet\n" + rest;
        FILE* in = OpenText(text);
        ASSERT_NE(nullptr, in);
        ServerAddress server;
        EXPECT_EQ(result, ReadJobHeader(in, &server)) << rest.size();
        fclose(in);
    }
}

// The reply reader against bytes from a socket pair; the code starts at 777 so that a
// read that leaves it alone shows.
struct ReplyCase {
    const char* name;
    std::string bytes;
    bool keepOpen;  // false: the peer closes after the bytes
    int result;
    int code;
    std::string rest;  // what the read left in the stream
};

class ReadReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// One thread plays both ends: the bytes are written before the read begins, and they are few
// enough for the socket to hold them. Afterwards the test drains the channel, which shows exactly
// where ReadReply stopped.
TEST_P(ReadReplyTest, ReadsOneReply) {
    const ReplyCase& c = GetParam();
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()), write(pair[1], c.bytes.data(), c.bytes.size()));
    // Closing just the writing half gives the reader an end of stream after the bytes. With
    // keepOpen it sees silence instead and has to run into the 200 ms limit.
    if (!c.keepOpen) shutdown(pair[1], SHUT_WR);

    int code = 777;
    Channel channel(pair[0]);
    EXPECT_EQ(c.result, ReadReply(channel, &code, 200ms));
    EXPECT_EQ(c.code, code);

    // What follows the reply, through the same channel: its buffer, then the stream.
    shutdown(pair[1], SHUT_WR);
    std::string rest;
    // Draining gets a time limit of its own, longer than the one for the reply. Since the peer has
    // shut down its side by now, the loop normally ends at the end of the stream and not at this
    // limit.
    channel.BeginWait(std::chrono::steady_clock::now() + 2s);
    for (char byte = 0; channel.ReadByte(&byte) == 1;) rest += byte;
    EXPECT_EQ(c.rest, rest);
    close(pair[0]);
    close(pair[1]);
}

// With the four characters "220-" or "250 " in front, this makes exactly the 1000 bytes at which
// the reader cuts a line.
const std::string x996(996, 'x');

// A line ends at its CR, so the LF of a CR LF stays in the stream and is passed over as a blank
// line by the next read; that is why most rows leave "\n". A malformed line leaves the code at
// 777, while a closed or silent peer sets it to 0. In ContinuationCutAt1000 the bytes after the
// cut, "250 ok", count as a new line and end the reply with 250.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadReplyTest,
    ::testing::Values(
        ReplyCase{"SingleLine", "220 ready\r\n", false, 0, 220, "\n"},
        ReplyCase{"StopsAtTheEndOfTheReply", "250 one\r\n354 two\r\n", false, 0, 250,
                  "\n354 two\r\n"},
        ReplyCase{"MultiLine", "220-a\r\n220-b\r\n220 c\r\n", false, 0, 220, "\n"},
        ReplyCase{"BlankLinesBetween", "\r\n\r\n250-a\n\n\r\n250 b\n", false, 0, 250, ""},
        ReplyCase{"LastLineDecides", "250-fine\r\n550 no\r\n", false, 0, 550, "\n"},
        ReplyCase{"ThreeDigitsOnly", "354\r\n", false, 0, 354, "\n"},
        ReplyCase{"LettersLeaveTheCode", "abc def\r\n", false, -1, 777, "\n"},
        ReplyCase{"TwoDigitsLeaveTheCode", "25\r\n", false, -1, 777, "\n"},
        ReplyCase{"DigitsThenLetter", "25x ok\r\n", false, -1, 777, "\n"},
        ReplyCase{"ShortLineIsNoContinuation", "22-\r\n", false, -1, 777, "\n"},
        ReplyCase{"ClosedBeforeAnything", "", false, -1, 0, ""},
        ReplyCase{"ClosedInsideAReply", "220-more to come\r\n", false, -1, 0, ""},
        ReplyCase{"SilentPastTheLimit", "220-more to come\r\n", true, -1, 0, ""},
        ReplyCase{"ContinuationCutAt1000", "220-" + x996 + "250 ok\r\n", false, 0, 250, "\n"},
        ReplyCase{"LastLineCutAt1000", "250 " + x996 + "tail\r\n", false, 0, 250, "tail\r\n"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Unlike StripLineEnd this searches from the front, so "a\rb\n" becomes "a" although the CR is not
// among the last two characters.
TEST(CutAtLineEndTest, CutsAtTheFirstCrOrLf) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"text\r\n", "text"}, {"text\n", "text"},   {"a\rb\n", "a"},
        {"a\nb", "a"},        {"no end", "no end"}, {"\r\n", ""}};
    for (const auto& [line, cut] : cases) {
        std::string buffer = line;
        CutAtLineEnd(buffer.data());
        EXPECT_EQ(cut, std::string(buffer.c_str())) << line;
    }
}

// The order of choice is the given name, then the socket's own address in brackets, then
// "localhost". The descriptor -1 stands for having no socket to ask.
TEST(HeloArgumentTest, NameElseAddressLiteralElseLocalhost) {
    char out[kHostNameBufferSize];
    HeloArgument(-1, "mailer.example", out);
    EXPECT_EQ(std::string("mailer.example"), out);
    HeloArgument(-1, "", out);
    EXPECT_EQ(std::string("localhost"), out);

    // The address literal of a socket's own end.
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding a datagram socket is enough to give it a local address, so no peer is needed. The
    // port stays 0, which lets the system pick a free one.
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
    HeloArgument(sock, "", out);
    EXPECT_EQ(std::string("[127.0.0.1]"), out);
    close(sock);
}

}  // namespace
}  // namespace quillet::test
