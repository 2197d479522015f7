#include "sendrun/send_command.h"

#include <QApplication>

#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/message_box.h"
#include "platform/translate.h"
#include "sendrun/presend_check_dlg.h"
#include "sendrun/send_progress_dlg.h"
#include "sendrun/stale_jobs.h"

namespace quillet {

namespace {
constexpr TrContext Tr{"CQuilletDoc"};
}  // namespace

QString CheckSendable(const CQuilletDoc& doc) {
    if (doc.m_strBodyTemplate.empty()) return Tr("メッセージ本文がありません");
    if (doc.m_nRowCount <= 1) return Tr("差し込む文字列がありません");
    if (doc.m_strEnvelopeTemplate.empty()) return Tr("送信先(Envelope)が指定されていません");
    return {};
}

void OnSend(CQuilletDoc& doc, ProfileStore& settings) {
    doc.UpdateAllViews(nullptr, HINT_STORE_EDITS, &doc);

    const QString unsendable = CheckSendable(doc);
    if (!unsendable.isEmpty()) {
        ShowMessage(unsendable, MsgButtons::Ok);
        return;
    }

    const unsigned delay = ReadIntSetting(settings, Setting::DELAY);
    doc.m_nSendInterval = delay > kMaxDelay ? 0 : static_cast<int32_t>(delay);

    std::vector<bool> skipRows;
    if (!ReviewBeforeSend(doc, &skipRows)) return;

    if (ShowMessage(Tr("本当に送信を開始します。"), MsgButtons::YesNo) != MsgAnswer::Yes) return;
    doc.SetModifiedFlag(true);
    // A quillet killed since this one started may have left job files behind.
    RemoveStaleJobFiles();
    {
        // No parent of its own: the main window, active until now, owns it.
        CSendProgressDlg dlg(QApplication::activeWindow());
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &settings;
        dlg.m_skipRows = std::move(skipRows);
        dlg.DoModal();
    }
    doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);
}

}  // namespace quillet
