#include "shell/app_main.h"

#include "platform/dispatch/main_loop.h"
#include "platform/foundation/library.h"

#include <QApplication>

namespace veloran::shell {

int runApplication(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    dispatch::attachMainQueueToQtEventLoop();
    foundation::libraryFolder(); // created at start
    return QApplication::exec();
}

} // namespace veloran::shell
