// Any bytes through the converter, the header encoder and the body writer: the output
// stays within its bounds, 7-bit, and ends every line in ASCII.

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    char converted[CJisConverter::kHeaderCapacity + CJisConverter::kOverrun + 1];
    const size_t length =
        CJisConverter().ConvertText(input, converted, CJisConverter::kHeaderCapacity);
    Require(length <= CJisConverter::kHeaderCapacity + 1);
    Require(converted[length] == '\0');
    RequireClosedSevenBit(std::string_view(converted, length));

    RequireClosedSevenBit(quillet::EncodeHeaderValue(std::string(input)));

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
