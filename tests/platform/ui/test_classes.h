/*
 * Test controller classes and the event log shared by the UI tests. registerTestClasses maps class
 * names used in the storyboard to factories, so instantiating a scene builds MainController,
 * ChromeController or a plain ViewController. Their load callbacks append to events(), and tests
 * compare that log with the order they expect. MainController binds each outlet name to a member
 * pointer and records the senders of its two registered actions.
 */
#pragma once

// Stand-ins for the shell's controller classes, registered under the names
// the scenes use.

#include "platform/ui/controls.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/window.h"

#include <string>
#include <vector>

namespace veloran::test {

// One log for the whole process, created on first use; it is never emptied here, so each test
// fixture clears it in SetUp.
inline std::vector<std::string>& events()
{
    static std::vector<std::string> log;
    return log;
}

class MainController : public ui::ViewController {
public:
    MainController()
    {
        bindOutlet("展示", &展示);
        bindOutlet("状态", &状态);
        bindOutlet("网络", &网络);
        bindOutlet("卫星", &卫星);
        bindOutlet("视频层", &视频层);
        bindOutlet("大视图", &大视图);
        bindOutlet("毛玻璃", &毛玻璃);
        bindOutlet("缓存开关", &缓存开关);
        bindOutlet("缓存状态", &缓存状态);
        bindOutlet("启动开关", &启动开关);
        bindOutlet("启动状态", &启动状态);
        bindOutlet("更新按键", &更新按键);
        bindOutlet("推荐按键", &推荐按键);
        registerAction("允许缓存:", [this](QObject* sender) {
            senders.push_back(sender);
            // The state is read inside the action, so the test sees the state the click had
            // already produced.
            stateAtClick = 缓存开关->state();
        });
        registerAction("进程:", [this](QObject* sender) { senders.push_back(sender); });
    }
    void viewDidLoad() override
    {
        events().push_back("viewDidLoad");
        windowAtLoad = window();
        outletsAtLoad = 状态 != nullptr;
    }

    ui::Box* 展示 = nullptr;
    ui::TextField* 状态 = nullptr;
    ui::Box* 网络 = nullptr;
    ui::Box* 卫星 = nullptr;
    ui::ImageView* 视频层 = nullptr;
    QWidget* 大视图 = nullptr;
    ui::VisualEffectView* 毛玻璃 = nullptr;
    ui::Button* 缓存开关 = nullptr;
    ui::TextField* 缓存状态 = nullptr;
    ui::Button* 启动开关 = nullptr;
    ui::TextField* 启动状态 = nullptr;
    ui::Button* 更新按键 = nullptr;
    ui::Button* 推荐按键 = nullptr;

    std::vector<QObject*> senders;
    ui::Button::State stateAtClick = ui::Button::State::On;
    // Starts non-null so that a nullptr after loading proves viewDidLoad wrote it.
    ui::Window* windowAtLoad = reinterpret_cast<ui::Window*>(1);
    bool outletsAtLoad = false;
};

class ChromeController : public ui::WindowController {
public:
    void windowDidLoad() override
    {
        events().push_back("windowDidLoad");
        // True when the content controller's view is already in this window by the time
        // windowDidLoad runs.
        contentInWindowAtLoad = contentViewController()->window() == window();
    }
    bool contentInWindowAtLoad = false;
};

inline QString storyboardPath()
{
    // VELORAN_SOURCE_DIR must expand to a string literal for this concatenation to compile.
    return QStringLiteral(VELORAN_SOURCE_DIR "/resources/Main.storyboard");
}

inline void registerTestClasses()
{
    ui::Storyboard::registerViewControllerClass("ViewController", [] { return std::make_shared<MainController>(); });
    ui::Storyboard::registerWindowControllerClass("WIND", [] { return std::make_shared<ChromeController>(); });
    ui::Storyboard::registerWindowControllerClass("Fire", [] { return std::make_shared<ChromeController>(); });
    for (const char* name : {"WelcomViewController", "UpdateViewController", "QuitViewController"})
        ui::Storyboard::registerViewControllerClass(name, [] { return std::make_shared<ui::ViewController>(); });
}

} // namespace veloran::test
