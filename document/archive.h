#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

// Byte-exact little-endian archive of the document file.
//
// Strings are single-byte text with a length prefix: one byte below 255; 0xFF and a
// 16-bit length up to 65,533; 0xFF, 0xFFFF and a 32-bit length beyond. Integers are
// always four bytes.
class CArchive {
  public:
    // An archive that appends to out.
    static CArchive ForStoring(std::string& out) { return CArchive(&out, {}); }
    // An archive that reads from in; in must outlive the archive.
    static CArchive ForLoading(std::string_view in) { return CArchive(nullptr, in); }

    bool IsStoring() const { return m_out != nullptr; }

    void WriteString(std::string_view text);
    void WriteInt32(int32_t value);
    // The bytes that WriteString(text) appends for a text of this length.
    static size_t StringSize(size_t length);
    // Makes room for bytes more to be written without the output growing again.
    void Reserve(size_t bytes) { m_out->reserve(m_out->size() + bytes); }

    // Reading returns false, and leaves the value alone, when the data ends early or
    // a length claims more bytes than are left. 16-bit text (prefix 0xFF 0xFFFE) and
    // lengths needing more than 32 bits are refused the same way.
    bool ReadString(std::string& text);
    bool ReadInt32(int32_t& value);

    size_t Remaining() const { return m_in.size() - m_pos; }

  private:
    CArchive(std::string* out, std::string_view in) : m_out(out), m_in(in) {}
    bool ReadBytes(void* dest, size_t count);

    std::string* m_out;
    std::string_view m_in;
    size_t m_pos = 0;
};

}  // namespace quillet
