/*
 * Turns strings and 32-bit integers into little-endian bytes appended to a caller's string, and
 * reads them back from a byte view by moving one cursor, m_pos. Integers and length prefixes are
 * fetched through ReadBytes, which refuses to run past the end. A failed read leaves the cursor
 * where it stood.
 */
#include "document/archive.h"

#include <cstring>

namespace quillet {

namespace {

// bytes may be at most 8, the size of the buffer. For example, 300 in two bytes comes out as 2C
// 01.
void AppendLittleEndian(std::string& out, uint64_t value, int bytes) {
    char buffer[8];
    for (int i = 0; i < bytes; ++i) buffer[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    out.append(buffer, static_cast<size_t>(bytes));
}

// Starts at the last byte, the most significant: 2C 01 gives 1, then 1 * 256 + 44 = 300.
uint64_t ParseLittleEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

void CArchive::WriteString(std::string_view text) {
    const size_t length = text.size();
    // 255 is the marker for a longer form, so 254 is the longest length that fits the single byte.
    if (length < 0xFF) {
        AppendLittleEndian(*m_out, length, 1);
    } else if (length < 0xFFFE) {
        m_out->push_back(static_cast<char>(0xFF));
        AppendLittleEndian(*m_out, length, 2);
    } else {
        m_out->push_back(static_cast<char>(0xFF));
        AppendLittleEndian(*m_out, 0xFFFF, 2);
        AppendLittleEndian(*m_out, length, 4);
    }
    m_out->append(text);
}

// Must keep the same limits as WriteString. A text of 300 bytes takes 303.
size_t CArchive::StringSize(size_t length) {
    if (length < 0xFF) return 1 + length;
    if (length < 0xFFFE) return 3 + length;
    return 7 + length;
}

void CArchive::WriteInt32(int32_t value) {
    AppendLittleEndian(*m_out, static_cast<uint32_t>(value), 4);
}

bool CArchive::ReadBytes(void* dest, size_t count) {
    if (Remaining() < count) return false;
    std::memcpy(dest, m_in.data() + m_pos, count);
    m_pos += count;
    return true;
}

bool CArchive::ReadInt32(int32_t& value) {
    unsigned char bytes[4];
    if (!ReadBytes(bytes, 4)) return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(ParseLittleEndian(bytes, 4)));
    return true;
}

bool CArchive::ReadString(std::string& text) {
    // Each prefix part moves the cursor, so a failure halfway has to put it back here.
    const size_t start = m_pos;
    auto fail = [&] {
        m_pos = start;
        return false;
    };
    unsigned char prefix[4];
    if (!ReadBytes(prefix, 1)) return fail();
    uint64_t length = prefix[0];
    if (length == 0xFF) {
        if (!ReadBytes(prefix, 2)) return fail();
        length = ParseLittleEndian(prefix, 2);
        if (length == 0xFFFE) return fail();  // 16-bit text, which this program never writes
        if (length == 0xFFFF) {
            if (!ReadBytes(prefix, 4)) return fail();
            length = ParseLittleEndian(prefix, 4);
            if (length == 0xFFFFFFFF) return fail();  // a 64-bit length follows: never written
        }
    }
    // The length is checked against what is left before anything is allocated.
    if (length > Remaining()) return fail();
    text.assign(m_in.data() + m_pos, static_cast<size_t>(length));
    m_pos += static_cast<size_t>(length);
    return true;
}

}  // namespace quillet
