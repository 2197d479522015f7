#include "sendrun/send_command.h"

#include <QApplication>
#include <algorithm>
#include <chrono>

#include "compose/attachments.h"
#include "compose/merge.h"
#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/keyring.h"
#include "platform/message_box.h"
#include "platform/oauth_tokens.h"
#include "platform/sjis_text.h"
#include "platform/translate.h"
#include "sendrun/presend_check_dlg.h"
#include "sendrun/run_record.h"
#include "sendrun/run_summary.h"
#include "sendrun/send_progress_dlg.h"
#include "sendrun/stale_jobs.h"

namespace quillet {

namespace {
constexpr TrContext Tr{"CQuilletDoc"};

// The question before a run: how many rows go out, to which server, and the envelope
// recipient of the first of them. Empty when no row is unprocessed and left in the run.
QString ConfirmationText(CQuilletDoc& doc, ProfileStore& settings,
                         const std::vector<bool>& skipRows) {
    int count = 0;
    long first = 0;
    for (long row = 1; row < doc.m_nRowCount; ++row) {
        if (doc.m_nRowState[row] != ROW_UNPROCESSED) continue;
        // Rows beyond the end of skipRows are not skipped, so an empty vector leaves all of them
        // in.
        if (static_cast<size_t>(row) < skipRows.size() && skipRows[row]) continue;
        // Remembers the first row that counts. With row 1 sent, row 2 passed over and rows 3 and 4
        // unprocessed, count ends at 2 and first at 3.
        if (count++ == 0) first = row;
    }
    if (count == 0) return {};
    const std::string recipient = ExtractAddress(Merge(doc, doc.m_strEnvelopeTemplate, first));
    return Tr("%1 通のメールを送信します。\n\nSMTP サーバー: %2\n最初の送信先: %3 (%4 行目)\n\n"
              "送信を開始しますか?")
        .arg(count)
        .arg(FromSjis(ReadTextSetting(settings, Setting::MAILSERVER)), FromSjis(recipient))
        .arg(first);
}

}  // namespace

std::chrono::seconds RunLengthEstimate(long rows, unsigned delay) {
    // A mail seldom takes more than a few seconds; a minute on top for the slow ones.
    constexpr long kSecondsPerMail = 5;
    return std::chrono::seconds(60 + std::max(0L, rows) * (kSecondsPerMail + delay));
}

namespace {

// The OAuth 2.0 login: an access token for the configured user, or a message saying why
// there is none and how to sign in.
bool GetBearerLogin(ProfileStore& settings, SenderLogin* login, std::chrono::seconds runLength) {
    if (login->security == SenderLogin::Security::None) {
        ShowMessage(Tr("OAuth 2.0 のログインには接続の暗号化 (STARTTLS または SSL/TLS) が"
                       "必要です。送信しませんでした。"),
                    MsgButtons::Ok);
        return false;
    }
    if (login->user.empty()) {
        ShowMessage(Tr("OAuth 2.0 でサインインするユーザー名 (メールアドレス) が設定されていま"
                       "せん。共通設定で入力してサインインしてください。送信しませんでした。"),
                    MsgButtons::Ok);
        return false;
    }
    QString token;
    QString error;
    const AccessStatus status =
        FreshAccessToken(ReadOAuthConfig(settings), login->user, runLength, &token, &error);
    const QString user = FromSjis(login->user);
    switch (status) {
        case AccessStatus::Ok:
            login->password = token.toStdString();
            login->bearer = true;
            token.fill(QLatin1Char('\0'));
            return true;
        case AccessStatus::NotSignedIn:
            ShowMessage(Tr("%1 はサインインしていません。共通設定の「サインイン」(端末では "
                           "quillet --sign-in) でサインインしてください。送信しませんでした。")
                            .arg(user),
                        MsgButtons::Ok);
            break;
        case AccessStatus::Refused:
            ShowMessage(Tr("%1 のサインインは有効期限が切れたか、取り消されました (%2)。\n"
                           "共通設定の「サインイン」(端末では quillet --sign-in) でもう一度"
                           "サインインしてください。送信しませんでした。")
                            .arg(user, error),
                        MsgButtons::Ok);
            break;
        case AccessStatus::Failed:
            ShowMessage(Tr("%1 のアクセストークンを取得できませんでした: %2\n送信しませんでした。")
                            .arg(user, error),
                        MsgButtons::Ok);
            break;
    }
    return false;
}

}  // namespace

bool GetSenderLogin(ProfileStore& settings, SenderLogin* login, std::chrono::seconds runLength) {
    *login = {};
    const SmtpSecurity security = ReadSecuritySetting(settings);
    const LoginKind kind = ReadLoginKind(settings);
    if (security != SmtpSecurity::None) {
        login->security = security == SmtpSecurity::Tls ? SenderLogin::Security::Tls
                                                        : SenderLogin::Security::StartTls;
    }
    if (kind == LoginKind::None) return true;
    login->user = ReadTextSetting(settings, Setting::SMTP_USER);
    if (kind == LoginKind::OAuth) return GetBearerLogin(settings, login, runLength);
    if (security == SmtpSecurity::None) {
        login->user.clear();
        return true;
    }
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

std::function<bool(SenderLogin&)> RenewalOf(ProfileStore& settings, const SenderLogin& login) {
    if (!login.bearer) return {};
    return [&settings](SenderLogin& renewed) {
        const OAuthConfig config = ReadOAuthConfig(settings);
        ForgetAccessToken(config, renewed.user);
        QString token;
        QString error;
        if (FreshAccessToken(config, renewed.user, std::chrono::minutes(1), &token, &error) !=
            AccessStatus::Ok) {
            return false;
        }
        renewed.password = token.toStdString();
        token.fill(QLatin1Char('\0'));
        return true;
    };
}

// The first reason that applies is the one returned. Row 0 is not data, so a row count of 1 still
// means nothing to merge.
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
    if (!ReviewBeforeSend(doc, &skipRows, settings)) return;
    SenderLogin login;
    if (!GetSenderLogin(settings, &login, RunLengthEstimate(doc.m_nRowCount - 1, delay))) return;

    const QString question = ConfirmationText(doc, settings, skipRows);
    if (question.isEmpty()) {
        ShowMessage(Tr("未処理の行がありません。送信するものはありません。"), MsgButtons::Ok);
        return;
    }
    if (ShowMessage(question, MsgButtons::YesNoDefaultNo) != MsgAnswer::Yes) return;
    doc.SetModifiedFlag(true);
    // The summary of an earlier run may be the active window: the run belongs to the
    // window under it.
    QWidget* owner = QApplication::activeWindow();
    if (qobject_cast<CRunSummaryDlg*>(owner)) owner = owner->parentWidget();
    const auto started = std::chrono::steady_clock::now();
    std::vector<RowOutcome> outcomes;
    QString stopReason;
    // A quillet killed since this one started may have left job files behind.
    RemoveStaleJobFiles();
    {
        // No parent of its own: the main window, active until now, owns it.
        CSendProgressDlg dlg(owner);
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &settings;
        dlg.m_skipRows = skipRows;
        dlg.m_login = login;
        dlg.m_renewLogin = RenewalOf(settings, login);
        dlg.DoModal();
        outcomes = dlg.Outcomes();
        stopReason = dlg.StopReason();
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);
    RunSummary summary = SummarizeRun(doc, outcomes, elapsed);
    // The rows the check held back say which of its errors did.
    if (std::find(skipRows.begin(), skipRows.end(), true) != skipRows.end()) {
        const std::vector<CheckFinding> findings = CheckBeforeRun(doc, settings);
        for (FailedRow& unsent : summary.unsent) {
            if (static_cast<size_t>(unsent.row) < skipRows.size() && skipRows[unsent.row])
                unsent.reason = UnsentReason(findings, unsent.row);
        }
    }
    summary.stopReason = stopReason;
    ShowRunSummary(doc, summary, owner);
}

}  // namespace quillet
