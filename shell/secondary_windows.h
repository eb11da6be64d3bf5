#pragma once

#include "platform/ui/controller.h"
#include "platform/ui/controls.h"

class QObject;

namespace veloran::shell {

// What the three small windows share: when the view already lies in its
// window at load, that window goes to level 1000; `closeWindow` closes the
// window that holds the view, if any.
class SecondaryViewController : public ui::ViewController {
public:
    void viewDidLoad() override;

protected:
    void closeWindow();
};

// The welcome window, shown on first run.
class WelcomViewController : public SecondaryViewController {
public:
    WelcomViewController();

    // Set by the storyboard; read by no code.
    ui::Button* 确定按键 = nullptr;

    virtual void 确定(QObject* sender);
    // Closes, sends "了解更多" and opens the maker's page.
    virtual void 更多(QObject* sender);
};

// The quit confirmation, reached from the main window's quit button and menu.
class QuitViewController : public SecondaryViewController {
public:
    QuitViewController();

    // Ends the program at once; nothing is saved before.
    virtual void 确定(QObject* sender);
    virtual void 取消(QObject* sender);
};

// The update reminder, shown by the update check.
class UpdateViewController : public SecondaryViewController {
public:
    UpdateViewController();

    // Closes, stores the running version in DTP and sends "不再提醒更新1.0".
    virtual void 不再提醒(QObject* sender);
    // Closes and sends "下次提醒更新1.0".
    virtual void 下次提醒(QObject* sender);
    // Closes, sends "打开更新网页1.0" and opens the maker's page.
    virtual void 确定(QObject* sender);
};

// Makes the storyboard create the three controllers by the class names its
// scenes use.
void registerSecondaryWindows();

} // namespace veloran::shell
