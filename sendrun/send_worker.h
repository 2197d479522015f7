#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compose/job_file.h"
#include "platform/message_box.h"
#include "sendrun/run_summary.h"
#include "sendrun/sender_process.h"

namespace quillet {

class CQuilletDoc;
class ProfileStore;
class CSendProgressDlg;
class SendRun;

// The run's clock: the time its retries and caps are measured in, and the ledger's.
// Tests give one whose waits move its time on at once.
class RunClock {
  public:
    using time_point = std::chrono::system_clock::time_point;
    virtual ~RunClock() = default;
    virtual time_point Now() { return std::chrono::system_clock::now(); }
    // A wait of `span` that the run would sleep: true when the clock has moved on by it
    // instead, so that nothing is slept.
    virtual bool Skip(std::chrono::milliseconds /*span*/) { return false; }
};

// The fixed waits of a run. The program uses these values; tests and the benchmark
// shorten them.
struct SendTimings {
    std::chrono::milliseconds waitStep{1000};  // one step of the send interval
    // Between two looks at the sender, only where its end cannot be waited for (a kernel
    // without pidfd_open); elsewhere the worker wakes when the sender ends.
    std::chrono::milliseconds poll{200};
    std::chrono::milliseconds pause{300};  // after each sender
    RunClock* clock = nullptr;             // null: the system's; outlives the run
};

class SendRun;

// Told of each row a run takes up, on the worker thread and outside the document lock:
// the headless run prints its progress and counts its mails through this.
class SendObserver {
  public:
    virtual ~SendObserver() = default;
    // Before the interval wait and the mail of `row`; recipient is the merged envelope.
    virtual void RowStarting(int32_t row, int32_t rowCount, const std::string& recipient) = 0;
    // After the row has its state; run.RequestStop() here sends no further mail.
    virtual void RowEnded(SendRun& run, int32_t row, int32_t state) = 0;
};

// Places where a test can step into the worker; each is called on the worker's thread.
struct SendHooks {
    // After a row's job file is written and before its sender is started.
    std::function<void(SendRun&)> jobWritten;
};

// The seconds a run still takes for `left` mails, from the `done` ones that took `elapsed`
// seconds; before the first, each is counted as the send interval.
long SecondsLeft(double elapsed, int done, int left, unsigned interval);

// The user's explanation of why the writer refused a row (empty for JobFileError::None).
QString JobFileFailureText(const JobFileFailure& failure);

// What the progress dialog and its worker share. Both own it, so it outlives whichever
// of the two ends first.
//
// The document and the dialog are reached only through this object. Once the dialog
// has called Cancel(), the worker touches neither again: document access happens
// under m_mutex after a look at the cancel mark, and every request to the dialog runs
// on the user-interface thread, which finds the dialog gone. A worker waiting for the
// dialog is woken by the cancel as well, so a dialog that closes never waits for it.
class SendRun {
  private:
    std::unique_ptr<ProfileStore> m_settingsOnce;  // reads each setting once (see m_pSettings)

  public:
    // settings may be null: the job files then carry the settings' defaults.
    SendRun(CQuilletDoc* doc, ProfileStore* settings, SendTimings timings,
            std::string senderProgram, SendHooks hooks = {});
    ~SendRun();
    SendRun(const SendRun&) = delete;
    SendRun& operator=(const SendRun&) = delete;

    const SendTimings m_timings;
    const std::string m_strSenderProgram;
    // The run's settings, never null: the store given (or the defaults), each value read
    // from it once a run. Read by the worker only, under the document lock.
    ProfileStore* const m_pSettings;
    const SendHooks m_hooks;
    SendObserver* m_pObserver = nullptr;  // set before the worker starts; may be null
    // Per row, true for an unprocessed row that the run passes over (it stays unprocessed).
    // Set before the worker starts, only read after.
    std::vector<bool> m_skipRows;
    bool SkipsRow(int32_t row) const {
        return row >= 0 && static_cast<size_t>(row) < m_skipRows.size() && m_skipRows[row];
    }
    // The connection security and login of every sender; set before the worker starts.
    SenderLogin m_login;
    // With an OAuth login: puts a fresh access token into the login after the SMTP server
    // refused the one in hand, false when none can be had. Set before the worker starts;
    // the worker runs it on the user-interface thread, at most once a run, and sends the
    // refused row again with the new token.
    std::function<bool(SenderLogin&)> m_renewLogin;
    // False for a run whose dialog is never seen (the terminal run): the worker then hands
    // no progress to the dialog. Set before the worker starts.
    bool m_bShowProgress = true;

    // The row in hand and the rows of the document (the header row counted), for the
    // dialog's progress; 0 before the first mail. Written by the worker.
    std::atomic<int32_t> m_progressRow{0};
    std::atomic<int32_t> m_progressRows{0};
    // Set by the worker when it posts the dialog a new m_progressRow; cleared by the dialog
    // just before it reads it. While set, the worker posts no further request.
    std::atomic<bool> m_bProgressPosted{false};
    // The progress text of the row in hand (the mail's number, the row, its recipient and
    // the time left): written by the worker, read by the dialog.
    void SetProgressText(const QString& text);
    QString ProgressText();
    // Worker thread only: the mails the run takes up, the one in hand (from 1, and the row
    // it is for) and when the run began, for the progress text.
    struct RunCount {
        int toSend = 0;
        int taken = 0;
        int32_t lastRow = 0;
        std::chrono::steady_clock::time_point start;
    };
    RunCount m_count;

    // 1 asks the worker to stop before its next mail and lets the dialog close without
    // asking. Written by both threads.
    std::atomic<bool> m_bStop{false};
    // Set by the worker as its last step, just before it asks the dialog to close.
    std::atomic<bool> m_bFinished{false};

    // --- user-interface thread
    void AttachDialog(CSendProgressDlg* dialog) { m_pDialog = dialog; }
    // Sets m_bStop and wakes a worker that waits out the interval.
    void RequestStop();
    // Ends the worker's use of the document and the dialog. Returns at once, or after
    // the document step in hand (a job file being written) is over.
    void Cancel();

    // The rows this run has recorded so far, in the order sent (either thread).
    std::vector<RowOutcome> Outcomes();

    // --- worker thread
    bool IsCancelled();
    // Runs fn on the document unless the run is cancelled; false when it did not run.
    bool WithDoc(const std::function<void(CQuilletDoc&)>& fn);
    // Sets the state of data row `row` unless the run is cancelled, keeps `reason` (when
    // not empty) as the cause of its failure and adds the row to Outcomes() with the
    // sender's exitCode; false when cancelled.
    bool RecordRow(int32_t row, int32_t state, const QString& reason = {}, int exitCode = 0);
    // Runs fn with the dialog on the user-interface thread and waits until it has run
    // or the dialog is gone; false when it did not run. fn's answer lands in *answer.
    using DialogCall = std::function<MsgAnswer(CSendProgressDlg&)>;
    bool CallDialog(DialogCall fn, MsgAnswer* answer = nullptr);
    // The same without waiting.
    void PostDialog(DialogCall fn);
    // A message box shown on the user-interface thread while the dialog is open; a
    // dialog that is gone answers No.
    MsgAnswer Ask(const QString& text, MsgButtons buttons, bool foreground);
    // Sleeps up to `span`; returns early, with false, when the run is cancelled, or
    // (with wakeOnStop) when a stop is asked for.
    bool Sleep(std::chrono::milliseconds span, bool wakeOnStop);
    // Waits until the sender that `senderWatch` (a pidfd, see WatchSender) stands for has
    // ended or the run is cancelled; false when cancelled. With no watch (-1) it sleeps one
    // m_timings.poll instead. Either way the caller looks at the sender afterwards.
    bool WaitForSender(int senderWatch);

    RunClock& Clock();

    // --- either thread
    // The causes kept by RecordRow, by data row.
    std::map<int32_t, QString> RowReasons();
    // Why the worker ended the run before its last row (a refused login, ...); empty when
    // it did not.
    QString StopReason();
    void SetStopReason(const QString& reason);

  private:
    struct Request {
        DialogCall fn;
        bool done = false;  // the rest under m_mutex
        bool ran = false;
        MsgAnswer answer = MsgAnswer::No;
    };
    bool Post(const std::shared_ptr<Request>& request);
    void Run(const std::shared_ptr<Request>& request);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bCancelled = false;                // under m_mutex
    int m_cancelFd = -1;                      // an eventfd, readable once cancelled
    CQuilletDoc* const m_pDoc;                // under m_mutex, and only while not cancelled
    CSendProgressDlg* m_pDialog = nullptr;    // user-interface thread only
    std::map<int32_t, QString> m_rowReasons;  // under m_mutex
    std::vector<RowOutcome> m_outcomes;       // under m_mutex
    QString m_progressText;                   // under m_mutex
    QString m_stopReason;                     // under m_mutex
    std::weak_ptr<SendRun> m_self;

    friend std::shared_ptr<SendRun> MakeSendRun(CQuilletDoc*, ProfileStore*, SendTimings,
                                                std::string, SendHooks);
};

std::shared_ptr<SendRun> MakeSendRun(CQuilletDoc* doc, ProfileStore* settings, SendTimings timings,
                                     std::string senderProgram, SendHooks hooks = {});

// The worker: sends every unprocessed data row, one sender at a time, and closes the
// dialog at the end. Returns 0.
int SendThreadProc(std::shared_ptr<SendRun> run);

// Starts SendThreadProc on its own thread; throws std::system_error as std::thread does
// when no thread can be made.
std::thread StartSendWorker(std::shared_ptr<SendRun> run);

// How many workers have not returned yet, those left behind by an immediate stop
// included (each still reaps the sender it started).
int LiveSendWorkers();

}  // namespace quillet
