// Any bytes through the converter, the header encoder and the body writer: the output
// stays within its bounds, 7-bit, and ends every line in ASCII; header fields hold no
// line over the 987 characters that subqlt carries whole, fold only with CR LF and white space, and
// no encoded-word over 75 characters.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compose/header_value.h"
#include "compose/jis_converter.h"

namespace {

using quillet::CJisConverter;

constexpr std::string_view kKanjiIn = "\x1b$B";
constexpr std::string_view kKanjiOut = "\x1b(B";

void Require(bool condition) {
    if (!condition) std::abort();
}

// 7-bit, and no ESC $ B without an ESC ( B after it.
void RequireClosedSevenBit(std::string_view text) {
    for (unsigned char c : text) Require(c < 0x80);
    const size_t in = text.rfind(kKanjiIn);
    if (in != std::string_view::npos) Require(text.find(kKanjiOut, in) != std::string_view::npos);
}

// A header field: 7-bit, no ESC, lines ended by CR LF and continued with white space.
// Encoded-words are measured unless the input could have typed something like one: at
// most 75 characters, but for the one long word of an identifier or an address too long
// for short ones in a line (hundreds of characters; none in free text).
void RequireField(std::string_view field, bool measureWords, bool longWordAllowed) {
    constexpr std::string_view kWordHead = "=?iso-2022-jp?B?";
    size_t start = 0;
    for (;;) {
        const size_t end = field.find("\r\n", start);
        const std::string_view line = field.substr(start, end - start);
        Require(line.size() <= 987);
        Require(line.find_first_of("\r\n\x1b") == std::string_view::npos);
        for (unsigned char c : line) Require(c < 0x80);
        for (size_t word = measureWords ? line.find(kWordHead) : std::string_view::npos;
             word != std::string_view::npos; word = line.find(kWordHead, word + 1)) {
            const size_t tail = line.find("?=", word + kWordHead.size());
            Require(tail != std::string_view::npos);
            const size_t length = tail + 2 - word;
            Require(length <= 75 || (longWordAllowed && length > 400));
        }
        if (end == std::string_view::npos) break;
        start = end + 2;
        Require(start < field.size() && (field[start] == ' ' || field[start] == '\t'));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    char converted[CJisConverter::kHeaderCapacity + CJisConverter::kOverrun + 1];
    const size_t length =
        CJisConverter().ConvertText(input, converted, CJisConverter::kHeaderCapacity);
    Require(length <= CJisConverter::kHeaderCapacity + 1);
    Require(converted[length] == '\0');
    RequireClosedSevenBit(std::string_view(converted, length));

    for (const auto syntax : {quillet::HeaderSyntax::kText, quillet::HeaderSyntax::kAddressList,
                              quillet::HeaderSyntax::kMessageId}) {
        RequireField(quillet::EncodeHeaderField("Reply-To", std::string(input), syntax),
                     input.find("iso-2022-jp") == std::string_view::npos,
                     syntax != quillet::HeaderSyntax::kText);
    }

    char* body = nullptr;
    size_t bodySize = 0;
    std::FILE* file = open_memstream(&body, &bodySize);
    Require(file != nullptr);
    Require(CJisConverter().WriteBody(input, file));
    std::fclose(file);
    const std::string_view written(body, bodySize);
    size_t start = 0;
    while (start < written.size()) {
        const size_t end = written.find('\n', start);
        Require(end != std::string_view::npos);  // every line is ended
        const std::string_view line = written.substr(start, end - start);
        // With its LF every line must fit the 989 bytes that subqlt sends as one line.
        Require(line.size() + 1 <= 989);
        RequireClosedSevenBit(line);
        start = end + 1;
    }
    std::free(body);
    return 0;
}
