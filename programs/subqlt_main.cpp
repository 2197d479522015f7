// subqlt: delivers one job file to its SMTP server and answers with the exit code
// (0 sent, 1 failed before the end of data, -1 refused or failed at the end; -1 shows as
// exit status 255).
#include "sender/job_runner.h"

int main(int argc, char** argv) {
    return quillet::SenderMain(argc, argv);
}
