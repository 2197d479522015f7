#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "compose/attachments.h"
#include "jobformat/job_format.h"

namespace quillet {

class CQuilletDoc;
class ProfileStore;

// RFC 5321, 4.5.3.1.3: a reverse-path or forward-path, its angle brackets included, holds
// at most 256 octets, so no envelope command line of the job file passes 512 with CR LF.
inline constexpr size_t kMaxEnvelopePath = 256;
// The longest server line the sender reads whole (its buffer less CR LF and NUL).
inline constexpr size_t kMaxServerLine = kJobHeaderBufferSize - 3;

// Why WriteJobFile wrote no file.
enum class JobFileError {
    None,
    CannotWrite,       // not created, or a write or the close failed
    SenderTooLong,     // the envelope sender (MAIL FROM) is longer than kMaxEnvelopePath
    RecipientTooLong,  // the merged envelope recipient (RCPT TO)
    RecipientEmpty,    // the merged envelope recipient is empty or blank
    CopyTooLong,       // the confirmation copy's recipient (RCPT TO)
    ServerTooLong,     // the server line is longer than kMaxServerLine
    Attachment,        // a file the row attaches is missing, unreadable or too large
};
struct JobFileFailure {
    JobFileError error = JobFileError::None;
    size_t length = 0;                  // the path (or server line) that was refused, in bytes
    size_t limit = 0;                   // the limit it passed
    AttachmentProblem attachment = {};  // for JobFileError::Attachment
};

// Writes the job file of data row `row` of doc for subqlt: the server, the envelope,
// the headers (Date from `date`) and the body. `settings` gives the common settings.
// When the Message-ID template is empty or merges to blanks, the mail gets an identifier
// of MakeMessageId's.
// Returns 0 when the file was written and closed, 1 when it was not created or a write
// failed (a file cut short is removed), or when an envelope line would pass its limit
// or the row's attachments cannot all go with it (then no file is left). `failure`, when
// given, tells why a 1 was returned.
//
// A row with attachments becomes multipart/mixed: the text part as a mail without them,
// then each file in Base64.
int WriteJobFile(CQuilletDoc& doc, const std::string& path, long row, ProfileStore& settings,
                 std::time_t date, JobFileFailure* failure = nullptr);

// A Message-ID value (without its angle brackets) that no other mail has:
// "<UTC time of date as YYYYMMDDhhmmss>.<16 hexadecimal digits of random>@<domain>", the
// domain that of the envelope sender, or "localhost" when it has none that a dot-atom
// can carry.
std::string MakeMessageId(std::time_t date, const std::string& envelopeSender);

// Where MakeMessageId's random part comes from: the system's random device unless a test
// sets a source of its own (nullptr puts the random device back).
using MessageIdRandom = std::uint64_t (*)();
void SetMessageIdRandom(MessageIdRandom source);

}  // namespace quillet
