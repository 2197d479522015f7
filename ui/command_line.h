#pragma once

#include <QString>
#include <QStringList>

namespace quillet {

// Exit codes of the program, for scripts and schedules (also listed by --help).
enum ExitCode : int {
    EXIT_ALL_SENT = 0,      // every row the run tried was sent (rows past --limit stay unprocessed)
    EXIT_ROWS_FAILED = 1,   // the run ended, and some rows ended in error
    EXIT_STOPPED = 2,       // stopped by Ctrl+C
    EXIT_NOT_SENDABLE = 3,  // the document cannot be sent as it is, or its check found errors
    EXIT_USAGE = 64,        // bad arguments
    EXIT_BAD_DOCUMENT = 65,   // the file is not a Quillet document
    EXIT_NO_DOCUMENT = 66,    // the document cannot be opened or read
    EXIT_NO_SERVER = 69,      // the SMTP server cannot be reached; nothing was sent
    EXIT_CANNOT_WRITE = 73,   // the output folder or the document cannot be written
    EXIT_NOT_SIGNED_IN = 77,  // OAuth 2.0: no sign-in, or the provider refused it; sign in again
};

// What the command line asks for.
struct CommandLine {
    enum class Mode { Gui, Send, DryRun, SignIn, Help, Version, Error };
    Mode mode = Mode::Gui;
    QString document;  // Gui (optional), Send, DryRun
    QString folder;    // DryRun: where the .eml files go
    bool sendAll = false;
    long limit = -1;   // Send: at most this many mails; -1 for no limit
    QString helpText;  // Help
    QString error;     // Error: what is wrong, for the terminal
};

// Parses the program's arguments (the first is the program itself). Needs no
// QCoreApplication.
CommandLine ParseCommandLine(const QStringList& arguments);

}  // namespace quillet
