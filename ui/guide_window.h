#pragma once

#include <QString>

class QTextBrowser;
class QWidget;

namespace quillet {

// The user guide that ships with the program: guide/index.html in the folder of the running
// executable, beside subqlt (installed with it into lib/quillet/guide).
QString GuidePath();

// Shows the guide in a window of its own (a QTextBrowser, offline), the one already open
// if there is one; a guide that is not there is reported. Returns the window, or nullptr.
QTextBrowser* ShowGuide(QWidget* parent);

}  // namespace quillet
