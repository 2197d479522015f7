#include <QApplication>

#include "sendrun/stale_jobs.h"
#include "ui/quillet_app.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // Job files of a quillet that was killed before its sender took them over.
    quillet::RemoveStaleJobFiles();
    quillet::CQuilletApp app;
    if (!app.InitInstance(QCoreApplication::arguments())) return 1;
    return QApplication::exec();
}
