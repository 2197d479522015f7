/*
 * Builds the accept and reject buttons of dialogs, named by their control number, and chains
 * widgets for the Tab key.
 */
#include "platform/control_ids.h"

#include <QDialog>
#include <QPushButton>

namespace quillet {

QPushButton* MakeOkButton(QDialog* dialog, const QString& text) {
    // The dialog is the parent and so deletes the button.
    auto* ok = new QPushButton(text, dialog);
    ok->setObjectName(ControlName(IDOK));
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    return ok;
}

QPushButton* MakeCancelButton(QDialog* dialog, const QString& text) {
    auto* cancel = new QPushButton(text, dialog);
    cancel->setObjectName(ControlName(IDCANCEL));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return cancel;
}

void SetTabOrder(std::initializer_list<QWidget*> widgets) {
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
        // Links neighbours pairwise: A, B, C gives A to B, then B to C.
        if (previous) QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

}  // namespace quillet
