#pragma once

#include <string>

namespace veloran {

// What the engine may ask of the main window: its status line and its
// satellite indicator. The shell's main view controller implements it.
class MainView {
public:
    virtual ~MainView() = default;
    virtual void writeStatus(const std::string& text) = 0;
};

// The process-wide reference to the most recently loaded main view
// controller; set by the shell, used by the engine. Main queue only.
void setMainViewController(MainView* view);
MainView* mainView();

// Sets the status line's text; skipped while no main view exists. Callable
// from any thread: the write itself happens on the main queue.
void writeStatus(const std::string& text);

} // namespace veloran
