#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "jobformat/job_format.h"

namespace quillet {

// The job file as the sender reads it: the magic line (kJobMagic), the server line, the envelope
// command lines up to an empty line, then the message. Every limit counts bytes.
inline constexpr size_t kCommandBufferSize = 995;  // envelope line, line end included
inline constexpr size_t kMessageBufferSize = 990;  // message line, line end included
inline constexpr size_t kSendBufferSize = 1012;    // text handed to one send call
inline constexpr uint16_t kDefaultSmtpPort = 25;

// Removes a line end in place: a last CR or LF, and independently a CR or LF before it
// (judged on the text as it was). Nothing further back is looked at.
void StripLineEnd(char* text);

// The server line split into the host (up to its first colon) and the port: the signed
// decimal number after the last colon, or 25 without a colon or when no number follows
// (`portNamed` false: a connection with security then takes the security's default).
struct ServerAddress {
    std::string host;
    long port = kDefaultSmtpPort;
    bool portNamed = false;
};
ServerAddress ParseServerLine(const char* line);

// Reads the magic line and the server line (each into a kJobHeaderBufferSize buffer) and
// leaves `job` at the first envelope line.
//    0  both lines there and the first is exactly the magic text; `*server` is filled
//   -1  no first line, another first line, no second line, or a second line longer than
//       the buffer (its rest would be read as an envelope line)
int ReadJobHeader(FILE* job, ServerAddress* server);

// Whether every envelope line from where `job` stands fits the command buffer whole (at
// most kCommandBufferSize - 1 bytes with its line end), so that none reaches the server
// as two commands. The envelope ends as the session ends it: the first two lines always
// belong to it, from the third on an empty line ends it. `job` is put back where it was;
// false too when it cannot be.
bool EnvelopeLinesFit(FILE* job);

// Reads one envelope line into `buffer` (kCommandBufferSize + 2 bytes), replaces its line
// end by CR LF and returns its length with the CR LF (2 for an empty line); -1 at the end
// of the file. A longer line comes back in pieces, one per call.
int ReadCommandLine(FILE* job, char* buffer);

// Cuts a message line in place at its first CR or LF.
void CutAtLineEnd(char* line);

// The wire form of a cut message line (at most kMessageBufferSize - 1 bytes) in `out`
// (kSendBufferSize bytes): a leading "." doubled, then CR LF. Returns the length.
size_t FormatMessageLine(const char* line, char* out);

}  // namespace quillet
