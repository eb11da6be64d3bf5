/*
 * Keeps the current main view and routes status text to it on the main queue.
 */
#include "engine/status.h"

#include "platform/dispatch/queue.h"

namespace veloran {

namespace {
MainView* g_mainView = nullptr;
}

void setMainViewController(MainView* view)
{
    g_mainView = view;
}

MainView* mainView()
{
    return g_mainView;
}

void writeStatus(const std::string& text)
{
    // The text is copied into the closure, and the view is looked up only when the closure runs.
    auto write = [text] {
        if (g_mainView)
            g_mainView->writeStatus(text);
    };
    if (dispatch::isMainThread())
        write();
    else
        dispatch::mainQueue().async(write);
}

} // namespace veloran
