#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

// The one pair of conversions between the document's Shift_JIS (code page 932) and
// Qt's Unicode. A character that code page 932 cannot hold becomes "?", and
// *unmappable (when given) is increased by one for each.
std::string ToSjis(const QString& text, int* unmappable = nullptr);
// Bytes that are not valid code page 932 become U+FFFD.
QString FromSjis(std::string_view sjis);
// FromSjis for a text box: CR LF line ends become the LF that Qt's text boxes use.
QString FromSjisLines(std::string_view sjis);

// The code page 932 form of one Unicode character, as ToSjis gives it: a byte (below
// 0x100) or a lead and a trail byte (lead << 8 | trail); kNoSjisCode when code page 932
// cannot hold it. Each character is looked up once a thread.
inline constexpr uint16_t kNoSjisCode = 0xFFFF;
uint16_t SjisCodeOf(char32_t c);
// This thread's answers of SjisCodeOf so far, by character of the Basic Multilingual Plane:
// kSjisNotLookedUp where SjisCodeOf has not been asked yet.
inline constexpr uint16_t kSjisNotLookedUp = 0xFFFE;  // no code page 932 code has this form
const uint16_t* SjisCodesLookedUp();

}  // namespace quillet
