#include "platform/sjis_text.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quillet {

namespace {

// iconv descriptors are not thread-safe, so each thread keeps its own pair.
class Converter {
  public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {
        if (m_cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv CP932 missing");
    }
    ~Converter() { iconv_close(m_cd); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    iconv_t get() {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        return m_cd;
    }

  private:
    iconv_t m_cd;
};

bool IsAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// Runs the conversion, calling onBad(in, left) to resynchronise at every byte sequence
// that the target cannot hold or the source does not encode.
template <typename OnBad>
std::string Convert(iconv_t cd, std::string_view source, OnBad onBad) {
    std::string out;
    out.resize(source.size() * 2 + 16);
    char* in = const_cast<char*>(source.data());
    size_t inLeft = source.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            const size_t used = static_cast<size_t>(outPtr - out.data());
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        // EILSEQ or EINVAL: one unmappable or malformed sequence at `in`.
        const size_t used = static_cast<size_t>(outPtr - out.data());
        out.resize(used);
        const size_t skip = onBad(out, static_cast<unsigned char>(*in), inLeft);
        in += skip;
        inLeft -= skip;
        out.resize(out.size() + inLeft * 2 + 16);
        outPtr = out.data() + (out.size() - inLeft * 2 - 16);
        outLeft = inLeft * 2 + 16;
    }
    out.resize(static_cast<size_t>(outPtr - out.data()));
    return out;
}

// Text typed or pasted on this platform follows the JIS mapping for a few symbols where
// code page 932 has a twin of its own (WAVE DASH against FULLWIDTH TILDE and the like).
// They are taken as the code page 932 character instead of being lost as "?".
char16_t TwinOf(char32_t c) {
    static constexpr std::pair<char16_t, char16_t> kTwins[] = {
        {u'\u301C', u'\uFF5E'}, {u'\u2016', u'\u2225'}, {u'\u2212', u'\uFF0D'},
        {u'\u00A2', u'\uFFE0'}, {u'\u00A3', u'\uFFE1'}, {u'\u00AC', u'\uFFE2'},
        {u'\u2014', u'\u2015'}, {u'\u00A6', u'\uFFE4'},
    };
    // Kana, kanji and ASCII lie outside the range of the twins: most text takes this exit.
    if (c < u'\u00A2' || c > u'\u301C') return 0;
    for (const auto& [jis, cp932] : kTwins) {
        if (c == jis) return cp932;
    }
    return 0;
}

QString WithCodePage932Twins(const QString& text) {
    QString out;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t twin = TwinOf(text[i].unicode());
        if (twin == 0) continue;
        if (out.isNull()) out = text;
        out[i] = QChar(twin);
    }
    return out.isNull() ? text : out;
}

}  // namespace

std::string ToSjis(const QString& text, int* unmappable) {
    const QByteArray utf8 = WithCodePage932Twins(text).toUtf8();
    const std::string_view source(utf8.constData(), static_cast<size_t>(utf8.size()));
    if (IsAscii(source)) return std::string(source);
    thread_local Converter converter("CP932", "UTF-8");
    return Convert(converter.get(), source, [&](std::string& out, unsigned char lead, size_t left) {
        out.push_back('?');
        if (unmappable) ++*unmappable;
        const size_t length = Utf8SequenceLength(lead);
        return length <= left ? length : left;
    });
}

namespace {

std::vector<uint16_t>& LookedUp() {
    thread_local std::vector<uint16_t> codes(0x10000, kSjisNotLookedUp);
    return codes;
}

}  // namespace

const uint16_t* SjisCodesLookedUp() {
    return LookedUp().data();
}

uint16_t SjisCodeOf(char32_t c) {
    if (c < 0x80) return static_cast<uint16_t>(c);
    if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return kNoSjisCode;
    uint16_t& code = LookedUp()[c];
    if (code != kSjisNotLookedUp) return code;
    if (const char16_t twin = TwinOf(c)) c = twin;
    char utf8[3];
    size_t length = 2;
    if (c < 0x800) {
        utf8[0] = static_cast<char>(0xC0 | (c >> 6));
        utf8[1] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        length = 3;
        utf8[0] = static_cast<char>(0xE0 | (c >> 12));
        utf8[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        utf8[2] = static_cast<char>(0x80 | (c & 0x3F));
    }
    thread_local Converter converter("CP932", "UTF-8");
    char out[4];
    char* in = utf8;
    size_t inLeft = length;
    char* outPtr = out;
    size_t outLeft = sizeof out;
    code = kNoSjisCode;
    if (iconv(converter.get(), &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
        inLeft == 0) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(out);
        const size_t n = static_cast<size_t>(outPtr - out);
        if (n == 1) code = bytes[0];
        if (n == 2) code = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    }
    return code;
}

QString FromSjis(std::string_view sjis) {
    if (IsAscii(sjis)) return QString::fromLatin1(sjis.data(), static_cast<qsizetype>(sjis.size()));
    thread_local Converter converter("UTF-8", "CP932");
    const std::string utf8 =
        Convert(converter.get(), sjis, [](std::string& out, unsigned char, size_t) {
            out.append("\xEF\xBF\xBD");
            return size_t{1};
        });
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString FromSjisLines(std::string_view sjis) {
    QString text = FromSjis(sjis);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

}  // namespace quillet
