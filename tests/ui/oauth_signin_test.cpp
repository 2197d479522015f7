// The OAuth 2.0 login against the test authorization server, the stand-in browser and a
// throwaway gnome-keyring (run under with_keyring.sh): sign-in and sign-out in the settings
// dialog, the presets, and the run's access token (kept, refreshed when it would expire,
// refused with a message when the refresh token is revoked).
#include <dirent.h>
#include <sys/wait.h>

#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include "document/archive.h"
#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/keyring.h"
#include "platform/oauth.h"
#include "platform/oauth_tokens.h"
#include "platform/qt_profile_store.h"
#include "platform/sjis_text.h"
#include "sendrun/run_summary.h"
#include "sendrun/send_command.h"
#include "sendrun/sender_process.h"
#include "tests/platform/oauth_peers.h"
#include "tests/ui/ui_test_support.h"
#include "ui/form_view.h"
#include "ui/main_frame.h"
#include "ui/settings_dlg.h"

namespace quillet::test {

namespace {

// The one account of all these tests: login name, envelope sender and the user the introspection
// answer must name.
const std::string kUser = "taro@example.com";

// Looks into hidden files and folders too, because settings usually lie under names that begin
// with a dot. The names are returned, and not just a yes or no, so a failed comparison shows where
// the secret was found. An empty secret would match every readable file.
QStringList FilesHolding(const QString& folder, const QByteArray& secret) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret)) {
            found << file.fileName();
        }
    }
    return found;
}

// Gives an empty string for every status but Ok, so a deleted entry reads the same as one that was
// never stored.
QString StoredRefreshToken(const OAuthConfig& config) {
    QString token;
    QString error;
    return ReadPassword(RefreshTokenKey(config, kUser), &token, &error) == KeyringStatus::Ok
               ? token
               : QString();
}

// Signs in as the stand-in browser approves, and keeps the tokens as the dialog does.
TokenReply SignInAndKeep(const OAuthPeers& peers) {
    OAuthClientConfig client;
    client.endpoints = peers.Config();
    client.loginHint = QString::fromStdString(kUser);
    BrowserSignIn signIn(client);
    // The spy exists before Start(), so a result that comes during the call is not missed. wait()
    // reports only signals that arrive while it waits, which is why the list is looked at as well
    // before giving up.
    QSignalSpy finished(&signIn, &BrowserSignIn::finished);
    if (!signIn.Start(60000) || (!finished.wait(60000) && finished.isEmpty())) return {};
    const TokenReply reply = finished.first().first().value<TokenReply>();
    QString error;
    // Only a granted sign-in is kept. The reply is returned either way, and callers compare its
    // status with Ok before they use the tokens.
    if (reply.status == TokenReply::Status::Ok) KeepSignIn(peers.Config(), kUser, reply, &error);
    return reply;
}

// Asks the authorization server itself, which knows about expiry on its side, and wants the token
// to be both active and issued to kUser. The searched text has to match the server's JSON to the
// space after the colon.
bool Active(const OAuthPeers& peers, const QString& token) {
    std::string body;
    return peers.Introspect(token, &body) && body.find("\"active\": true") != std::string::npos &&
           body.find(kUser) != std::string::npos;
}

const std::string kPeers = QUILLET_SOURCE_DIR "/tests/sender/peers/";

// The SMTP server of the runs: STARTTLS with the CA's certificate, XOAUTH2 and
// OAUTHBEARER, each token asked of the authorization server's introspection.
std::unique_ptr<PortPeer> StartSmtp(const OAuthPeers& peers, const std::string& log,
                                    const char* dataDelay = "0") {
    // Since each login is checked by introspection, expiring a token at the authorization server
    // makes the next SMTP login fail, though the client still believes in the token. The data
    // delay holds back the answer to DATA and so keeps a sender logged in for a while.
    return std::make_unique<PortPeer>(std::vector<std::string>{
        QUILLET_PYTHON, kPeers + "tls_smtp_server.py", log, "--mode=starttls",
        "--cert=" + peers.CertFile(), "--key=" + peers.KeyFile(),
        "--mechanisms=XOAUTH2,OAUTHBEARER", "--introspect=" + peers.Base() + "/introspect",
        "--introspect-ca=" + peers.CaFile(), std::string("--data-delay=") + dataDelay});
}

void FillDoc(CQuilletDoc& doc) {
    doc.m_strEnvelopeTemplate = "<mail>";
    doc.m_strToTemplate = "<mail>";
    doc.m_strSubjectTemplate = ToSjis(QStringLiteral("<name> 様へ"));
    doc.m_strBodyTemplate = ToSjis(QStringLiteral("<name> 様\r\nご案内です。\r\n"));
    doc.m_strRows[0] = "name\tmail";
    for (int i = 1; i <= 3; ++i)
        doc.m_strRows[i] = ToSjis(QStringLiteral("山田%1\tuser%1@example.com").arg(i));
    doc.m_nRowCount = 4;
}

// Writing again to the same path replaces the file and with it the row states a run saved there,
// so the three rows are unsent again. A short write counts as a failure.
bool WriteDoc(const QString& path) {
    CQuilletDoc doc;
    FillDoc(doc);
    std::string bytes;
    CArchive ar = CArchive::ForStoring(bytes);
    doc.Serialize(ar);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size());
}

// Command lines of every process, and environments of every process, holding `secret`.
QStringList ProcessesHolding(const std::string& secret) {
    // Looks at all processes and not just the sender, since a helper started on the way could
    // carry the token too.
    QStringList found;
    DIR* proc = opendir("/proc");
    // Returned as if it were a find, so that a check against an empty list fails when nothing
    // could be searched.
    if (proc == nullptr) return {QStringLiteral("/proc cannot be read")};
    while (dirent* entry = readdir(proc)) {
        // The process folders are the entries whose names are numbers; the rest of /proc is passed
        // over.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        for (const char* part : {"/cmdline", "/environ"}) {
            const std::string path = std::string("/proc/") + entry->d_name + part;
            if (ReadFile(path).find(secret) != std::string::npos)
                found << QString::fromStdString(path);
        }
    }
    closedir(proc);
    return found;
}

// -1000 is no exit code of a process: it stays when the program did not start or had to be killed,
// and -1 stands for a crash.
struct QuilletRun {
    int exitCode = -1000;
    QString out;
    QString err;
};

// The quillet program on this session's keyring; `device`: with no display, so that
// --sign-in takes the device grant, approved by the stand-in browser once it shows the
// code.
QuilletRun RunQuillet(const QStringList& arguments, bool device = false) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUILLET_BINARY_DIR "/bin/quillet"), arguments);
    QuilletRun run;
    if (!process.waitForStarted(10000)) return run;
    QByteArray out;
    QProcess approver;
    // The address has a line to itself, indented by two spaces; multiline mode lets ^ and $ match
    // at each line of the output so far.
    const QRegularExpression uri(QStringLiteral("^  (https://\\S+)$"),
                                 QRegularExpression::MultilineOption);
    const QRegularExpression code(QStringLiteral("コード: (\\S+)"));
    QElapsedTimer clock;
    clock.start();
    // The short wait keeps the loop turning, so the end of the program, new output and the limit
    // of two minutes are all noticed within about 200 ms.
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 120000) {
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
        // Decoded afresh from all bytes so far, because a read can end in the middle of a
        // multibyte character or of a line.
        const QString text = QString::fromLocal8Bit(out);
        // program() is empty until the first start, so the approver runs once even though the code
        // stays in the text on each later pass.
        if (device && approver.state() == QProcess::NotRunning && approver.program().isEmpty() &&
            code.match(text).hasMatch() && uri.match(text).hasMatch()) {
            QProcessEnvironment approve = QProcessEnvironment::systemEnvironment();
            approve.insert(QStringLiteral("STAND_IN_BROWSER_MODE"), QStringLiteral("device"));
            approve.insert(QStringLiteral("STAND_IN_BROWSER_USER"), QString::fromStdString(kUser));
            approver.setProcessEnvironment(approve);
            approver.start(QStringLiteral(QUILLET_PYTHON),
                           {QStringLiteral(QUILLET_SOURCE_DIR "/tests/e2e/stand_in_browser.py"),
                            uri.match(text).captured(1), code.match(text).captured(1)});
        }
    }
    // Out of time: the exit code stays at -1000, so a caller that expects 0 or 77 fails.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    // Returns at once if the approver was not started. What the program wrote after the last pass
    // is picked up next.
    approver.waitForFinished(20000);
    out += process.readAllStandardOutput();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(out);
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

}  // namespace

// The tests run in the order they stand and share the keyring, the stored settings and the access
// tokens kept in this process. Each one but the presets test starts its own authorization server
// and writes the settings it depends on, so it does not lean on what the test before left there.
class OAuthSignInTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() {
        // When one of these checks fails QtTest runs none of the tests, so they cannot write to
        // the keyring and settings of a real session.
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
                 "run under dbus-run-session with with_keyring.sh");
        QVERIFY(QDir::homePath().contains(QStringLiteral("quillet-keyring-")));
        // The spy in SignInAndKeep() stores the signal's argument in a QVariant, which needs the
        // type registered.
        qRegisterMetaType<TokenReply>();
    }

    // サインイン in the dialog: the browser approves, the refresh token lands in the
    // keyring (in no file), the account shows, and Save keeps the custom provider.
    // サインアウト deletes the keyring entry.
    void dialogSignsInAndOut() {
        OAuthPeers peers;
        QVERIFY(peers.Ok());
        ScriptedMessages messages;
        QtProfileStore store;
        CSettingsDlg dlg;
        dlg.m_strSmtpFrom = kUser;
        dlg.LoadSecurity(store);
        dlg.UpdateControls();
        const OAuthConfig config = peers.Config();
        // The indexes choose STARTTLS, the OAuth login and the custom provider; the values read
        // back after the save below confirm the last two.
        Control<QComboBox>(&dlg, 1030)->setCurrentIndex(1);
        Control<QComboBox>(&dlg, 1035)->setCurrentIndex(2);
        Control<QComboBox>(&dlg, 1036)->setCurrentIndex(2);
        // The dialog is not shown, so isVisible() would be false for every control. isVisibleTo()
        // tells whether a control would show with the dialog: the address fields do with a custom
        // provider, the password field does not with OAuth.
        QVERIFY(Control<QLineEdit>(&dlg, 1040)->isVisibleTo(&dlg));
        QVERIFY(!Control<QLineEdit>(&dlg, 1032)->isVisibleTo(&dlg));
        Control<QLineEdit>(&dlg, 1031)->setText(QString::fromStdString(kUser));
        Control<QLineEdit>(&dlg, 1037)->setText(QString::fromStdString(config.clientId));
        Control<QLineEdit>(&dlg, 1040)->setText(QString::fromStdString(config.authUrl));
        Control<QLineEdit>(&dlg, 1041)->setText(QString::fromStdString(config.tokenUrl));
        Control<QLineEdit>(&dlg, 1042)->setText(QString::fromStdString(config.deviceUrl));
        Control<QLineEdit>(&dlg, 1043)->setText(QString::fromStdString(config.scopes));
        auto* account = Control<QLabel>(&dlg, 1044);
        QCOMPARE(account->text(), QStringLiteral("サインインしていません"));

        // The click only starts the sign-in. The browser's answer comes through the event loop, so
        // the label is polled for up to a minute.
        QTest::mouseClick(Control<QPushButton>(&dlg, 1045), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(account->text(), QStringLiteral("サインイン中: taro@example.com"),
                                  60000);
        QCOMPARE(messages.Texts(), QStringList());
        // Token and account are already stored here, before accept() and SaveSecurity(): signing
        // in takes effect at once and does not wait for the dialog to be saved.
        const QString refresh = StoredRefreshToken(config);
        QVERIFY(!refresh.isEmpty());
        QCOMPARE(ReadTextSetting(store, Setting::OAUTH_ACCOUNT), kUser);

        dlg.accept();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        dlg.SaveSecurity(store);
        QCOMPARE(ReadLoginKind(store), LoginKind::OAuth);
        const OAuthConfig saved = ReadOAuthConfig(store);
        QCOMPARE(saved.provider, OAuthProvider::Custom);
        QCOMPARE(saved.tokenUrl, config.tokenUrl);
        QCOMPARE(saved.authUrl, config.authUrl);
        // QSettings may hold changes back, so they are written out first; otherwise the search
        // could pass before the file has its final contents.
        UserSettings().sync();
        QCOMPARE(FilesHolding(QDir::homePath(), refresh.toLatin1()), QStringList());

        // Signing out is immediate too: the keyring entry and the account setting are gone without
        // another save.
        QTest::mouseClick(Control<QPushButton>(&dlg, 1046), Qt::LeftButton);
        QCOMPARE(account->text(), QStringLiteral("サインインしていません"));
        QCOMPARE(StoredRefreshToken(config), QString());
        QCOMPARE(ReadTextSetting(store, Setting::OAUTH_ACCOUNT), std::string());
    }

    // The run's token: the sign-in's while it outlasts the run; a fresh one from the
    // refresh token once it would not; and a revoked refresh token stops the run with a
    // message to sign in again, after which a new sign-in works.
    void runTakesAFreshToken() {
        OAuthPeers peers;
        QVERIFY(peers.Ok());
        QtProfileStore store;
        WriteIntSetting(store, Setting::SMTP_SECURITY,
                        static_cast<unsigned>(SmtpSecurity::StartTls));
        peers.WriteSettings(store, kUser);
        ScriptedMessages messages;

        // The fresh token lasts longer than a run, so GetSenderLogin() must hand out this very
        // token. The count of 0 in the server's log shows that no refresh was made.
        const TokenReply first = SignInAndKeep(peers);
        QCOMPARE(int(first.status), int(TokenReply::Status::Ok));
        SenderLogin login;
        QVERIFY(GetSenderLogin(store, &login));
        QVERIFY(login.bearer);
        QCOMPARE(login.user, kUser);
        QCOMPARE(QString::fromStdString(login.password), first.accessToken);
        QCOMPARE(Count(peers.ServerLog(), "\"grant\": \"refresh_token\""), 0);

        // A token that lives two seconds, expired before the next run.
        QVERIFY(peers.Control("access-life", "seconds=2"));
        const TokenReply brief = SignInAndKeep(peers);
        QCOMPARE(int(brief.status), int(TokenReply::Status::Ok));
        // The lifetime goes back to an hour before the refresh, so only the token just issued is
        // short and the one replacing it outlasts the run.
        QVERIFY(peers.Control("access-life", "seconds=3600"));
        // Waits until the server calls the token dead, instead of sleeping for a fixed two
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!Active(peers, brief.accessToken), 20000);
        QVERIFY(GetSenderLogin(store, &login));
        // The log covers the whole test, so 1 means that this login refreshed once and the first
        // one not at all.
        QCOMPARE(Count(peers.ServerLog(), "\"grant\": \"refresh_token\""), 1);
        QVERIFY(QString::fromStdString(login.password) != brief.accessToken);
        QVERIFY(Active(peers, QString::fromStdString(login.password)));
        // The rotated refresh token replaced the old one in the keyring.
        QVERIFY(StoredRefreshToken(peers.Config()) != brief.refreshToken);
        QCOMPARE(messages.Texts(), QStringList());

        // Revoked, and this process's access token gone as in a new process.
        QVERIFY(peers.Control("revoke-refresh"));
        // Needed because the token from the refresh is good for an hour: with it still in memory
        // the login would succeed and the revoked refresh token would not be tried.
        ForgetAccessToken(peers.Config(), kUser);
        QVERIFY(!GetSenderLogin(store, &login));
        // One message and no more, with advice for the user and the server's own error code for
        // whoever has to look into it.
        QCOMPARE(messages.Texts().size(), 1);
        QVERIFY2(messages.Texts().first().contains(QStringLiteral("もう一度サインイン")),
                 qPrintable(messages.Texts().first()));
        QVERIFY(messages.Texts().first().contains(QStringLiteral("invalid_grant")));

        messages.Clear();
        QCOMPARE(int(SignInAndKeep(peers).status), int(TokenReply::Status::Ok));
        QVERIFY(GetSenderLogin(store, &login));
        QVERIFY(Active(peers, QString::fromStdString(login.password)));
        QCOMPARE(messages.Texts(), QStringList());

        // Without a sign-in at all: the message says how to sign in.
        QString error;
        // With the keyring entry gone there is nothing to refresh from, which calls for another
        // message than a refused refresh.
        QVERIFY(SignOut(peers.Config(), kUser, &error));
        QVERIFY(!GetSenderLogin(store, &login));
        QVERIFY(messages.Texts().last().contains(QStringLiteral("quillet --sign-in")));
    }

    // サインイン in the settings dialog of the main window, then three rows sent by the
    // main window's Send: each mail logs in with XOAUTH2 and the sign-in's token.
    void mainWindowSignsInAndSends() {
        OAuthPeers peers;
        QVERIFY(peers.Ok());
        TempDir dir;
        const std::string log = dir.Path("smtp.log").string();
        auto smtp = StartSmtp(peers, log);
        QVERIFY(smtp->Port() > 0);
        QtProfileStore store;
        // The stored settings outlive a test, so the login is set back to none and the user
        // emptied; OAuth can then only come from what is chosen in the dialog.
        WriteIntSetting(store, Setting::SMTP_LOGIN, static_cast<unsigned>(LoginKind::None));
        WriteTextSetting(store, Setting::SMTP_USER, "");
        WriteTextSetting(store, Setting::SMTP_FROM, kUser);
        WriteTextSetting(store, Setting::HEADER_FROM, kUser);
        WriteTextSetting(store, Setting::MAILSERVER, "127.0.0.1:" + std::to_string(smtp->Port()));
        WriteIntSetting(store, Setting::SMTP_SECURITY,
                        static_cast<unsigned>(SmtpSecurity::StartTls));
        // No pause between the mails, which would just make the test longer.
        WriteIntSetting(store, Setting::DELAY, 0);

        ScriptedMessages messages;
        CQuilletDoc doc;
        CMySplit frame(doc, store);
        frame.NewDocument();
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));

        const OAuthConfig config = peers.Config();
        bool signedIn = false;
        bool ran = false;
        // Set up before the click, which returns only when the settings dialog has closed.
        WhenModal(
            [&](QWidget* modal) {
                auto* dlg = qobject_cast<CSettingsDlg*>(modal);
                // Ignores a modal window of another kind; signedIn then stays false and the check
                // after the click reports it.
                if (!dlg) return;
                Control<QComboBox>(dlg, 1035)->setCurrentIndex(2);
                Control<QComboBox>(dlg, 1036)->setCurrentIndex(2);
                Control<QLineEdit>(dlg, 1031)->setText(QString::fromStdString(kUser));
                Control<QLineEdit>(dlg, 1037)->setText(QString::fromStdString(config.clientId));
                Control<QLineEdit>(dlg, 1040)->setText(QString::fromStdString(config.authUrl));
                Control<QLineEdit>(dlg, 1041)->setText(QString::fromStdString(config.tokenUrl));
                // The device address, field 1042, is left alone here: signing in through the
                // browser gets by without it.
                Control<QLineEdit>(dlg, 1043)->setText(QString::fromStdString(config.scopes));
                QTest::mouseClick(Control<QPushButton>(dlg, 1045), Qt::LeftButton);
                // When this times out the macro returns from the lambda only, not from the test,
                // so the result is carried out in signedIn.
                QTRY_VERIFY_WITH_TIMEOUT((signedIn = Control<QLabel>(dlg, 1044)->text().contains(
                                              QStringLiteral("サインイン中"))),
                                         60000);
                QTest::mouseClick(Control<QPushButton>(dlg, IDOK), Qt::LeftButton);
            },
            &ran);
        QTest::mouseClick(frame.FormView()->Button(1000), Qt::LeftButton);
        QVERIFY(ran);
        QVERIFY(signedIn);
        QCOMPARE(ReadLoginKind(store), LoginKind::OAuth);

        FillDoc(doc);
        // The document was filled behind the window's back; the refresh brings the new templates
        // into the boxes before Send works with them.
        doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);
        messages.Answer(MsgAnswer::Yes);
        QTest::mouseClick(frame.FormView()->Button(1016), Qt::LeftButton);
        // The one message is the question before the run, so no error box came up in between.
        QVERIFY2(messages.Texts().size() == 1, qPrintable(messages.Texts().join(u'\n')));
        for (int row = 1; row <= 3; ++row) QCOMPARE(doc.m_nRowState[row], ROW_SENT);
        const std::string events = ReadFile(log);
        // Each mail makes its own connection, so three rows give three logins. The server offers
        // OAUTHBEARER as well; the last count shows that XOAUTH2 was the one used.
        QCOMPARE(Count(events, "{\"login\": true}"), 3);
        QCOMPARE(Count(events, "\"delivered\""), 3);
        QCOMPARE(Count(events, "\"bearer\": \"XOAUTH2\""), 3);
        // One token for the whole run: the sign-in's, no refresh.
        QCOMPARE(Count(peers.ServerLog(), "\"grant\": \"refresh_token\""), 0);
        // The summary windows stay open after a run. findChildren() returns a list of its own, so
        // deleting while going through it is fine.
        for (CRunSummaryDlg* summary : frame.findChildren<CRunSummaryDlg*>()) delete summary;
    }

    // A token the SMTP server refuses in the middle of a run is refreshed once and the row
    // sent again; when the refresh is refused too, the run stops at that row.
    void refusedTokenRefreshedOnceInTheRun() {
        OAuthPeers peers;
        QVERIFY(peers.Ok());
        TempDir dir;
        const std::string log = dir.Path("smtp.log").string();
        auto smtp = StartSmtp(peers, log);
        QVERIFY(smtp->Port() > 0);
        QtProfileStore store;
        peers.WriteSettings(store, kUser);
        WriteTextSetting(store, Setting::SMTP_FROM, kUser);
        WriteTextSetting(store, Setting::HEADER_FROM, kUser);
        WriteTextSetting(store, Setting::MAILSERVER, "127.0.0.1:" + std::to_string(smtp->Port()));
        WriteIntSetting(store, Setting::SMTP_SECURITY,
                        static_cast<unsigned>(SmtpSecurity::StartTls));
        WriteIntSetting(store, Setting::DELAY, 0);
        QCOMPARE(int(SignInAndKeep(peers).status), int(TokenReply::Status::Ok));
        // OnSend() is called directly and asks its questions through this handler; it is cleared
        // after the second run, so no later test gets its answers from here.
        SetMessageHandler([](const QString&, MsgButtons) { return MsgAnswer::Yes; });

        // The token in memory dies at the server: the first row is refused, then sent.
        QVERIFY(peers.Control("expire-access"));
        CQuilletDoc doc;
        FillDoc(doc);
        OnSend(doc, store);
        for (int row = 1; row <= 3; ++row) QCOMPARE(doc.m_nRowState[row], ROW_SENT);
        // Row 1 is refused once and sent on the second try, rows 2 and 3 go through at once: one
        // failed login, three good ones and a single refresh.
        QCOMPARE(Count(ReadFile(log), "{\"login\": false}"), 1);
        QCOMPARE(Count(ReadFile(log), "{\"login\": true}"), 3);
        QCOMPARE(Count(peers.ServerLog(), "\"grant\": \"refresh_token\""), 1);

        // Dead and revoked: one refresh tried and refused, and the run ends at its row.
        QVERIFY(peers.Control("expire-access"));
        QVERIFY(peers.Control("revoke-refresh"));
        // A new document, because the rows of the first are marked as sent.
        CQuilletDoc again;
        FillDoc(again);
        OnSend(again, store);
        SetMessageHandler({});
        // Row 1 takes the error. The others stay unprocessed, not failed, so they can still be
        // sent once the user has signed in again.
        QCOMPARE(again.m_nRowState[1], ROW_ERROR);
        QCOMPARE(again.m_nRowState[2], ROW_UNPROCESSED);
        QCOMPARE(again.m_nRowState[3], ROW_UNPROCESSED);
        // The log runs on from the first run: one refused login then and one now make 2, while the
        // deliveries stay at 3.
        QCOMPARE(Count(ReadFile(log), "{\"login\": false}"), 2);
        QCOMPARE(Count(ReadFile(log), "\"delivered\""), 3);
        QCOMPARE(Count(peers.ServerLog(), "\"reason\": \"refresh_token\""), 1);
        // No main window was passed to OnSend(), so the summaries are looked for among the
        // application's top-level windows.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<CRunSummaryDlg*>(w)) delete w;
        }
    }

    // While a sender is logged in with them, neither token shows in any process's command
    // line or environment, any file under HOME or any job file.
    void tokensStayOutOfSight() {
        OAuthPeers peers;
        QVERIFY(peers.Ok());
        TempDir dir;
        const std::string log = dir.Path("smtp.log").string();
        // The delay of 1.5 leaves the sender alive and logged in while the searches below are
        // made.
        auto smtp = StartSmtp(peers, log, "1.5");
        QVERIFY(smtp->Port() > 0);
        QtProfileStore store;
        WriteIntSetting(store, Setting::SMTP_SECURITY,
                        static_cast<unsigned>(SmtpSecurity::StartTls));
        peers.WriteSettings(store, kUser);
        QCOMPARE(int(SignInAndKeep(peers).status), int(TokenReply::Status::Ok));
        const QString refresh = StoredRefreshToken(peers.Config());
        QVERIFY(!refresh.isEmpty());
        SenderLogin login;
        QVERIFY(GetSenderLogin(store, &login));
        QVERIFY(login.bearer);
        // For a bearer login the password field carries the access token.
        const std::string access = login.password;

        const std::string job = MakeJobFileName();
        QVERIFY(!job.empty());
        // The job names the server, the envelope and the mail but no login; that goes to
        // StartSender() separately, which is why the job folder can be searched for the tokens.
        WriteFile(job, "SubQuillet\n127.0.0.1:" + std::to_string(smtp->Port()) +
                           "\r\nMAIL FROM: <" + kUser +
                           ">\r\nRCPT TO: <to@example.com>\r\n"
                           "\r\nSubject: oauth\r\n\r\nbody\r\n");
        const pid_t pid = StartSender(QUILLET_BINARY_DIR "/bin/subqlt", job, login);
        QVERIFY(pid > 0);
        // By this entry the login is over and the sender waits for the answer to DATA, so it has
        // the token in use when the search starts.
        QTRY_VERIFY_WITH_TIMEOUT(ReadFile(log).find("data_started") != std::string::npos, 20000);
        UserSettings().sync();
        // Both are searched for: the access token the sender holds and the refresh token, which
        // should be nowhere but in the keyring.
        for (const std::string& token : {access, refresh.toStdString()}) {
            QCOMPARE(ProcessesHolding(token), QStringList());
            QCOMPARE(FilesHolding(QDir::homePath(), QByteArray::fromStdString(token)),
                     QStringList());
            QCOMPARE(
                FilesHolding(QString::fromStdString(JobFolder()), QByteArray::fromStdString(token)),
                QStringList());
        }
        // The sender has to end well after the search; one that failed early would have proved
        // nothing about a logged-in process.
        int status = 0;
        QVERIFY(WaitExit(pid, &status, std::chrono::seconds(30)));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY2(ReadFile(log).find("{\"login\": true}") != std::string::npos,
                 ReadFile(log).c_str());
    }

    // In a terminal: --sign-in with the device code, --send; a revoked sign-in stops the
    // next --send before any mail with exit 77 and the message; a new --sign-in sends again.
    void terminalSignInAndSend() {
        OAuthPeers peers;
        QVERIFY(peers.Ok());
        TempDir dir;
        const std::string log = dir.Path("smtp.log").string();
        auto smtp = StartSmtp(peers, log);
        QVERIFY(smtp->Port() > 0);
        {
            QtProfileStore store;
            peers.WriteSettings(store, kUser);
            WriteTextSetting(store, Setting::OAUTH_ACCOUNT, "");
            WriteTextSetting(store, Setting::SMTP_FROM, kUser);
            WriteTextSetting(store, Setting::HEADER_FROM, kUser);
            WriteTextSetting(store, Setting::MAILSERVER,
                             "127.0.0.1:" + std::to_string(smtp->Port()));
            WriteIntSetting(store, Setting::SMTP_SECURITY,
                            static_cast<unsigned>(SmtpSecurity::StartTls));
            WriteIntSetting(store, Setting::DELAY, 0);
            QString error;
            // The result is not checked because there need not be an entry to delete; what counts
            // is that none is left when --sign-in starts.
            SignOut(peers.Config(), kUser, &error);
            // The program runs as a process of its own and reads the settings from disk, so they
            // must be written before it starts.
            UserSettings().sync();
        }
        const QString doc = QString::fromStdString(dir.Path("run.qlt").string());

        const QuilletRun signIn = RunQuillet({QStringLiteral("--sign-in")}, true);
        QVERIFY2(signIn.exitCode == 0, qPrintable(signIn.out + signIn.err));
        QVERIFY(signIn.out.contains(QStringLiteral("コード: ")));
        // The log tells that the device grant was really used and not the way through a local
        // browser.
        QVERIFY2(peers.ServerLog().find("\"grant\": \"device_code\"") != std::string::npos,
                 peers.ServerLog().c_str());
        QVERIFY(!StoredRefreshToken(peers.Config()).isEmpty());
        QVERIFY(WriteDoc(doc));
        // A new process has no access token in memory, so the keyring entry left by --sign-in is
        // all it has to log in with.
        const QuilletRun sent = RunQuillet({QStringLiteral("--send"), doc});
        QVERIFY2(sent.exitCode == 0, qPrintable(sent.out + sent.err));
        QCOMPARE(Count(ReadFile(log), "\"delivered\""), 3);

        // Both tokens are made useless, so nothing that was issued before can still log in.
        QVERIFY(peers.Control("revoke-refresh"));
        QVERIFY(peers.Control("expire-access"));
        // Puts the three rows back to unsent; after the first run there would be nothing left to
        // send and the login would not be put to the test.
        QVERIFY(WriteDoc(doc));
        const QuilletRun refused = RunQuillet({QStringLiteral("--send"), doc});
        QCOMPARE(refused.exitCode, 77);
        QVERIFY2(refused.err.contains(QStringLiteral("もう一度サインイン")),
                 qPrintable(refused.err));
        // Unchanged counts show that the run stopped before it tried a login, not just before it
        // delivered a mail.
        QCOMPARE(Count(ReadFile(log), "\"delivered\""), 3);
        QCOMPARE(Count(ReadFile(log), "\"auth\""), 3);

        const QuilletRun again = RunQuillet({QStringLiteral("--sign-in")}, true);
        QVERIFY2(again.exitCode == 0, qPrintable(again.out + again.err));
        // The document is not written anew here: the refused run must have left its rows unsent,
        // so that all three go out now and the count rises from 3 to 6.
        const QuilletRun resent = RunQuillet({QStringLiteral("--send"), doc});
        QVERIFY2(resent.exitCode == 0, qPrintable(resent.out + resent.err));
        QCOMPARE(Count(ReadFile(log), "\"delivered\""), 6);
    }

    // A preset fills the server, STARTTLS and the user (from the envelope sender), and
    // takes the tenant into its endpoints.
    void presetsFillTheServer() {
        // Kept in memory, so the settings stored by the tests above cannot show through in the
        // fields.
        MemoryProfileStore store;
        CSettingsDlg dlg;
        dlg.m_strSmtpFrom = "hanako@example.co.jp";
        dlg.m_strMailServer = "mail.example.co.jp";
        dlg.LoadSecurity(store);
        dlg.UpdateControls();
        auto* login = Control<QComboBox>(&dlg, 1035);
        auto* provider = Control<QComboBox>(&dlg, 1036);
        provider->setCurrentIndex(0);
        login->setCurrentIndex(2);
        // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the
        // user. The preset is filled in on that signal, so the test sends it by hand.
        Q_EMIT login->activated(2);
        // The preset replaces the server entered before, while the user is taken from the envelope
        // sender. The tenant gets a general default that the user can narrow down.
        QCOMPARE(Control<QLineEdit>(&dlg, 1011)->text(), QStringLiteral("smtp.office365.com:587"));
        QCOMPARE(Control<QComboBox>(&dlg, 1030)->currentIndex(), 1);
        QCOMPARE(Control<QLineEdit>(&dlg, 1031)->text(), QStringLiteral("hanako@example.co.jp"));
        QCOMPARE(Control<QLineEdit>(&dlg, 1038)->text(), QStringLiteral("organizations"));
        QVERIFY(!Control<QLineEdit>(&dlg, 1040)->isVisibleTo(&dlg));
        provider->setCurrentIndex(1);
        // Changing the provider fills the server again and swaps the fields: the tenant belongs to
        // the first provider and is hidden for this one.
        Q_EMIT provider->activated(1);
        QCOMPARE(Control<QLineEdit>(&dlg, 1011)->text(), QStringLiteral("smtp.gmail.com:587"));
        QVERIFY(Control<QLineEdit>(&dlg, 1039)->isVisibleTo(&dlg));
        QVERIFY(!Control<QLineEdit>(&dlg, 1038)->isVisibleTo(&dlg));

        // The tenant becomes a part of the path in the token address; the scopes do not depend on
        // it.
        const OAuthConfig contoso = MakeOAuthConfig(OAuthProvider::Microsoft, "id",
                                                    "contoso.onmicrosoft.com", "", "", "", "");
        QCOMPARE(contoso.tokenUrl, std::string("https://login.microsoftonline.com/"
                                               "contoso.onmicrosoft.com/oauth2/v2.0/token"));
        QCOMPARE(contoso.scopes,
                 std::string("https://outlook.office.com/SMTP.Send offline_access"));
        QCOMPARE(MakeOAuthConfig(OAuthProvider::Google, "id", "", "", "", "", "").scopes,
                 std::string("https://mail.google.com/"));
    }
};

}  // namespace quillet::test

// The macro stands outside the namespace, so the class is named in full. The moc include after it
// is needed because a class with Q_OBJECT is declared in this .cpp and not in a header.
QTEST_MAIN(quillet::test::OAuthSignInTest)
#include "oauth_signin_test.moc"
