#include "platform/dispatch/main_loop.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    veloran::dispatch::attachMainQueueToQtEventLoop();
    return QCoreApplication::exec();
}
