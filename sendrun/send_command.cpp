#include "sendrun/send_command.h"

#include <QApplication>

#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/keyring.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "platform/translate.h"
#include "sendrun/presend_check_dlg.h"
#include "sendrun/send_progress_dlg.h"
#include "sendrun/stale_jobs.h"

namespace quillet {

namespace {
constexpr TrContext Tr{"CQuilletDoc"};
}  // namespace

bool GetSenderLogin(ProfileStore& settings, SenderLogin* login) {
    *login = {};
    const SmtpSecurity security = ReadSecuritySetting(settings);
    if (security == SmtpSecurity::None) return true;
    login->security = security == SmtpSecurity::Tls ? SenderLogin::Security::Tls
                                                    : SenderLogin::Security::StartTls;
    login->user = ReadTextSetting(settings, Setting::SMTP_USER);
    if (login->user.empty()) return true;

    const std::string server = ReadTextSetting(settings, Setting::MAILSERVER);
    const QString key = PasswordKey(login->user, server);
    std::optional<QString> password = RememberedPassword(key);
    if (!password) {
        QString stored;
        QString error;
        switch (ReadPassword(key, &stored, &error)) {
            case KeyringStatus::Ok:
                password = stored;
                break;
            case KeyringStatus::NotFound:
                break;
            case KeyringStatus::Unavailable:
                ShowMessage(Tr("キーリング (Secret Service) が使えません: %1\n"
                               "パスワードをここで入力してください。このパスワードはプログラムの"
                               "終了までメモリにだけ保持され、保存されません。")
                                .arg(error),
                            MsgButtons::Ok);
                break;
        }
    }
    if (!password) {
        password =
            AskPassword(Tr("%1 (%2) のパスワード:").arg(FromSjis(login->user), FromSjis(server)));
        if (!password) return false;
        RememberPassword(key, *password);
    }
    login->password = password->toStdString();
    return true;
}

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
    SenderLogin login;
    if (!GetSenderLogin(settings, &login)) return;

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
        dlg.m_login = login;
        dlg.DoModal();
    }
    doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);
}

}  // namespace quillet
