#pragma once

#include <QMap>
#include <QString>
#include <string>
#include <vector>

#include "sendrun/sender_process.h"

namespace quillet {

// One line of subqlt's connection-test report (see sender/probe.h): the step, whether it
// passed, and its key=value fields.
struct ProbeLine {
    QString step;
    bool ok = false;
    QMap<QString, QString> fields;
};

// The report's lines up to END; lines that are not "STEP<TAB>ok|fail..." are passed over.
std::vector<ProbeLine> ParseProbeReport(const std::string& report);

// The report in the user's words: each step reached, and for the one that failed the
// server's whole reply and what to change.
QString ProbeReportText(const std::vector<ProbeLine>& lines);

// Runs "subqlt --probe" against `server` with `login`'s security and login and waits for
// it, keeping the user interface painted (its own time limits bound the wait). Returns the
// text to show. senderProgram empty: the subqlt beside the program.
QString RunConnectionTest(const std::string& server, const SenderLogin& login,
                          const std::string& senderProgram = {});

}  // namespace quillet
