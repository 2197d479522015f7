#include "compose/header_value.h"

#include <algorithm>
#include <string_view>

#include "compose/base64.h"
#include "compose/jis_converter.h"

namespace quillet {

namespace {

constexpr size_t kConvertedSize = CJisConverter::kHeaderCapacity + CJisConverter::kOverrun + 1;
constexpr char kEsc = '\x1B';
constexpr size_t kEscapeLength = 3;

}  // namespace

std::string EncodeHeaderValue(const std::string& value) {
    char converted[kConvertedSize];
    const size_t length =
        CJisConverter().ConvertText(value, converted, CJisConverter::kHeaderCapacity);
    const std::string_view j(converted, length);

    const size_t first = j.find(kEsc);
    if (first == std::string_view::npos) return std::string(j);
    const size_t last = j.rfind(kEsc);
    const size_t spanEnd = last + kEscapeLength;

    char encoded[CBase64::EncodedSize(kConvertedSize) + 1];
    const size_t encodedLength = CBase64().Encode(j.substr(first, spanEnd - first), encoded);

    std::string result;
    result.reserve(length + encodedLength + 24);
    result.append(j.substr(0, first));
    result.append(" =?iso-2022-jp?B?");
    result.append(encoded, encodedLength);
    result.append("?= ");
    result.append(j.substr(spanEnd));
    if (std::count(result.begin(), result.end(), '"') % 2 != 0) result.push_back('"');
    return result;
}

}  // namespace quillet
