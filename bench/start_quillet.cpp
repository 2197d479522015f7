// One start of Quillet's window, for bench_window_start: what quillet's main does, then
// the events that show and paint the window, and out.
#include <QApplication>

#include "ui/quillet_app.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    quillet::CQuilletApp app;
    if (!app.InitInstance(QCoreApplication::arguments())) return 1;
    QCoreApplication::processEvents();
    return 0;
}
