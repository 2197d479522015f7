#pragma once

#include "sender/smtp_session.h"

namespace quillet {

// The program: argument 1 is the process id of the running GUI as hexadecimal digits,
// argument 2 the job file. A further argument "--result-fd=N" (N a decimal descriptor)
// has the program write one result line (session_result.h) to descriptor N before it
// ends; other further arguments are ignored.
//  -1  fewer than two arguments, argument 1 not hexadecimal, or no such process alive;
//      the job file is not touched
//  otherwise the result of RunJob with the real time limits
int SenderMain(int argc, const char* const* argv);

// Whether the process `pid` exists; one the caller may not signal counts as existing.
// Zero and values that are no single positive process id never do.
bool CallerAlive(unsigned long pid);

// Sends the mail of one job file and deletes the file once the session has run.
//   0  sent; the file is deleted
//   1  the dialogue failed before the end-of-data mark; the file is deleted
//  -1  the file cannot be opened, lacks its magic line or its server line, or has a
//      server or envelope line too long to read whole (see EnvelopeLinesFit): left in place
//  -1  no connection, or the end-of-data mark was not accepted: the file is deleted
// With `result`, the session's step and last reply are written there.
int RunJob(const char* path, const SmtpLimits& limits = {}, SessionResult* result = nullptr);

// The descriptor of a "--result-fd=N" among argv[3] and later, or -1.
int ResultDescriptor(int argc, const char* const* argv);

}  // namespace quillet
