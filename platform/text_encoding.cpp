/*
 * Works out a text's encoding from its bytes. A byte-order mark settles it; otherwise Utf8Evidence
 * must find valid UTF-8 with a long sequence, or the answer is Shift_JIS. Its state lives in
 * members, so a sequence may be split between two Feed calls, and one invalid byte rules out UTF-8
 * for good.
 */
#include "platform/text_encoding.h"

namespace quillet {

std::optional<ByteOrderMark> FindByteOrderMark(std::string_view start) {
    // substr stops at the end of the text, so input shorter than a mark simply fails to match.
    if (start.substr(0, 3) == "\xEF\xBB\xBF") return ByteOrderMark{TextEncoding::Utf8, 3};
    if (start.substr(0, 2) == "\xFF\xFE") return ByteOrderMark{TextEncoding::Utf16LE, 2};
    if (start.substr(0, 2) == "\xFE\xFF") return ByteOrderMark{TextEncoding::Utf16BE, 2};
    return std::nullopt;
}

// A state machine over the well-formed sequences of RFC 3629: no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
void Utf8Evidence::Feed(std::string_view bytes) {
    for (const char byte : bytes) {
        if (!m_valid) return;
        const auto c = static_cast<unsigned char>(byte);
        if (m_need > 0) {
            if (c < m_low || c > m_high) {
                m_valid = false;
                return;
            }
            // A narrowed range applies only to the first byte after the lead; later ones may be
            // anything from 80 to BF.
            m_low = 0x80;
            m_high = 0xBF;
            // E3 81 82 takes m_need from 2 to 0 and sets m_long, as its length is 3; D0 B7
            // completes with length 2 and does not.
            if (--m_need == 0 && m_length >= 3) m_long = true;
            continue;
        }
        if (c < 0x80) continue;
        m_low = 0x80;
        m_high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            m_length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            m_length = 3;
            // E0 followed by 80 to 9F would be an overlong form, and ED followed by A0 to BF a
            // surrogate.
            if (c == 0xE0) m_low = 0xA0;
            if (c == 0xED) m_high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            m_length = 4;
            if (c == 0xF0) m_low = 0x90;
            if (c == 0xF4) m_high = 0x8F;
        } else {
            m_valid = false;
            return;
        }
        m_need = m_length - 1;
    }
}

TextEncoding DetectTextEncoding(std::string_view bytes) {
    if (const std::optional<ByteOrderMark> mark = FindByteOrderMark(bytes)) return mark->encoding;
    Utf8Evidence evidence;
    evidence.Feed(bytes);
    // Pure ASCII comes out as Shift_JIS, and so does text that ends inside a sequence.
    return evidence.ReadsAsUtf8() ? TextEncoding::Utf8 : TextEncoding::ShiftJis;
}

QString EncodingName(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8:
            return QStringLiteral("UTF-8");
        case TextEncoding::Utf16LE:
        case TextEncoding::Utf16BE:
            return QStringLiteral("UTF-16");
        case TextEncoding::ShiftJis:
            break;
    }
    return QStringLiteral("Shift_JIS");
}

}  // namespace quillet
