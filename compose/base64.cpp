/*
 * Encodes bytes as Base64 into a buffer the caller provides, three bytes to four characters, with
 * "=" filling up the last group. Encode only cuts its input at a NUL and leaves the work to
 * EncodeBytes.
 */
#include "compose/base64.h"

namespace quillet {

char CBase64::EncodeChar(unsigned value) const {
    if (value < 26) return static_cast<char>('A' + value);
    if (value < 52) return static_cast<char>('a' + (value - 26));
    if (value < 62) return static_cast<char>('0' + (value - 52));
    if (value == 62) return '+';
    if (value == 63) return '/';
    return '?';
}

size_t CBase64::Encode(std::string_view src, char* dst) const {
    return EncodeBytes(src.substr(0, src.find('\0')), dst);
}

size_t CBase64::EncodeBytes(std::string_view src, char* dst) const {
    size_t out = 0;
    size_t i = 0;
    // Without the cast, a byte from 0x80 up could be negative and spoil the bits above it in the
    // group.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(src[k]); };
    for (; i + 3 <= src.size(); i += 3) {
        const unsigned group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        dst[out++] = EncodeChar(group >> 18 & 0x3F);
        dst[out++] = EncodeChar(group >> 12 & 0x3F);
        dst[out++] = EncodeChar(group >> 6 & 0x3F);
        dst[out++] = EncodeChar(group & 0x3F);
    }
    const size_t rest = src.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero bits: "M" gives "TQ==" and "Ma" gives "TWE=".
        const unsigned group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0u);
        dst[out++] = EncodeChar(group >> 18 & 0x3F);
        dst[out++] = EncodeChar(group >> 12 & 0x3F);
        dst[out++] = rest == 2 ? EncodeChar(group >> 6 & 0x3F) : '=';
        dst[out++] = '=';
    }
    dst[out] = '\0';
    return out;
}

}  // namespace quillet
