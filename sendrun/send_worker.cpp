#include "sendrun/send_worker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "compose/job_file.h"
#include "compose/merge.h"
#include "document/delivery_log.h"
#include "document/profile_store.h"
#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/sjis_text.h"
#include "platform/translate.h"
#include "sendrun/run_record.h"
#include "sendrun/send_ledger.h"
#include "sendrun/send_progress_dlg.h"
#include "sendrun/sender_process.h"

namespace quillet {

namespace {

std::atomic<int> g_liveWorkers{0};

constexpr TrContext Tr{"CSendProgressDlg"};

}  // namespace

SendRun::SendRun(CQuilletDoc* doc, ProfileStore* settings, SendTimings timings,
                 std::string senderProgram, SendHooks hooks)
    : m_settingsOnce(
          settings ? std::unique_ptr<ProfileStore>(std::make_unique<CachedProfileStore>(*settings))
                   : std::make_unique<MemoryProfileStore>()),
      m_timings(timings),
      m_strSenderProgram(std::move(senderProgram)),
      m_pSettings(m_settingsOnce.get()),
      m_hooks(std::move(hooks)),
      m_cancelFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_pDoc(doc) {}

SendRun::~SendRun() {
    if (m_cancelFd >= 0) close(m_cancelFd);
}

std::shared_ptr<SendRun> MakeSendRun(CQuilletDoc* doc, ProfileStore* settings, SendTimings timings,
                                     std::string senderProgram, SendHooks hooks) {
    auto run = std::make_shared<SendRun>(doc, settings, timings, std::move(senderProgram),
                                         std::move(hooks));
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
    if (m_cancelFd >= 0) {
        const uint64_t one = 1;
        // Only fails when the counter is full, which leaves it readable all the same.
        [[maybe_unused]] const ssize_t n = write(m_cancelFd, &one, sizeof one);
    }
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

std::vector<RowOutcome> SendRun::Outcomes() {
    std::lock_guard lock(m_mutex);
    return m_outcomes;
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

bool SendRun::WaitForSender(int senderWatch) {
    if (senderWatch < 0 || m_cancelFd < 0) return Sleep(m_timings.poll, false);
    pollfd fds[2] = {{senderWatch, POLLIN, 0}, {m_cancelFd, POLLIN, 0}};
    // Any return, an interrupted one included, leads to a look at the sender and the mark.
    poll(fds, 2, -1);
    return !IsCancelled();
}

bool SendRun::RecordRow(int32_t row, int32_t state, const QString& reason, int exitCode) {
    {
        std::lock_guard lock(m_mutex);
        if (m_bCancelled) return false;
        m_pDoc->m_nRowState[row] = state;
        if (!reason.isEmpty()) m_rowReasons[row] = reason;
        m_outcomes.push_back({row, state, exitCode, reason});
    }
    // The list and the status bar show the state at once, not only after the run.
    if (m_bShowProgress) {
        PostDialog([row, state](CSendProgressDlg& dlg) {
            dlg.ShowRowState(row, state);
            return MsgAnswer::Ok;
        });
    }
    return true;
}

void SendRun::SetProgressText(const QString& text) {
    std::lock_guard lock(m_mutex);
    m_progressText = text;
}

QString SendRun::ProgressText() {
    std::lock_guard lock(m_mutex);
    return m_progressText;
}

std::map<int32_t, QString> SendRun::RowReasons() {
    std::lock_guard lock(m_mutex);
    return m_rowReasons;
}

RunClock& SendRun::Clock() {
    static RunClock system;
    return m_timings.clock ? *m_timings.clock : system;
}

QString SendRun::StopReason() {
    std::lock_guard lock(m_mutex);
    return m_stopReason;
}

void SendRun::SetStopReason(const QString& reason) {
    std::lock_guard lock(m_mutex);
    m_stopReason = reason;
}

namespace {

QString AttachmentProblemText(const AttachmentProblem& problem) {
    const QString file = QString::fromUtf8(problem.file);
    switch (problem.error) {
        case AttachmentError::None:
            return {};
        case AttachmentError::NoFolder:
            return Tr("添付ファイル %1 はドキュメントのフォルダからの相対パスですが、"
                      "ドキュメントがまだ保存されていません。")
                .arg(file);
        case AttachmentError::BadName:
            return Tr("添付ファイルのパスに、ファイル名に使えない文字があります。");
        case AttachmentError::OutsideFolder:
            return Tr("添付ファイル %1 "
                      "は差込データによってテンプレートのフォルダの外を指しているため、"
                      "添付しません。")
                .arg(file);
        case AttachmentError::Missing:
            return Tr("添付ファイル %1 がありません。").arg(file);
        case AttachmentError::Unreadable:
            return Tr("添付ファイル %1 を読み込めません。").arg(file);
        case AttachmentError::TooLarge:
            return Tr("添付ファイルの合計 %1 バイトが、1 通あたりの上限 %2 バイトを超えています。")
                .arg(problem.size)
                .arg(problem.limit);
    }
    return {};
}

}  // namespace

QString JobFileFailureText(const JobFileFailure& failure) {
    const auto tooLong = [&failure](const char* what) {
        return Tr("%1が < > を含めて %2 バイトあります。SMTP (RFC 5321) で送れるのは %3 "
                  "バイトまでです。")
            .arg(Tr(what))
            .arg(failure.length)
            .arg(failure.limit);
    };
    switch (failure.error) {
        case JobFileError::None:
            return {};
        case JobFileError::CannotWrite:
            return Tr("差込データをファイルに一時保存できませんでした。");
        case JobFileError::SenderTooLong:
            return tooLong(
                QT_TRANSLATE_NOOP("CSendProgressDlg", "メール送信者 (Envelope用) アドレス"));
        case JobFileError::RecipientTooLong:
            return tooLong(QT_TRANSLATE_NOOP("CSendProgressDlg", "送信先(Envelope)のアドレス"));
        case JobFileError::RecipientEmpty:
            return Tr("送信先(Envelope)のアドレスが空です。");
        case JobFileError::CopyTooLong:
            return tooLong(QT_TRANSLATE_NOOP("CSendProgressDlg",
                                             "確認用複製メール送信先(Envelope用)アドレス"));
        case JobFileError::ServerTooLong:
            return Tr("SMTP メールサーバーの指定が %1 バイトあります。%2 "
                      "バイトまでにしてください。")
                .arg(failure.length)
                .arg(failure.limit);
        case JobFileError::Attachment:
            return AttachmentProblemText(failure.attachment);
    }
    return {};
}

namespace {

// What the worker does with one unprocessed row.
// Wait: the row was refused for a while and is tried again later; PauseRun: the server
// limits this sender, and the whole run waits before its next mail.
enum class RowResult { Next, EndRun, Cancelled, Wait, PauseRun };

// How a run treats rows refused for a while: read from the settings once a run.
struct RetryPolicy {
    int attempts = 3;             // tries of a row in all
    std::vector<unsigned> waits;  // seconds after the first, second, ... refusal
    std::chrono::seconds Wait(int refusals) const {
        if (waits.empty()) return std::chrono::seconds(60);
        const size_t at = static_cast<size_t>(refusals < 1 ? 0 : refusals - 1);
        return std::chrono::seconds(waits[std::min(at, waits.size() - 1)]);
    }
};

// What became of one row's mail, before anyone is told or asked about it.
struct Delivery {
    enum class Step {
        Ended,         // the sender ran; exitCode holds its status
        Refused,       // the writer refused the row's envelope or files (failure tells why)
        NotWritten,    // no job file could be written
        NotStarted,    // the sender could not be started
        NotJournaled,  // the journal's "sending" record could not be written: nothing started
        StatusLost,    // the sender's exit status cannot be read
        Cancelled,     // the dialog is gone
    };
    Step step = Step::Cancelled;
    int exitCode = -1;
    std::string resultLine;  // what the sender wrote to its result pipe
    JobFileFailure failure;
};

// The sender of a cancelled run still ends on its own; it is reaped here so that no
// zombie is left, and its result is not recorded.
void ReapAbandoned(pid_t pid, int resultFd) {
    int code = 0;
    WaitSender(pid, &code);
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
// `waiting`: the row was refused for a while and stays unprocessed for its next attempt.
void JournalRowEnded(CQuilletDoc& doc, int32_t row, int exitCode, const std::string& resultLine,
                     bool waiting) {
    RowReply reply = SenderReply(exitCode, resultLine);
    if (waiting) reply.state = ROW_UNPROCESSED;
    reply.time = std::time(nullptr);
    if (const RowReply* sending = doc.m_delivery.InFlightRow(row)) {
        reply.recipient = sending->recipient;
        reply.rowHash = sending->rowHash;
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

// The row's mail was refused before it was written: an error with its reason, in the
// journal and the replies as in the run's outcomes.
void JournalRowRefused(CQuilletDoc& doc, int32_t row, const QString& reason) {
    RowReply reply;
    reply.state = ROW_ERROR;
    reply.time = std::time(nullptr);
    reply.exitCode = -1;
    reply.step = kStepRefused;
    reply.recipient = EnvelopeRecipient(doc, row);
    reply.text = reason.toStdString();
    doc.m_delivery.RowEnded(doc, row, std::move(reply));
}

// Waits out the send interval in steps; a stop ends the run before the mail.
std::optional<RowResult> WaitInterval(SendRun& run) {
    int32_t interval = 0;
    if (!run.WithDoc([&](CQuilletDoc& doc) { interval = doc.m_nSendInterval; })) {
        return RowResult::Cancelled;
    }
    for (int32_t waited = 0;; ++waited) {
        if (run.m_bStop.load()) return RowResult::EndRun;
        if (waited >= interval) return std::nullopt;
        if (!run.Sleep(run.m_timings.waitStep, true)) return RowResult::Cancelled;
    }
}

// Tells the dialog which row is in hand without waiting for it; the dialog repaints at
// its own pace (see CSendProgressDlg::ShowPostedProgress), so a request already on its way
// carries this row too.
void ShowRowProgress(SendRun& run, int32_t row) {
    if (!run.m_bShowProgress) return;
    // The progress counts mails: a row tried again is the same mail.
    SendRun::RunCount& count = run.m_count;
    if (count.lastRow != row) {
        count.lastRow = row;
        ++count.taken;
    }
    std::string recipient;
    int32_t interval = 0;
    if (!run.WithDoc([&](CQuilletDoc& doc) {
            recipient = ExtractAddress(Merge(doc, doc.m_strEnvelopeTemplate, row));
            interval = doc.m_nSendInterval;
        })) {
        return;
    }
    const int done = count.taken - 1;
    const long left = SecondsLeft(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - count.start).count(), done,
        count.toSend - done, static_cast<unsigned>(std::max(interval, 0)));
    run.SetProgressText(Tr("送信中(%1/%2 通、行 %3) %4\n残り 約 %5:%6")
                            .arg(std::min(count.taken, std::max(count.toSend, 1)))
                            .arg(count.toSend)
                            .arg(row)
                            .arg(FromSjis(recipient))
                            .arg(left / 60)
                            .arg(left % 60, 2, 10, QLatin1Char('0')));
    run.m_progressRow.store(row);
    if (run.m_bProgressPosted.exchange(true)) return;
    run.PostDialog([](CSendProgressDlg& dlg) {
        dlg.ShowPostedProgress();
        return MsgAnswer::Ok;
    });
}

// Starts the sender on the written job file `path` and waits for it to end. The job file
// is the sender's from the moment it runs; until then it is removed on every way out.
Delivery RunSender(SendRun& run, int32_t row, const std::string& path) {
    Delivery delivery;
    if (run.m_hooks.jobWritten) run.m_hooks.jobWritten(run);

    // The journal's record and the start happen under the document lock, so that a
    // cancelled run starts no sender and every sender started has its record on the disk.
    pid_t pid = -1;
    int resultFd = -1;
    bool journaled = false;
    if (!run.WithDoc([&](CQuilletDoc& doc) {
            journaled = JournalRowSending(doc, row);
            if (!journaled) return;
            pid = StartSender(run.m_strSenderProgram, path, run.m_login, -1, &resultFd);
            if (pid < 0) JournalRowNotStarted(doc, row);
        })) {
        unlink(path.c_str());
        return delivery;
    }
    if (!journaled) {
        unlink(path.c_str());
        delivery.step = Delivery::Step::NotJournaled;
        return delivery;
    }
    if (pid < 0) {
        // Left for the user to find, as nobody took it over.
        delivery.step = Delivery::Step::NotStarted;
        return delivery;
    }
    const int watch = WatchSender(pid);
    struct CloseWatch {
        int fd;
        ~CloseWatch() {
            if (fd >= 0) close(fd);
        }
    } closeWatch{watch};
    for (;;) {
        const SenderStatus status = PollSender(pid, &delivery.exitCode);
        if (status == SenderStatus::Ended) {
            delivery.step = Delivery::Step::Ended;
            delivery.resultLine = TakeSenderResult(resultFd);
            return delivery;
        }
        if (status == SenderStatus::Failed) {
            delivery.step = Delivery::Step::StatusLost;
            delivery.exitCode = -1;
            delivery.resultLine = TakeSenderResult(resultFd);
            return delivery;
        }
        if (!run.WaitForSender(watch)) {
            ReapAbandoned(pid, resultFd);
            return delivery;
        }
    }
}

// Writes the row's job file and runs its sender. Shows nothing and asks nothing.
Delivery DeliverRow(SendRun& run, int32_t row) {
    Delivery delivery;
    const std::string path = MakeJobFileName();
    int written = 1;
    if (!run.WithDoc([&](CQuilletDoc& doc) {
            if (path.empty()) return;
            written = WriteJobFile(doc, path, row, *run.m_pSettings, std::time(nullptr),
                                   &delivery.failure);
        })) {
        return delivery;
    }
    if (written != 0) {
        const JobFileError error = delivery.failure.error;
        delivery.step = error == JobFileError::None || error == JobFileError::CannotWrite
                            ? Delivery::Step::NotWritten
                            : Delivery::Step::Refused;
        return delivery;
    }
    return RunSender(run, row, path);
}

// A row could not be handed to a sender: the user decides whether the run goes on
// with the next row.
RowResult AskToContinue(SendRun& run, const QString& question) {
    const MsgAnswer answer = run.Ask(question, MsgButtons::YesNo, true);
    if (run.IsCancelled()) return RowResult::Cancelled;
    return answer == MsgAnswer::Yes ? RowResult::Next : RowResult::EndRun;
}

// Tells or asks the user what a delivery calls for and records the row's state.
RowResult ConcludeRow(SendRun& run, int32_t row, const Delivery& delivery,
                      const RetryPolicy& policy) {
    switch (delivery.step) {
        case Delivery::Step::Cancelled:
            return RowResult::Cancelled;
        case Delivery::Step::NotWritten:
            return AskToContinue(
                run,
                Tr("差込データをファイルに一時保存するときに、エラーが発生しました。継続しますか "
                   "?"));
        case Delivery::Step::NotStarted:
            return AskToContinue(
                run,
                Tr("差込データを処理するプロセスを起動するときに、エラーが発生しました。継続しま"
                   "すか ?"));
        case Delivery::Step::NotJournaled:
            return AskToContinue(
                run, Tr("送信の記録 (ジャーナル) を書き込めませんでした。継続しますか ?"));
        case Delivery::Step::Refused: {
            // The data of this row cannot be sent; nothing went out, and the next row may.
            const QString reason = JobFileFailureText(delivery.failure);
            if (!run.WithDoc([&](CQuilletDoc& doc) { JournalRowRefused(doc, row, reason); }) ||
                !run.RecordRow(row, ROW_ERROR, reason)) {
                return RowResult::Cancelled;
            }
            return RowResult::Next;
        }
        case Delivery::Step::StatusLost:
            // No exit code to go by: the row counts as failed.
            run.Ask(Tr("ダウンロード用のプロセス状態の取得に失敗しました。終了をお勧めします。"),
                    MsgButtons::Ok, true);
            break;
        case Delivery::Step::Ended:
            break;
    }
    const RowReply reply = SenderReply(delivery.exitCode, delivery.resultLine);
    const RunStopCause stop = RunStopCauseOf(reply);
    const RetryKind retry = delivery.step == Delivery::Step::Ended && stop == RunStopCause::None
                                ? RetryKindOf(reply)
                                : RetryKind::None;
    if (retry != RetryKind::None) {
        // Refused for a while: the journal records the attempt and the row stays
        // unprocessed until its last one.
        bool again = false;
        if (!run.WithDoc([&](CQuilletDoc& doc) {
                again = doc.m_delivery.WaitingAttempts(row) + 1 < policy.attempts;
                if (again) JournalRowEnded(doc, row, delivery.exitCode, delivery.resultLine, true);
            })) {
            return RowResult::Cancelled;
        }
        if (again) return retry == RetryKind::Run ? RowResult::PauseRun : RowResult::Wait;
    }
    // The journal's "row ended" record with the server's reply, then the run's outcome.
    if (!run.WithDoc([&](CQuilletDoc& doc) {
            JournalRowEnded(doc, row, delivery.exitCode, delivery.resultLine, false);
        }) ||
        !run.RecordRow(row, delivery.exitCode == 0 ? ROW_SENT : ROW_ERROR, {}, delivery.exitCode)) {
        return RowResult::Cancelled;
    }
    // A refused login or certificate would meet every later row the same way.
    if (stop != RunStopCause::None) {
        run.SetStopReason(RunStopText(stop, reply));
        return RowResult::EndRun;
    }
    if (!run.Sleep(run.m_timings.pause, false)) return RowResult::Cancelled;
    return RowResult::Next;
}

// An OAuth access token the server refused (it expired early, or was revoked) gets one
// renewal a run: the refused try goes into the journal, and true means the row is to be
// sent again with the new token.
bool RenewedAfterRefusal(SendRun& run, int32_t row, const Delivery& delivery, bool* renewalTried) {
    if (*renewalTried || !run.m_login.bearer || !run.m_renewLogin ||
        delivery.step != Delivery::Step::Ended || delivery.exitCode == 0 ||
        RunStopCauseOf(SenderReply(delivery.exitCode, delivery.resultLine)) !=
            RunStopCause::LoginRefused) {
        return false;
    }
    *renewalTried = true;
    if (!run.WithDoc([&](CQuilletDoc& doc) {
            JournalRowEnded(doc, row, delivery.exitCode, delivery.resultLine, true);
        })) {
        return false;
    }
    bool renewed = false;
    // The login is the worker's to read only while this call blocks it.
    const bool ran = run.CallDialog([&](CSendProgressDlg&) {
        renewed = run.m_renewLogin(run.m_login);
        return MsgAnswer::Ok;
    });
    return ran && renewed;
}

// What a run waits for when it has no mail to send yet.
enum class WaitCause { Retry, ServerLimit, MinuteCap };
enum class WaitEnd { Due, Stopped, Cancelled };

// Waits until `until` on the run's clock, showing the seconds left; a stop ends the wait.
WaitEnd CountDown(SendRun& run, RunClock::time_point until, int percent, WaitCause cause,
                  int rows) {
    RunClock& clock = run.Clock();
    for (;;) {
        if (run.m_bStop.load()) return WaitEnd::Stopped;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - clock.Now());
        if (left.count() <= 0) return WaitEnd::Due;
        const long long seconds = (left.count() + 999) / 1000;
        QString text;
        switch (cause) {
            case WaitCause::Retry:
                text = Tr("再送待ち %1 行: あと %2 秒で再送します").arg(rows).arg(seconds);
                break;
            case WaitCause::ServerLimit:
                text =
                    Tr("サーバーが送信を制限しています: あと %1 秒待って再開します").arg(seconds);
                break;
            case WaitCause::MinuteCap:
                text = Tr("1 分あたりの送信数の上限です: あと %1 秒待って再開します").arg(seconds);
                break;
        }
        if (!run.CallDialog([percent, text](CSendProgressDlg& dlg) {
                dlg.SetProgress(percent, text);
                return MsgAnswer::Ok;
            })) {
            return WaitEnd::Cancelled;
        }
        const std::chrono::milliseconds step = std::min(left, std::chrono::milliseconds(1000));
        if (!clock.Skip(step) && !run.Sleep(step, true)) return WaitEnd::Cancelled;
        if (run.IsCancelled()) return WaitEnd::Cancelled;
    }
}

int64_t MsSinceEpoch(RunClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

RunClock::time_point FromMsSinceEpoch(int64_t ms) {
    return RunClock::time_point(
        std::chrono::duration_cast<RunClock::time_point::duration>(std::chrono::milliseconds(ms)));
}

QString DayCapText(unsigned perDay, int64_t freeAt) {
    return Tr("1 日あたりの送信数の上限 (%1 通) に達したため、送信を止めました。残りの行は"
              "未処理のままです。次の 1 通を送れるのは %2 からです。")
        .arg(perDay)
        .arg(QDateTime::fromMSecsSinceEpoch(freeAt).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

RowResult SendRow(SendRun& run, int32_t row, const RetryPolicy& policy, bool* renewalTried) {
    if (const std::optional<RowResult> stopped = WaitInterval(run)) return *stopped;
    ShowRowProgress(run, row);
    Delivery delivery = DeliverRow(run, row);
    if (RenewedAfterRefusal(run, row, delivery, renewalTried)) delivery = DeliverRow(run, row);
    return ConcludeRow(run, row, delivery, policy);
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

    run->m_progressRows.store(rowCount);
    if (!run->WithDoc([&](CQuilletDoc& doc) {
            for (int32_t row = 1; row < rowCount; ++row)
                run->m_count.toSend +=
                    doc.m_nRowState[row] == ROW_UNPROCESSED && !run->SkipsRow(row);
        })) {
        return 0;
    }
    run->m_count.start = std::chrono::steady_clock::now();
    // A journal that cannot be written shows at the first row.
    if (!run->WithDoc([](CQuilletDoc& doc) { doc.m_delivery.RunStarted(std::time(nullptr)); })) {
        return 0;
    }
    RetryPolicy policy;
    unsigned perMinute = 0;
    unsigned perDay = 0;
    if (!run->WithDoc([&](CQuilletDoc&) {
            policy.attempts = static_cast<int>(
                std::min(ReadIntSetting(*run->m_pSettings, Setting::RETRY_ATTEMPTS), 100u));
            policy.waits = ReadRetryWaits(*run->m_pSettings);
            const MailCaps caps = ReadMailCaps(*run->m_pSettings);
            perMinute = caps.perMinute;
            perDay = caps.perDay;
        })) {
        return 0;
    }
    // With a cap, every mail takes its place in the user's ledger first.
    const std::string ledger = perMinute != 0 || perDay != 0 ? LedgerPath() : std::string();

    // Rows refused for a while, with the time they are due again; the run's pause after a
    // 421, and how many came one after the other.
    std::map<int32_t, RunClock::time_point> waiting;
    RunClock::time_point pausedUntil{};
    int pauses = 0;
    int32_t next = 1;
    bool fromWaiting = false;
    bool renewalTried = false;
    RunClock& clock = run->Clock();
    for (;;) {
        if (run->m_bStop.load()) break;
        // The next fresh row, passing over those that are not to be sent.
        for (; next < rowCount; ++next) {
            int32_t state = ROW_UNPROCESSED;
            if (!run->WithDoc([&](CQuilletDoc& doc) { state = doc.m_nRowState[next]; })) return 0;
            if (state == ROW_UNPROCESSED && !run->SkipsRow(next)) break;
        }
        const RunClock::time_point now = clock.Now();
        int32_t row = 0;
        if (now >= pausedUntil) {
            // A waiting row whose time has come goes first, the earliest due of them.
            auto due = waiting.end();
            for (auto it = waiting.begin(); it != waiting.end(); ++it) {
                if (it->second <= now && (due == waiting.end() || it->second < due->second))
                    due = it;
            }
            if (due != waiting.end()) {
                row = due->first;
                waiting.erase(due);
                fromWaiting = true;
            } else if (next < rowCount) {
                row = next++;
                fromWaiting = false;
            }
        }
        if (row != 0 && !ledger.empty()) {
            const LedgerAnswer slot =
                TakeMailSlot(ledger, MsSinceEpoch(clock.Now()), perMinute, perDay);
            if (slot.kind == LedgerAnswer::Kind::DayFull) {
                run->SetStopReason(DayCapText(perDay, slot.freeAt));
                break;
            }
            if (slot.kind == LedgerAnswer::Kind::MinuteFull) {
                // The row goes back to where it came from until the minute's cap frees.
                if (fromWaiting) {
                    waiting[row] = now;
                } else {
                    next = row;
                }
                const WaitEnd end = CountDown(*run, FromMsSinceEpoch(slot.freeAt),
                                              static_cast<int>((next - 1) * 100.0 / rowCount),
                                              WaitCause::MinuteCap, 0);
                if (end == WaitEnd::Cancelled) return 0;
                if (end == WaitEnd::Stopped) break;
                continue;
            }
        }
        if (row == 0) {
            if (waiting.empty() && next >= rowCount) break;
            // Only waiting rows, or the run's pause: the countdown to the first due.
            RunClock::time_point until = pausedUntil;
            if (next >= rowCount) {
                RunClock::time_point first = RunClock::time_point::max();
                for (const auto& [r, due] : waiting) first = std::min(first, due);
                until = std::max(pausedUntil, first);
            }
            const int percent = static_cast<int>((next - 1) * 100.0 / rowCount);
            const WaitEnd end = CountDown(
                *run, until, percent, now < pausedUntil ? WaitCause::ServerLimit : WaitCause::Retry,
                static_cast<int>(waiting.size()));
            if (end == WaitEnd::Cancelled) return 0;
            if (end == WaitEnd::Stopped) break;
            continue;
        }
        if (run->m_pObserver != nullptr) {
            std::string recipient;
            if (!run->WithDoc([&](CQuilletDoc& doc) {
                    recipient = Merge(doc, doc.m_strEnvelopeTemplate, row);
                })) {
                return 0;
            }
            run->m_pObserver->RowStarting(row, rowCount, recipient);
        }
        const RowResult result = SendRow(*run, row, policy, &renewalTried);
        int32_t state = ROW_UNPROCESSED;
        int refusals = 0;
        if (result != RowResult::Cancelled && !run->WithDoc([&](CQuilletDoc& doc) {
                state = doc.m_nRowState[row];
                refusals = doc.m_delivery.WaitingAttempts(row);
            })) {
            return 0;
        }
        if (run->m_pObserver != nullptr && result != RowResult::Cancelled &&
            state != ROW_UNPROCESSED) {
            run->m_pObserver->RowEnded(*run, row, state);
        }
        if (result == RowResult::Cancelled) return 0;
        if (result == RowResult::EndRun) break;
        if (result == RowResult::Wait) {
            waiting[row] = clock.Now() + policy.Wait(refusals);
        } else if (result == RowResult::PauseRun) {
            pausedUntil = clock.Now() + policy.Wait(++pauses);
            waiting[row] = pausedUntil;
        } else if (state == ROW_SENT) {
            pauses = 0;
        }
    }

    run->m_bStop.store(true);
    run->m_bFinished.store(true);
    run->PostDialog([](CSendProgressDlg& dlg) {
        dlg.reject();
        return MsgAnswer::Ok;
    });
    return 0;
}

long SecondsLeft(double elapsed, int done, int left, unsigned interval) {
    // The mails done so far tell the cost of one; before the first, the interval does.
    const double perMail = done > 0 ? elapsed / done : static_cast<double>(interval);
    return static_cast<long>(perMail * std::max(left, 0) + 0.5);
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
