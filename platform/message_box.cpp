/*
 * Puts a notice or question to the user and turns the button pressed into a MsgAnswer. A handler,
 * when set, gets the text and button set, and its answer is returned unchanged with no box built.
 * Otherwise the button set decides icon, buttons and default, and exec() blocks until the box is
 * closed.
 */
#include "platform/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace quillet {

namespace {
MessageHandler& Handler() {
    static MessageHandler handler;
    return handler;
}
}  // namespace

void SetMessageHandler(MessageHandler handler) {
    Handler() = std::move(handler);
}

MsgAnswer ShowMessage(const QString& text, MsgButtons buttons, bool foreground) {
    if (Handler()) return Handler()(text, buttons);

    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QStringLiteral("Quillet"));
    box.setText(text);
    if (buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoDefaultNo) {
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(buttons == MsgButtons::YesNo ? QMessageBox::Yes : QMessageBox::No);
    } else if (buttons == MsgButtons::YesNoCancel) {
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
    }
    // Set before exec() shows the box, since changing window flags on a visible widget hides it.
    if (foreground) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    const int result = box.exec();
    if (buttons == MsgButtons::Ok) return MsgAnswer::Ok;
    if (result == QMessageBox::Yes) return MsgAnswer::Yes;
    // With three buttons, whatever is neither Yes nor No counts as Cancel, so closing the box is
    // not taken as No.
    if (buttons == MsgButtons::YesNoCancel && result != QMessageBox::No) return MsgAnswer::Cancel;
    return MsgAnswer::No;
}

}  // namespace quillet
