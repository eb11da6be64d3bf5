#include "shell/app_main.h"

#include "platform/dispatch/main_loop.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/library.h"
#include "platform/workspace/single_instance.h"

#include <QApplication>

namespace veloran::shell {

int runApplication(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    dispatch::attachMainQueueToQtEventLoop();
    // A second start hands over to the running instance and leaves.
    auto claim = workspace::claimSingleInstance(foundation::Bundle::main().identifier());
    if (claim != workspace::InstanceClaim::Primary)
        return claim == workspace::InstanceClaim::ActivatedRunning ? 0 : 1;
    foundation::libraryFolder(); // created at start
    return QApplication::exec();
}

} // namespace veloran::shell
