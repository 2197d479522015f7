// The run journal and the replies file: their records, a torn last record, recovery into
// a document, and the CSV of the delivery report.
#include "document/delivery_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "document/quillet_doc.h"
#include "tests/case_name.h"

namespace quillet {
namespace {

// Makes a fresh folder for one test and removes it with its contents at the end of the scope, also
// after a failed ASSERT, which returns from the test function.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qltlog-XXXXXX").string();
        // mkdtemp replaces the six X characters in the buffer itself, hence the mutable string;
        // the returned pointer is into that buffer, and m_path takes a copy before it goes away.
        m_path = mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    std::string Path(const char* name) const { return (std::filesystem::path(m_path) / name); }

  private:
    std::string m_path;
};

std::string Read(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(path, &bytes));
    return bytes;
}

// Row 0 is the header and m_nRowCount includes it. The text depends on the row number alone, so
// two documents made here have equal rows, which recovery needs when it compares a record with a
// row's text.
void MakeRows(CQuilletDoc& doc, int rows) {
    doc.m_strRows[0] = "name\tmail";
    for (int i = 1; i <= rows; ++i) {
        doc.m_strRows[i] = "n" + std::to_string(i) + "\tu" + std::to_string(i) + "@example.com";
    }
    doc.m_nRowCount = rows + 1;
}

// exitCode is 0 just for ROW_SENT, and enhanced takes the first digit of the code, so 550 gives
// "5.0.0" and 0 gives an empty text. The rowHash of 77 is not computed from a row; where a record
// must match a row on recovery, the test sets it to 0 first.
RowReply Ended(int32_t state, std::string text, std::string step = "END", int code = 250) {
    RowReply r;
    r.state = state;
    r.time = 1700000000;
    r.rowHash = 77;
    r.recipient = "u@example.com";
    r.exitCode = state == ROW_SENT ? 0 : -1;
    r.step = std::move(step);
    r.code = code;
    r.enhanced = code ? std::to_string(code / 100) + ".0.0" : "";
    r.text = std::move(text);
    return r;
}

// --- a torn last record

struct TornCase {
    const char* name;
    std::string last;  // the record the journal ends with
    // Totals after the whole record has been read, with those from Prefix included: it already
    // leaves row 1 ended and row 2 in flight.
    size_t endedWhole, inFlightWhole;
};

// Run start, row 1 sent and ended (its text holds every escaped byte and Shift_JIS), row 2
// sending.
std::string Prefix() {
    // Four records. The end of row 1 takes it out of flight again, and the missing end of row 2
    // leaves that row there.
    return JournalRunRecord(1700000000) + JournalSendingRecord(1, 77, 1700000001, "u1@x") +
           JournalEndedRecord(1, Ended(ROW_SENT, "ok\t\\n\r\nback\\slash \x93\xfa\x96\x7b")) +
           JournalSendingRecord(2, 78, 1700000002, "u2@x");
}

class TornJournalTest : public ::testing::TestWithParam<TornCase> {};

TEST_P(TornJournalTest, EveryCutOfTheLastRecordKeepsTheRecordsBefore) {
    const TornCase& c = GetParam();
    const std::string prefix = Prefix();
    const JournalContents before = ReadJournal(prefix);
    ASSERT_EQ(4u, before.records);
    ASSERT_EQ(1u, before.ended.size());
    // The text must come back byte for byte. It holds a backslash followed by n as well as a real
    // line feed, and unescaping must keep the two apart.
    EXPECT_EQ(Ended(ROW_SENT, "ok\t\\n\r\nback\\slash \x93\xfa\x96\x7b"), before.ended[0].second);
    ASSERT_EQ(1u, before.inFlight.count(2));

    // Runs from nothing of the last record to all but its final byte. Each time validBytes must be
    // the length of the prefix, the point up to which the journal can be kept.
    for (size_t cut = 0; cut < c.last.size(); ++cut) {
        const JournalContents torn = ReadJournal(prefix + c.last.substr(0, cut));
        ASSERT_EQ(4u, torn.records) << "cut at " << cut;
        EXPECT_EQ(prefix.size(), torn.validBytes) << "cut at " << cut;
        EXPECT_EQ(before.ended, torn.ended) << "cut at " << cut;
        EXPECT_EQ(before.inFlight, torn.inFlight) << "cut at " << cut;
    }
    // A changed byte anywhere in it fails the checksum just as well.
    for (size_t at = 0; at < c.last.size(); ++at) {
        std::string changed = c.last;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_EQ(4u, ReadJournal(prefix + changed).records) << "byte " << at;
    }
    const JournalContents whole = ReadJournal(prefix + c.last);
    EXPECT_EQ(5u, whole.records);
    EXPECT_EQ(c.endedWhole, whole.ended.size());
    EXPECT_EQ(c.inFlightWhole, whole.inFlight.size());
}

// Each whole record changes the prefix's totals of 1 ended and 1 in flight in its own way: the end
// of row 2 gives 2 and 0, the sending of row 3 gives 1 and 2, and a new run start leaves them
// alone.
INSTANTIATE_TEST_SUITE_P(
    Records, TornJournalTest,
    ::testing::Values(
        // Torn, row 2 stays in flight: the user is told about it.
        TornCase{"RowEnded", JournalEndedRecord(2, Ended(ROW_ERROR, "5.1.1\tno", "RCPT", 550)), 2,
                 0},
        TornCase{"RowSending", JournalSendingRecord(3, 79, 1700000003, "u3@x"), 1, 2},
        TornCase{"RunStart", JournalRunRecord(1700000010), 1, 1}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(Journal, AppendingAfterATornRecordCutsItOff) {
    TempFolder dir;
    const std::string path = dir.Path("doc.qlt.journal");
    const std::string whole = Prefix();
    const std::string torn = JournalEndedRecord(2, Ended(ROW_SENT, "ok"));
    ASSERT_TRUE(WriteFileDurably(path, whole + torn.substr(0, torn.size() / 2)));
    CQuilletDoc doc;
    MakeRows(doc, 3);
    DeliveryLog log;
    log.Reset(path);

    // The first append has to drop the half record. If its bytes stayed, the new records would
    // follow something unreadable and validBytes would not reach the end of the file.
    ASSERT_TRUE(log.RowSending(doc, 3, "u3@example.com", 1700000005));
    ASSERT_TRUE(log.RowEnded(doc, 3, Ended(ROW_SENT, "queued")));

    const std::string bytes = Read(path);
    const JournalContents read = ReadJournal(bytes);
    EXPECT_EQ(bytes.size(), read.validBytes);
    EXPECT_EQ(6u, read.records);
    ASSERT_EQ(2u, read.ended.size());
    EXPECT_EQ(3, read.ended[1].first);
    EXPECT_EQ("queued", read.ended[1].second.text);
    EXPECT_EQ(1u, read.inFlight.count(2));
}

// --- recovery into the document

TEST(Journal, RecoveryAppliesEndedRowsOfTheSameTextAndListsRowsInFlight) {
    TempFolder dir;
    CQuilletDoc sent;
    MakeRows(sent, 4);
    const std::string path = dir.Path("doc.qlt.journal");
    {
        // The log goes out of scope without FoldJournal, so the journal stays on disk, as after a
        // program that ended in mid-run.
        DeliveryLog log;
        log.Reset(path);
        ASSERT_TRUE(log.RunStarted(1700000000));
        for (int32_t row : {1, 2, 3}) ASSERT_TRUE(log.RowSending(sent, row, "r", 1700000001));
        RowReply ok = Ended(ROW_SENT, "queued");
        ok.rowHash = 0;  // filled from the row's text
        ASSERT_TRUE(log.RowEnded(sent, 1, ok));
        ASSERT_TRUE(log.RowEnded(sent, 3, Ended(ROW_ERROR, "full", "END", 452)));
        // Row 2's sender was running when the program ended.
    }

    CQuilletDoc doc;
    MakeRows(doc, 4);
    doc.m_strRows[3] = "changed\trow";  // row 3's record is of another text
    DeliveryLog& log = doc.m_delivery;
    log.Reset(path);
    // Row 1 is the one row applied: row 2 has no end record, and the text of row 3 differs from
    // the recorded one.
    EXPECT_EQ(1, log.Recover(doc, Read(path), ""));

    EXPECT_EQ(ROW_SENT, doc.m_nRowState[1]);
    // Recovery leaves the state of an interrupted row alone and lists the row in InFlight, since
    // the journal cannot tell whether its mail went out.
    EXPECT_EQ(ROW_UNPROCESSED, doc.m_nRowState[2]);
    EXPECT_EQ(ROW_UNPROCESSED, doc.m_nRowState[3]);
    EXPECT_EQ(nullptr, log.Reply(doc, 3));
    ASSERT_NE(nullptr, log.Reply(doc, 1));
    EXPECT_EQ("queued", log.Reply(doc, 1)->text);
    EXPECT_EQ(std::vector<int32_t>{2}, log.InFlight());

    // Settles the listed rows: each becomes ROW_ERROR with a reply of the InFlight class, and the
    // journal is brought up to date, so the next reading finds nothing open.
    EXPECT_EQ(std::vector<int32_t>{2}, log.AbandonInFlight(doc, 1700000009));
    EXPECT_EQ(ROW_ERROR, doc.m_nRowState[2]);
    ASSERT_NE(nullptr, log.Reply(doc, 2));
    EXPECT_EQ(ReplyClass::InFlight, ClassifyReply(*log.Reply(doc, 2)));
    EXPECT_TRUE(log.InFlight().empty());
    // The journal says so too: opened again, nothing is in flight.
    EXPECT_TRUE(ReadJournal(Read(path)).inFlight.empty());

    // Saved: the replies file holds the replies; the journal is gone.
    const std::string replies = log.RepliesFile(doc);
    // The journal that disappears is the one at the old path, although the call names another. The
    // replies were taken before, as the text that the reopened document reads.
    ASSERT_TRUE(log.FoldJournal(dir.Path("other.qlt.journal")));
    EXPECT_FALSE(std::filesystem::exists(path));
    CQuilletDoc reopened;
    MakeRows(reopened, 4);
    reopened.m_nRowState[2] = ROW_ERROR;
    // The result is 0 because it counts rows applied from the journal, and here there are only
    // replies.
    EXPECT_EQ(0, reopened.m_delivery.Recover(reopened, "", replies));
    ASSERT_NE(nullptr, reopened.m_delivery.Reply(reopened, 1));
    EXPECT_EQ(*log.Reply(doc, 1), *reopened.m_delivery.Reply(reopened, 1));
    EXPECT_EQ(*log.Reply(doc, 2), *reopened.m_delivery.Reply(reopened, 2));
    EXPECT_EQ(ROW_UNPROCESSED, reopened.m_nRowState[1]);  // the replies file sets no state
}

TEST(Journal, NoJournalPathWritesNothingButKeepsTheState) {
    CQuilletDoc doc;
    MakeRows(doc, 1);
    // False reports that nothing was written. The row does not enter InFlight, yet RowEnded below
    // still sets the state, so its false says nothing about the document.
    EXPECT_FALSE(doc.m_delivery.RowSending(doc, 1, "r", 1));
    EXPECT_TRUE(doc.m_delivery.InFlight().empty());
    EXPECT_FALSE(doc.m_delivery.RowEnded(doc, 1, Ended(ROW_SENT, "ok")));
    EXPECT_EQ(ROW_SENT, doc.m_nRowState[1]);
}

// --- what a reply means

struct ClassCase {
    const char* name;
    std::string step;
    int exitCode;
    int code;
    ReplyClass expected;
};

class ClassifyTest : public ::testing::TestWithParam<ClassCase> {};

// With a failing reply code the hundreds decide: 451 is temporary, 554 permanent. With code 0 the
// step decides: END, RCPT and CONNECT give three different classes.
TEST_P(ClassifyTest, ByStepAndCode) {
    RowReply r;
    r.step = GetParam().step;
    r.exitCode = GetParam().exitCode;
    r.code = GetParam().code;
    EXPECT_EQ(GetParam().expected, ClassifyReply(r));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyTest,
    ::testing::Values(ClassCase{"Accepted", "END", 0, 250, ReplyClass::Accepted},
                      ClassCase{"TemporaryAtEnd", "END", -1, 451, ReplyClass::Temporary},
                      ClassCase{"TemporaryAtRcpt", "RCPT", 1, 452, ReplyClass::Temporary},
                      ClassCase{"PermanentAtEnd", "END", -1, 554, ReplyClass::Permanent},
                      ClassCase{"NoReplyAfterData", "END", -1, 0, ReplyClass::NoReplyAfterData},
                      ClassCase{"ClosedAtRcpt", "RCPT", 1, 0, ReplyClass::ConnectionLost},
                      ClassCase{"NoConnection", "CONNECT", -1, 0, ReplyClass::NoConnection},
                      ClassCase{"InFlight", "INFLIGHT", -1, 0, ReplyClass::InFlight},
                      ClassCase{"NotStarted", "NOSENDER", -1, 0, ReplyClass::NotStarted}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// --- what a failed reply makes the run do

struct RunCase {
    const char* name;
    std::string step;
    int code;
    std::string enhanced;
    std::string text;
    RetryKind retry;
    RunStopCause stop;
};

class RunReplyTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunReplyTest, RetryOrStop) {
    RowReply r;
    r.exitCode = 1;
    r.step = GetParam().step;
    r.code = GetParam().code;
    r.enhanced = GetParam().enhanced;
    r.text = GetParam().text;
    EXPECT_EQ(GetParam().retry, RetryKindOf(r));
    EXPECT_EQ(GetParam().stop, RunStopCauseOf(r));
    // The exit code overrides step and code: even a reply that would stop the run has no effect
    // once it is 0.
    r.exitCode = 0;  // a sent mail calls for neither
    EXPECT_EQ(RetryKind::None, RetryKindOf(r));
    EXPECT_EQ(RunStopCause::None, RunStopCauseOf(r));
}

constexpr RetryKind kNoRetry = RetryKind::None;
constexpr RunStopCause kGoesOn = RunStopCause::None;

// At MAIL, 421 gives Run and 450 gives Row. A connection lost at END is not retried, since the
// server may already have accepted the mail and a second attempt could deliver it twice. A refused
// certificate comes with code 0 and no enhanced code, which leaves step and text to tell it by.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunReplyTest,
    ::testing::Values(
        RunCase{"BusyAtEnd", "END", 451, "4.7.1", "busy", RetryKind::Row, kGoesOn},
        RunCase{"FullAtRcpt", "RCPT", 452, "4.5.3", "", RetryKind::Row, kGoesOn},
        RunCase{"TemporaryAtMail", "MAIL", 450, "", "", RetryKind::Row, kGoesOn},
        RunCase{"ConnectionRefused", "CONNECT", 0, "", "", RetryKind::Row, kGoesOn},
        RunCase{"DroppedBeforeGreeting", "GREETING", 0, "", "", RetryKind::Row, kGoesOn},
        RunCase{"LimitedAtMail", "MAIL", 421, "4.7.0", "", RetryKind::Run, kGoesOn},
        RunCase{"LimitedAtGreeting", "GREETING", 421, "", "", RetryKind::Run, kGoesOn},
        RunCase{"TemporaryAtData", "DATA", 451, "", "", kNoRetry, kGoesOn},
        RunCase{"DroppedAfterData", "END", 0, "", "", kNoRetry, kGoesOn},
        RunCase{"PermanentAtRcpt", "RCPT", 550, "5.1.1", "", kNoRetry, kGoesOn},
        RunCase{"WrongPassword", "AUTH", 535, "5.7.8", "bad", kNoRetry, RunStopCause::LoginRefused},
        RunCase{"MechanismTooWeak", "AUTH", 534, "5.7.9", "", kNoRetry, RunStopCause::LoginRefused},
        RunCase{"AuthByEnhancedCode", "AUTH", 550, "5.7.3", "", kNoRetry,
                RunStopCause::LoginRefused},
        RunCase{"AuthTemporary", "AUTH", 454, "4.7.0", "", kNoRetry, kGoesOn},
        RunCase{"CertificateRefused", "STARTTLS", 0, "",
                "certificate refused: certificate has expired", kNoRetry,
                RunStopCause::CertificateRefused}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A row's attempts that ended for a retry are counted from the journal too, so that a run
// started again after a crash goes on counting; a row that ends counts from nothing again.
TEST(Journal, WaitingAttemptsSurviveRecovery) {
    TempFolder dir;
    CQuilletDoc sent;
    MakeRows(sent, 2);
    const std::string path = dir.Path("doc.qlt.journal");
    {
        DeliveryLog log;
        log.Reset(path);
        ASSERT_TRUE(log.RunStarted(1700000000));
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(log.RowSending(sent, 1, "r", 1700000001));
            // ROW_UNPROCESSED as the end state is what makes the attempt count as waiting; the row
            // stays open for another one.
            RowReply busy = Ended(ROW_UNPROCESSED, "busy", "END", 451);
            // With 0 the log fills in the hash of the row's text, which the record needs to match
            // the row again on recovery.
            busy.rowHash = 0;
            ASSERT_TRUE(log.RowEnded(sent, 1, busy));
        }
        ASSERT_TRUE(log.RowSending(sent, 2, "r", 1700000002));
        RowReply busy = Ended(ROW_UNPROCESSED, "busy", "END", 451);
        busy.rowHash = 0;
        ASSERT_TRUE(log.RowEnded(sent, 2, busy));
        RowReply ok = Ended(ROW_SENT, "ok");
        ok.rowHash = 0;
        // Ends row 2 for good, which brings its count from 1 back to 0; recovery must take both
        // end records into account to arrive at that.
        ASSERT_TRUE(log.RowEnded(sent, 2, ok));
        EXPECT_EQ(2, log.WaitingAttempts(1));
    }
    CQuilletDoc doc;
    MakeRows(doc, 2);
    doc.m_delivery.Reset(path);
    doc.m_delivery.Recover(doc, Read(path), "");
    EXPECT_EQ(ROW_UNPROCESSED, doc.m_nRowState[1]);
    EXPECT_EQ(2, doc.m_delivery.WaitingAttempts(1));
    EXPECT_EQ(0, doc.m_delivery.WaitingAttempts(2));
    EXPECT_EQ(ROW_SENT, doc.m_nRowState[2]);
}

// --- the CSV of the report

struct CsvCase {
    const char* name;
    std::string cell;
    std::string written;
};

class CsvCellTest : public ::testing::TestWithParam<CsvCase> {};

// Spreadsheets read a leading = as a formula, so =HYPERLINK("x") gets an apostrophe in front; as
// it also contains quotes, the whole cell, apostrophe included, is wrapped and its quotes are
// doubled. A leading +, -, @ or tab is guarded alike, so -1 becomes '-1.
TEST_P(CsvCellTest, QuotedAndNeutralised) {
    EXPECT_EQ(GetParam().written, CsvCell(GetParam().cell));
}

INSTANTIATE_TEST_SUITE_P(
    Cells, CsvCellTest,
    ::testing::Values(CsvCase{"Plain", "user@example.com", "user@example.com"},
                      CsvCase{"Empty", "", ""}, CsvCase{"Japanese", "送信済", "送信済"},
                      CsvCase{"Comma", "a,b", "\"a,b\""},
                      CsvCase{"Quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
                      CsvCase{"LineEnds", "a\r\nb", "\"a\r\nb\""},
                      CsvCase{"Formula", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
                      CsvCase{"Plus", "+81", "'+81"}, CsvCase{"Minus", "-1", "'-1"},
                      CsvCase{"At", "@SUM(A1)", "'@SUM(A1)"}, CsvCase{"Tab", "\tx", "'\tx"},
                      CsvCase{"SignInsideIsKept", "a=b", "a=b"},
                      // The guard itself is guarded: the two cells stay apart.
                      CsvCase{"GuardedFormula", "=1+2@example.com", "'=1+2@example.com"},
                      CsvCase{"Apostrophe", "'=1+2@example.com", "''=1+2@example.com"},
                      CsvCase{"ApostropheAlone", "'", "''"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The line end follows the last row too, and the cells are written by the same rules as in
// CsvCell.
TEST(Csv, DocumentHasAByteOrderMarkAndCrLf) {
    // The byte order mark is a literal of its own because the a that follows is a hexadecimal
    // digit and would otherwise extend the \xBF escape.
    EXPECT_EQ(
        "\xEF\xBB\xBF"
        "a,\"b,c\"\r\n1,'=2\r\n",
        CsvDocument({{"a", "b,c"}, {"1", "=2"}}));
}

}  // namespace
}  // namespace quillet
