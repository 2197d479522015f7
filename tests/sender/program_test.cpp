// The subqlt program itself: its command line, its exit status and its diagnostic lines.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/sender/scripted_server.h"
#include "tests/sender/subqlt_run.h"
#include "tests/sender/test_files.h"

namespace quillet::test {
namespace {

using quillet::PrintTo;  // see case_name.h

struct Outcome {
    // Exit statuses lie between 0 and 255, so this value cannot be mistaken for one.
    int status = -1000;  // the exit status, or -1000 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs subqlt with `args`, its output streams going to files in `dir`.
Outcome RunSubqlt(const std::vector<std::string>& args, const TempDir& dir) {
    const std::string outPath = dir.Path("stdout.txt");
    const std::string errPath = dir.Path("stderr.txt");
    Outcome outcome;
    // The qualifier is needed: inside the unnamed namespace the plain name finds this two-argument
    // function and hides the three-argument one.
    outcome.status = test::RunSubqlt(args, outPath, errPath);
    ReadFile(outPath, &outcome.out);
    ReadFile(errPath, &outcome.err);
    return outcome;
}

// A process id that was alive a moment ago and is gone now.
pid_t EndedProcess() {
    pid_t pid = fork();
    // _exit skips the exit handlers and the flushing of stdio buffers, so the child does not print
    // the test output a second time.
    if (pid == 0) _exit(0);
    // Until its parent has waited for it, an ended child still occupies its process id and would
    // seem to exist.
    waitpid(pid, nullptr, 0);
    return pid;
}

// Bad arguments leave the job file as it was. Once the arguments and the file's header are
// accepted the file goes, even if the mail is then refused or the server cannot be reached.
enum class FileAfter { Deleted, Untouched };

struct ProgramCase {
    const char* name;
    // The first argument is a process id in hexadecimal and must name a live process. Process 1
    // counts although it usually belongs to another user. 0 and ffffffff must be refused outright,
    // since kill() reads 0 as a process group and -1 as every process it may signal.
    std::vector<std::string> args;  // "{pid}": this test's process, "{ended}": a dead one,
                                    // "{job}": the job file
    std::string server;             // the job's server line; "{P}": the scripted server
    // Cases that never reach the server carry a full script as well, so it is the program and not
    // the script that ends them early.
    std::vector<Answer> script;
    // 0 means the server took the message, even if it then refuses QUIT. A refused recipient gives
    // 1, and the other failures in the table give 255.
    int status;
    std::string out;
    // Shows how far the program got: the connected line appears even when the mail is refused
    // later, a failed connection has its own message, and bad arguments print nothing.
    std::string err;
    FileAfter file;
};

class ProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramTest, ExitStatusOutputAndFile) {
    const ProgramCase& c = GetParam();
    TempDir dir;
    ScriptedServer server(c.script);
    RefusingPort refusing;
    auto path = dir.Path("TMP00000003.TMP");
    // The port is known only once the server object exists, so the table holds a placeholder that
    // is filled in here.
    std::string server_line = ReplaceAll(c.server, "{P}", std::to_string(server.Port()));
    server_line = ReplaceAll(server_line, "{R}", std::to_string(refusing.Port()));
    // The layout is the magic line, the server line, the envelope, a blank line and then the
    // message itself.
    std::string job = "SubQuillet\n" + server_line +
                      "\r\nMAIL FROM: <f@x>\r\nRCPT TO: <t@x>\r\n\r\nSubject: s\r\n\r\nbody\r\n";
    WriteFile(path, job);
    std::string ended = Hex8(EndedProcess());

    std::vector<std::string> args;
    for (const auto& arg : c.args) {
        std::string a = ReplaceAll(arg, "{pid}", Hex8(getpid()));
        a = ReplaceAll(a, "{ended}", ended);
        args.push_back(ReplaceAll(a, "{job}", path.string()));
    }
    // Returns only after the program has ended, so the file checks below see its final state.
    Outcome outcome = RunSubqlt(args, dir);
    server.Finish();

    EXPECT_EQ(c.status, outcome.status);
    EXPECT_EQ(c.out, outcome.out);
    EXPECT_EQ(c.err, outcome.err);
    std::string left;
    bool exists = ReadFile(path, &left);
    // Compares both ways: a file that should be gone and one that should remain are each caught.
    EXPECT_EQ(c.file == FileAfter::Untouched, exists);
    if (exists) {
        // A file that is left must still hold the same bytes.
        EXPECT_EQ(job, left);
    }
}

// One answer per step, in SMTP order: greeting, hello, MAIL, RCPT, DATA, end of the message, QUIT.
// The variants below replace answers by position, so adding a step here shifts their indexes.
std::vector<Answer> Good() {
    return {Reply("220 ready\r\n"), Reply("250 hello\r\n"), Reply("250 ok\r\n"),
            Reply("250 ok\r\n"),    Reply("354 go\r\n"),    Reply("250 queued\r\n"),
            Reply("221 bye\r\n")};
}

// The message was accepted one step earlier, so the job still counts as sent; only the line on
// standard output differs.
std::vector<Answer> QuitRefused() {
    std::vector<Answer> script = Good();
    script.back() = Reply("554 no\r\n");
    return script;
}

// Index 5 answers the end of the message, so the refusal comes after the whole text was sent.
std::vector<Answer> EndRefused() {
    std::vector<Answer> script = Good();
    script[5] = Reply("554 no\r\n");
    return script;
}

// Index 3 answers RCPT, before any message text is sent.
std::vector<Answer> RcptRefused() {
    std::vector<Answer> script = Good();
    script[3] = Reply("550 no such user\r\n");
    return script;
}

// Expected on standard error, while the OK line below goes to standard output, so a caller can
// read the two apart.
const char kConnected[] = "--- Connected to the server.\n";
const char kOk[] = "++OK.\n";
const std::string kLocal = "127.0.0.1:{P}";

// -1 leaves the program as exit status 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramTest,
    ::testing::Values(
        ProgramCase{
            "Sent", {"{pid}", "{job}"}, kLocal, Good(), 0, kOk, kConnected, FileAfter::Deleted},
        ProgramCase{"ArgumentsAfterTheSecondIgnored",
                    {"{pid}", "{job}", "more", "args"},
                    kLocal,
                    Good(),
                    0,
                    kOk,
                    kConnected,
                    FileAfter::Deleted},
        ProgramCase{"ProcessOneIsAlive",
                    {"00000001", "{job}"},
                    kLocal,
                    Good(),
                    0,
                    kOk,
                    kConnected,
                    FileAfter::Deleted},
        ProgramCase{"QuitRefusedStillSent",
                    {"{pid}", "{job}"},
                    kLocal,
                    QuitRefused(),
                    0,
                    "--Connection Rejected(QUIT_RES)...\n",
                    kConnected,
                    FileAfter::Deleted},
        ProgramCase{"RcptRefused",
                    {"{pid}", "{job}"},
                    kLocal,
                    RcptRefused(),
                    1,
                    "",
                    kConnected,
                    FileAfter::Deleted},
        ProgramCase{"EndOfDataRefused",
                    {"{pid}", "{job}"},
                    kLocal,
                    EndRefused(),
                    255,
                    "",
                    kConnected,
                    FileAfter::Deleted},
        ProgramCase{"ConnectionRefused",
                    {"{pid}", "{job}"},
                    "127.0.0.1:{R}",
                    Good(),
                    255,
                    "",
                    "*** Cannot Connect Server.\n",
                    FileAfter::Deleted},
        ProgramCase{"NoAddress",
                    {"{pid}", "{job}"},
                    ":{P}",
                    Good(),
                    255,
                    "",
                    "*** Cannot GetIPAddress.\n",
                    FileAfter::Deleted},
        ProgramCase{"NoArguments", {}, kLocal, Good(), 255, "", "", FileAfter::Untouched},
        ProgramCase{"OneArgument", {"{pid}"}, kLocal, Good(), 255, "", "", FileAfter::Untouched},
        ProgramCase{
            "NotHexadecimal", {"zz", "{job}"}, kLocal, Good(), 255, "", "", FileAfter::Untouched},
        ProgramCase{"ProcessEnded",
                    {"{ended}", "{job}"},
                    kLocal,
                    Good(),
                    255,
                    "",
                    "",
                    FileAfter::Untouched},
        ProgramCase{"ProcessZeroNamesNoProcess",
                    {"00000000", "{job}"},
                    kLocal,
                    Good(),
                    255,
                    "",
                    "",
                    FileAfter::Untouched},
        ProgramCase{"AllOnesNamesNoProcess",
                    {"ffffffff", "{job}"},
                    kLocal,
                    Good(),
                    255,
                    "",
                    "",
                    FileAfter::Untouched}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// One extra letter after the magic word is enough for a refusal, and the file stays because it is
// not recognised as a job.
TEST(ProgramFileTest, BadMagicLineLeavesTheFile) {
    TempDir dir;
    auto path = dir.Path("TMP00000004.TMP");
    const std::string job = "SubQuilletX\n127.0.0.1:1\r\n";
    WriteFile(path, job);
    // The process id is this test's own and valid, so the refusal can only come from the file.
    Outcome outcome = RunSubqlt({Hex8(getpid()), path.string()}, dir);
    EXPECT_EQ(255, outcome.status);
    std::string left;
    // Stops here if the file is gone, since there would be nothing to compare.
    ASSERT_TRUE(ReadFile(path, &left));
    EXPECT_EQ(job, left);
    // A second start on a file already used finds nothing.
    EXPECT_EQ(255, RunSubqlt({Hex8(getpid()), dir.Path("gone.TMP").string()}, dir).status);
}

}  // namespace
}  // namespace quillet::test
