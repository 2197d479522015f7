#pragma once

#include <cstddef>
#include <string_view>

namespace quillet {

// Bytes of Shift_JIS (code page 932) text, without converting it.

constexpr bool IsSjisLeadByte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The length of the longest start of text, at most limit bytes, that ends between two
// characters: a cut there leaves no lone lead byte.
constexpr size_t SjisWholeLength(std::string_view text, size_t limit) {
    if (limit > text.size()) limit = text.size();
    size_t end = 0;
    while (end < limit) {
        const size_t next = end + (IsSjisLeadByte(static_cast<unsigned char>(text[end])) ? 2 : 1);
        if (next > limit) break;
        end = next;
    }
    return end;
}

}  // namespace quillet
