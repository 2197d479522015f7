#pragma once

#include <QString>

#include "compose/presend_check.h"
#include "document/delivery_log.h"

namespace quillet {

class CQuilletDoc;

// Where the record of a document's runs lives: NAME.qlt.journal and NAME.qlt.replies beside
// the document file, and for a document without a file a journal of its own in the per-user
// data folder.
QString JournalPathFor(const QString& documentPath);
QString RepliesPathFor(const QString& documentPath);
QString UntitledJournalPath();

// Gives the document its journal: the one of its file, or for an untitled document one in
// the per-user data folder (created when missing).
void EnsureJournalPath(CQuilletDoc& doc);

// Why rows are still in flight.
enum class InFlightCause { StoppedNow, ProgramEnded };

// Tells the user which rows were in flight (their mail may or may not have arrived), then
// ends them as errors in the document and the journal. Nothing when none is in flight.
// Returns the number of rows.
int ResolveInFlightRows(CQuilletDoc& doc, InFlightCause cause);

// After the document file at path was read: the replies file's replies, then the journal
// left by a run that was never saved (its ended rows applied, its rows in flight resolved
// as above). The document keeps the journal until it is saved. Returns the number of rows
// whose state the journal set or that were in flight.
int RecoverRunRecord(CQuilletDoc& doc, const QString& path);

// After the document was saved to path: writes the replies file (or removes it when no row
// has a reply) and removes the journal, which now goes beside path. False when the replies
// file could not be written; the journal is then kept.
bool FoldRunRecord(CQuilletDoc& doc, const QString& path);

// Journals of untitled documents whose program ended during a run (its process is gone):
// tells the user which recipients were sent and which were in flight, and renames each to
// NAME.seen so that it is told once. Returns the number of journals reported.
int ReportLeftUntitledJournals();

// A sender's end as the journal keeps it: its exit code (-1 for 255 or a signal) and the
// step, codes and text of its result line; step NONE when it wrote no line that reads.
RowReply SenderReply(int exitCode, const std::string& resultLine);

// Why a run was stopped by the reply of one row (see RunStopCauseOf), with that reply;
// empty for RunStopCause::None.
QString RunStopText(RunStopCause cause, const RowReply& reply);

// The user's words for a reply: its class, then the step, codes and the server's text.
QString ReplyClassText(ReplyClass replyClass);
QString ReplySummary(const RowReply& reply);
// The same in one line, without the time: "class: step code enhanced text".
QString ReplyLine(const RowReply& reply);

// Why an unprocessed row has not gone out: the first error the check before a run found in
// it among findings, or that it waits for the next run.
QString UnsentReason(const std::vector<CheckFinding>& findings, int32_t row);

// The delivery report of every data row as CSV (see CsvDocument): row, envelope recipient,
// state, time, SMTP step, reply code, enhanced code and text, why an unprocessed row is
// not sent (its attachments checked against attachmentLimit), then the row's own columns
// under the header row's names.
std::string DeliveryReport(CQuilletDoc& doc, uint64_t attachmentLimit = kDefaultAttachmentLimit);

}  // namespace quillet
