#include <QApplication>
#include <cstdio>
#include <cstring>

#include "sendrun/stale_jobs.h"
#include "ui/command_line.h"
#include "ui/headless_run.h"
#include "ui/quillet_app.h"
#include "ui/version.h"

namespace {

// The runs from a terminal need no display: they take Qt's offscreen platform unless the
// caller named one. So do mistyped options, whose message goes to the terminal; the
// desktop program is started with no option, or with a document and Qt's own options.
bool WantsTerminalRun(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') continue;
        bool qtOption = false;
        for (const char* option : {"-platform", "-style", "-qwindowgeometry", "-qwindowtitle",
                                   "-qwindowicon", "-reverse", "-session", "-display"}) {
            qtOption = qtOption || std::strcmp(argv[i], option) == 0;
        }
        if (!qtOption) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    using quillet::CommandLine;
    if (WantsTerminalRun(argc, argv)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // The terminal shows the run's own lines; Qt's notes about its platform are noise.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtCriticalMsg || type == QtFatalMsg) {
                std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
            }
        });
    }
    QApplication application(argc, argv);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(quillet::kVersion));
    const CommandLine command = quillet::ParseCommandLine(QCoreApplication::arguments());
    // Job files of a quillet that was killed before its sender took them over.
    if (command.mode == CommandLine::Mode::Gui || command.mode == CommandLine::Mode::Send ||
        command.mode == CommandLine::Mode::DryRun) {
        quillet::RemoveStaleJobFiles();
    }
    switch (command.mode) {
        case CommandLine::Mode::Help:
            std::fputs(command.helpText.toLocal8Bit().constData(), stdout);
            return quillet::EXIT_ALL_SENT;
        case CommandLine::Mode::Version:
            std::printf("Quillet %s\n", quillet::kVersion);
            return quillet::EXIT_ALL_SENT;
        case CommandLine::Mode::Error:
            std::fprintf(stderr, "quillet: %s\n%s\n", command.error.toLocal8Bit().constData(),
                         QCoreApplication::translate("CommandLine", "詳しくは quillet --help")
                             .toLocal8Bit()
                             .constData());
            return quillet::EXIT_USAGE;
        case CommandLine::Mode::Send:
            return quillet::RunHeadlessSend(command);
        case CommandLine::Mode::DryRun:
            return quillet::RunDryRun(command);
        case CommandLine::Mode::SignIn:
            return quillet::RunSignIn();
        case CommandLine::Mode::Gui:
            break;
    }
    quillet::CQuilletApp app;
    if (!app.InitInstance(QCoreApplication::arguments())) return 1;
    return QApplication::exec();
}
