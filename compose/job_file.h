#pragma once

#include <ctime>
#include <string>

#include "compose/attachments.h"

namespace quillet {

class CQuilletDoc;
class ProfileStore;

// Why WriteJobFile wrote no file.
enum class JobFileError {
    None,
    CannotWrite,  // not created, or a write or the close failed
    Attachment,   // a file the row attaches is missing, unreadable or too large
};
struct JobFileFailure {
    JobFileError error = JobFileError::None;
    AttachmentProblem attachment;  // for JobFileError::Attachment
};

// Writes the job file of data row `row` of doc for subqlt: the server, the envelope,
// the headers (Date from `date`) and the body. `settings` gives the common settings.
// Returns 0 when the file was written and closed, 1 when it was not created or a write
// failed (a file cut short is removed), or when the row's attachments cannot all go with
// it (then no file is left). `failure`, when given, tells why a 1 was returned.
//
// A row with attachments becomes multipart/mixed: the text part as a mail without them,
// then each file in Base64.
int WriteJobFile(CQuilletDoc& doc, const std::string& path, long row, ProfileStore& settings,
                 std::time_t date, JobFileFailure* failure = nullptr);

}  // namespace quillet
