#pragma once

#include <QString>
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

}  // namespace quillet
