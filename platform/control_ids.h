#pragma once

#include <QString>
#include <initializer_list>

class QDialog;
class QPushButton;
class QWidget;

namespace quillet {

// Controls carry the numbers of the resource tables as object names ("control1010"), so
// that they can be found by number: the dialogs' own code and the tests use them.
inline QString ControlName(int id) {
    return QStringLiteral("control%1").arg(id);
}

// Buttons common to every dialog.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// The dialog's IDOK button: the default button, and a click accepts the dialog.
QPushButton* MakeOkButton(QDialog* dialog, const QString& text);
// The dialog's IDCANCEL button: a click rejects the dialog.
QPushButton* MakeCancelButton(QDialog* dialog, const QString& text);

// Tab goes from each widget to the next, in the order given.
void SetTabOrder(std::initializer_list<QWidget*> widgets);

}  // namespace quillet
