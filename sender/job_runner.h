#pragma once

#include "sender/smtp_session.h"

namespace quillet {

// The options after the two arguments. Others are ignored, as every further argument was
// before the options existed.
//   --tls=starttls | --tls=tls   the connection security (none without the option)
//   --auth-fd=N                  an inherited descriptor that holds "user\0password\0";
//                                read to its end and closed; only with --tls
//   --auth-bearer                the descriptor holds "user\0access_token\0" instead: an
//                                OAuth 2.0 login (XOAUTH2 or OAUTHBEARER); only with
//                                --auth-fd. The token comes by the descriptor alone.
struct SenderOptions {
    Security security = Security::None;
    int authFd = -1;
    bool bearer = false;
};

// Parses the options; false with a diagnostic line for a value it cannot use.
bool ParseSenderOptions(int argc, const char* const* argv, SenderOptions* options);

// Reads "user\0password\0" from `fd` to its end and closes it; false when the text is not
// framed so.
bool ReadCredentials(int fd, Credentials* login);

// The session's security from the options: with an auth descriptor, the login read from it
// into *login (which must outlive the session). False, with a diagnostic line, when the
// descriptor holds no login.
bool SecurityFromOptions(const SenderOptions& options, Credentials* login,
                         SessionSecurity* security);

// The program: argument 1 is the process id of the running GUI as hexadecimal digits,
// argument 2 the job file, then the options. With "--probe" as argument 1 it is the
// connection test instead (probe.h): argument 2 the server, then the same options.
//  -1  fewer than two arguments, argument 1 not hexadecimal, no such process alive, or an
//      option that cannot be used; the job file is not touched
//  otherwise the result of RunJob with the real time limits
int SenderMain(int argc, const char* const* argv);

// Whether the process `pid` exists; one the caller may not signal counts as existing.
// Zero and values that are no single positive process id never do.
bool CallerAlive(unsigned long pid);

// Sends the mail of one job file and deletes the file once the session has run.
//   0  sent; the file is deleted
//   1  the dialogue failed before the end-of-data mark (a refused certificate or login
//      among them); the file is deleted
//  -1  the file cannot be opened, lacks its magic line or its server line, or has a
//      server or envelope line too long to read whole (see EnvelopeLinesFit): left in place
//  -1  no connection, or the end-of-data mark was not accepted: the file is deleted
// A server line without a port takes the security's default port.
// With `result`, the session's step and last reply are written there.
int RunJob(const char* path, const SmtpLimits& limits = {}, const SessionSecurity& security = {},
           SessionResult* result = nullptr);

// The descriptor of a "--result-fd=N" among argv[3] and later, or -1. With it, SenderMain
// writes one result line (session_result.h) to descriptor N before it ends.
int ResultDescriptor(int argc, const char* const* argv);

}  // namespace quillet
