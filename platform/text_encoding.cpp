/*
 * Decides which encoding a text file's bytes are in, and can convert UTF-8 to code page 932 while
 * the evidence is still being gathered. DetectTextEncoding takes a byte-order mark as the answer
 * and otherwise runs Utf8Evidence over the bytes. That class keeps its place within a character in
 * its members, so a sequence may be split between calls. Feed only judges, while FeedToSjis judges
 * by the same rules and also appends, so a change to the byte ranges in one must be made in the
 * other.
 */
#include "platform/text_encoding.h"

#include <cstdint>
#include <cstring>

#include "platform/sjis_text.h"

namespace quillet {

std::optional<ByteOrderMark> FindByteOrderMark(std::string_view start) {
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
            // Only the second byte of a sequence can have a narrowed range; the bytes after it
            // take any value from 80 to BF.
            m_low = 0x80;
            m_high = 0xBF;
            if (--m_need == 0 && m_length >= 3) m_long = true;
            continue;
        }
        if (c < 0x80) continue;
        m_low = 0x80;
        m_high = 0xBF;
        m_emit = false;
        if (c >= 0xC2 && c <= 0xDF) {
            m_length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            m_length = 3;
            // E0 followed by less than A0 would be an overlong form, and ED followed by more than
            // 9F a surrogate: ED A0 80 would give U+D800.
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

bool Utf8Evidence::FeedToSjis(std::string_view bytes, std::string& sjis, int* replaced) {
    // No character is longer in code page 932 than in UTF-8, so the bytes' length is room
    // enough, and two bytes more for a character that earlier bytes began; what is not used
    // comes off at the end.
    const size_t start = sjis.size();
    sjis.resize(start + bytes.size() + 2);
    char* out = sjis.data() + start;
    // SjisCodeOf writes its answers into this same table, so a character that comes again costs
    // one array read.
    const uint16_t* const lookedUp = SjisCodesLookedUp();
    const auto put = [&](char32_t c) {
        uint16_t code = c < 0x10000 ? lookedUp[c] : kNoSjisCode;
        if (code == kSjisNotLookedUp) code = SjisCodeOf(c);
        if (code == kNoSjisCode) {
            *out++ = '?';
            ++*replaced;
        } else if (code < 0x100) {
            *out++ = static_cast<char>(code);
        } else {
            *out++ = static_cast<char>(code >> 8);
            *out++ = static_cast<char>(code & 0xFF);
        }
    };
    const size_t size = bytes.size();
    const char* const data = bytes.data();
    for (size_t i = 0; i < size && m_valid; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (m_need > 0) {
            if (c < m_low || c > m_high) {
                m_valid = false;
                break;
            }
            m_low = 0x80;
            m_high = 0xBF;
            // Each continuation byte adds six bits: E3 81 82 gives 3, then C1, then 3042, which
            // put appends as 82 A0.
            m_code = m_code << 6 | (c & 0x3F);
            if (--m_need == 0) {
                if (m_length >= 3) m_long = true;
                if (m_emit) put(m_code);
            }
            continue;
        }
        if (c < 0x80) {
            // A run of ASCII goes over whole.
            size_t end = i + 1;
            // Eight bytes are tested at once by their top bits; a word that holds a non-ASCII byte
            // is left to the byte loop below, which finds where the run ends.
            for (uint64_t word = 0; end + 8 <= size; end += 8) {
                std::memcpy(&word, data + end, 8);
                if ((word & 0x8080808080808080ULL) != 0) break;
            }
            while (end < size && static_cast<unsigned char>(data[end]) < 0x80) ++end;
            std::memcpy(out, data + i, end - i);
            out += end - i;
            i = end - 1;
            continue;
        }
        m_low = 0x80;
        m_high = 0xBF;
        m_emit = true;
        if (c >= 0xC2 && c <= 0xDF) {
            m_length = 2;
            m_code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            m_length = 3;
            m_code = c & 0x0F;
            if (c == 0xE0) m_low = 0xA0;
            if (c == 0xED) m_high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            m_length = 4;
            m_code = c & 0x07;
            if (c == 0xF0) m_low = 0x90;
            if (c == 0xF4) m_high = 0x8F;
        } else {
            m_valid = false;
            break;
        }
        m_need = m_length - 1;
    }
    // Characters completed before a bad byte stay in sjis even when the answer is false.
    sjis.resize(static_cast<size_t>(out - sjis.data()));
    return m_valid;
}

// A file of pure ASCII comes out as ShiftJis, since no sequence ever sets m_long, and so does
// UTF-8 that is cut off within a character.
TextEncoding DetectTextEncoding(std::string_view bytes) {
    if (const std::optional<ByteOrderMark> mark = FindByteOrderMark(bytes)) return mark->encoding;
    Utf8Evidence evidence;
    evidence.Feed(bytes);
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
