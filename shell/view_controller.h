#pragma once

#include "engine/status.h"
#include "platform/net/reachability.h"
#include "platform/ui/controller.h"
#include "platform/ui/controls.h"
#include "shell/draggable_views.h"
#include "shell/video_view.h"

#include <QColor>
#include <QPointer>
#include <QString>

#include <functional>

#include <memory>
#include <string>

namespace veloran::shell {

// Indicator colours of the main window.
QColor amberColour(); // 253, 179, 67: checking
QColor greenColour(); // 33, 245, 67: reachable, the image service answered
QColor redColour();   // 253, 69, 95: unreachable

// Texts of the two switches and their labels.
inline constexpr const char* kSwitchOnImage = "NSStatusAvailable";
inline constexpr const char* kSwitchOffImage = "NSStatusUnavailable";
inline constexpr const char* kSwitchOnLabel = "开启";
inline constexpr const char* kSwitchOffLabel = "关闭";

// The content controller of the main window (the storyboard's initial scene).
// Outlets are connected by the storyboard before viewDidLoad and stay for the
// controller's life: the controller owns its view.
class ViewController : public ui::ViewController, public MainView {
public:
    ViewController();
    ~ViewController() override;

    std::string helperBundleName = "Com.Pondrake.Quillet";
    ui::Box* 展示 = nullptr;
    ui::TextField* 状态 = nullptr;
    ui::Box* 网络 = nullptr;
    ui::Box* 卫星 = nullptr;
    可拖动图层* 视频层 = nullptr;
    QWidget* 大视图 = nullptr;
    ui::VisualEffectView* 毛玻璃 = nullptr;
    // Owned here; lives in 视频层 while it plays.
    std::unique_ptr<视频区域> 视图;
    std::unique_ptr<net::Reachability> reachability;
    bool 关于界面 = false;
    ui::Button* 缓存开关 = nullptr;
    ui::TextField* 缓存状态 = nullptr;
    ui::Button* 启动开关 = nullptr;
    ui::TextField* 启动状态 = nullptr;
    ui::Button* 更新按键 = nullptr;
    ui::Button* 推荐按键 = nullptr;

    // Overlay and controls.
    virtual void disableControls();
    virtual void enableControls();
    // Actions, bound by the storyboard under their names with a colon
    // ("允许缓存:"); the sender is ignored.
    virtual void 允许缓存(QObject* sender);
    virtual void 允许启动(QObject* sender);
    virtual void 文件管理(QObject* sender);
    virtual void 联系作者(QObject* sender);
    virtual void 检测更新(QObject* sender);
    virtual void restoreSettings();
    virtual void 进程(QObject* sender);
    virtual void 按键(QObject* sender);
    virtual void 返回(QObject* sender);
    virtual void 推荐位(QObject* sender);

    void viewDidLoad() override;

    void setControls(bool enabled, bool hidden);
    // Opens the page unless the overlay is shown.
    void openPageIfIdle(const std::string& url);

    // Callbacks; each holds the controller weakly.
    static void firstRunCheck(const std::weak_ptr<ViewController>& controller);
    static void reachableHandler(const std::weak_ptr<ViewController>& controller);
    static void unreachableHandler(const std::weak_ptr<ViewController>& controller);

    // MainView: the engine's status texts.
    void writeStatus(const std::string& text) override;

    // Whether the overlay is hidden: its alpha value is exactly 0.0.
    bool overlayHidden() const;

    // Where the reachability monitor is made (tests replace it); by default
    // Reachability::create(net::probeHost()).
    using ReachabilityFactory = std::function<std::unique_ptr<net::Reachability>()>;
    static void setReachabilityFactory(ReachabilityFactory factory);
};

// The most recently loaded main controller; kept alive after its window
// closes. Null before the first one loads. Main thread only.
const std::shared_ptr<ViewController>& mainViewController();

// Makes the storyboard create this area's classes by their names.
void registerShellClasses();

} // namespace veloran::shell
