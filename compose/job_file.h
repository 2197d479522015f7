#pragma once

#include <ctime>
#include <string>

namespace quillet {

class CQuilletDoc;
class ProfileStore;

// Writes the job file of data row `row` of doc for subqlt: the server, the envelope,
// the headers (Date from `date`) and the body. `settings` gives the common settings.
// Returns 0 when the file was written and closed, 1 when it was not created or a write
// failed (a file cut short is removed).
int WriteJobFile(CQuilletDoc& doc, const std::string& path, long row, ProfileStore& settings,
                 std::time_t date);

}  // namespace quillet
