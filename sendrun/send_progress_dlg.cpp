#include "sendrun/send_progress_dlg.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <system_error>

#include "document/quillet_doc.h"
#include "platform/message_box.h"
#include "sendrun/run_record.h"
#include "sendrun/sender_process.h"

namespace quillet {

CSendProgressDlg::CSendProgressDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setWindowTitle(tr("Quillet [progress...]"));

    m_stcStatus = new QLabel(this);
    m_stcStatus->setObjectName(QStringLiteral("status"));
    m_stcStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_stcPercent = new QLabel(tr(" 0 %"), this);
    m_stcPercent->setObjectName(QStringLiteral("percent"));
    m_ctlProgress = new QProgressBar(this);
    m_ctlProgress->setObjectName(QStringLiteral("progress"));
    m_ctlProgress->setRange(0, 100);
    m_ctlProgress->setValue(0);
    // The percentage stands in its own label above the bar.
    m_ctlProgress->setTextVisible(false);

    m_btnStopNow = new QPushButton(tr("即時停止"), this);
    m_btnStopNow->setObjectName(QStringLiteral("stopNow"));
    m_btnStopNow->setAutoDefault(false);
    m_btnStopNext = new QPushButton(tr("次で停止"), this);
    m_btnStopNext->setObjectName(QStringLiteral("stopNext"));
    m_btnStopNext->setDefault(true);

    auto* percentRow = new QHBoxLayout;
    percentRow->addStretch();
    percentRow->addWidget(m_stcPercent);
    percentRow->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_btnStopNow);
    buttons->addSpacing(20);
    buttons->addWidget(m_btnStopNext);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_stcStatus);
    layout->addLayout(percentRow);
    layout->addWidget(m_ctlProgress);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setMinimumWidth(300);

    connect(m_btnStopNow, &QPushButton::clicked, this, &CSendProgressDlg::reject);
    connect(m_btnStopNext, &QPushButton::clicked, this, &CSendProgressDlg::OnStopNext);
    connect(this, &QDialog::finished, this, &CSendProgressDlg::OnDestroy);
}

CSendProgressDlg::~CSendProgressDlg() {
    OnDestroy();
}

int CSendProgressDlg::DoModal() {
    int result = 0;
    if (m_bQuiet && m_pDoc) {
        // Never shown: the run starts here and ends with the worker's close request (or a
        // reject of the caller's), as a shown dialog's does.
        QEventLoop loop;
        connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
        BeginRun();
        loop.exec();
        result = this->result();
    } else {
        result = exec();
    }
    // The worker is done with the document (or cancelled): a row it left in flight was
    // stopped in the middle of its mail.
    if (m_pDoc) ResolveInFlightRows(*m_pDoc, InFlightCause::StoppedNow);
    return result;
}

std::map<int32_t, QString> CSendProgressDlg::RowReasons() const {
    return m_pRun ? m_pRun->RowReasons() : std::map<int32_t, QString>{};
}

void CSendProgressDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Once per dialog: a dialog shown again after a hide goes on with the run it has. One
    // shown without a document (a picture of it) has nothing to send.
    if (m_pRun || m_pDoc == nullptr) return;
    BeginRun();
}

void CSendProgressDlg::BeginRun() {
    OnInitDialog();
    // The worker starts once the event loop runs with the dialog on screen.
    QTimer::singleShot(0, this, &CSendProgressDlg::StartWorker);
}

void CSendProgressDlg::OnInitDialog() {
    EnsureJournalPath(*m_pDoc);
    m_pRun =
        MakeSendRun(m_pDoc, m_pSettings, m_timings,
                    m_strSenderProgram.empty() ? SenderProgramPath() : m_strSenderProgram, m_hooks);
    m_pRun->m_pObserver = m_pObserver;
    m_pRun->m_login = m_login;
    m_pRun->m_renewLogin = m_renewLogin;
    m_pRun->AttachDialog(this);
    m_pRun->m_skipRows = m_skipRows;
    m_pRun->m_bShowProgress = !m_bQuiet;
    SetProgress(0, tr("開始中 ..."));
}

void CSendProgressDlg::StartWorker() {
    // A dialog closed before its loop ran has a cancelled run: nothing is started.
    if (!m_pRun || m_pRun->IsCancelled() || m_hThread.joinable()) return;
    try {
        m_hThread = StartSendWorker(m_pRun);
    } catch (const std::system_error&) {
        ShowMessage(tr("ダウンロード用のスレッドを作成できませんでした。終了します。"),
                    MsgButtons::Ok, true);
        std::_Exit(0);
    }
}

void CSendProgressDlg::SetProgress(long percent, const QString& text) {
    m_stcPercent->setText(tr("%1 %").arg(percent));
    m_ctlProgress->setValue(static_cast<int>(percent));
    m_stcStatus->setText(text);
}

void CSendProgressDlg::ShowPostedProgress() {
    if (m_bProgressDue) return;
    const qint64 since = m_sinceProgress.isValid() ? m_sinceProgress.elapsed() : kProgressStepMs;
    if (since >= kProgressStepMs) {
        ShowRowInHand();
        return;
    }
    m_bProgressDue = true;
    QTimer::singleShot(static_cast<int>(kProgressStepMs - since), this, [this] {
        m_bProgressDue = false;
        ShowRowInHand();
    });
}

void CSendProgressDlg::ShowRowInHand() {
    if (!m_pRun) return;
    // Cleared before the look, so that a row taken up after it is posted again.
    m_pRun->m_bProgressPosted.store(false);
    // "この1通で停止します" stays once said.
    if (IsStopSet()) return;
    const int32_t row = m_pRun->m_progressRow.load();
    const int32_t rows = m_pRun->m_progressRows.load();
    if (row <= 0 || rows <= 1) return;
    // The header row is counted, so the last data row shows less than 100 %.
    QString text = m_pRun->ProgressText();
    if (text.isEmpty()) text = tr("送信中(%1/%2) ...").arg(row).arg(rows - 1);
    SetProgress(static_cast<long>(row * 100.0 / rows), text);
    m_sinceProgress.start();
}

void CSendProgressDlg::ShowRowState(int32_t row, int32_t state) {
    if (!m_pDoc) return;
    RowStateChange change{row, state};
    m_pDoc->UpdateAllViews(nullptr, HINT_ROW_STATE, &change);
}

bool CSendProgressDlg::IsStopSet() const {
    return m_pRun && m_pRun->m_bStop.load();
}

std::vector<RowOutcome> CSendProgressDlg::Outcomes() const {
    return m_pRun ? m_pRun->Outcomes() : std::vector<RowOutcome>{};
}

QString CSendProgressDlg::StopReason() const {
    return m_pRun ? m_pRun->StopReason() : QString();
}

void CSendProgressDlg::OnStopNext() {
    if (!m_pRun) return;
    m_pRun->RequestStop();
    // Said at once: the worker only stops once the mail in hand is done.
    m_stcStatus->setText(tr("この1通で停止します"));
    m_btnStopNext->setEnabled(false);
}

void CSendProgressDlg::reject() {
    if (!IsStopSet()) {
        const MsgAnswer answer = ShowMessage(
            tr("送信を今すぐ停止しますか?\n\n送信中の1通は止まらずに届くことがあります。その行は"
               "届いたかどうか分からない行としてエラーにし、一覧でお知らせします。"),
            MsgButtons::YesNo, true);
        if (answer != MsgAnswer::Yes) return;
    }
    QDialog::reject();
}

void CSendProgressDlg::OnDestroy() {
    if (!m_pRun) return;
    m_pRun->Cancel();
    if (m_hThread.joinable()) {
        // A finished worker has nothing left but its return; one still running is left
        // to end on its own and never waited for.
        if (m_pRun->m_bFinished.load()) {
            m_hThread.join();
        } else {
            m_hThread.detach();
        }
    }
}

}  // namespace quillet
