#include "launcher/app_delegate.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"

#include <QCoreApplication>

#include <csignal>

// Quillet runs without a window: a plain core application, idle after its
// one check until it is quit from outside.
int main(int argc, char** argv)
{
    // A closed standard output must not end it: trace output ignores write
    // errors.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    veloran::dispatch::attachMainQueueToQtEventLoop();
    veloran::launcher::AppDelegate delegate;
    veloran::dispatch::mainQueue().async([&delegate] { delegate.applicationDidFinishLaunching(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&delegate] { delegate.applicationWillTerminate(); });
    QCoreApplication::exec();
    return 0;
}
