#include <QApplication>

#include "ui/quillet_app.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    quillet::CQuilletApp app;
    if (!app.InitInstance(QCoreApplication::arguments())) return 1;
    return QApplication::exec();
}
