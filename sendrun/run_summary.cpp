#include "sendrun/run_summary.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "compose/merge.h"
#include "document/quillet_doc.h"
#include "platform/sjis_text.h"
#include "sendrun/run_record.h"

namespace quillet {

RunSummary SummarizeRun(CQuilletDoc& doc, const std::vector<RowOutcome>& outcomes,
                        std::chrono::milliseconds elapsed) {
    RunSummary summary;
    summary.elapsed = elapsed;
    for (const RowOutcome& outcome : outcomes) {
        if (outcome.state == ROW_SENT) {
            ++summary.sent;
            continue;
        }
        ++summary.errors;
        // A reason in words came before any sender ran; otherwise the server's reply
        // tells, when the sender recorded one.
        QString reason = outcome.reason;
        if (reason.isEmpty()) {
            if (const RowReply* reply = doc.m_delivery.Reply(doc, outcome.row)) {
                reason = ReplyLine(*reply);
            }
        }
        summary.failed.push_back(
            {outcome.row, ExtractAddress(Merge(doc, doc.m_strEnvelopeTemplate, outcome.row)),
             outcome.exitCode, reason});
    }
    for (int32_t row = 1; row < doc.m_nRowCount; ++row) {
        if (doc.m_nRowState[row] != ROW_UNPROCESSED) continue;
        ++summary.unprocessed;
        // The Send command tells the rows the check held back; the others were not reached.
        summary.unsent.push_back({row, ExtractAddress(Merge(doc, doc.m_strEnvelopeTemplate, row)),
                                  0, CRunSummaryDlg::tr("送信を停止したため送っていません")});
    }
    return summary;
}

QString ExitStatusReason(int exitCode) {
    switch (exitCode) {
        case 1:
            return CRunSummaryDlg::tr(
                "SMTP の対話が途中で失敗しました "
                "(サーバーが宛先などを拒否したか、接続が切れました)");
        case 255:
            return CRunSummaryDlg::tr(
                "サーバーに接続できないか、サーバーがメールの終わりで受け取りを拒否しました");
        // A real exit status lies between 0 and 255, so -1 cannot be confused with one.
        case -1:
            return CRunSummaryDlg::tr("送信プロセスが異常終了しました");
        default:
            return CRunSummaryDlg::tr("送信プロセスが終了状態 %1 で終わりました").arg(exitCode);
    }
}

namespace {

QString Duration(std::chrono::milliseconds elapsed) {
    // Rounds to the nearest second before splitting: 59,500 ms becomes 60 and shows as 1 分 0 秒,
    // and 125,400 ms as 2 分 5 秒.
    const long long seconds = (elapsed.count() + 500) / 1000;
    if (seconds < 60) return CRunSummaryDlg::tr("%1 秒").arg(seconds);
    return CRunSummaryDlg::tr("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
}

}  // namespace

CRunSummaryDlg::CRunSummaryDlg(CQuilletDoc& doc, const RunSummary& summary, QWidget* parent)
    : QDialog(parent), m_doc(doc) {
    setWindowTitle(tr("送信結果 (Quillet)"));
    setAttribute(Qt::WA_DeleteOnClose);

    m_stcCounts = new QLabel(tr("送信済 %1 通、エラー %2 通、未処理のまま %3 行 (かかった時間 %4)")
                                 .arg(summary.sent)
                                 .arg(summary.errors)
                                 .arg(summary.unprocessed)
                                 .arg(Duration(summary.elapsed)),
                             this);
    m_stcCounts->setObjectName(QStringLiteral("counts"));
    m_stcCounts->setWordWrap(true);

    m_stcStopped = new QLabel(summary.stopReason, this);
    m_stcStopped->setObjectName(QStringLiteral("stopped"));
    m_stcStopped->setWordWrap(true);
    m_stcStopped->setTextFormat(Qt::PlainText);
    m_stcStopped->setVisible(!summary.stopReason.isEmpty());

    m_lstFailed = new QListWidget(this);
    m_lstFailed->setObjectName(QStringLiteral("failed"));
    m_lstFailed->setTextElideMode(Qt::ElideRight);
    m_lstFailed->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    for (const FailedRow& failed : summary.failed) {
        const QString reason =
            failed.reason.isEmpty()
                ? tr("%1 (終了状態 %2)").arg(ExitStatusReason(failed.exitCode)).arg(failed.exitCode)
                : failed.reason;
        auto* item = new QListWidgetItem(
            tr("%1 行目 %2: %3").arg(failed.row).arg(FromSjis(failed.recipient), reason),
            m_lstFailed);
        item->setData(Qt::UserRole, failed.row);
        item->setToolTip(item->text());
    }
    m_lstUnsent = new QListWidget(this);
    m_lstUnsent->setObjectName(QStringLiteral("unsent"));
    for (const FailedRow& unsent : summary.unsent) {
        auto* item = new QListWidgetItem(
            tr("%1 行目 %2: %3").arg(unsent.row).arg(FromSjis(unsent.recipient), unsent.reason),
            m_lstUnsent);
        item->setData(Qt::UserRole, unsent.row);
        item->setToolTip(item->text());
    }
    for (QListWidget* list : {m_lstFailed, m_lstUnsent}) {
        connect(list, &QListWidget::itemClicked, this, &CRunSummaryDlg::ShowRow);
        list->installEventFilter(this);
    }

    auto* failedLabel =
        new QLabel(summary.failed.empty()
                       ? tr("エラーになった行はありません。")
                       : tr("エラーになった行 (クリックか Enter で一覧のその行を表示します):"),
                   this);
    m_lstFailed->setVisible(!summary.failed.empty());
    auto* unsentLabel = new QLabel(tr("未処理のまま残った行:"), this);
    unsentLabel->setVisible(!summary.unsent.empty());
    m_lstUnsent->setVisible(!summary.unsent.empty());

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_stcCounts);
    layout->addWidget(m_stcStopped);
    layout->addWidget(failedLabel);
    layout->addWidget(m_lstFailed, 1);
    layout->addWidget(unsentLabel);
    layout->addWidget(m_lstUnsent, 1);
    layout->addWidget(buttons);
    resize(680, summary.failed.empty() && summary.unsent.empty() ? sizeHint().height() : 360);
}

void CRunSummaryDlg::ShowRow(QListWidgetItem* item) {
    if (!item) return;
    int32_t row = item->data(Qt::UserRole).toInt();
    m_doc.UpdateAllViews(nullptr, HINT_SHOW_ROW, &row);
}

bool CRunSummaryDlg::eventFilter(QObject* watched, QEvent* event) {
    // Return on a row shows it, as a click does, instead of closing the summary.
    auto* list = qobject_cast<QListWidget*>(watched);
    if ((list == m_lstFailed || list == m_lstUnsent) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ShowRow(list->currentItem());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

CRunSummaryDlg* ShowRunSummary(CQuilletDoc& doc, const RunSummary& summary, QWidget* parent) {
    // topLevelWidgets returns a list of its own, so closing windows while going through it does
    // not disturb the loop.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* earlier = qobject_cast<CRunSummaryDlg*>(window)) earlier->close();
    }
    auto* dlg = new CRunSummaryDlg(doc, summary, parent);
    dlg->show();
    // Returned while the window is still open; the pointer is no longer valid once the user has
    // closed it.
    return dlg;
}

}  // namespace quillet
