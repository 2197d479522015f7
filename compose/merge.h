#pragma once

#include <string>

namespace quillet {

// The address part of a text written as display name and address in angle brackets:
// the text after the last "<" up to the last ">" when that stands after it, or to the
// end. Nothing is trimmed, so "<>" gives ">" and a bare address gives itself.
std::string ExtractAddress(const std::string& text);

}  // namespace quillet
