/*
 * Carries out the modes that need no main window: sending a document, writing its mails to a
 * folder, and signing in with OAuth. Each entry point returns the exit code of the program. A send
 * loads the document, passes a series of checks, runs the progress dialog in quiet mode and writes
 * the row states back to the same file. Meanwhile ProgressPrinter reports the rows on standard
 * output, and InterruptHandler turns Ctrl+C into the dialog's own stop actions. Errors go to the
 * error stream, so standard output can be read by a script.
 */
#include "ui/headless_run.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "compose/job_file.h"
#include "compose/presend_check.h"
#include "document/archive.h"
#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/keyring.h"
#include "platform/message_box.h"
#include "platform/oauth.h"
#include "platform/oauth_tokens.h"
#include "platform/qt_profile_store.h"
#include "platform/regular_file.h"
#include "platform/sjis_text.h"
#include "sender/job_lines.h"
#include "sender/job_message.h"
#include "sendrun/presend_check_dlg.h"
#include "sendrun/run_record.h"
#include "sendrun/send_command.h"
#include "sendrun/send_progress_dlg.h"
#include "sendrun/sender_process.h"

namespace quillet {

namespace {

QString Tr(const char* text) {
    return QCoreApplication::translate("HeadlessRun", text);
}

// The text is converted to the encoding of the locale, as the terminal expects it.
void PrintError(const QString& text) {
    std::fprintf(stderr, "quillet: %s\n", text.toLocal8Bit().constData());
}

// Reads the document at path; 0 when read, else the exit code (the reason printed). Its
// relative attachment paths start from the file's folder, as in the window.
int LoadDocument(CQuilletDoc& doc, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        PrintError(Tr("%1 を開けませんでした: %2").arg(path, file.errorString()));
        return EXIT_NO_DOCUMENT;
    }
    // readAll gives back whatever it could read and reports no failure itself, so the error state
    // is tested separately. Otherwise a file that was read halfway would be reported as a bad
    // document.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        PrintError(Tr("%1 を読み込めませんでした: %2").arg(path, file.errorString()));
        return EXIT_NO_DOCUMENT;
    }
    // The archive is given a view of the bytes, which stay alive until the function returns.
    CArchive ar = CArchive::ForLoading(std::string_view(bytes.constData(), bytes.size()));
    if (!doc.Serialize(ar)) {
        PrintError(Tr("%1 は Quillet のドキュメントとして読み込めません。").arg(path));
        return EXIT_BAD_DOCUMENT;
    }
    doc.m_strFolder = FolderOfFile(path);
    return 0;
}

// Returns false only when the document itself could not be written.
bool SaveDocument(CQuilletDoc& doc, const QString& path) {
    std::string bytes;
    CArchive ar = CArchive::ForStoring(bytes);
    doc.Serialize(ar);
    QString error;
    if (!WriteWholeFile(path, bytes, &error)) {
        PrintError(Tr("%1 を保存できませんでした: %2").arg(path, error));
        return false;
    }
    // Reached only after the document was written: when the save fails, the record of the run is
    // not folded, and RecoverRunRecord can still take it over at the next start. A failure to fold
    // is printed but does not make the save fail, since the states are in the document already.
    if (!FoldRunRecord(doc, QFileInfo(path).absoluteFilePath())) {
        PrintError(Tr("%1 の送信の記録を保存できませんでした。送信の記録は残してあります。")
                       .arg(RepliesPathFor(path)));
    }
    return true;
}

// Messages of the run go to the terminal; a question is answered No, so that an
// unattended run never goes on past a failure it was asked about.
void AnswerMessagesOnTerminal() {
    SetMessageHandler([](const QString& text, MsgButtons buttons) {
        PrintError(text);
        return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::No;
    });
}

// These words are not translated, so a script can compare the last column whatever the language.
// Any value without a case of its own reads "unprocessed".
const char* StateWord(int32_t state) {
    switch (state) {
        case ROW_SENT:
            return "sent";
        case ROW_ERROR:
            return "error";
        case ROW_INVALID:
            return "invalid";
        default:
            return "unprocessed";
    }
}

// Progress on stdout: one line that updates on a terminal, else one tab-separated line
// per row (row, rows to send, recipient, state). Called on the worker thread.
class ProgressPrinter : public SendObserver {
  public:
    // The total shown is the smaller of the rows to send and the limit: 20 rows with a limit of 5
    // count up to 5, with a limit of 50 up to 20. A limit of -1 leaves the 20.
    ProgressPrinter(int toSend, unsigned interval, long limit)
        : m_toSend(limit > 0 && limit < toSend ? static_cast<int>(limit) : toSend),
          m_interval(interval),
          m_limit(limit),
          m_terminal(isatty(STDOUT_FILENO) != 0),
          m_start(std::chrono::steady_clock::now()) {}

    void RowStarting(int32_t row, int32_t, const std::string& recipient) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Kept for RowEnded, which is told the row and its state but not the recipient.
        m_recipient = FromSjis(recipient).toLocal8Bit();
        if (m_terminal) PrintLine(row, Tr("送信中").toLocal8Bit().constData());
    }

    void RowEnded(SendRun& run, int32_t row, int32_t state) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A row that ends as neither sent nor in error raises only this count, so the sent and
        // failed counts need not add up to it.
        ++m_done;
        if (state == ROW_SENT) ++m_sent;
        if (state == ROW_ERROR) ++m_failed;
        if (m_terminal) {
            PrintLine(row, StateWord(state));
        } else {
            std::printf("%d\t%d\t%s\t%s\n", row, m_toSend, m_recipient.constData(),
                        StateWord(state));
            // Output into a pipe or file is buffered in blocks; the flush lets a reader see each
            // row when it ends.
            std::fflush(stdout);
        }
        // The server's whole reply of a row that failed, on the error stream.
        QString reason;
        // The reply belongs to the document, so it is turned into text inside the callback and
        // only that copy is used afterwards. If the document is not available or holds no reply
        // for the row, nothing more is printed.
        if (state == ROW_ERROR && run.WithDoc([&](CQuilletDoc& doc) {
                if (const RowReply* reply = doc.m_delivery.Reply(doc, row)) {
                    reason = ReplyLine(*reply);
                }
            }) &&
            !reason.isEmpty()) {
            // Ends the line that is being updated, so that the error does not land in the middle
            // of it. The flush after it keeps the two streams in order on the terminal.
            if (m_terminal) std::printf("\n");
            std::fflush(stdout);
            PrintError(
                Tr("行 %1 (%2): %3").arg(row).arg(QString::fromLocal8Bit(m_recipient), reason));
        }
        // Failed rows count towards the limit too: with a limit of 3, two sent rows and one in
        // error end the run.
        if (m_limit > 0 && m_done >= m_limit) run.RequestStop();
    }

    void Finish() {
        if (m_terminal) std::printf("\n");
        std::fflush(stdout);
    }
    // These two take no lock; RunHeadlessSend reads them after DoModal has returned.
    int Failed() const { return m_failed; }
    int Sent() const { return m_sent; }

  private:
    // Called with the mutex held, since it reads the counters and the recipient.
    void PrintLine(int32_t row, const char* state) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        // The row in hand is counted while rows are left: of 3 rows the first shows [1/3] with
        // none done, and after the last it stays at [3/3] instead of going to 4.
        const int left = m_toSend - m_done;
        const long seconds = SecondsLeft(elapsed, m_done, left, m_interval);
        // The carriage return goes back to the start of the line and the escape sequence clears
        // what a longer previous text left behind it. 125 seconds are shown as 2:05.
        std::printf("\r[%d/%d] %s: %s  %s %ld:%02ld\x1b[K", m_done + (left > 0 ? 1 : 0), m_toSend,
                    m_recipient.constData(), state, Tr("残り").toLocal8Bit().constData(),
                    seconds / 60, seconds % 60);
        (void)row;
        std::fflush(stdout);
    }

    std::mutex m_mutex;
    const int m_toSend;
    const unsigned m_interval;
    const long m_limit;
    const bool m_terminal;
    const std::chrono::steady_clock::time_point m_start;
    QByteArray m_recipient;
    int m_done = 0;
    int m_sent = 0;
    int m_failed = 0;
};

// Global because a signal handler is given no context of its own; -1 marks an end that is not
// open. There is one pair, so only one InterruptHandler can exist at a time.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where hardly any function may be called. It therefore only writes one
// byte; the notifier at the other end of the pipe brings the event to the event loop, where
// printing and using the dialog are allowed.
void OnInterrupt(int) {
    const char byte = 1;
    const ssize_t written = write(g_signalPipe[1], &byte, 1);
    (void)written;
}

// Ctrl+C: the first asks the run to stop after the mail in hand, the second stops it now.
class InterruptHandler {
  public:
    explicit InterruptHandler(CSendProgressDlg& dialog) : m_dialog(dialog) {
        // Non-blocking at both ends: the signal handler must never wait on a full pipe, and the
        // reading loop in OnSignal ends when the pipe is empty. Close-on-exec keeps the pipe out
        // of programs that are started during the run.
        if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &m_dialog,
                         [this] { OnSignal(); });
        struct sigaction action = {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        // Installed last, when the pipe and its notifier are ready to take the byte. The previous
        // action is kept for the destructor.
        sigaction(SIGINT, &action, &m_previous);
    }
    // The order matters: the old action comes back first, so that no signal writes to a closed
    // pipe, and the notifier goes before the descriptor it watches.
    ~InterruptHandler() {
        sigaction(SIGINT, &m_previous, nullptr);
        m_notifier.reset();
        for (int& fd : g_signalPipe) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }
    // Tells the caller whether the run was interrupted at all, which decides its exit code.
    int Count() const { return m_count; }

  private:
    void OnSignal() {
        char bytes[16];
        while (read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
            ++m_count;
            if (m_count == 1) {
                std::fprintf(stderr, "\n%s\n",
                             Tr("この1通で停止します (もう一度 Ctrl+C で即時停止)")
                                 .toLocal8Bit()
                                 .constData());
                // Goes through the button, so Ctrl+C takes the same path as a click in the window.
                m_dialog.m_btnStopNext->click();
            } else if (m_count == 2) {
                std::fprintf(stderr, "\n%s\n",
                             Tr("即時停止します。処理中のメールは届いている場合があります。")
                                 .toLocal8Bit()
                                 .constData());
                // A third press and later ones are still counted but do nothing further.
                m_dialog.reject();
            }
        }
    }

    CSendProgressDlg& m_dialog;
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previous = {};
    int m_count = 0;
};

// Whether a connection to the server line's host and port can be made within a few
// seconds: an unattended run that cannot reach its server stops before it marks every
// row in error.
bool ServerReachable(const std::string& serverLine, SmtpSecurity security) {
    // Tries the addresses of the host in turn until one accepts a connection. The connection is
    // closed at once and nothing is sent over it, so the result says nothing about the login or
    // the mail protocol.
    const ServerAddress server = ParseServerLine(serverLine.c_str());
    // A line without a port takes the security's, as subqlt does.
    const std::string port =
        std::to_string(!server.portNamed || server.port == 0 ? DefaultPort(security)
                                                             : static_cast<unsigned>(server.port));
    // The address family is left at zero, which allows both IPv4 and IPv6 addresses.
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(server.host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    bool reached = false;
    for (addrinfo* a = found; a != nullptr && !reached; a = a->ai_next) {
        const int sock =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (sock < 0) continue;
        if (connect(sock, a->ai_addr, a->ai_addrlen) == 0) {
            reached = true;
        } else if (errno == EINPROGRESS) {
            // A non-blocking connect is still under way here. The wait is 5 seconds for each
            // address, so a host with three silent addresses can take 15.
            pollfd wait = {sock, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            // The socket also becomes writable when the connection fails, so poll alone proves
            // nothing; SO_ERROR holds the actual outcome and is 0 only on success.
            reached = poll(&wait, 1, 5000) == 1 &&
                      getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        close(sock);
    }
    freeaddrinfo(found);
    return reached;
}

int CountUnprocessed(const CQuilletDoc& doc) {
    int count = 0;
    // Row 0 is the header and is never counted: a row count of 4 means the data rows 1 to 3. The
    // second bound keeps the index inside the row arrays whatever count the document holds.
    for (int32_t row = 1; row < doc.m_nRowCount && row < kRowSlots; ++row) {
        if (doc.m_nRowState[row] == ROW_UNPROCESSED) ++count;
    }
    return count;
}

// The check before a run, on the terminal: one tab-separated line per finding on the
// error stream (row, kind, template, column, what, the text around it). False when it found
// errors and the command line does not ask to send all the same.
bool CheckRowsOnTerminal(CQuilletDoc& doc, bool sendAll, ProfileStore& settings) {
    const std::vector<CheckFinding> findings = CheckBeforeRun(doc, settings);
    int errors = 0;
    for (const CheckFinding& f : findings) {
        const bool error = SeverityOf(f.issue) == CheckSeverity::Error;
        // Adds 1 for an error and 0 for a warning; warnings are printed but do not stop a run.
        errors += error;
        QString context = FromSjis(f.context);
        // Line breaks and tabs in the quoted text are written as visible escapes, because a raw
        // one would break the format of one line per finding and one tab between fields.
        context.replace(QLatin1Char('\r'), QStringLiteral("\\r"))
            .replace(QLatin1Char('\n'), QStringLiteral("\\n"))
            .replace(QLatin1Char('\t'), QStringLiteral("\\t"));
        const QStringList fields{
            f.row == kAllRows ? Tr("全行") : QString::number(f.row),
            error ? Tr("エラー") : Tr("警告"),
            CPresendCheckDlg::FieldText(f.field),
            f.column < 0 ? Tr("(テンプレート)") : FromSjis(doc.m_strTags[f.column]),
            CPresendCheckDlg::IssueText(f),
            context};
        std::fprintf(stderr, "%s\n", fields.join(QLatin1Char('\t')).toLocal8Bit().constData());
    }
    if (errors == 0 || sendAll) return true;
    PrintError(Tr("送信前チェックでエラーが %1 件見つかりました。送信しませんでした。"
                  "エラーがあっても送信するには --send-all を指定します。")
                   .arg(errors));
    return false;
}

}  // namespace

// The order of the steps keeps a run from starting in vain: the document is checked before the
// server is tried, and the server before the user is asked for a password. Returns before the run
// leave the document file unsaved.
int RunHeadlessSend(const CommandLine& command) {
    CQuilletDoc doc;
    if (const int failed = LoadDocument(doc, command.document)) return failed;
    // A run of this document that ended without a save is taken over first, as the window
    // does when it opens the document; what it says goes to the terminal.
    AnswerMessagesOnTerminal();
    RecoverRunRecord(doc, QFileInfo(command.document).absoluteFilePath());
    // From here on the checks report through their return values and are printed below, until the
    // handler is installed again for the login and the run.
    SetMessageHandler({});
    const QString unsendable = CheckSendable(doc);
    if (!unsendable.isEmpty()) {
        PrintError(unsendable);
        return EXIT_NOT_SENDABLE;
    }
    const int toSend = CountUnprocessed(doc);
    // Having nothing to send counts as success, so a scheduled run of a finished document does not
    // report an error.
    if (toSend == 0) {
        std::printf("%s\n", Tr("未処理の行はありません。").toLocal8Bit().constData());
        return EXIT_ALL_SENT;
    }
    QtProfileStore settings;
    if (!CheckRowsOnTerminal(doc, command.sendAll, settings)) {
        return EXIT_NOT_SENDABLE;
    }

    const std::string server = ReadTextSetting(settings, Setting::MAILSERVER);
    if (!ServerReachable(server, ReadSecuritySetting(settings))) {
        PrintError(
            Tr("SMTP サーバー %1 に接続できません。送信しませんでした。").arg(FromSjis(server)));
        return EXIT_NO_SERVER;
    }
    const unsigned delay = ReadIntSetting(settings, Setting::DELAY);
    // A delay above kMaxDelay counts as no delay. The same rule is applied below for the estimate
    // and for the progress display, and the three have to agree.
    doc.m_nSendInterval = delay > kMaxDelay ? 0 : static_cast<int32_t>(delay);
    AnswerMessagesOnTerminal();
    // The login as the desktop program takes it; a password that neither memory nor the
    // keyring holds is asked for on the terminal.
    SetPasswordPrompt(AskPasswordOnTerminal);
    SenderLogin login;
    // The number of mails this run will try, for the estimate of its length: 100 unprocessed rows
    // with a limit of 30 give 30.
    const long rows = command.limit > 0 && command.limit < toSend ? command.limit : toSend;
    const bool haveLogin =
        GetSenderLogin(settings, &login, RunLengthEstimate(rows, delay > kMaxDelay ? 0 : delay));
    // Removed before the result is looked at, so that the prompt is gone on the failing path as
    // well.
    SetPasswordPrompt(nullptr);
    if (!haveLogin) {
        // The OAuth login has said why on the terminal already.
        if (ReadLoginKind(settings) == LoginKind::OAuth) return EXIT_NOT_SIGNED_IN;
        PrintError(Tr("パスワードが入力されなかったため、送信しませんでした。"));
        return EXIT_NOT_SENDABLE;
    }

    ProgressPrinter progress(toSend, delay > kMaxDelay ? 0 : delay, command.limit);
    int interrupts = 0;
    QString stopReason;
    {
        // The dialog only points to the document, the settings and the observer, which are
        // declared outside this block and so outlive it.
        CSendProgressDlg dlg;
        dlg.m_pDoc = &doc;
        dlg.m_pSettings = &settings;
        dlg.m_pObserver = &progress;
        dlg.m_login = login;
        // Handed over with the login so that the dialog has a way to renew it during the run.
        dlg.m_renewLogin = RenewalOf(settings, login);
        dlg.m_bQuiet = true;
        // Declared after the dialog and therefore destroyed before it, so a late Ctrl+C cannot
        // reach a dialog that is gone.
        InterruptHandler interrupt(dlg);
        dlg.DoModal();
        // Both results are copied out because the handler and the dialog end with this block.
        interrupts = interrupt.Count();
        stopReason = dlg.StopReason();
    }
    progress.Finish();
    SetMessageHandler({});
    if (!stopReason.isEmpty()) PrintError(stopReason);

    // The document is saved however the run ended, also after an interrupt, because the rows
    // handled so far have new states. A failed save takes precedence over the other exit codes.
    if (!SaveDocument(doc, command.document)) return EXIT_CANNOT_WRITE;
    std::printf("%s\n", Tr("送信済 %1 通、エラー %2 通、未処理 %3 行")
                            .arg(progress.Sent())
                            .arg(progress.Failed())
                            .arg(CountUnprocessed(doc))
                            .toLocal8Bit()
                            .constData());
    // An interrupt outranks failed rows. A run that ended at its limit was not interrupted and is
    // judged by its failed rows alone.
    if (interrupts > 0) return EXIT_STOPPED;
    return progress.Failed() > 0 ? EXIT_ROWS_FAILED : EXIT_ALL_SENT;
}

// Makes each mail through the job file, as a run does, but writes the message to a folder. The
// document is never saved here, so the row states in its file stay as they are.
int RunDryRun(const CommandLine& command) {
    CQuilletDoc doc;
    if (const int failed = LoadDocument(doc, command.document)) return failed;
    const QString unsendable = CheckSendable(doc);
    if (!unsendable.isEmpty()) {
        PrintError(unsendable);
        return EXIT_NOT_SENDABLE;
    }

    QDir folder(command.folder);
    // Creates the folder with any missing parents and also succeeds when it exists already.
    if (!folder.mkpath(QStringLiteral("."))) {
        PrintError(Tr("フォルダ %1 を作れませんでした。").arg(command.folder));
        return EXIT_CANNOT_WRITE;
    }
    QtProfileStore settings;
    // Taken once, so that the mails of one dry run are all made with the same time.
    const std::time_t now = std::time(nullptr);
    int written = 0;
    // The rows whose data the writer refused, with the reason: the others are written all
    // the same, as a run would send them.
    std::vector<std::pair<int32_t, QString>> refused;
    for (int32_t row = 1; row < doc.m_nRowCount && row < kRowSlots; ++row) {
        if (doc.m_nRowState[row] != ROW_UNPROCESSED) continue;
        // The job file goes where the run writes its own, so that the personal data in it
        // never lands anywhere wider than the private folder.
        const std::string job = MakeJobFileName();
        JobFileFailure failure;
        std::string message;
        // The steps stop at the first failure: no name, no job file; no job file, no reading. Both
        // functions return 0 on success.
        const bool made = !job.empty() &&
                          WriteJobFile(doc, job, row, settings, now, &failure) == 0 &&
                          ReadJobMessage(job.c_str(), &message) == 0;
        // Removed whether or not the message could be made, so that no recipient data stays
        // behind, even when the function returns early below.
        if (!job.empty()) unlink(job.c_str());
        // Tells a fault in one row's data from a general one. Refused data concerns this row alone
        // and the loop goes on; a job file that cannot be written or read back would probably fail
        // for the next row too, so the dry run ends there.
        if (!made && failure.error != JobFileError::None &&
            failure.error != JobFileError::CannotWrite) {
            refused.emplace_back(row, JobFileFailureText(failure));
            continue;
        }
        if (!made) {
            PrintError(Tr("行 %1 のメールを作れませんでした。").arg(row));
            return EXIT_CANNOT_WRITE;
        }
        // The row number is padded with zeros to at least four digits, so that the files sort in
        // row order: row 7 becomes 0007.eml and row 12345 stays 12345.eml.
        const QString eml =
            folder.filePath(QStringLiteral("%1.eml").arg(row, 4, 10, QLatin1Char('0')));
        QString error;
        if (!WriteWholeFile(eml, message, &error)) {
            PrintError(Tr("%1 に書き込めませんでした: %2").arg(eml, error));
            return EXIT_CANNOT_WRITE;
        }
        ++written;
    }
    std::printf("%s\n", Tr("%1 通のメールを %2 に書き出しました。")
                            .arg(written)
                            .arg(QDir::toNativeSeparators(folder.absolutePath()))
                            .toLocal8Bit()
                            .constData());
    // Refused rows are listed after the summary and give the same exit code as rows that fail in a
    // real run.
    if (refused.empty()) return EXIT_ALL_SENT;
    PrintError(Tr("次の %1 行のメールは書き出せませんでした:").arg(refused.size()));
    for (const auto& [row, reason] : refused) PrintError(Tr("行 %1: %2").arg(row).arg(reason));
    return EXIT_ROWS_FAILED;
}

}  // namespace quillet

namespace quillet {

namespace {

// No browser can be shown here: a session over SSH, or no display at all.
bool WithoutBrowser() {
    // The SSH variables are tested first, so a session with a forwarded display also counts as one
    // without a browser. Otherwise one of the two display variables with a value is enough.
    return qEnvironmentVariableIsSet("SSH_CONNECTION") || qEnvironmentVariableIsSet("SSH_TTY") ||
           (qEnvironmentVariableIsEmpty("DISPLAY") &&
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
}

void PrintLine(const QString& text) {
    std::printf("%s\n", text.toLocal8Bit().constData());
    // Flushed at once because the user has to act on these lines while the program waits.
    std::fflush(stdout);
}

}  // namespace

// Signs in through the browser or, where none can be used, with a code that is entered on another
// device. Both ways store their reply in the same variable and end the same event loop, so the
// code after the loop does not need to know which one was used.
int RunSignIn() {
    QtProfileStore settings;
    if (ReadLoginKind(settings) != LoginKind::OAuth) {
        PrintError(
            Tr("ログインが OAuth 2.0 に設定されていません。共通設定で「ログイン」を "
               "OAuth 2.0 にしてください。"));
        return EXIT_NOT_SENDABLE;
    }
    const OAuthConfig config = ReadOAuthConfig(settings);
    const std::string user = ReadTextSetting(settings, Setting::SMTP_USER);
    // Tested before any sign-in starts, so that a missing setting is reported as such and not as a
    // refusal by the provider.
    if (user.empty() || config.clientId.empty() || config.authUrl.empty() ||
        config.tokenUrl.empty()) {
        PrintError(
            Tr("サインインには、共通設定のログインのユーザー名とクライアント ID (カスタム"
               "では認可とトークンのエンドポイントも) が必要です。"));
        return EXIT_NOT_SENDABLE;
    }
    const OAuthClientConfig client = ClientFor(config, user);
    TokenReply result;
    // Shown if the loop ends without a reply; a reply that arrives replaces the whole object, this
    // text included.
    result.error = Tr("サインインが終わりませんでした");
    QEventLoop loop;
    std::unique_ptr<DeviceSignIn> device;
    // Called from three places: without a browser, when the browser sign-in cannot start, and when
    // the browser fails later on. The object lives outside the lambda because it has to survive
    // until the loop ends.
    const auto startDevice = [&] {
        device = std::make_unique<DeviceSignIn>(client);
        QObject::connect(device.get(), &DeviceSignIn::codeReady, &loop,
                         [](const QString& uri, const QString& code, const QString&) {
                             PrintLine(Tr("ブラウザで次のページを開き、コードを入力してください:"));
                             PrintLine(QStringLiteral("  ") + uri);
                             PrintLine(Tr("  コード: %1").arg(code));
                         });
        QObject::connect(device.get(), &DeviceSignIn::finished, &loop,
                         [&](const TokenReply& reply) {
                             result = reply;
                             loop.quit();
                         });
        // Started only after both signals are connected, so that neither the code nor the result
        // can be missed.
        device->Start();
    };
    BrowserSignIn browser(client);
    QObject::connect(&browser, &BrowserSignIn::finished, &loop, [&](const TokenReply& reply) {
        result = reply;
        loop.quit();
    });
    // This can arrive while the loop is already running; the loop then simply goes on and waits
    // for the device sign-in.
    QObject::connect(&browser, &BrowserSignIn::browserFailed, &loop, [&] {
        PrintLine(Tr("ブラウザを起動できませんでした。コードでサインインします。"));
        startDevice();
    });
    if (WithoutBrowser()) {
        startDevice();
    } else if (browser.Start()) {
        PrintLine(Tr("ブラウザでサインインしてください。開かないときは次の URL を開きます:"));
        // The address is printed in encoded form, so that it can be copied from the terminal as
        // one piece.
        PrintLine(QStringLiteral("  ") + browser.AuthorizationUrl().toString(QUrl::FullyEncoded));
    } else {
        startDevice();
    }
    loop.exec();
    if (result.status != TokenReply::Status::Ok) {
        PrintError(Tr("サインインできませんでした: %1").arg(result.error));
        return EXIT_NOT_SIGNED_IN;
    }
    QString error;
    // A sign-in whose tokens cannot be kept is reported as not signed in, since a later run would
    // not find them.
    if (!KeepSignIn(config, user, result, &error)) {
        PrintError(
            Tr("トークンをキーリング (Secret Service) に保存できませんでした: %1").arg(error));
        return EXIT_NOT_SIGNED_IN;
    }
    // Written only after the tokens are stored, so the settings do not name an account whose
    // sign-in was not kept.
    WriteTextSetting(settings, Setting::OAUTH_ACCOUNT, user);
    PrintLine(Tr("%1 でサインインしました。").arg(FromSjis(user)));
    return EXIT_ALL_SENT;
}

}  // namespace quillet
