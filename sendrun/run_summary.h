#pragma once

#include <QDialog>
#include <QString>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;

namespace quillet {

class CQuilletDoc;

// How one row of a run ended: its state, the sender's exit status (-1 when a signal
// ended it or its status could not be read) and, for a row that never reached a sender,
// the reason in words.
struct RowOutcome {
    int32_t row = 0;
    int32_t state = 0;
    int exitCode = 0;
    QString reason;
};

// A row that the run left in error, with the envelope recipient it was for (Shift_JIS).
struct FailedRow {
    int32_t row = 0;
    std::string recipient;
    int exitCode = 0;
    // Why: the reason in words, or else the server's reply; empty: the exit status tells.
    QString reason;
};

// What a run did: mails sent and rows in error in this run, the rows still unprocessed
// after it, and the time from the start to the end of the progress dialog.
struct RunSummary {
    int sent = 0;
    int errors = 0;
    int unprocessed = 0;
    std::chrono::milliseconds elapsed{0};
    std::vector<FailedRow> failed;
    // The rows left unprocessed, each with why (exitCode unused).
    std::vector<FailedRow> unsent;
    QString stopReason;  // why the run ended before its last row; empty when it did not
};

// Counts the outcomes of a run over doc as the run left it.
RunSummary SummarizeRun(CQuilletDoc& doc, const std::vector<RowOutcome>& outcomes,
                        std::chrono::milliseconds elapsed);

// The sender's exit status in words, as the README's table of subqlt gives it.
QString ExitStatusReason(int exitCode);

// The summary after a run, without a modal loop: the counts and the time in one line, and
// the rows in error with their reason; a click on one (or Return) selects and shows its row
// in the list (HINT_SHOW_ROW), and the summary stays in front. It closes and deletes itself.
class CRunSummaryDlg : public QDialog {
    Q_OBJECT

  public:
    CRunSummaryDlg(CQuilletDoc& doc, const RunSummary& summary, QWidget* parent = nullptr);

    QLabel* m_stcCounts = nullptr;
    QLabel* m_stcStopped = nullptr;  // the stop reason; hidden without one
    QListWidget* m_lstFailed = nullptr;
    QListWidget* m_lstUnsent = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ShowRow(QListWidgetItem* item);

    CQuilletDoc& m_doc;
};

// Shows the summary over parent, in place of an earlier one still open.
CRunSummaryDlg* ShowRunSummary(CQuilletDoc& doc, const RunSummary& summary, QWidget* parent);

}  // namespace quillet
