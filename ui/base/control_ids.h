#pragma once

#include <QString>

namespace quillet {

// Controls carry the numbers of the resource tables as object names ("control1010"), so
// that they can be found by number: the dialogs' own code and the tests use them.
inline QString ControlName(int id) {
    return QStringLiteral("control%1").arg(id);
}

// Buttons common to every dialog.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

}  // namespace quillet
