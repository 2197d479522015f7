#pragma once

namespace quillet {

// The first line of every job file, without its line end. The sender refuses, and leaves
// in place, a file that does not start with exactly this line.
inline constexpr char kJobMagic[] = "SubQuillet";

}  // namespace quillet
