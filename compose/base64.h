#pragma once

#include <cstddef>
#include <string_view>

namespace quillet {

// Base64 with the RFC 2045 alphabet and padding, without line breaks.
class CBase64 {
  public:
    // The size of the encoding of n bytes, without the NUL.
    static constexpr size_t EncodedSize(size_t n) { return (n + 2) / 3 * 4; }

    // "A" to "Z", "a" to "z", "0" to "9", "+", "/" for 0 to 63; "?" for anything else.
    char EncodeChar(unsigned value) const;

    // Encodes src up to its first NUL into dst, NUL-terminated; dst must hold
    // EncodedSize(src.size()) + 1 bytes. Returns the length written.
    size_t Encode(std::string_view src, char* dst) const;
    // The same for every byte of src, NUL bytes included.
    size_t EncodeBytes(std::string_view src, char* dst) const;
};

}  // namespace quillet
