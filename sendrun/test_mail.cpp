/*
 * Sends one row of a mail-merge document as a trial mail to an address the user types.
 * OnSendTestMail drives it: it takes the row from the focused list item, fills CTestMailDlg from
 * the settings, stores the user's answers, obtains the login and passes everything to
 * SendTestMail. That function builds a two-row document, has it written as a job file, starts the
 * sender process on it and polls until the process ends. The outcome travels back in a
 * TestMailResult, which TestMailResultText turns into the closing message. Order matters: the
 * form's edits must reach the document before its templates are read.
 */
#include "sendrun/test_mail.h"

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <ctime>
#include <thread>

#include "compose/job_file.h"
#include "compose/merge.h"
#include "compose/presend_check.h"
#include "document/quillet_doc.h"
#include "document/settings.h"
#include "platform/control_ids.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "platform/translate.h"
#include "sendrun/run_record.h"
#include "sendrun/run_summary.h"
#include "sendrun/send_command.h"
#include "sendrun/send_worker.h"
#include "sendrun/sender_process.h"

namespace quillet {

namespace {

// Pause between two polls of the sender, so the end of the process is noticed up to about 50 ms
// late.
constexpr std::chrono::milliseconds kPoll{50};

constexpr TrContext Tr{"CTestMailDlg"};

// The common settings as they are, but with the confirmation copy off: the test mail goes
// to its one address only. Nothing is written through it.
class WithoutCopy : public ProfileStore {
  public:
    // Keeps a reference to the base store, which must outlive this object.
    explicit WithoutCopy(ProfileStore& base) : m_base(base) {}
    std::string GetProfileString(const std::string& section, const std::string& key,
                                 const std::string& def) override {
        // Answers with an empty string rather than def, so a default the caller passes cannot
        // bring the copy address back. Other keys go through to the base store with their own
        // defaults.
        if (section == kConfigSection && key == GetSettingDef(Setting::SMTP_CHECK_TO).key) {
            return {};
        }
        return m_base.GetProfileString(section, key, def);
    }
    unsigned GetProfileInt(const std::string& section, const std::string& key,
                           unsigned def) override {
        return m_base.GetProfileInt(section, key, def);
    }
    bool WriteProfileString(const std::string&, const std::string&, const std::string&) override {
        return false;
    }
    bool WriteProfileInt(const std::string&, const std::string&, unsigned) override {
        return false;
    }

  private:
    ProfileStore& m_base;
};

// An address the dialog takes: a mailbox, and no angle brackets, which the envelope
// template would read as a display name's address or as a tag.
std::optional<QString> AddressProblemText(const std::string& address) {
    if (address.find_first_of("<>") != std::string::npos) {
        return Tr("「<」「>」は使えません。アドレスだけを入力してください。");
    }
    if (CheckMailbox(address)) return Tr("メールアドレスの形になっていません。");
    return std::nullopt;
}

}  // namespace

// Blocks until the sender ends, but runs the event loop meanwhile. Every path after the job file
// is written unlinks it, and the outcome is set on each return.
TestMailResult SendTestMail(CQuilletDoc& doc, long row, ProfileStore& settings,
                            const SenderLogin& login, const std::string& address, bool markSubject,
                            const std::string& senderProgram) {
    // The row alone under the document's header row, in a document of its own whose
    // envelope is the given address: the writer of a run's job files writes it, with the
    // attachments found where the document's are.
    CQuilletDoc mail;
    mail.m_strEnvelopeTemplate = address;
    mail.m_strToTemplate = doc.m_strToTemplate;
    // The marker goes before the template, not the merged text, so tags in the subject are still
    // filled from the row: "Bill <id>" becomes "[テスト] Bill <id>".
    mail.m_strSubjectTemplate =
        markSubject ? kTestMailMarker + doc.m_strSubjectTemplate : doc.m_strSubjectTemplate;
    mail.m_strCcTemplate = doc.m_strCcTemplate;
    mail.m_strMessageIdTemplate = doc.m_strMessageIdTemplate;
    mail.m_strBodyTemplate = doc.m_strBodyTemplate;
    mail.m_strAttachmentTemplate = doc.m_strAttachmentTemplate;
    mail.m_strFolder = doc.m_strFolder;
    // Row 0 holds the column names that the tags refer to, so it has to come along. The chosen row
    // always lands in slot 1: for row 7, m_strRows[7] is copied to m_strRows[1], the count is 2,
    // and the writer below is asked for row 1.
    mail.m_strRows[0] = doc.m_strRows[0];
    mail.m_strRows[1] = doc.m_strRows[row];
    mail.m_nRowCount = 2;

    TestMailResult result;
    const std::string path = MakeJobFileName();
    WithoutCopy noCopy(settings);
    JobFileFailure failure;
    // An empty path skips the writer through the short circuit, leaving failure as it was
    // constructed.
    if (path.empty() || WriteJobFile(mail, path, 1, noCopy, std::time(nullptr), &failure) != 0) {
        // Separates a row the writer turned down, which has a reason worth showing, from a plain
        // file error. An attachment problem gives Refused with its text; CannotWrite, or no
        // recorded error, gives NotWritten.
        const bool refused =
            failure.error != JobFileError::None && failure.error != JobFileError::CannotWrite;
        result.outcome = refused ? TestMailOutcome::Refused : TestMailOutcome::NotWritten;
        if (refused) result.refusal = JobFileFailureText(failure);
        return result;
    }
    int resultFd = -1;
    const pid_t pid = StartSender(senderProgram.empty() ? SenderProgramPath() : senderProgram, path,
                                  login, -1, &resultFd);
    // No process exists to consume the job file here, so it is removed before returning.
    if (pid < 0) {
        unlink(path.c_str());
        result.outcome = TestMailOutcome::NotStarted;
        return result;
    }
    // The sender's own time limits bound the wait.
    int exitCode = -1;
    SenderStatus status;
    while ((status = PollSender(pid, &exitCode)) == SenderStatus::Running) {
        // Repaints and timers go on while clicks and keys are held back, so the user cannot start
        // the command again or edit the document during the wait.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::this_thread::sleep_for(kPoll);
    }
    result.exitCode = exitCode;
    // Read once polling has stopped, for a failed poll too, so the reply is filled in whatever the
    // outcome.
    result.reply = SenderReply(exitCode, TakeSenderResult(resultFd));
    // A sender that refused its arguments leaves the job file.
    unlink(path.c_str());
    // A lost status is tested first because exitCode then says nothing about the delivery.
    if (status == SenderStatus::Failed) {
        result.outcome = TestMailOutcome::StatusLost;
    } else if (exitCode == 0) {
        result.outcome = TestMailOutcome::Sent;
    } else {
        // Status 1 means the SMTP dialogue failed; any other non-zero value, such as 2 or the -1
        // of a sender ended by a signal, counts as not delivered.
        result.outcome =
            exitCode == 1 ? TestMailOutcome::SmtpFailed : TestMailOutcome::NotDelivered;
    }
    return result;
}

QString TestMailResultText(const TestMailResult& result, long row, const std::string& address) {
    switch (result.outcome) {
        case TestMailOutcome::Sent:
            return Tr("行 %1 のメールを %2 に送信しました。").arg(row).arg(FromSjis(address));
        case TestMailOutcome::SmtpFailed:
        case TestMailOutcome::NotDelivered:
            // The reply of the step the sender ended in, or else its exit status in words.
            return Tr("テストメールを送信できませんでした。\n%1")
                .arg(result.reply.step == kStepNone ? ExitStatusReason(result.exitCode)
                                                    : ReplyLine(result.reply));
        case TestMailOutcome::Refused:
            return Tr("テストメールを送信できませんでした。\n%1").arg(result.refusal);
        case TestMailOutcome::NotWritten:
            return Tr("差込データをファイルに一時保存するときに、エラーが発生しました。");
        case TestMailOutcome::NotStarted:
            return Tr("差込データを処理するプロセスを起動するときに、エラーが発生しました。");
        case TestMailOutcome::StatusLost:
            return Tr("ダウンロード用のプロセス状態の取得に失敗しました。");
    }
    return {};
}

// Builds the widgets without values; DoModal fills them from the public fields. The dialog is
// their parent and deletes them.
CTestMailDlg::CTestMailDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("テスト送信 (Quillet)"));
    m_pRow = new QLabel(this);
    m_pAddress = new QLineEdit(this);
    m_pAddress->setObjectName(ControlName(1201));
    m_pMark = new QCheckBox(tr("件名の先頭に「[テスト]」を付ける"), this);
    m_pMark->setObjectName(ControlName(1202));
    QPushButton* send = MakeOkButton(this, tr("送信"));
    QPushButton* cancel = MakeCancelButton(this, tr("キャンセル"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(send);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pRow);
    layout->addWidget(new QLabel(tr("テストメールの送信先 (Envelope用) アドレス:"), this));
    layout->addWidget(m_pAddress);
    layout->addWidget(m_pMark);
    layout->addWidget(new QLabel(tr("ヘッダーと本文はその行のままで、確認用複製は送りません。\n"
                                    "行の状態は変わりません。"),
                                 this));
    layout->addLayout(buttons);
    SetTabOrder({m_pAddress, m_pMark, send, cancel});
    // Comes last because the height hint depends on the finished layout.
    resize(380, sizeHint().height());
}

// Set the public fields before calling this. They are copied into the widgets on each call, and
// accept() copies the answers back, so after a cancel they keep their old values.
int CTestMailDlg::DoModal() {
    m_pRow->setText(tr("行 %1 のメールを送ります。").arg(m_nRow));
    m_pAddress->setText(FromSjis(m_strAddress));
    m_pMark->setChecked(m_bMarkSubject);
    return exec();
}

// Returning without calling QDialog::accept() keeps the dialog open, with the rejected text
// selected for retyping. The fields change only once the address has passed.
void CTestMailDlg::accept() {
    const std::string address = ToSjis(m_pAddress->text().trimmed());
    if (const auto problem = AddressProblemText(address)) {
        ShowMessage(*problem, MsgButtons::Ok);
        m_pAddress->setFocus(Qt::OtherFocusReason);
        m_pAddress->selectAll();
        return;
    }
    m_strAddress = address;
    m_bMarkSubject = m_pMark->isChecked();
    QDialog::accept();
}

void OnSendTestMail(CQuilletDoc& doc, ProfileStore& settings) {
    // Must precede the body test below, or text just typed in the form would be missed.
    doc.UpdateAllViews(nullptr, HINT_STORE_EDITS, &doc);
    if (doc.m_strBodyTemplate.empty()) {
        ShowMessage(Tr("メッセージ本文がありません"), MsgButtons::Ok);
        return;
    }
    // A view answers through this variable; if none does, the initial value remains and is judged
    // below.
    int32_t focused = kNoFocusedItem;
    doc.UpdateAllViews(nullptr, HINT_QUERY_FOCUS, &focused);
    // List items count from 0 while row 0 is the header, so item 0 is row 1. With a row count of
    // 5, item 3 gives row 4, the last one accepted, and item 4 gives row 5, which is refused.
    const long row = static_cast<long>(focused) + 1;
    if (focused < 0 || row >= doc.m_nRowCount || row >= kRowSlots) {
        ShowMessage(Tr("テスト送信する行を一覧で選んでください。"), MsgButtons::Ok);
        return;
    }

    CTestMailDlg dlg(QApplication::activeWindow());
    dlg.m_nRow = row;
    // The last address used; else the confirmation copy's, else the header sender's own.
    dlg.m_strAddress = ReadTextSetting(settings, Setting::TEST_MAIL_TO);
    if (dlg.m_strAddress.empty()) {
        dlg.m_strAddress = ExtractAddress(ReadTextSetting(settings, Setting::SMTP_CHECK_TO));
    }
    if (dlg.m_strAddress.empty()) {
        dlg.m_strAddress = ExtractAddress(ReadTextSetting(settings, Setting::HEADER_FROM));
    }
    dlg.m_bMarkSubject = ReadIntSetting(settings, Setting::TEST_MAIL_MARK) != 0;
    if (dlg.DoModal() != QDialog::Accepted) return;
    // Stored before the login is asked for, so the address is remembered even if the login step
    // ends the command.
    WriteTextSetting(settings, Setting::TEST_MAIL_TO, dlg.m_strAddress);
    // Written only on a change, so an untouched box adds no entry to the settings.
    if (dlg.m_bMarkSubject != (ReadIntSetting(settings, Setting::TEST_MAIL_MARK) != 0))
        WriteIntSetting(settings, Setting::TEST_MAIL_MARK, dlg.m_bMarkSubject ? 1 : 0);

    // The run's own security and login, asked for as a run asks.
    SenderLogin login;
    if (!GetSenderLogin(settings, &login)) return;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    const TestMailResult result =
        SendTestMail(doc, row, settings, login, dlg.m_strAddress, dlg.m_bMarkSubject);
    // Undoes the override set above before the message box opens, which would otherwise show the
    // wait cursor.
    QApplication::restoreOverrideCursor();
    ShowMessage(TestMailResultText(result, row, dlg.m_strAddress), MsgButtons::Ok);
}

}  // namespace quillet
