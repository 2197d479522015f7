#pragma once

#include "ui/command_line.h"

namespace quillet {

// The runs without a window, for a terminal or a schedule. Each needs a QApplication (on
// the offscreen platform) and returns the program's exit code.

// --send DOC: sends the document's unprocessed rows through the same worker and subqlt as
// the Send command, then saves the states into the document.
int RunHeadlessSend(const CommandLine& command);

// --dry-run DOC DIR: writes the mail of every row a run would send into DIR as an .eml
// file, as subqlt would put it on the wire; changes no state and sends nothing.
int RunDryRun(const CommandLine& command);

// --sign-in: signs in with the OAuth 2.0 login of the settings, in the browser, or where
// none can be started (an SSH session, no display, xdg-open failing) with the device
// code printed for another machine's browser; the refresh token goes to the keyring.
int RunSignIn();

}  // namespace quillet
