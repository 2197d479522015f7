#pragma once

#include <QString>

class QLineEdit;
class QPlainTextEdit;

namespace quillet {

// The text as code page 932 can hold it: every character it cannot hold becomes "?".
// *replaced receives the number of such characters.
QString HeldInCodePage932(const QString& text, int* replaced);

// Watches an edit box as the user types: characters that code page 932 cannot hold are
// replaced by "?" in the box at once and the user is told, so that nothing is lost
// silently when the text later reaches the document or the settings.
void GuardCodePage932(QLineEdit* edit);
void GuardCodePage932(QPlainTextEdit* edit);

}  // namespace quillet
