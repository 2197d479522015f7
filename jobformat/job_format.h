#pragma once

#include <cstddef>

namespace quillet {

// The first line of every job file, without its line end. The sender refuses, and leaves
// in place, a file that does not start with exactly this line.
inline constexpr char kJobMagic[] = "SubQuillet";

// The sender reads the first line and the server line each into a buffer of this many
// bytes, its NUL included.
inline constexpr size_t kJobHeaderBufferSize = 2000;

}  // namespace quillet
