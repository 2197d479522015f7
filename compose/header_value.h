#pragma once

#include <string>

namespace quillet {

// A header value in ISO-2022-JP, ready to stand after the header name: converted with
// the header capacity, and, when it holds Japanese, the span from its first to its last
// escape sequence put into one encoded-word ("=?iso-2022-jp?B?...?=") with one space on
// each side. An odd number of double quotes (a quoted name cut at the limit) gets one
// more at the end.
std::string EncodeHeaderValue(const std::string& value);

}  // namespace quillet
