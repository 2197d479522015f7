#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class CQuilletDoc;

// How a row's last sending ended, as the journal and the replies file keep it. The text
// fields are bytes as they came: the recipient in Shift_JIS, the reply as the server sent it.
struct RowReply {
    int32_t state = 0;      // the row state it left (ROW_SENT, ROW_ERROR, ...)
    int64_t time = 0;       // seconds since the epoch when it ended
    uint32_t rowHash = 0;   // RowHash of the row's text when it was sent
    std::string recipient;  // the envelope recipient
    int exitCode = 0;       // the sender's exit code, -1 for 255 or a signal
    std::string step;       // the SMTP step ("RCPT", "END", ...), or one of the words below
    int code = 0;           // the reply code, 0 for none
    std::string enhanced;   // the RFC 3463 code, or empty
    std::string text;       // the reply text

    bool operator==(const RowReply&) const = default;
};

// Steps that are not SMTP steps: the row was in flight when the run stopped or the
// program ended; its sender could not be started; it gave no result line; its mail was
// refused before it was written (the reason, UTF-8, in the reply text).
inline constexpr char kStepInFlight[] = "INFLIGHT";
inline constexpr char kStepNoSender[] = "NOSENDER";
inline constexpr char kStepNone[] = "NONE";
inline constexpr char kStepRefused[] = "REFUSED";

// What a reply means to the user. NoReplyAfterData: the whole message went out but no reply
// to its end came, so it may have arrived; InFlight likewise, for a row whose sender was
// running when the run was stopped or the program ended.
enum class ReplyClass {
    Accepted,
    Temporary,  // 4xx
    Permanent,  // 5xx
    NoReplyAfterData,
    NoConnection,
    ConnectionLost,  // no reply before the end of the message: nothing was delivered
    InFlight,
    NotStarted,
    TlsFailed,     // the TLS handshake failed or the certificate was refused
    NoStartTls,    // the server offers no STARTTLS
    NoLogin,       // the server offers no login mechanism the sender can use
    LoginRefused,  // a 5xx to AUTH
    NotWritten,    // the row's data or files kept its mail from being written: nothing went out
};
ReplyClass ClassifyReply(const RowReply& reply);

// A reply that ends the whole run, not only its row: every later row would meet it too,
// and repeating a refused login is the way to a locked account. LoginRefused: 535 or 534
// (or 5.7.8, 5.7.3, 5.7.9) at AUTH. CertificateRefused: the server's certificate failed
// its check, so no reply came.
enum class RunStopCause { None, LoginRefused, CertificateRefused };
RunStopCause RunStopCauseOf(const RowReply& reply);

// A failed row that is worth trying again later. Row: a 4xx at MAIL, RCPT or the end of
// the data, or no connection or none kept up to the greeting; the row waits while the run
// goes on. Run: a 421, the server limiting this sender; the whole run waits.
enum class RetryKind { None, Row, Run };
RetryKind RetryKindOf(const RowReply& reply);

// FNV-1a of a row's text: a reply belongs to the row text it was sent for.
uint32_t RowHash(std::string_view rowText);

// --- the record format of the journal and of the replies file
//
// One record per line: fields separated by tabs, then a tab and the CRC-32 of everything
// before it as eight lower-case hexadecimal digits, then LF. Backslash, tab, CR and LF in a
// field are written as \\, \t, \r and \n. A record that lacks its LF or whose checksum does
// not match ends the reading: the records before it count, nothing after it does.
std::string JournalRunRecord(int64_t time);
std::string JournalSendingRecord(int32_t row, uint32_t rowHash, int64_t time,
                                 std::string_view recipient);
std::string JournalEndedRecord(int32_t row, const RowReply& reply);
std::string RepliesHeaderRecord();

struct JournalContents {
    // Every ended row in the order of the records; a later record of a row replaces an
    // earlier one when applied in order.
    std::vector<std::pair<int32_t, RowReply>> ended;
    // Rows with a "sending" record and no later "ended" record, with their sending record's
    // row hash and recipient.
    std::map<int32_t, RowReply> inFlight;
    size_t validBytes = 0;  // the length of the complete records
    size_t records = 0;
};
JournalContents ReadJournal(std::string_view bytes);

uint32_t Crc32(std::string_view bytes);

// The whole file, or an empty text when it does not exist; false when it exists but cannot
// be read.
bool ReadWholeFile(const std::string& path, std::string* bytes);
// Writes bytes to a new file beside path, flushes it to the disk and renames it over path.
bool WriteFileDurably(const std::string& path, std::string_view bytes);

// The document's record of its runs: the journal beside the document file (append-only,
// one record flushed to the disk per step) and the last reply of each row. Nothing of it is
// stored in the document file: a successful save writes the replies file and removes the
// journal. Not thread-safe: the sending run reaches it under its document lock only.
class DeliveryLog {
  public:
    DeliveryLog() = default;
    ~DeliveryLog();
    DeliveryLog(const DeliveryLog&) = delete;
    DeliveryLog& operator=(const DeliveryLog&) = delete;

    // Forgets the replies and the rows in flight and closes the journal; path empty: none.
    void Reset(std::string journalPath = {});
    // Closes the journal; the next record goes to path. The replies stay.
    void SetJournalPath(std::string path);
    const std::string& JournalPath() const { return m_journalPath; }
    bool HasJournalPath() const { return !m_journalPath.empty(); }

    // The reply of row, when it was sent with the row's present text; else null.
    const RowReply* Reply(const CQuilletDoc& doc, int32_t row) const;
    void SetReply(int32_t row, RowReply reply) { m_replies[row] = std::move(reply); }
    // Every reply kept, those of rows whose text has changed since included.
    const std::map<int32_t, RowReply>& Replies() const { return m_replies; }
    // Replaces every reply kept: an import that replaces the rows brings its own.
    void ReplaceReplies(std::map<int32_t, RowReply> replies) { m_replies = std::move(replies); }

    // --- the steps of a run. Each writes its record and flushes it to the disk before it
    // returns; false when the journal cannot be opened or written.
    bool RunStarted(int64_t time);
    // Before the sender of row starts.
    bool RowSending(const CQuilletDoc& doc, int32_t row, std::string recipient, int64_t time);
    // The row's result: sets its state in doc, keeps the reply and writes the record. The
    // state is set even when the record cannot be written.
    bool RowEnded(CQuilletDoc& doc, int32_t row, RowReply reply);

    // How many times in a row row's sending ended for a retry (an ended record that left it
    // unprocessed), from this run's records and the journal's: a run that starts again
    // goes on counting.
    int WaitingAttempts(int32_t row) const;

    // Rows whose sending record has no ended record yet, in order.
    std::vector<int32_t> InFlight() const;
    const RowReply* InFlightRow(int32_t row) const;
    // Ends every row in flight as an error (step INFLIGHT: its mail may or may not have
    // arrived). Returns those rows.
    std::vector<int32_t> AbandonInFlight(CQuilletDoc& doc, int64_t time);

    // --- opening and saving
    // Takes the replies file's replies and applies the journal's ended rows to doc's states,
    // each only where the row's text is still the one it was sent with; the journal's rows
    // in flight become InFlight(). Returns the number of rows the journal changed.
    int Recover(CQuilletDoc& doc, std::string_view journal, std::string_view replies);
    // The replies file of doc: the replies that still belong to their rows.
    std::string RepliesFile(const CQuilletDoc& doc) const;
    // After a save: closes and removes the journal, which now goes to newJournalPath.
    bool FoldJournal(std::string newJournalPath);

  private:
    bool Append(const std::string& record);
    void CountWaiting(int32_t row, int32_t state);

    std::string m_journalPath;
    int m_fd = -1;
    std::map<int32_t, RowReply> m_replies;
    std::map<int32_t, RowReply> m_inFlight;
    std::map<int32_t, int> m_waitingAttempts;
};

// --- the delivery report: CSV as RFC 4180 has it, for a spreadsheet
//
// A cell that starts with "=", "+", "-", "@", a tab or a CR is read as a formula by some
// spreadsheets; it gets a leading "'". So does one that starts with "'" itself, so that
// dropping the one leading "'" of a cell gives back its text, whatever it was. A cell with a comma,
// a quote, a CR or an LF is quoted, its quotes doubled.
std::string CsvCell(std::string_view text);
// UTF-8 byte-order mark, then each line's cells joined by commas and ended by CR LF.
std::string CsvDocument(const std::vector<std::vector<std::string>>& lines);

}  // namespace quillet
