// How a sender is started: the argument vector with the security options, and the login
// on descriptor 3, never in the arguments or the environment.
#include "sendrun/sender_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/case_name.h"
#include "tests/sender/subqlt_run.h"
#include "tests/sender/test_files.h"

namespace quillet::test {
namespace {

using quillet::PrintTo;  // see case_name.h

struct StartCase {
    std::string name;
    SenderLogin login;
    std::string args;  // the arguments after the job file, one a line
    std::string fd3;   // what the program read from descriptor 3 ("unread" without --auth-fd)
};

class StartSenderTest : public ::testing::TestWithParam<StartCase> {};

// The program stands in for subqlt: it writes its arguments, what descriptor 3 holds,
// its command line and its environment to files beside the job file. Descriptor 3 is
// read only when --auth-fd names it, as subqlt does: a test runner may leave a descriptor
// 3 of its own open.
TEST_P(StartSenderTest, ArgumentsAndLoginPipe) {
    const StartCase& c = GetParam();
    TempDir dir;
    const auto program = dir.Path("fake-subqlt");
    const std::string out = dir.Path("").string();
    // "{OUT}" stands for the output folder.
    const std::string script =
        "#!/bin/sh\n"
        "shift 2\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '{OUT}args'\n"
        "case \"$*\" in *--auth-fd=3*) tr '\\0' '|' <&3 > '{OUT}fd3';; *) echo unread > "
        "'{OUT}fd3';; esac\n"
        "cat /proc/$$/cmdline > '{OUT}cmdline'\n"
        "cat /proc/$$/environ > '{OUT}environ'\n";
    WriteFile(program, ReplaceAll(script, "{OUT}", out));
    chmod(program.c_str(), 0700);
    const pid_t pid = StartSender(program.string(), dir.Path("job.TMP").string(), c.login);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_TRUE(WaitExit(pid, &status, std::chrono::seconds(10)));
    EXPECT_EQ(c.args, ReadFile(dir.Path("args")));
    EXPECT_EQ(c.fd3, ReadFile(dir.Path("fd3")));
    if (!c.login.password.empty()) {
        for (const char* file : {"cmdline", "environ"}) {
            EXPECT_EQ(std::string::npos, ReadFile(dir.Path(file)).find(c.login.password)) << file;
        }
    }
}

using Security = SenderLogin::Security;

INSTANTIATE_TEST_SUITE_P(
    Logins, StartSenderTest,
    ::testing::Values(
        StartCase{"NoSecurityNoOptions", {Security::None, "user", "pw-none"}, "", "unread\n"},
        StartCase{
            "StartTlsWithoutUser", {Security::StartTls, "", ""}, "--tls=starttls\n", "unread\n"},
        StartCase{"StartTlsWithLogin",
                  {Security::StartTls, "yamada", "p@ss word"},
                  "--tls=starttls\n--auth-fd=3\n",
                  "yamada|p@ss word|"},
        StartCase{"TlsWithLogin",
                  {Security::Tls, "u", "pw-tls"},
                  "--tls=tls\n--auth-fd=3\n",
                  "u|pw-tls|"},
        StartCase{"StartTlsWithBearer",
                  {Security::StartTls, "u@example.com", "eyJ0.access-token", true},
                  "--tls=starttls\n--auth-fd=3\n--auth-bearer\n",
                  "u@example.com|eyJ0.access-token|"},
        StartCase{"BearerWithoutSecurityIsNoLogin",
                  {Security::None, "u@example.com", "tok-none", true},
                  "",
                  "unread\n"}),
    [](const auto& testInfo) { return testInfo.param.name; });

// A login the pipe cannot carry unambiguously is refused before anything starts.
TEST(StartSenderRefusalTest, PasswordWithNulStartsNothing) {
    SenderLogin login{SenderLogin::Security::Tls, "user", std::string("a\0b", 3)};
    EXPECT_EQ(-1, StartSender("/bin/true", "/nonexistent", login));
    login.password = std::string(kMaxLoginBytes, 'x');
    EXPECT_EQ(-1, StartSender("/bin/true", "/nonexistent", login));
}

}  // namespace
}  // namespace quillet::test
