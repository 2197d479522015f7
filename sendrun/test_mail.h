#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "document/delivery_log.h"
#include "sendrun/sender_process.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace quillet {

class CQuilletDoc;
class ProfileStore;

// The test mail: one row's mail as a run writes it (its own To, Cc, Subject, Message-ID,
// body and attachments), delivered with the run's connection security and login to one
// address the user gives instead of its recipient, without the confirmation copy and
// without touching any row's state.

inline constexpr char kTestMailMarker[] = "[\x83\x65\x83\x58\x83\x67] ";  // "[テスト] "

enum class TestMailOutcome {
    Sent,          // the server accepted the message
    SmtpFailed,    // the SMTP dialogue failed before the end of the message
    NotDelivered,  // the server could not be reached, or refused the message
    NotWritten,    // the job file could not be written
    Refused,       // the writer refused the row (its envelope or its attachments)
    NotStarted,    // the sender could not be started
    StatusLost,    // the sender's exit status could not be read
};

struct TestMailResult {
    TestMailOutcome outcome = TestMailOutcome::NotWritten;
    int exitCode = -1;  // the sender's exit status, -1 when a signal ended it
    RowReply reply;     // the reply of the step it ended in
    QString refusal;    // for Refused: why, in words
};

// Writes the job file of `row` with `address` as its only envelope recipient (and the
// subject after kTestMailMarker when markSubject), starts the sender with `login` as a
// run's sender starts, and waits for it, keeping the user interface painted. senderProgram
// empty: the subqlt beside the program.
TestMailResult SendTestMail(CQuilletDoc& doc, long row, ProfileStore& settings,
                            const SenderLogin& login, const std::string& address, bool markSubject,
                            const std::string& senderProgram = {});

// The message the command shows for a result (Shift_JIS address).
QString TestMailResultText(const TestMailResult& result, long row, const std::string& address);

// The dialog that asks for the address (Shift_JIS fields). Save refuses an address that
// is not a mailbox RCPT TO can carry.
class CTestMailDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CTestMailDlg(QWidget* parent = nullptr);

    std::string m_strAddress;
    bool m_bMarkSubject = false;
    long m_nRow = 0;  // shown only

    int DoModal();
    void accept() override;

    QLineEdit* AddressEdit() const { return m_pAddress; }
    QCheckBox* MarkBox() const { return m_pMark; }

  private:
    QLineEdit* m_pAddress;
    QCheckBox* m_pMark;
    QLabel* m_pRow;
};

// The command テスト送信: takes over the form's edits, asks for the address (the one last
// used, or the confirmation-copy address), remembers it, sends the focused row's mail
// there with the run's security and login, and reports the outcome with the server's reply.
void OnSendTestMail(CQuilletDoc& doc, ProfileStore& settings);

}  // namespace quillet
