#pragma once

#include <string>

namespace quillet {

// The message of the job file at `path` as the session sends it after DATA, with the
// dot-stuffing undone: the lines as the session cuts them, each with CR LF, and the
// empty line that the end-of-data mark starts with.
//    0  *message filled
//   -1  the file cannot be opened, is no job file, or ends inside its envelope
int ReadJobMessage(const char* path, std::string* message);

}  // namespace quillet
