/*
 * Edits the mail settings in one form and moves them between controls, fields and, for the
 * security and login, the settings store and the keyring. LoadSecurity belongs before DoModal,
 * which fills the controls from the fields. accept checks the input and writes it back to the
 * fields only as a whole, and SaveSecurity then stores the security, the user name and a newly
 * typed password. While the form is open, UpdatePortNote keeps the port hint and warning in step
 * with the server line and the chosen security.
 */
#include "ui/settings_dlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>
#include <optional>

#include "document/settings.h"
#include "platform/control_ids.h"
#include "platform/keyring.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "ui/code_page_guard.h"

namespace quillet {

namespace {

// Refuses input that would take more than the limit in bytes of code page 932: the
// settings are stored and sent as Shift_JIS, and their limit counts those bytes.
class ByteLimitValidator : public QValidator {
  public:
    ByteLimitValidator(size_t limit, QObject* parent) : QValidator(parent), m_limit(limit) {}
    // There is no intermediate state: a keystroke or paste that goes over the limit is rejected at
    // once. With a limit of 100 bytes, 50 double-byte characters fit and a 51st is refused.
    State validate(QString& input, int&) const override {
        return ToSjis(input).size() <= m_limit ? Acceptable : Invalid;
    }

  private:
    size_t m_limit;
};

// A whole non-negative number as a user types one: blanks around it (the ideographic
// space too) are allowed, and full-width digits count as digits; anything else is not.
std::optional<unsigned> ParseUnsigned(const QString& text) {
    // A full-width "１０" between blanks becomes "10" and gives 10, while "1 0" and "-1" give no
    // value.
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    for (QChar& c : trimmed) {
        if (c >= QChar(0xFF10) && c <= QChar(0xFF19)) c = QChar(u'0' + (c.unicode() - 0xFF10));
        // Also turns away a leading "+", which toUInt would accept.
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    bool ok = false;
    const unsigned value = trimmed.toUInt(&ok);
    // Only digits are left by now, so this catches numbers too large for an unsigned.
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace

CSettingsDlg::CSettingsDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("共通設定 (Quillet)"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Quillet 共通設定 (レジストリ保存分)"), this));

    QPushButton* save = MakeOkButton(this, tr("保存"));
    QPushButton* cancel = MakeCancelButton(this, tr("キャンセル"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addSpacing(6);

    // Each box has its limit beside it.
    const QString textLimit = tr("%1 バイトまで").arg(kSettingTextLimit);
    // The control's number comes from the settings table, so the box and its setting stay tied
    // together by the one enum value.
    const auto addLabelled = [&](const QString& label, Setting setting) {
        layout->addWidget(new QLabel(label, this));
        QLineEdit* edit = AddEdit(GetSettingDef(setting).controlId);
        auto* row = new QHBoxLayout;
        row->addWidget(edit, 1);
        row->addWidget(new QLabel(textLimit, this));
        layout->addLayout(row);
        layout->addSpacing(4);
        return edit;
    };
    m_pSmtpFrom =
        addLabelled(tr("メール送信者 (Envelope用) アドレス : [必須]"), Setting::SMTP_FROM);
    m_pMailServer =
        addLabelled(tr("SMTP メールサーバー:  Server(:Port) [必須]"), Setting::MAILSERVER);
    m_pHeaderFrom =
        addLabelled(tr("メール送信者 (ヘッダ用) アドレス : [推奨]"), Setting::HEADER_FROM);
    m_pHeaderReply =
        addLabelled(tr("メール返信先 (ヘッダ用) アドレス : [選択]"), Setting::HEADER_REPLY);

    // Built without AddEdit, as the byte limit does not apply to this number; accept checks it
    // with ParseUnsigned and the range.
    m_pDelay = new QLineEdit(this);
    m_pDelay->setObjectName(ControlName(GetSettingDef(Setting::DELAY).controlId));
    m_pDelay->setFixedWidth(80);
    auto* delayRow = new QHBoxLayout;
    delayRow->addWidget(new QLabel(tr("送信間隔 [秒] (負荷軽減用) :"), this));
    delayRow->addWidget(m_pDelay);
    delayRow->addWidget(new QLabel(tr("%1 から %2 まで").arg(0).arg(kMaxDelay), this));
    delayRow->addStretch();
    layout->addLayout(delayRow);
    layout->addSpacing(4);

    m_pCheckTo = addLabelled(tr("確認用複製メール送信先(Envelope用)アドレス:\n[選択]"),
                             Setting::SMTP_CHECK_TO);

    m_pSecurity = new QComboBox(this);
    m_pSecurity->setObjectName(ControlName(GetSettingDef(Setting::SMTP_SECURITY).controlId));
    // The item's index is used directly as the value of m_nSecurity and cast to SmtpSecurity, so
    // the order here must stay 0 none, 1 STARTTLS, 2 TLS.
    m_pSecurity->addItems({tr("なし"), tr("STARTTLS"), tr("SSL/TLS")});
    auto* securityRow = new QHBoxLayout;
    securityRow->addWidget(new QLabel(tr("接続の暗号化 :"), this));
    securityRow->addWidget(m_pSecurity);
    m_pPortNote = new QLabel(this);
    m_pPortNote->setObjectName(ControlName(1034));
    securityRow->addWidget(m_pPortNote);
    securityRow->addStretch();
    layout->addLayout(securityRow);
    m_pPortWarning = new QLabel(this);
    m_pPortWarning->setObjectName(ControlName(1033));
    m_pPortWarning->setWordWrap(true);
    m_pPortWarning->setStyleSheet(QStringLiteral("color: #b00000"));
    layout->addWidget(m_pPortWarning);
    m_pUser = addLabelled(tr("ログインのユーザー名 (暗号化したときだけ使います) : [選択]"),
                          Setting::SMTP_USER);
    // The password is no setting: the keyring holds it.
    layout->addWidget(
        new QLabel(tr("パスワード (キーリングに保存します。空欄なら変更しません) :"), this));
    m_pPassword = AddEdit(1032);
    // Takes off the byte limit that AddEdit has set, since it applies to the stored text settings;
    // the password is kept as a QString.
    m_pPassword->setValidator(nullptr);
    layout->addWidget(m_pPassword);
    m_pPassword->setEchoMode(QLineEdit::Password);
    // The hint and the warning depend on both controls, so a change of either one recomputes them.
    connect(m_pSecurity, &QComboBox::currentIndexChanged, this, &CSettingsDlg::UpdatePortNote);
    connect(m_pMailServer, &QLineEdit::textChanged, this, &CSettingsDlg::UpdatePortNote);
    layout->addStretch();

    SetTabOrder({save, cancel, m_pSmtpFrom, m_pMailServer, m_pHeaderFrom, m_pHeaderReply, m_pDelay,
                 m_pCheckTo, m_pSecurity, m_pUser, m_pPassword});
    resize(360, sizeHint().height());
}

QLineEdit* CSettingsDlg::AddEdit(int id) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(ControlName(id));
    // The edit box is the validator's parent and deletes it along with itself.
    edit->setValidator(new ByteLimitValidator(kSettingTextLimit, edit));
    GuardCodePage932(edit);
    return edit;
}

void CSettingsDlg::UpdateControls() {
    m_pSmtpFrom->setText(FromSjis(m_strSmtpFrom));
    m_pMailServer->setText(FromSjis(m_strMailServer));
    m_pHeaderFrom->setText(FromSjis(m_strHeaderFrom));
    m_pHeaderReply->setText(FromSjis(m_strHeaderReply));
    // No range check on opening: a stored value outside 0 to 10 is shown as it is.
    m_pDelay->setText(QString::number(m_nDelay));
    m_pCheckTo->setText(FromSjis(m_strCheckTo));
    // A value above 2 has no item and is shown as the first one, none; saving the form then puts 0
    // into the field.
    m_pSecurity->setCurrentIndex(m_nSecurity <= 2 ? static_cast<int>(m_nSecurity) : 0);
    m_pUser->setText(FromSjis(m_strUser));
    // The box starts empty on each run, and leaving it empty means that the stored password is not
    // changed.
    m_pPassword->clear();
    // Called directly because the signals fire only on a change: an empty server line and index 0
    // in a new dialog would trigger neither.
    UpdatePortNote();
}

// NamedPort's 0 stands for a server line without a port, and only then is the default port of the
// chosen security shown. With security none, port 465 or 587 brings up its warning, while port 25
// shows neither hint nor warning.
void CSettingsDlg::UpdatePortNote() {
    const auto security = static_cast<SmtpSecurity>(m_pSecurity->currentIndex());
    const long port = NamedPort(ToSjis(m_pMailServer->text()));
    m_pPortNote->setText(port == 0 ? tr("(ポート省略時は %1)").arg(DefaultPort(security))
                                   : QString());
    QString warning;
    if (security == SmtpSecurity::None && port == 465) {
        warning =
            tr("ポート 465 はサーバーが最初から TLS で話すポートです。暗号化「なし」では"
               "各行がサーバーの応答を 5 分待って失敗します。「SSL/TLS」を選んでください。");
    } else if (security == SmtpSecurity::None && port == 587) {
        warning =
            tr("ポート 587 (サブミッション) は通常 STARTTLS とログインを求めます。"
               "「STARTTLS」を選んでください。");
    }
    m_pPortWarning->setText(warning);
    // Hiding the empty label keeps it from taking up room in the layout.
    m_pPortWarning->setVisible(!warning.isEmpty());
}

// Without this call the fields keep their initial none and empty name, and SaveSecurity would
// write those over differing settings.
void CSettingsDlg::LoadSecurity(ProfileStore& store) {
    m_nSecurity = static_cast<unsigned>(ReadSecuritySetting(store));
    m_strUser = ReadTextSetting(store, Setting::SMTP_USER);
}

// Compares with what the store returns now, not with what LoadSecurity once read. The fields must
// already hold the accepted input, the server line included, because it goes into the password's
// key.
void CSettingsDlg::SaveSecurity(ProfileStore& store) {
    if (m_nSecurity != static_cast<unsigned>(ReadSecuritySetting(store))) {
        WriteIntSetting(store, Setting::SMTP_SECURITY, m_nSecurity);
    }
    if (m_strUser != ReadTextSetting(store, Setting::SMTP_USER)) {
        WriteTextSetting(store, Setting::SMTP_USER, m_strUser);
    }
    // An empty password leaves the stored one alone, and without a user name a typed password is
    // not stored.
    if (m_password.isEmpty() || m_strUser.empty()) return;
    const QString key = PasswordKey(m_strUser, m_strMailServer);
    QString error;
    if (StorePassword(key, m_password, &error) == KeyringStatus::Ok) {
        RememberPassword(key, m_password);
    } else {
        // With the keyring unusable, the copy in memory is the one that the message below promises
        // to keep until the program ends.
        RememberPassword(key, m_password);
        ShowMessage(tr("キーリング (Secret Service) が使えないため、パスワードを保存できません"
                       "でした: %1\nパスワードはこのプログラムの終了までメモリにだけ保持"
                       "します。次回の起動後は送信開始時に尋ねます。")
                        .arg(error),
                    MsgButtons::Ok);
    }
    // A second call without new input then stops at the empty check above and does not store the
    // password again.
    m_password.clear();
}

// Refilling the controls on each run drops whatever was typed into a form that was then cancelled.
int CSettingsDlg::DoModal() {
    UpdateControls();
    return exec();
}

void CSettingsDlg::accept() {
    const auto refuse = [](QLineEdit* edit, const QString& message) {
        ShowMessage(message, MsgButtons::Ok);
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
    };
    // Repeats the validator's limit because QLineEdit does not validate text set by setText: an
    // overlong stored value gets into the box and is caught here. The output is assigned only on
    // success.
    const auto text = [&](QLineEdit* edit, std::string& out) {
        std::string value = ToSjis(edit->text());
        if (value.size() > kSettingTextLimit) {
            refuse(edit, tr("%1 バイト (全角文字は 2 バイト) 以内で入力してください。")
                             .arg(kSettingTextLimit));
            return false;
        }
        out = std::move(value);
        return true;
    };

    // Checked in the order of the exchange; the fields change only when every rule holds.
    std::string smtpFrom, mailServer, headerFrom, headerReply, checkTo;
    // The chain stops at the first box that fails, so the user gets one message and the focus
    // lands on that box.
    if (!text(m_pSmtpFrom, smtpFrom) || !text(m_pMailServer, mailServer) ||
        !text(m_pHeaderFrom, headerFrom) || !text(m_pHeaderReply, headerReply)) {
        return;
    }
    const std::optional<unsigned> delay = ParseUnsigned(m_pDelay->text());
    // The parser yields no negative numbers, so only the upper limit needs a test. With a limit of
    // 10, "１１" is read as 11 and refused, and so is an empty box.
    if (!delay || *delay > kMaxDelay) {
        refuse(m_pDelay, tr("送信間隔には %1 から %2 までの整数 (秒) を入力してください。")
                             .arg(0)
                             .arg(kMaxDelay));
        return;
    }
    if (!text(m_pCheckTo, checkTo)) return;
    std::string user;
    if (!text(m_pUser, user)) return;

    // Nothing below can refuse the input any more, so the fields change together.
    m_strSmtpFrom = std::move(smtpFrom);
    m_strMailServer = std::move(mailServer);
    m_strHeaderFrom = std::move(headerFrom);
    m_strHeaderReply = std::move(headerReply);
    m_nDelay = *delay;
    m_strCheckTo = std::move(checkTo);
    m_nSecurity = static_cast<unsigned>(m_pSecurity->currentIndex());
    m_strUser = std::move(user);
    m_password = m_pPassword->text();
    // The base class closes the dialog with the accepted result; the early returns above skip it
    // and so keep the form open.
    QDialog::accept();
}

}  // namespace quillet
