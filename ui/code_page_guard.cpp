#include "ui/code_page_guard.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <algorithm>

#include "platform/message_box.h"
#include "platform/sjis_text.h"

namespace quillet {

namespace {

void TellReplaced() {
    ShowMessage(QCoreApplication::translate(
                    "CodePageGuard",
                    "Shift_JIS (コードページ 932) で表せない文字を「?」に置き換えました。"),
                MsgButtons::Ok);
}

// U+FFFD stands for bytes that were broken in the document already; the guard does not
// count it as typed, so a loaded document never raises the message by itself.
bool MayHoldUnmappable(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x80 && c != QChar::ReplacementCharacter) return true;
    }
    return false;
}

// The text with what code page 932 cannot hold replaced, or a null string when nothing
// but broken bytes of the document (U+FFFD) would be replaced.
QString TypedReplacement(const QString& text) {
    if (!MayHoldUnmappable(text)) return {};
    int replaced = 0;
    const QString held = HeldInCodePage932(text, &replaced);
    if (replaced <= text.count(QChar::ReplacementCharacter)) return {};
    return held;
}

}  // namespace

QString HeldInCodePage932(const QString& text, int* replaced) {
    int count = 0;
    const std::string sjis = ToSjis(text, &count);
    if (replaced) *replaced = count;
    return count == 0 ? text : FromSjis(sjis);
}

void GuardCodePage932(QLineEdit* edit) {
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        const QString held = TypedReplacement(text);
        if (held.isNull()) return;
        const int fromEnd = static_cast<int>(text.size()) - edit->cursorPosition();
        edit->setText(held);
        edit->setCursorPosition(std::max(0, static_cast<int>(held.size()) - fromEnd));
        TellReplaced();
    });
}

void GuardCodePage932(QPlainTextEdit* edit) {
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit]() {
        const QString text = edit->toPlainText();
        const QString held = TypedReplacement(text);
        if (held.isNull()) return;
        const int fromEnd = static_cast<int>(text.size()) - edit->textCursor().position();
        // Replacing the text raises textChanged again; by then it holds nothing to replace.
        edit->setPlainText(held);
        QTextCursor cursor = edit->textCursor();
        cursor.setPosition(std::max(0, static_cast<int>(held.size()) - fromEnd));
        edit->setTextCursor(cursor);
        TellReplaced();
    });
}

}  // namespace quillet
