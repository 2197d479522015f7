#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace quillet {

class CQuilletDoc;
class ProfileStore;

// Writes the job file of data row `row` of doc for subqlt: the server, the envelope,
// the headers (Date from `date`) and the body. `settings` gives the common settings.
// With an empty Message-ID template the mail gets an identifier of MakeMessageId's.
// Returns 0 when the file was written and closed, 1 when it was not created or a write
// failed (a file cut short is removed).
int WriteJobFile(CQuilletDoc& doc, const std::string& path, long row, ProfileStore& settings,
                 std::time_t date);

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
