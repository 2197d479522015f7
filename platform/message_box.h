#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace quillet {

// YesNoCancel is the save question of a modified document. YesNoDefaultNo asks before
// something that cannot be taken back: Return and Enter answer No.
enum class MsgButtons { Ok, YesNo, YesNoCancel, YesNoDefaultNo };
enum class MsgAnswer { Ok, Yes, No, Cancel };

// Every message box of the program goes through here: caption "Quillet", the given
// text, OK, Yes/No or Yes/No/Cancel. Call it on the user-interface thread only; a worker asks
// through a blocking queued call. foreground raises the box above other windows.
MsgAnswer ShowMessage(const QString& text, MsgButtons buttons, bool foreground = false);

// Test seam: while a handler is set, it answers instead of a real box.
using MessageHandler = std::function<MsgAnswer(const QString& text, MsgButtons buttons)>;
void SetMessageHandler(MessageHandler handler);

}  // namespace quillet
