// A sending run of 200 rows to a local aiosmtpd server, with the fixed waits (the pause
// after each sender, the interval, the 200 ms polling) taken out, next to the same 200
// mails sent by subqlt alone and by msmtp, one process per mail each.
//
//   bin/bench_sendrun_per_mail [rows]
//
// Prints the milliseconds per mail of each and the ratios. The run's figure is the time
// per mail that is ours beyond the fixed waits; the target is 10 ms or less.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compose/job_file.h"
#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "sendrun/send_progress_dlg.h"
#include "sendrun/sender_process.h"
#include "tests/sendrun/sendrun_test_support.h"

extern char** environ;

using namespace quillet;
using Clock = std::chrono::steady_clock;

namespace {

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs argv with stdin from `input` (or /dev/null) and waits; returns its exit status.
int RunAndWait(const std::vector<std::string>& args, const std::string& input) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                     input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The message part of a job file: everything after the envelope's empty line.
std::string MessageOf(const std::string& jobPath) {
    std::ifstream in(jobPath, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const size_t envelopeEnd = text.find("\r\n\r\n");
    return envelopeEnd == std::string::npos ? std::string() : text.substr(envelopeEnd + 4);
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::max(1, std::min(std::atoi(argv[1]), kMaxRows - 1)) : 200;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work;
    if (!work.isValid()) return 1;
    qputenv("XDG_RUNTIME_DIR", work.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", work.path().toLocal8Bit());
    QApplication app(argc, argv);
    SetMessageHandler([](const QString& text, MsgButtons) {
        std::fprintf(stderr, "unexpected message: %s\n", text.toUtf8().constData());
        return MsgAnswer::No;
    });

    test::SmtpSink sink;
    if (!sink.Start({QStringLiteral("--discard")})) {
        std::fprintf(stderr, "the SMTP server did not start\n");
        return 1;
    }
    const int port = sink.Port();
    const std::string server = sink.Server().toStdString();

    MemoryProfileStore store;
    WriteTextSetting(store, Setting::MAILSERVER, server);
    WriteTextSetting(store, Setting::SMTP_FROM, "sender@example.com");
    CQuilletDoc doc;
    doc.m_strEnvelopeTemplate = "<mail>";
    doc.m_strToTemplate = ToSjis(QStringLiteral("<name>様 <<mail>>"));
    doc.m_strSubjectTemplate = ToSjis(QStringLiteral("<name>様へ 新製品のご案内"));
    std::string body;
    for (int line = 0; line < 30; ++line) {
        body +=
            ToSjis(QStringLiteral("<name>様、いつもお世話になっております。本日は新製品の"
                                  "ご案内です。\r\n"));
    }
    doc.m_strBodyTemplate = body;
    doc.m_strRows[0] = "name\tmail";
    for (int i = 1; i <= rows; ++i) {
        doc.m_strRows[i] = ToSjis(QStringLiteral("山田 太郎%1\tuser%1@example.com").arg(i));
    }
    doc.m_nRowCount = rows + 1;

    // 1. The run: OnSend's dialog and worker, with the fixed waits taken out.
    int sent = 0;
    const auto runStart = Clock::now();
    {
        CSendProgressDlg dlg;
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &store;
        dlg.m_timings = {std::chrono::milliseconds(0), std::chrono::milliseconds(1),
                         std::chrono::milliseconds(0)};
        dlg.DoModal();
    }
    const double runMs = MsSince(runStart);
    for (int i = 1; i <= rows; ++i) sent += doc.m_nRowState[i] == ROW_SENT;

    // 2. subqlt alone on job files written beforehand.
    const std::string subqlt = SenderProgramPath();
    const std::string jobs = work.filePath(QStringLiteral("jobs")).toStdString();
    mkdir(jobs.c_str(), 0700);
    std::vector<std::string> paths;
    for (int i = 1; i <= rows; ++i) {
        paths.push_back(jobs + "/job" + std::to_string(i));
        WriteJobFile(doc, paths.back(), i, store, std::time(nullptr));
    }
    std::vector<std::string> messages;
    for (const std::string& p : paths) {
        messages.push_back(p + ".msg");
        std::ofstream(messages.back(), std::ios::binary) << MessageOf(p);
    }
    char caller[16];
    std::snprintf(caller, sizeof caller, "%08lx", static_cast<unsigned long>(getpid()));
    int subqltOk = 0;
    const auto subStart = Clock::now();
    for (const std::string& p : paths) subqltOk += RunAndWait({subqlt, caller, p}, {}) == 0;
    const double subMs = MsSince(subStart);

    // 3. msmtp, the peer, on the same messages.
    int msmtpOk = 0;
    const auto peerStart = Clock::now();
    for (int i = 0; i < rows; ++i) {
        msmtpOk += RunAndWait({"/usr/bin/msmtp", "-C", "/dev/null", "--host=127.0.0.1",
                               "--port=" + std::to_string(port), "--auth=off", "--tls=off",
                               "--domain=localhost", "--from=sender@example.com", "--",
                               "user" + std::to_string(i + 1) + "@example.com"},
                              messages[i]) == 0;
    }
    const double peerMs = MsSince(peerStart);

    sink.Stop();

    const double run = runMs / rows, sub = subMs / rows, peer = peerMs / rows;
    std::printf("mails: %d (run sent %d, subqlt alone %d, msmtp %d)\n", rows, sent, subqltOk,
                msmtpOk);
    std::printf("sending run, fixed waits taken out: %.2f ms per mail (target 10 ms or less)\n",
                run);
    std::printf("  subqlt alone:                      %.2f ms per mail\n", sub);
    std::printf("  the GUI's part (run - subqlt):     %.2f ms per mail\n", run - sub);
    std::printf("msmtp, one process per mail:         %.2f ms per mail\n", peer);
    std::printf("ratio run/msmtp: %.3f   subqlt/msmtp: %.3f\n", run / peer, sub / peer);
    std::printf(
        "with the real waits each mail adds the 300 ms pause and on average half of "
        "the 200 ms polling\n");
    return sent == rows && subqltOk == rows ? 0 : 1;
}
