#include "sendrun/send_worker.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <cstdlib>
#include <ctime>

#include "compose/job_file.h"
#include "compose/merge.h"
#include "document/delivery_log.h"
#include "document/profile_store.h"
#include "document/quillet_doc.h"
#include "platform/translate.h"
#include "sender/session_result.h"
#include "sendrun/send_progress_dlg.h"
#include "sendrun/sender_process.h"

namespace quillet {

namespace {

std::atomic<int> g_liveWorkers{0};

constexpr TrContext Tr{"CSendProgressDlg"};

}  // namespace

SendRun::SendRun(CQuilletDoc* doc, ProfileStore* settings, SendTimings timings,
                 std::string senderProgram)
    : m_timings(timings),
      m_strSenderProgram(std::move(senderProgram)),
      m_pSettings(settings),
      m_pDoc(doc) {}

std::shared_ptr<SendRun> MakeSendRun(CQuilletDoc* doc, ProfileStore* settings, SendTimings timings,
                                     std::string senderProgram) {
    auto run = std::make_shared<SendRun>(doc, settings, timings, std::move(senderProgram));
    run->m_self = run;
    return run;
}

void SendRun::Cancel() {
    m_pDialog = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_bCancelled = true;
    }
    m_cv.notify_all();
}

void SendRun::RequestStop() {
    {
        // Under the lock, so that a worker between its look at the flag and its wait
        // cannot miss the wake-up.
        std::lock_guard lock(m_mutex);
        m_bStop.store(true);
    }
    m_cv.notify_all();
}

bool SendRun::IsCancelled() {
    std::lock_guard lock(m_mutex);
    return m_bCancelled;
}

bool SendRun::WithDoc(const std::function<void(CQuilletDoc&)>& fn) {
    std::lock_guard lock(m_mutex);
    if (m_bCancelled) return false;
    fn(*m_pDoc);
    return true;
}

bool SendRun::Post(const std::shared_ptr<Request>& request) {
    std::lock_guard lock(m_mutex);
    // While not cancelled the dialog, and so the application object, still exist.
    if (m_bCancelled) return false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self = m_self.lock(), request] { self->Run(request); },
        Qt::QueuedConnection);
    return true;
}

void SendRun::Run(const std::shared_ptr<Request>& request) {
    // On the user-interface thread. The dialog clears m_pDialog before it goes away.
    bool ran = false;
    MsgAnswer answer = MsgAnswer::No;
    if (m_pDialog) {
        answer = request->fn(*m_pDialog);
        ran = true;
    }
    {
        std::lock_guard lock(m_mutex);
        request->done = true;
        request->ran = ran;
        request->answer = answer;
    }
    m_cv.notify_all();
}

bool SendRun::CallDialog(DialogCall fn, MsgAnswer* answer) {
    auto request = std::make_shared<Request>();
    request->fn = std::move(fn);
    if (!Post(request)) return false;
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return request->done || m_bCancelled; });
    if (!request->ran) return false;
    if (answer) *answer = request->answer;
    return true;
}

void SendRun::PostDialog(DialogCall fn) {
    auto request = std::make_shared<Request>();
    request->fn = std::move(fn);
    Post(request);
}

MsgAnswer SendRun::Ask(const QString& text, MsgButtons buttons, bool foreground) {
    MsgAnswer answer = MsgAnswer::No;
    if (!CallDialog([text, buttons, foreground](
                        CSendProgressDlg&) { return ShowMessage(text, buttons, foreground); },
                    &answer)) {
        return MsgAnswer::No;
    }
    return answer;
}

bool SendRun::Sleep(std::chrono::milliseconds span, bool wakeOnStop) {
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, span, [&] { return m_bCancelled || (wakeOnStop && m_bStop.load()); });
    return !m_bCancelled;
}

namespace {

// What the worker does with one unprocessed row.
enum class RowResult { Next, EndRun, Cancelled };

// The sender of a cancelled run still ends on its own; it is reaped here so that no
// zombie is left, and its result is not recorded.
void ReapAbandoned(const SendRun& run, pid_t pid, int resultFd) {
    int code = 0;
    while (PollSender(pid, &code) == SenderStatus::Running) {
        std::this_thread::sleep_for(run.m_timings.poll);
    }
    TakeSenderResult(resultFd);
}

// --- the journal's part of a row (see DeliveryLog); each runs under the document lock.

// The envelope recipient of row as its job file has it.
std::string EnvelopeRecipient(CQuilletDoc& doc, int32_t row) {
    std::string text = Merge(doc, doc.m_strEnvelopeTemplate, row);
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return ExtractAddress(text);
}

// "sending row N", on the disk before the sender starts. False when it cannot be written.
bool JournalRowSending(CQuilletDoc& doc, int32_t row) {
    return doc.m_delivery.RowSending(doc, row, EnvelopeRecipient(doc, row), std::time(nullptr));
}

// "row N ended": the state the exit code gives, with the reply the sender reported. A sender
// that wrote no result line (or could not be asked for one) leaves the step NONE.
void JournalRowEnded(CQuilletDoc& doc, int32_t row, int exitCode, const std::string& resultLine) {
    RowReply reply;
    reply.state = exitCode == 0 ? ROW_SENT : ROW_ERROR;
    reply.time = std::time(nullptr);
    reply.exitCode = exitCode == 255 ? -1 : exitCode;
    reply.step = kStepNone;
    if (const RowReply* sending = doc.m_delivery.InFlightRow(row)) {
        reply.recipient = sending->recipient;
        reply.rowHash = sending->rowHash;
    }
    int reported = 0;
    SessionResult result;
    if (ParseResultLine(resultLine, &reported, &result)) {
        reply.step = StepName(result.step);
        reply.code = result.code;
        reply.enhanced = result.enhanced;
        reply.text = result.text;
    }
    doc.m_delivery.RowEnded(doc, row, std::move(reply));
}

// The sender could not be started: the row stays as it was, and the journal says so.
void JournalRowNotStarted(CQuilletDoc& doc, int32_t row) {
    RowReply reply;
    reply.state = doc.m_nRowState[row];
    reply.time = std::time(nullptr);
    reply.exitCode = -1;
    reply.step = kStepNoSender;
    if (const RowReply* sending = doc.m_delivery.InFlightRow(row)) {
        reply.recipient = sending->recipient;
        reply.rowHash = sending->rowHash;
    }
    doc.m_delivery.RowEnded(doc, row, std::move(reply));
}

// A row could not be handed to a sender: the user decides whether the run goes on
// with the next row.
RowResult AskToContinue(SendRun& run, const QString& question) {
    const MsgAnswer answer = run.Ask(question, MsgButtons::YesNo, true);
    if (run.IsCancelled()) return RowResult::Cancelled;
    return answer == MsgAnswer::Yes ? RowResult::Next : RowResult::EndRun;
}

RowResult SendRow(SendRun& run, int32_t row, int32_t rowCount) {
    int32_t interval = 0;
    if (!run.WithDoc([&](CQuilletDoc& doc) { interval = doc.m_nSendInterval; })) {
        return RowResult::Cancelled;
    }
    for (int32_t waited = 0;; ++waited) {
        if (run.m_bStop.load()) return RowResult::EndRun;
        if (waited >= interval) break;
        if (!run.Sleep(run.m_timings.waitStep, true)) return RowResult::Cancelled;
    }

    // The header row is counted, so the last data row shows less than 100 %.
    const long percent = static_cast<long>(row * 100.0 / rowCount);
    const QString statusText = Tr("送信中(%1/%2) ...").arg(row).arg(rowCount - 1);
    if (!run.CallDialog([percent, statusText](CSendProgressDlg& dlg) {
            dlg.SetProgress(percent, statusText);
            return MsgAnswer::Ok;
        })) {
        return RowResult::Cancelled;
    }

    const std::string path = MakeJobFileName();
    int written = 1;
    if (!run.WithDoc([&](CQuilletDoc& doc) {
            if (path.empty()) return;
            MemoryProfileStore defaults;
            written = WriteJobFile(doc, path, row, run.m_pSettings ? *run.m_pSettings : defaults,
                                   std::time(nullptr));
        })) {
        return RowResult::Cancelled;
    }
    if (written != 0) {
        return AskToContinue(
            run,
            Tr("差込データをファイルに一時保存するときに、エラーが発生しました。継続しますか ?"));
    }

    // The journal's record and the start happen under the document lock, so that a
    // cancelled run starts no sender and every sender started has its record on the disk.
    pid_t pid = -1;
    int resultFd = -1;
    bool journaled = false;
    if (!run.WithDoc([&](CQuilletDoc& doc) {
            journaled = JournalRowSending(doc, row);
            if (!journaled) return;
            pid = StartSender(run.m_strSenderProgram, path, &resultFd);
            if (pid < 0) JournalRowNotStarted(doc, row);
        })) {
        return RowResult::Cancelled;
    }
    if (!journaled) {
        unlink(path.c_str());
        return AskToContinue(run,
                             Tr("送信の記録 (ジャーナル) を書き込めませんでした。継続しますか ?"));
    }
    if (pid < 0) {
        return AskToContinue(
            run,
            Tr("差込データを処理するプロセスを起動するときに、エラーが発生しました。継続しますか "
               "?"));
    }

    int exitCode = -1;
    for (;;) {
        const SenderStatus status = PollSender(pid, &exitCode);
        if (status == SenderStatus::Ended) break;
        if (status == SenderStatus::Failed) {
            // No exit code to go by: the row counts as failed.
            exitCode = -1;
            run.Ask(Tr("ダウンロード用のプロセス状態の取得に失敗しました。終了をお勧めします。"),
                    MsgButtons::Ok, true);
            break;
        }
        if (!run.Sleep(run.m_timings.poll, false)) {
            ReapAbandoned(run, pid, resultFd);
            return RowResult::Cancelled;
        }
    }

    const std::string resultLine = TakeSenderResult(resultFd);
    if (!run.WithDoc([&](CQuilletDoc& doc) { JournalRowEnded(doc, row, exitCode, resultLine); })) {
        return RowResult::Cancelled;
    }
    if (!run.Sleep(run.m_timings.pause, false)) return RowResult::Cancelled;
    return RowResult::Next;
}

}  // namespace

int SendThreadProc(std::shared_ptr<SendRun> run) {
    struct LiveCount {
        ~LiveCount() { g_liveWorkers.fetch_sub(1); }
    } live;

    int32_t rowCount = 0;
    if (!run->WithDoc([&](CQuilletDoc& doc) { rowCount = doc.m_nRowCount; })) return 0;
    if (rowCount <= 1) {
        // The Send command never starts a run on such a document.
        run->Ask(Tr("内部エラーです。"), MsgButtons::Ok, false);
        std::_Exit(0);
    }

    // A journal that cannot be written shows at the first row.
    if (!run->WithDoc([](CQuilletDoc& doc) { doc.m_delivery.RunStarted(std::time(nullptr)); })) {
        return 0;
    }
    for (int32_t row = 1; row < rowCount; ++row) {
        int32_t state = ROW_UNPROCESSED;
        if (!run->WithDoc([&](CQuilletDoc& doc) { state = doc.m_nRowState[row]; })) return 0;
        if (state != ROW_UNPROCESSED) continue;
        if (run->m_pObserver != nullptr) {
            std::string recipient;
            if (!run->WithDoc([&](CQuilletDoc& doc) {
                    recipient = Merge(doc, doc.m_strEnvelopeTemplate, row);
                })) {
                return 0;
            }
            run->m_pObserver->RowStarting(row, rowCount, recipient);
        }
        const RowResult result = SendRow(*run, row, rowCount);
        if (run->m_pObserver != nullptr && result != RowResult::Cancelled) {
            if (!run->WithDoc([&](CQuilletDoc& doc) { state = doc.m_nRowState[row]; })) return 0;
            if (state != ROW_UNPROCESSED) run->m_pObserver->RowEnded(*run, row, state);
        }
        if (result == RowResult::Cancelled) return 0;
        if (result == RowResult::EndRun) break;
    }

    run->m_bStop.store(true);
    run->m_bFinished.store(true);
    run->PostDialog([](CSendProgressDlg& dlg) {
        dlg.reject();
        return MsgAnswer::Ok;
    });
    return 0;
}

int LiveSendWorkers() {
    return g_liveWorkers.load();
}

std::thread StartSendWorker(std::shared_ptr<SendRun> run) {
    g_liveWorkers.fetch_add(1);
    try {
        return std::thread(SendThreadProc, std::move(run));
    } catch (...) {
        g_liveWorkers.fetch_sub(1);
        throw;
    }
}

}  // namespace quillet
