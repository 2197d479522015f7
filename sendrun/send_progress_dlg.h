#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sendrun/send_worker.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace quillet {

class CQuilletDoc;
class ProfileStore;

// Dialog 105, the progress of a sending run. Its worker sends every unprocessed row;
// "次で停止" (also Enter) stops after the mail in hand, "即時停止" (also Esc and the
// close box) stops at once after a question. When the dialog ends before its worker,
// the worker is left to finish on its own: it no longer touches the document or the
// dialog (see SendRun).
class CSendProgressDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CSendProgressDlg(QWidget* parent = nullptr);
    ~CSendProgressDlg() override;

    // Set before the dialog is shown.
    CQuilletDoc* m_pDoc = nullptr;
    ProfileStore* m_pSettings = nullptr;  // the common settings for the job files
    SendObserver* m_pObserver = nullptr;  // told of each row; may be null
    SendTimings m_timings;
    std::string m_strSenderProgram;  // empty: the subqlt beside the running executable
    std::vector<bool> m_skipRows;    // per row: true for a row the run passes over
    SendHooks m_hooks;
    SenderLogin m_login;                             // the senders' connection security and login
    std::function<bool(SenderLogin&)> m_renewLogin;  // see SendRun::m_renewLogin
    // The terminal run's dialog: DoModal runs it without showing it, and no progress is
    // handed to it.
    bool m_bQuiet = false;

    // Runs the dialog until the run has ended or was stopped. The worker starts when the
    // dialog is first shown with a document, so a dialog opened without DoModal runs too.
    int DoModal();

    // Why rows failed before any sender ran, by data row (see SendRun::RowReasons).
    std::map<int32_t, QString> RowReasons() const;

    // Shows the percentage as "%ld %" and on the bar, and the status text.
    void SetProgress(long percent, const QString& text);

    // The worker's request to show the row it has taken up. The dialog repaints at most
    // every kProgressStepMs: a request within that span is shown when it is over, with
    // whatever row is in hand by then.
    void ShowPostedProgress();
    static constexpr int kProgressStepMs = 250;

    // Tells the document's views that data row `row` has the state now (HINT_ROW_STATE).
    void ShowRowState(int32_t row, int32_t state);

    // The stop flag of the running worker.
    bool IsStopSet() const;

    // The rows the run has recorded (none before DoModal).
    std::vector<RowOutcome> Outcomes() const;
    // Why the run ended before its last row (see SendRun::StopReason).
    QString StopReason() const;

    QLabel* m_stcPercent = nullptr;
    QLabel* m_stcStatus = nullptr;
    QProgressBar* m_ctlProgress = nullptr;
    QPushButton* m_btnStopNow = nullptr;
    QPushButton* m_btnStopNext = nullptr;

  public Q_SLOTS:
    // "即時停止", Esc, the close box and the worker's close request.
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void OnInitDialog();
    void BeginRun();
    void StartWorker();
    void OnStopNext();
    void OnDestroy();
    void ShowRowInHand();

    std::shared_ptr<SendRun> m_pRun;
    std::thread m_hThread;
    QElapsedTimer m_sinceProgress;  // since the worker's row was last shown
    bool m_bProgressDue = false;    // a repaint of the worker's row is scheduled
};

}  // namespace quillet
