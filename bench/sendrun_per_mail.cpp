// A sending run to a local aiosmtpd server against the C loop model of the same run: for
// each row, the journal's records and the job file written as the run writes them, subqlt
// started as the run starts it and waited for with a blocking waitpid, and nothing else.
// Rounds of each in turn.
//
//   bin/bench_sendrun_per_mail [rows] [wall-rows]
//
// 1. The run with the fixed waits taken out (no pause, no interval) next to the model: the
//    ratio, and the milliseconds per mail that are the run's own beyond the model.
// 2. A run of wall-rows rows (default 10) with the real 300 ms pause after each sender,
//    against wall-rows x (300 ms + subqlt's own time per mail).

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "compose/job_file.h"
#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "sendrun/run_record.h"
#include "sendrun/send_progress_dlg.h"
#include "sendrun/sender_process.h"
#include "tests/sendrun/sendrun_test_support.h"

using namespace quillet;

namespace {

constexpr int kRounds = 5;

void MarkUnprocessed(CQuilletDoc& doc) {
    for (int i = 1; i < doc.m_nRowCount; ++i) doc.m_nRowState[i] = ROW_UNPROCESSED;
}

int CountSent(const CQuilletDoc& doc) {
    int sent = 0;
    for (int i = 1; i < doc.m_nRowCount; ++i) sent += doc.m_nRowState[i] == ROW_SENT;
    return sent;
}

// The progress dialog and its worker, as the Send command runs them.
void Run(CQuilletDoc& doc, MemoryProfileStore& store, SendTimings timings) {
    MarkUnprocessed(doc);
    CSendProgressDlg dlg;
    dlg.m_pDoc = &doc;
    dlg.m_pSettings = &store;
    dlg.m_timings = timings;
    dlg.DoModal();
}

// The least a run must do per mail: the journal's two records, the job file, the sender
// started and waited for.
void LoopModel(CQuilletDoc& doc, MemoryProfileStore& store, const std::string& subqlt) {
    MarkUnprocessed(doc);
    EnsureJournalPath(doc);
    doc.m_delivery.RunStarted(std::time(nullptr));
    for (int row = 1; row < doc.m_nRowCount; ++row) {
        const std::string path = MakeJobFileName();
        if (WriteJobFile(doc, path, row, store, std::time(nullptr)) != 0) continue;
        doc.m_delivery.RowSending(doc, row, "user@example.com", std::time(nullptr));
        int resultFd = -1;
        const pid_t pid = StartSender(subqlt, path, {}, -1, &resultFd);
        if (pid < 0) continue;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        TakeSenderResult(resultFd);
        RowReply reply;
        reply.state = code == 0 ? ROW_SENT : ROW_ERROR;
        reply.time = std::time(nullptr);
        doc.m_delivery.RowEnded(doc, row, std::move(reply));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::max(1, std::min(std::atoi(argv[1]), kMaxRows - 1)) : 200;
    const int wallRows = argc > 2 ? std::max(1, std::min(std::atoi(argv[2]), rows)) : 10;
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

    const std::string subqlt = SenderProgramPath();
    const SendTimings noWaits{std::chrono::milliseconds(0), std::chrono::milliseconds(1),
                              std::chrono::milliseconds(0)};
    int runSent = rows, modelSent = rows;
    const std::vector<bench::Samples> samples =
        bench::Interleave(kRounds, {[&] {
                                        Run(doc, store, noWaits);
                                        runSent = std::min(runSent, CountSent(doc));
                                    },
                                    [&] {
                                        LoopModel(doc, store, subqlt);
                                        modelSent = std::min(modelSent, CountSent(doc));
                                    }});

    // subqlt alone per mail, for the wall time's model.
    std::vector<bench::Samples> alone(1);
    doc.m_nRowCount = wallRows + 1;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = bench::Clock::now();
        LoopModel(doc, store, subqlt);
        alone[0].ms.push_back(bench::MillisecondsSince(start) / wallRows);
    }
    const auto wallStart = bench::Clock::now();
    Run(doc, store, SendTimings{});
    const double wallMs = bench::MillisecondsSince(wallStart);
    const int wallSent = CountSent(doc);
    sink.Stop();

    bench::Samples run = samples[0], model = samples[1];
    for (double& ms : run.ms) ms /= rows;
    for (double& ms : model.ms) ms /= rows;
    std::printf("a sending run of %d rows, fixed waits out, per mail (sent %d, model %d)\n", rows,
                runSent, modelSent);
    bench::PrintHeader(kRounds);
    bench::PrintRow("a run, per mail, fixed waits out", run, "C loop model", model);
    std::printf("the run's own cost per mail beyond the model: best %.2f ms, median %.2f ms\n",
                run.Best() - model.Best(), run.MedianMs() - model.MedianMs());
    const double expected = wallRows * (300.0 + alone[0].Best());
    std::printf(
        "wall time of %d rows with the 300 ms pause: %.0f ms against %d x (300 ms + %.2f ms) = "
        "%.0f ms: %.3f (sent %d)\n",
        wallRows, wallMs, wallRows, alone[0].Best(), expected, wallMs / expected, wallSent);
    return runSent == rows && modelSent == rows && wallSent == wallRows ? 0 : 1;
}
