#pragma once

#include <cstddef>
#include <vector>

namespace quillet {

// A run of bytes in a Shift_JIS text: where it starts and how many bytes it takes.
struct TextSpan {
    size_t offset;
    size_t length;

    bool operator==(const TextSpan&) const = default;
};
using TextSpans = std::vector<TextSpan>;

}  // namespace quillet
