// The baseline: an empty QMainWindow, built and timed like the real start-up.
#include <QApplication>
#include <QMainWindow>

#include "firstshown.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    FirstShown shown;
    app.installEventFilter(&shown);
    QMainWindow window;
    window.resize(645, 506);
    window.show();
    return QApplication::exec();
}
