#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compose/attachments.h"
#include "compose/job_file.h"

namespace quillet {

class CQuilletDoc;

// The check before a run: what each row that the run would send (state unprocessed) is
// going to carry, found before the first mail leaves.

// RFC 5321 (4.5.3.1): a path holds at most kMaxEnvelopePath octets with its angle
// brackets, the limit the job file writer refuses past; a local part at most 64 octets, a
// domain label at most 63.
inline constexpr size_t kMaxAddressBytes = kMaxEnvelopePath - 2;
inline constexpr size_t kMaxLocalPartBytes = 64;
inline constexpr size_t kMaxDomainLabelBytes = 63;

// The template a finding stands in.
// Sender: the senders of the common settings, which every row carries.
enum class CheckField : uint8_t { Envelope, To, Subject, Cc, MessageId, Body, Attachment, Sender };

enum class CheckIssue : uint8_t {
    // Errors: the row would go out wrong, or not reach its recipient.
    EnvelopeEmpty,            // the envelope merges to nothing (or blanks) for the row
    EnvelopeLineBreak,        // a merged value puts CR or LF into the envelope address
    AddressNotAscii,          // full-width or other non-ASCII characters
    AddressBlank,             // a space or control character outside a quoted local part
    AddressNoAt,              // no "@"
    AddressManyAt,            // more than one "@" outside a quoted local part
    AddressTooLong,           // over kMaxAddressBytes
    LocalPartTooLong,         // over kMaxLocalPartBytes
    LabelTooLong,             // a domain label over kMaxDomainLabelBytes
    AddressSyntax,            // any other break of the mailbox grammar
    DuplicateRecipient,       // an earlier row of this run has the same recipient
    AlreadySent,              // a row already sent in this document has the same recipient
    HeaderCut,                // the header value does not fit the header capacity
    BodyCut,                  // the body does not fit the merge cap
    AttachmentMissing,        // context: the file's path; the mail is not sent without it
    AttachmentUnreadable,     // a folder, or a file this user cannot open
    AttachmentTooLarge,       // the row's files together pass the limit
    AttachmentNoFolder,       // a relative path in a document never saved
    AttachmentBadName,        // the merged path is not a file name, or data put a control
                              // character in it
    AttachmentOutsideFolder,  // the row's data leads out of the template's folder
    SenderIsDefault,          // the envelope sender is still the settings' placeholder
    HeaderSenderIsDefault,    // the header sender is still the settings' placeholder
    SenderDomainLocalhost,    // a sender's domain is localhost: no other host takes it
    // Warnings: the row goes out, but not quite as written.
    HeaderLineBreak,      // a merged value puts CR or LF into a header; each becomes a space
    BecomesQuestionMark,  // characters that arrive as "?" (or garbled)
    UnknownTag,           // text shaped like a tag that names no column
};

enum class CheckSeverity : uint8_t { Error, Warning };
CheckSeverity SeverityOf(CheckIssue issue);

// The row of a finding in a template's own text, which every row carries.
inline constexpr long kAllRows = 0;

struct CheckFinding {
    long row;  // the data row, or kAllRows
    CheckField field;
    int column;  // the column whose value holds the spot; -1 for the template's own text
    CheckIssue issue;
    long otherRow;        // DuplicateRecipient, AlreadySent: the row with that recipient
    std::string context;  // Shift_JIS: the text around the spot

    bool operator==(const CheckFinding&) const = default;
};

// Checks every data row in state unprocessed, with the templates and the column tags as
// they stand (BuildTags fills the document's tag slots). The findings come in row
// order (template findings first), within a row in the order of CheckField. The row's
// attachments (ResolveAttachments) are checked against attachmentLimit bytes, which every
// caller takes from the settings (AttachmentLimit), as the run does.
inline constexpr uint64_t kDefaultAttachmentLimit = 10 * 1024 * 1024;
std::vector<CheckFinding> CheckBeforeSend(CQuilletDoc& doc, uint64_t attachmentLimit);

class ProfileStore;

// The senders of the common settings: an envelope or header sender still at its
// placeholder, or whose domain is localhost, is an error of every row (kAllRows, column -1,
// context the setting's value).
std::vector<CheckFinding> CheckSenders(ProfileStore& settings);

// Whether each row (indexed by row number, rowCount entries) has an error among findings.
std::vector<bool> RowsWithErrors(const std::vector<CheckFinding>& findings, long rowCount);

// Why address is not a mailbox that RCPT TO can carry, and the offset of the spot.
struct AddressProblem {
    CheckIssue issue;
    size_t pos;
};
std::optional<AddressProblem> CheckMailbox(std::string_view address);

}  // namespace quillet
