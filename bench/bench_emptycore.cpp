// The baseline of the service's memory: a bare QCoreApplication running its
// event loop until it is ended.
#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return app.exec();
}
