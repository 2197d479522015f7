/*
 * Lets the user edit the common settings, test the connection and sign in with OAuth. Values go
 * from the store through LoadSecurity into the fields, through UpdateControls into the boxes, back
 * into the fields when accept finds them valid, and through SaveSecurity into the store and the
 * keyring. The connection test and the sign-in work on what the boxes show, before it is saved. A
 * sign-in runs on after its button handler returns: signals lead to SignedIn or straight to
 * EndSignIn, which clears up the flow and its progress box. The account name is stored at once,
 * apart from the save.
 */
#include "ui/settings_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>
#include <optional>

#include "document/settings.h"
#include "platform/control_ids.h"
#include "platform/keyring.h"
#include "platform/message_box.h"
#include "platform/oauth.h"
#include "platform/oauth_tokens.h"
#include "platform/sjis_text.h"
#include "sendrun/connection_test.h"
#include "sendrun/send_command.h"
#include "ui/code_page_guard.h"

namespace quillet {

namespace {

// Refuses input that would take more than the limit in bytes of code page 932: the
// settings are stored and sent as Shift_JIS, and their limit counts those bytes.
class ByteLimitValidator : public QValidator {
  public:
    ByteLimitValidator(size_t limit, QObject* parent) : QValidator(parent), m_limit(limit) {}
    State validate(QString& input, int&) const override {
        // Invalid, not Intermediate, makes the line edit refuse the keystroke or paste outright.
        // Bytes are counted, so 総務部 takes 6 and abc takes 3.
        return ToSjis(input).size() <= m_limit ? Acceptable : Invalid;
    }

  private:
    size_t m_limit;
};

// A whole non-negative number as a user types one: blanks around it (the ideographic
// space too) are allowed, and full-width digits count as digits; anything else is not.
std::optional<unsigned> ParseUnsigned(const QString& text) {
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    for (QChar& c : trimmed) {
        if (c >= QChar(0xFF10) && c <= QChar(0xFF19)) c = QChar(u'0' + (c.unicode() - 0xFF10));
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    bool ok = false;
    const unsigned value = trimmed.toUInt(&ok);
    // Digits alone can still overflow: 99999999999 does not fit an unsigned and gives no value.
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
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addSpacing(12);
    columns->addLayout(right, 1);
    layout->addLayout(columns);
    // The helper below captures this pointer by reference, so setting it to the right column later
    // sends the following rows there.
    QVBoxLayout* column = left;

    // Each box has its limit beside it.
    const QString textLimit = tr("%1 バイトまで").arg(kSettingTextLimit);
    const auto addLabelled = [&](const QString& label, Setting setting) {
        column->addWidget(new QLabel(label, this));
        // The control id from the setting's definition becomes the object name, by which the box
        // can be found.
        QLineEdit* edit = AddEdit(GetSettingDef(setting).controlId);
        // Room for an address with a Japanese name ("総務部 <soumu@example.co.jp>") uncut.
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(
                                  QStringLiteral("ナンプル 総務部 <soumu@nampuru.example.co.jp>")) +
                              12);
        auto* row = new QHBoxLayout;
        row->addWidget(edit, 1);
        row->addWidget(new QLabel(textLimit, this));
        column->addLayout(row);
        column->addSpacing(4);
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

    // Made without AddEdit, so it has no byte limit while typing; accept checks it as a number
    // instead.
    m_pDelay = new QLineEdit(this);
    m_pDelay->setObjectName(ControlName(GetSettingDef(Setting::DELAY).controlId));
    m_pDelay->setFixedWidth(80);
    auto* delayRow = new QHBoxLayout;
    delayRow->addWidget(new QLabel(tr("送信間隔 [秒] (負荷軽減用) :"), this));
    delayRow->addWidget(m_pDelay);
    delayRow->addWidget(new QLabel(tr("%1 から %2 まで").arg(0).arg(kMaxDelay), this));
    delayRow->addStretch();
    column->addLayout(delayRow);
    column->addSpacing(4);

    m_pCheckTo = addLabelled(tr("確認用複製メール送信先(Envelope用)アドレス:\n[選択]"),
                             Setting::SMTP_CHECK_TO);

    // The connection and the login stand in a column of their own, so that the dialog
    // with every OAuth row shown still fits a 768-pixel screen.
    column->addStretch();
    column = right;
    m_pSecurity = new QComboBox(this);
    m_pSecurity->setObjectName(ControlName(GetSettingDef(Setting::SMTP_SECURITY).controlId));
    // The order must match SmtpSecurity, because the index is cast to it and saved as the
    // setting's number.
    m_pSecurity->addItems({tr("なし"), tr("STARTTLS"), tr("SSL/TLS")});
    auto* securityRow = new QHBoxLayout;
    securityRow->addWidget(new QLabel(tr("接続の暗号化 :"), this));
    securityRow->addWidget(m_pSecurity);
    m_pPortNote = new QLabel(this);
    m_pPortNote->setObjectName(ControlName(1034));
    securityRow->addWidget(m_pPortNote);
    securityRow->addStretch();
    column->addLayout(securityRow);
    m_pPortWarning = new QLabel(this);
    m_pPortWarning->setObjectName(ControlName(1033));
    m_pPortWarning->setWordWrap(true);
    m_pPortWarning->setStyleSheet(QStringLiteral("color: #b00000"));
    column->addWidget(m_pPortWarning);
    m_pLogin = new QComboBox(this);
    m_pLogin->setObjectName(ControlName(GetSettingDef(Setting::SMTP_LOGIN).controlId));
    // Here too the index is the stored value: the order must match LoginKind.
    m_pLogin->addItems({tr("なし"), tr("パスワード"), tr("OAuth 2.0 (Microsoft 365, Google)")});
    auto* loginRow = new QHBoxLayout;
    loginRow->addWidget(new QLabel(tr("ログイン :"), this));
    loginRow->addWidget(m_pLogin);
    loginRow->addStretch();
    // On the login's row, so that the dialog grows no taller.
    m_pConnectionTest = new QPushButton(tr("接続テスト"), this);
    m_pConnectionTest->setObjectName(ControlName(1047));
    // Keeps Qt from making this button the default one when it gets the focus, where Enter would
    // start a test.
    m_pConnectionTest->setAutoDefault(false);
    loginRow->addWidget(m_pConnectionTest);
    column->addLayout(loginRow);
    m_pUser = addLabelled(tr("ログインのユーザー名 (暗号化したときだけ使います) : [選択]"),
                          Setting::SMTP_USER);
    // The password is no setting: the keyring holds it.
    m_pPasswordLabel =
        new QLabel(tr("パスワード (キーリングに保存します。空欄なら変更しません) :"), this);
    column->addWidget(m_pPasswordLabel);
    m_pPassword = AddEdit(1032);
    // Drops the byte limit that AddEdit installed: the password goes to the keyring as a QString
    // and not into a Shift_JIS setting.
    m_pPassword->setValidator(nullptr);
    column->addWidget(m_pPassword);
    m_pPassword->setEchoMode(QLineEdit::Password);

    // OAuth 2.0: a compact grid, its rows shown as the provider needs them.
    m_pOAuthBox = new QWidget(this);
    auto* grid = new QGridLayout(m_pOAuthBox);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(3);
    int gridRow = 0;
    // Returns the label and the field together, so that a whole row can be hidden or shown by
    // going through the list.
    const auto addGridRow = [&](const QString& label, QWidget* field) {
        auto* text = new QLabel(label, m_pOAuthBox);
        grid->addWidget(text, gridRow, 0);
        grid->addWidget(field, gridRow, 1);
        ++gridRow;
        return QList<QWidget*>{text, field};
    };
    const auto gridEdit = [&](Setting setting) {
        QLineEdit* edit = AddEdit(GetSettingDef(setting).controlId);
        // Made a child of the box, so that hiding the box takes the edit with it.
        edit->setParent(m_pOAuthBox);
        return edit;
    };
    m_pProvider = new QComboBox(m_pOAuthBox);
    m_pProvider->setObjectName(ControlName(GetSettingDef(Setting::OAUTH_PROVIDER).controlId));
    // The index is cast to OAuthProvider, so the items must keep the order of that type.
    m_pProvider->addItems({tr("Microsoft 365"), tr("Google"), tr("カスタム")});
    addGridRow(tr("プロバイダー :"), m_pProvider);
    m_pClientId = gridEdit(Setting::OAUTH_CLIENT_ID);
    addGridRow(tr("クライアント ID :"), m_pClientId);
    m_pTenant = gridEdit(Setting::OAUTH_TENANT);
    m_tenantRow = addGridRow(tr("テナント :"), m_pTenant);
    m_pClientSecret = AddEdit(1039);
    m_pClientSecret->setParent(m_pOAuthBox);
    m_pClientSecret->setValidator(nullptr);
    m_pClientSecret->setEchoMode(QLineEdit::Password);
    m_pClientSecret->setPlaceholderText(tr("キーリングに保存 (空欄なら変更しません)"));
    m_secretRow = addGridRow(tr("クライアント シークレット :"), m_pClientSecret);
    m_pAuthUrl = gridEdit(Setting::OAUTH_AUTH_URL);
    m_pTokenUrl = gridEdit(Setting::OAUTH_TOKEN_URL);
    m_pDeviceUrl = gridEdit(Setting::OAUTH_DEVICE_URL);
    m_pScopes = gridEdit(Setting::OAUTH_SCOPES);
    // The four rows are appended into one flat list of eight widgets, since they appear and
    // disappear together.
    m_customRows << addGridRow(tr("認可エンドポイント :"), m_pAuthUrl)
                 << addGridRow(tr("トークンエンドポイント :"), m_pTokenUrl)
                 << addGridRow(tr("デバイス認可 (任意) :"), m_pDeviceUrl)
                 << addGridRow(tr("スコープ :"), m_pScopes);
    m_pAccount = new QLabel(m_pOAuthBox);
    m_pAccount->setObjectName(ControlName(GetSettingDef(Setting::OAUTH_ACCOUNT).controlId));
    m_pAccount->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pSignIn = new QPushButton(tr("サインイン"), m_pOAuthBox);
    m_pSignIn->setObjectName(ControlName(1045));
    m_pSignIn->setAutoDefault(false);
    m_pSignOut = new QPushButton(tr("サインアウト"), m_pOAuthBox);
    m_pSignOut->setObjectName(ControlName(1046));
    m_pSignOut->setAutoDefault(false);
    auto* accountRow = new QHBoxLayout;
    accountRow->addWidget(m_pAccount, 1);
    accountRow->addWidget(m_pSignIn);
    accountRow->addWidget(m_pSignOut);
    grid->addLayout(accountRow, gridRow, 0, 1, 2);
    column->addWidget(m_pOAuthBox);
    connect(m_pConnectionTest, &QPushButton::clicked, this, &CSettingsDlg::OnConnectionTest);
    // This signal also comes when code changes the index, so the visible rows follow the loading
    // of the boxes and the switch to the password login below.
    connect(m_pLogin, &QComboBox::currentIndexChanged, this, &CSettingsDlg::UpdateLoginControls);
    connect(m_pProvider, &QComboBox::currentIndexChanged, this, &CSettingsDlg::UpdateLoginControls);
    // Only the user's own choice fills in a preset, never the boxes' loading.
    connect(m_pLogin, &QComboBox::activated, this, &CSettingsDlg::ApplyPreset);
    connect(m_pProvider, &QComboBox::activated, this, &CSettingsDlg::ApplyPreset);
    // A user name typed while there is no login asks for the password login, as a user name
    // alone did before the login had a choice of its own.
    connect(m_pUser, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Changing the index from code does not emit activated, so this switch brings no preset
        // with it. A login already chosen is left alone.
        if (!text.isEmpty() && m_pLogin->currentIndex() == static_cast<int>(LoginKind::None))
            m_pLogin->setCurrentIndex(static_cast<int>(LoginKind::Password));
    });
    connect(m_pSignIn, &QPushButton::clicked, this, &CSettingsDlg::OnSignIn);
    connect(m_pSignOut, &QPushButton::clicked, this, &CSettingsDlg::OnSignOut);
    connect(m_pSecurity, &QComboBox::currentIndexChanged, this, &CSettingsDlg::UpdatePortNote);
    // The note and the warning depend on the server's port and on the encryption, so a change of
    // either one refreshes them.
    connect(m_pMailServer, &QLineEdit::textChanged, this, &CSettingsDlg::UpdatePortNote);
    right->addStretch();

    // What goes in each box, for whoever meets the dialog for the first time.
    m_pSmtpFrom->setToolTip(
        tr("SMTP の MAIL FROM に使うアドレスです (例: soumu@example.co.jp)。\n"
           "届かなかったメールの知らせはここへ戻ります。初期値のままでは送信できません。"));
    m_pMailServer->setToolTip(
        tr("送信に使う SMTP サーバーです: ホスト名、またはホスト名:ポート "
           "(例: smtp.example.co.jp:587)。"));
    m_pHeaderFrom->setToolTip(
        tr("受け取った人に見える差出人 (From:) です (例: 総務部 <soumu@example.co.jp>)。\n"
           "初期値のままでは送信できません。"));
    m_pHeaderReply->setToolTip(
        tr("返信の宛先 (Reply-To:) です。空欄なら付けません (例: info@example.co.jp)。"));
    m_pDelay->setToolTip(
        tr("1 通ごとに待つ秒数です (0 から 10)。サーバーの負荷や送信数の制限に合わせます。"));
    m_pCheckTo->setToolTip(
        tr("すべてのメールの確認用の複製を受け取るアドレスです。"
           "空欄なら複製を送りません。"));

    // Given in full because Qt would otherwise follow the order of creation. A new box has to be
    // added here as well, or its place in the order is left to chance.
    SetTabOrder(
        {save,         cancel,      m_pSmtpFrom, m_pMailServer,   m_pHeaderFrom,    m_pHeaderReply,
         m_pDelay,     m_pCheckTo,  m_pSecurity, m_pLogin,        m_pUser,          m_pPassword,
         m_pProvider,  m_pClientId, m_pTenant,   m_pClientSecret, m_pAuthUrl,       m_pTokenUrl,
         m_pDeviceUrl, m_pScopes,   m_pSignIn,   m_pSignOut,      m_pConnectionTest});
    resize(720, sizeHint().height());
}

// Makes an edit with the byte limit and the code page guard, but puts it in no layout; that is
// left to the caller. The validator is a child of the edit and goes with it.
QLineEdit* CSettingsDlg::AddEdit(int id) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(ControlName(id));
    edit->setValidator(new ByteLimitValidator(kSettingTextLimit, edit));
    GuardCodePage932(edit);
    return edit;
}

namespace {

// The stored settings with some values as the dialog shows them, before they are saved.
// Nothing is written through it.
class ShownSettings : public ProfileStore {
  public:
    explicit ShownSettings(ProfileStore& base) : m_base(base) {}
    // Filled directly by the connection test. A key present here hides the stored one.
    MemoryProfileStore shown;
    std::string GetProfileString(const std::string& section, const std::string& key,
                                 const std::string& def) override {
        // Falls back to the stored value for a key the test did not set. The server typed in the
        // dialog is thus used together with settings that have no override.
        return shown.Contains(section, key) ? shown.GetProfileString(section, key, def)
                                            : m_base.GetProfileString(section, key, def);
    }
    unsigned GetProfileInt(const std::string& section, const std::string& key,
                           unsigned def) override {
        return shown.Contains(section, key) ? shown.GetProfileInt(section, key, def)
                                            : m_base.GetProfileInt(section, key, def);
    }
    // Answers false, so a caller that tries to save through this view learns that nothing was
    // stored.
    bool WriteProfileString(const std::string&, const std::string&, const std::string&) override {
        return false;
    }
    bool WriteProfileInt(const std::string&, const std::string&, unsigned) override {
        return false;
    }

  private:
    ProfileStore& m_base;
};

}  // namespace

// Tests with the values in the boxes, saved or not. They are laid over the store, so the login is
// worked out by GetSenderLogin from the shown server, encryption, user and login kind.
void CSettingsDlg::OnConnectionTest() {
    // Stands in for the store when LoadSecurity has not been called. Declared first because the
    // settings keep a reference to it.
    MemoryProfileStore none;
    ShownSettings settings(m_pStore ? *m_pStore : none);
    const std::string server = ToSjis(m_pMailServer->text().trimmed());
    WriteTextSetting(settings.shown, Setting::MAILSERVER, server);
    WriteIntSetting(settings.shown, Setting::SMTP_SECURITY,
                    static_cast<unsigned>(m_pSecurity->currentIndex()));
    WriteTextSetting(settings.shown, Setting::SMTP_USER, ToSjis(m_pUser->text().trimmed()));
    WriteIntSetting(settings.shown, Setting::SMTP_LOGIN,
                    static_cast<unsigned>(m_pLogin->currentIndex()));
    // The login as a run takes it; a password typed here and not saved yet goes first.
    SenderLogin login;
    const bool typed = static_cast<LoginKind>(m_pLogin->currentIndex()) == LoginKind::Password &&
                       !m_pPassword->text().isEmpty();
    // With a typed password the login kind is overlaid with None, so that GetSenderLogin has no
    // password login to work out. The typed user and password are put in afterwards.
    if (typed) {
        WriteIntSetting(settings.shown, Setting::SMTP_LOGIN,
                        static_cast<unsigned>(LoginKind::None));
    }
    // Without a usable login there is no test and no report.
    if (!GetSenderLogin(settings, &login)) return;
    // A typed password is used on an encrypted connection only; with encryption set to none the
    // test runs without a login.
    if (typed && login.security != SenderLogin::Security::None) {
        login.user = ToSjis(m_pUser->text().trimmed());
        login.password = m_pPassword->text().toStdString();
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString report = RunConnectionTest(server, login);
    // Qt stacks override cursors, so the one set above needs exactly one restore, and it has to
    // come before the message box waits for the user.
    QApplication::restoreOverrideCursor();
    ShowMessage(report, MsgButtons::Ok);
}

// Copies the fields into the boxes. The order matters in places, because some of the boxes react
// to one another's signals.
void CSettingsDlg::UpdateControls() {
    m_pSmtpFrom->setText(FromSjis(m_strSmtpFrom));
    m_pMailServer->setText(FromSjis(m_strMailServer));
    m_pHeaderFrom->setText(FromSjis(m_strHeaderFrom));
    m_pHeaderReply->setText(FromSjis(m_strHeaderReply));
    // No range check on opening: a stored value outside 0 to 10 is shown as it is.
    m_pDelay->setText(QString::number(m_nDelay));
    m_pCheckTo->setText(FromSjis(m_strCheckTo));
    // The box has three items. A number above 2, say 7, shows the first one, and accept would then
    // take over 0.
    m_pSecurity->setCurrentIndex(m_nSecurity <= 2 ? static_cast<int>(m_nSecurity) : 0);
    m_pUser->setText(FromSjis(m_strUser));
    // The stored password is not shown. An empty box means that it stays unchanged, so the box has
    // to start empty.
    m_pPassword->clear();
    // Must come after the user name: setting that text while the login is None switches the login
    // to Password, and this line puts the loaded kind back.
    m_pLogin->setCurrentIndex(m_nLogin <= 2 ? static_cast<int>(m_nLogin) : 0);
    m_pProvider->setCurrentIndex(m_nProvider <= 2 ? static_cast<int>(m_nProvider) : 0);
    m_pClientId->setText(FromSjis(m_strClientId));
    m_pTenant->setText(FromSjis(m_strTenant));
    m_pClientSecret->clear();
    m_pAuthUrl->setText(FromSjis(m_strAuthUrl));
    m_pTokenUrl->setText(FromSjis(m_strTokenUrl));
    m_pDeviceUrl->setText(FromSjis(m_strDeviceUrl));
    m_pScopes->setText(FromSjis(m_strScopes));
    // Called outright because a combo box signals only a real change: loading index 0 into a box
    // already at 0 would leave the note and the rows as they were.
    UpdatePortNote();
    UpdateLoginControls();
    ShowAccount();
}

// Shows the password for the password login and the OAuth box for OAuth. Hidden boxes keep their
// text, so switching back and forth loses nothing.
void CSettingsDlg::UpdateLoginControls() {
    const auto login = static_cast<LoginKind>(m_pLogin->currentIndex());
    const auto provider = static_cast<OAuthProvider>(m_pProvider->currentIndex());
    m_pPasswordLabel->setVisible(login == LoginKind::Password);
    m_pPassword->setVisible(login == LoginKind::Password);
    m_pOAuthBox->setVisible(login == LoginKind::OAuth);
    // Microsoft shows the tenant row, Google the secret row, and a custom provider the secret and
    // the endpoint rows. This is set even while the OAuth box is hidden, and takes effect when the
    // box appears.
    for (QWidget* w : m_tenantRow) w->setVisible(provider == OAuthProvider::Microsoft);
    for (QWidget* w : m_secretRow) w->setVisible(provider != OAuthProvider::Microsoft);
    for (QWidget* w : m_customRows) w->setVisible(provider == OAuthProvider::Custom);
}

// Fills in the server and the encryption for the chosen provider, replacing what stood there. The
// user name and the tenant are filled only when empty, so typed ones survive.
void CSettingsDlg::ApplyPreset() {
    if (static_cast<LoginKind>(m_pLogin->currentIndex()) != LoginKind::OAuth) return;
    const auto provider = static_cast<OAuthProvider>(m_pProvider->currentIndex());
    const std::string server = PresetServer(provider);
    // A provider without a preset server changes nothing in the boxes.
    if (server.empty()) return;
    m_pMailServer->setText(FromSjis(server));
    m_pSecurity->setCurrentIndex(static_cast<int>(SmtpSecurity::StartTls));
    // The login is already OAuth at this point, so the handler on the user box does not switch it
    // to Password.
    if (m_pUser->text().isEmpty()) m_pUser->setText(m_pSmtpFrom->text());
    if (provider == OAuthProvider::Microsoft && m_pTenant->text().isEmpty())
        m_pTenant->setText(QString::fromLatin1(kDefaultTenant));
}

// Built from the boxes and not from the fields, so that signing in and out works with values not
// yet saved.
OAuthConfig CSettingsDlg::ShownOAuthConfig() const {
    return MakeOAuthConfig(
        static_cast<OAuthProvider>(m_pProvider->currentIndex()),
        ToSjis(m_pClientId->text().trimmed()), ToSjis(m_pTenant->text().trimmed()),
        ToSjis(m_pAuthUrl->text().trimmed()), ToSjis(m_pTokenUrl->text().trimmed()),
        ToSjis(m_pDeviceUrl->text().trimmed()), ToSjis(m_pScopes->text().trimmed()));
}

// An empty account stands for not signed in, and then there is nothing to sign out of.
void CSettingsDlg::ShowAccount() {
    m_pAccount->setText(m_strAccount.empty() ? tr("サインインしていません")
                                             : tr("サインイン中: %1").arg(FromSjis(m_strAccount)));
    m_pSignOut->setEnabled(!m_strAccount.empty());
}

// Starts the sign-in and returns while it is still going on. Configuration and user are copied
// into the handlers, because these run after this function has ended and must keep the values the
// sign-in started with.
void CSettingsDlg::OnSignIn() {
    const OAuthConfig config = ShownOAuthConfig();
    const std::string user = ToSjis(m_pUser->text().trimmed());
    // Checked before anything is opened. For a custom provider the endpoints come from the user's
    // own boxes, so they can be missing too.
    if (user.empty() || config.clientId.empty() || config.authUrl.empty() ||
        config.tokenUrl.empty()) {
        ShowMessage(tr("サインインには、ログインのユーザー名とクライアント ID (カスタムでは"
                       "認可とトークンのエンドポイントも) を入力してください。"),
                    MsgButtons::Ok);
        return;
    }
    OAuthClientConfig client = ClientFor(config, user);
    // A secret typed now takes precedence over whatever ClientFor supplied; an empty box leaves
    // that as it is.
    if (!m_pClientSecret->text().isEmpty()) client.clientSecret = m_pClientSecret->text();

    m_pSignInProgress = new QProgressDialog(this);
    m_pSignInProgress->setWindowTitle(tr("サインイン"));
    m_pSignInProgress->setLabelText(
        tr("ブラウザでサインインしてください。終わると自動でここに戻ります。"));
    m_pSignInProgress->setCancelButtonText(tr("キャンセル"));
    // A range of 0 to 0 shows a busy bar, since the time the user needs in the browser is unknown.
    m_pSignInProgress->setRange(0, 0);
    m_pSignInProgress->setMinimumDuration(0);
    // With automatic closing and resetting off, the box does not go by itself on progress;
    // EndSignIn removes it.
    m_pSignInProgress->setAutoClose(false);
    m_pSignInProgress->setAutoReset(false);

    auto* browser = new BrowserSignIn(client, this);
    // Points to the flow now running, which is the one EndSignIn disposes of.
    m_pSignInFlow = browser;
    connect(m_pSignInProgress, &QProgressDialog::canceled, this,
            [this] { EndSignIn(tr("サインインを取り消しました。")); });
    connect(browser, &BrowserSignIn::finished, this,
            [this, config, user](const TokenReply& reply) { SignedIn(config, user, reply); });
    connect(browser, &BrowserSignIn::browserFailed, this, [this, client, config, user] {
        // Without a device endpoint there is no second way to sign in, so the attempt ends here.
        if (client.endpoints.deviceUrl.empty()) {
            EndSignIn(tr("ブラウザを起動できませんでした。"));
            return;
        }
        // No browser here: the user signs in elsewhere with a code.
        m_pSignInFlow->deleteLater();
        auto* device = new DeviceSignIn(client, this);
        // From here a cancel or a failure ends the device flow. The progress box stays and serves
        // both flows, with its cancel button still connected.
        m_pSignInFlow = device;
        connect(device, &DeviceSignIn::codeReady, this,
                [this](const QString& uri, const QString& code, const QString&) {
                    // The box is null once EndSignIn has run, and a code arriving then has nowhere
                    // to be shown.
                    if (!m_pSignInProgress) return;
                    // Both values go in with one arg call, so a percent sequence inside the
                    // address, such as %2F, is not taken for the place of the code.
                    m_pSignInProgress->setLabelText(
                        tr("ブラウザを起動できませんでした。別の機器のブラウザで\n%1\nを開き、"
                           "コード %2 を入力してください。")
                            .arg(uri, code));
                });
        connect(device, &DeviceSignIn::finished, this,
                [this, config, user](const TokenReply& reply) { SignedIn(config, user, reply); });
        device->Start();
    });
    if (!browser->Start()) {
        EndSignIn(tr("サインインの応答を受ける 127.0.0.1 のポートを開けませんでした。"));
        return;
    }
    // Opens the box without waiting. It is modal to this dialog, so the settings cannot be edited
    // while the sign-in runs.
    m_pSignInProgress->open();
}

// Takes the reply of either flow. The account counts as signed in only after the tokens, and a
// typed secret if there is one, have been kept; a failure before that leaves the shown account as
// it was.
void CSettingsDlg::SignedIn(const OAuthConfig& config, const std::string& user,
                            const TokenReply& reply) {
    if (reply.status != TokenReply::Status::Ok) {
        EndSignIn(tr("サインインできませんでした: %1").arg(reply.error));
        return;
    }
    QString error;
    if (!KeepSignIn(config, user, reply, &error)) {
        EndSignIn(tr("サインインしましたが、トークンをキーリング (Secret Service) に保存できま"
                     "せんでした: %1")
                      .arg(error));
        return;
    }
    // The keyring is asked only when a secret was typed, so an empty box leaves a stored secret
    // untouched.
    if (!m_pClientSecret->text().isEmpty() &&
        StorePassword(ClientSecretKey(config), m_pClientSecret->text(), &error) !=
            KeyringStatus::Ok) {
        EndSignIn(tr("クライアント シークレットをキーリングに保存できませんでした: %1").arg(error));
        return;
    }
    m_strAccount = user;
    // Written at once and not on saving: the tokens are already kept, and the account has to stay
    // known even when the dialog is cancelled.
    if (m_pStore) WriteTextSetting(*m_pStore, Setting::OAUTH_ACCOUNT, user);
    // An empty text means success, so no message follows.
    EndSignIn({});
}

// The common end of a sign-in, whether done, failed or cancelled. Both pointers are set to null,
// so a further call finds nothing left to clear up.
void CSettingsDlg::EndSignIn(const QString& failure) {
    if (m_pSignInFlow) {
        // Deleted later, not at once, because this may be running inside a signal of that very
        // object.
        m_pSignInFlow->deleteLater();
        m_pSignInFlow = nullptr;
    }
    if (m_pSignInProgress) {
        // Cut off first, so that a late canceled signal cannot report a cancellation after the
        // sign-in has ended.
        m_pSignInProgress->disconnect(this);
        m_pSignInProgress->deleteLater();
        m_pSignInProgress = nullptr;
    }
    ShowAccount();
    // Comes last, so that the progress box is already given up when the message waits for the
    // user.
    if (!failure.isEmpty()) ShowMessage(failure, MsgButtons::Ok);
}

void CSettingsDlg::OnSignOut() {
    if (m_strAccount.empty()) return;
    QString error;
    // On failure the account is kept and shown as before, so that the user can try again.
    if (!SignOut(ShownOAuthConfig(), m_strAccount, &error)) {
        ShowMessage(tr("キーリング (Secret Service) が使えないため、サインアウトできませんで"
                       "した: %1")
                        .arg(error),
                    MsgButtons::Ok);
        return;
    }
    m_strAccount.clear();
    // Like the sign-in, this takes effect at once and is not undone by cancelling the dialog.
    if (m_pStore) WriteTextSetting(*m_pStore, Setting::OAUTH_ACCOUNT, "");
    ShowAccount();
}

void CSettingsDlg::UpdatePortNote() {
    const auto security = static_cast<SmtpSecurity>(m_pSecurity->currentIndex());
    // 0 stands for a server without a named port; the note then tells which port the chosen
    // encryption implies.
    const long port = NamedPort(ToSjis(m_pMailServer->text()));
    m_pPortNote->setText(port == 0 ? tr("(ポート省略時は %1)").arg(DefaultPort(security))
                                   : QString());
    QString warning;
    // Only the choice without encryption is checked. A server ending in :465 or :587 gets its
    // warning then, and choosing STARTTLS or SSL/TLS clears it.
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
    // Hidden while empty, so that it takes up no room in the column.
    m_pPortWarning->setVisible(!warning.isEmpty());
}

// Has to run before DoModal, which copies the fields into the boxes. The store is remembered by
// address for the connection test and the sign-in, so it must outlive the dialog's use. The
// password is not read here.
void CSettingsDlg::LoadSecurity(ProfileStore& store) {
    m_pStore = &store;
    m_nSecurity = static_cast<unsigned>(ReadSecuritySetting(store));
    m_strUser = ReadTextSetting(store, Setting::SMTP_USER);
    m_nLogin = static_cast<unsigned>(ReadLoginKind(store));
    m_nProvider = ReadIntSetting(store, Setting::OAUTH_PROVIDER);
    m_strClientId = ReadTextSetting(store, Setting::OAUTH_CLIENT_ID);
    m_strTenant = ReadTextSetting(store, Setting::OAUTH_TENANT);
    m_strAuthUrl = ReadTextSetting(store, Setting::OAUTH_AUTH_URL);
    m_strTokenUrl = ReadTextSetting(store, Setting::OAUTH_TOKEN_URL);
    m_strDeviceUrl = ReadTextSetting(store, Setting::OAUTH_DEVICE_URL);
    m_strScopes = ReadTextSetting(store, Setting::OAUTH_SCOPES);
    m_strAccount = ReadTextSetting(store, Setting::OAUTH_ACCOUNT);
}

// Meant for after accept, which fills the fields it reads. A setting equal to the stored one is
// not written again.
void CSettingsDlg::SaveSecurity(ProfileStore& store) {
    if (m_nSecurity != static_cast<unsigned>(ReadSecuritySetting(store))) {
        WriteIntSetting(store, Setting::SMTP_SECURITY, m_nSecurity);
    }
    if (m_strUser != ReadTextSetting(store, Setting::SMTP_USER)) {
        WriteTextSetting(store, Setting::SMTP_USER, m_strUser);
    }
    // After the user name: a store without the kind reads it from the name.
    WriteLoginKind(store, static_cast<LoginKind>(m_nLogin));
    if (m_nProvider != ReadIntSetting(store, Setting::OAUTH_PROVIDER)) {
        WriteIntSetting(store, Setting::OAUTH_PROVIDER, m_nProvider);
    }
    // The pairs hold addresses of the fields, so the strings are compared and written in place
    // without copies.
    for (const auto& [setting, value] : {std::pair{Setting::OAUTH_CLIENT_ID, &m_strClientId},
                                         std::pair{Setting::OAUTH_TENANT, &m_strTenant},
                                         std::pair{Setting::OAUTH_AUTH_URL, &m_strAuthUrl},
                                         std::pair{Setting::OAUTH_TOKEN_URL, &m_strTokenUrl},
                                         std::pair{Setting::OAUTH_DEVICE_URL, &m_strDeviceUrl},
                                         std::pair{Setting::OAUTH_SCOPES, &m_strScopes}}) {
        if (*value != ReadTextSetting(store, setting)) WriteTextSetting(store, setting, *value);
    }
    if (!m_clientSecret.isEmpty()) {
        QString error;
        // The key is made from the configuration read back from the store, so this must follow the
        // writes above; otherwise the secret would be filed under the earlier client.
        if (StorePassword(ClientSecretKey(ReadOAuthConfig(store)), m_clientSecret, &error) !=
            KeyringStatus::Ok) {
            ShowMessage(
                tr("クライアント シークレットをキーリングに保存できませんでした: %1").arg(error),
                MsgButtons::Ok);
        }
        m_clientSecret.clear();
    }
    if (static_cast<LoginKind>(m_nLogin) != LoginKind::Password) return;
    // An empty password means no change, and without a user name there is no entry to file it
    // under.
    if (m_password.isEmpty() || m_strUser.empty()) return;
    // The key depends on the user and the server, so a password saved for one server is not filed
    // under another.
    const QString key = PasswordKey(m_strUser, m_strMailServer);
    QString error;
    if (StorePassword(key, m_password, &error) == KeyringStatus::Ok) {
        // Remembered whether or not the keyring took it. After a success the program's memory
        // agrees with the keyring; after a failure it is the one place that holds the password.
        RememberPassword(key, m_password);
    } else {
        RememberPassword(key, m_password);
        ShowMessage(tr("キーリング (Secret Service) が使えないため、パスワードを保存できません"
                       "でした: %1\nパスワードはこのプログラムの終了までメモリにだけ保持"
                       "します。次回の起動後は送信開始時に尋ねます。")
                        .arg(error),
                    MsgButtons::Ok);
    }
    m_password.clear();
}

// Refreshes the boxes on each run, so text left over from a cancelled run does not reappear.
int CSettingsDlg::DoModal() {
    UpdateControls();
    return exec();
}

// Reads the boxes into locals first and returns at the first one refused, which leaves the dialog
// open and the fields as they were.
void CSettingsDlg::accept() {
    const auto refuse = [](QLineEdit* edit, const QString& message) {
        ShowMessage(message, MsgButtons::Ok);
        // With the refused text focused and selected, the next keystroke replaces it.
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
    };
    const auto text = [&](QLineEdit* edit, std::string& out) {
        std::string value = ToSjis(edit->text());
        // Checked again although the validator limits typing: text set by code, such as a long
        // stored value, does not pass through the validator.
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
    // The chain stops at the first failure, so the user gets one message and the focus stays on
    // that box.
    if (!text(m_pSmtpFrom, smtpFrom) || !text(m_pMailServer, mailServer) ||
        !text(m_pHeaderFrom, headerFrom) || !text(m_pHeaderReply, headerReply)) {
        return;
    }
    const std::optional<unsigned> delay = ParseUnsigned(m_pDelay->text());
    // Empty or non-numeric text and numbers above the maximum are refused alike; 0 is allowed and
    // means no wait.
    if (!delay || *delay > kMaxDelay) {
        refuse(m_pDelay, tr("送信間隔には %1 から %2 までの整数 (秒) を入力してください。")
                             .arg(0)
                             .arg(kMaxDelay));
        return;
    }
    if (!text(m_pCheckTo, checkTo)) return;
    std::string user;
    if (!text(m_pUser, user)) return;
    std::string clientId, tenant, authUrl, tokenUrl, deviceUrl, scopes;
    if (!text(m_pClientId, clientId) || !text(m_pTenant, tenant) || !text(m_pAuthUrl, authUrl) ||
        !text(m_pTokenUrl, tokenUrl) || !text(m_pDeviceUrl, deviceUrl) ||
        !text(m_pScopes, scopes)) {
        return;
    }

    m_strSmtpFrom = std::move(smtpFrom);
    m_strMailServer = std::move(mailServer);
    m_strHeaderFrom = std::move(headerFrom);
    m_strHeaderReply = std::move(headerReply);
    m_nDelay = *delay;
    m_strCheckTo = std::move(checkTo);
    m_nSecurity = static_cast<unsigned>(m_pSecurity->currentIndex());
    m_strUser = std::move(user);
    // The password and the client secret are taken as typed, without the byte limit, because they
    // go to the keyring.
    m_password = m_pPassword->text();
    m_nLogin = static_cast<unsigned>(m_pLogin->currentIndex());
    m_nProvider = static_cast<unsigned>(m_pProvider->currentIndex());
    m_strClientId = std::move(clientId);
    m_strTenant = std::move(tenant);
    m_strAuthUrl = std::move(authUrl);
    m_strTokenUrl = std::move(tokenUrl);
    m_strDeviceUrl = std::move(deviceUrl);
    m_strScopes = std::move(scopes);
    m_clientSecret = m_pClientSecret->text();
    // Reached only when the checks have passed; it closes the dialog and makes DoModal return the
    // accepted result.
    QDialog::accept();
}

}  // namespace quillet
