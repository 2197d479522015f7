#pragma once

#include <ctime>
#include <string>

namespace quillet {

// The Date header value for the instant now, in the time of Japan (UTC+9) whatever the
// zone of this computer: "Thu, 5 Apr 2007 09:03:07 +0900 (JST)".
std::string FormatDate(std::time_t now);

}  // namespace quillet
