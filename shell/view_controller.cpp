/*
 * Main window controller. It plays the Earth video, restores the cache and launch-at-login
 * switches from archives in the Library folder, and tracks reachability to colour status lights
 * and start index polling. It also schedules a first-run check three seconds after load.
 * viewDidLoad stores the controller in a process-wide shared pointer, which keeps the
 * storyboard-made instance alive and lets mainViewController reach it. Callbacks hold only weak
 * pointers and stop once it is gone. Most actions do nothing while the overlay panel's alpha is
 * not zero.
 */
#include "shell/view_controller.h"

#include "engine/events.h"
#include "engine/fallback.h"
#include "engine/state.h"
#include "engine/store/archive_store.h"
#include "engine/timers/timer_registry.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/trace.h"
#include "platform/login/login_items.h"
#include "platform/ui/animation.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "platform/workspace/launch.h"
#include "platform/workspace/running_apps.h"
#include "shell/app_delegate.h"
#include "shell/open_url.h"
#include "shell/settings.h"
#include "shell/window_chrome.h"

#include <QUrl>

namespace veloran::shell {
namespace {

// Never destroyed: at exit the controller's views must not go after Qt's
// own globals have.
std::shared_ptr<ViewController>& g_mainViewController = *new std::shared_ptr<ViewController>();
// When set, this replaces the Reachability that viewDidLoad creates for net::probeHost; an empty
// function restores that default.
ViewController::ReachabilityFactory g_reachabilityFactory;

const std::string kSetA = "SetA";
const std::string kSetB = "SetB";
const std::string kFirstRunMark = "YDK-INFO";

// The Library folder followed by "/"; empty when there is none, so that
// nothing is read or written beside the working folder.
std::string base()
{
    return libraryBase().value_or("");
}

// False without a Library folder, so callers treat a missing base like a missing file.
bool exists(const std::string& name)
{
    const std::string b = base();
    return !b.empty() && foundation::fileExists(b + name);
}

// A Boolean archive; absent when missing or holding another kind of value.
std::optional<bool> storedBool(const std::string& name)
{
    const std::string b = base();
    if (b.empty())
        return std::nullopt;
    const auto value = loadArchive(name, "", b);
    if (!value || !std::holds_alternative<bool>(*value))
        return std::nullopt;
    return std::get<bool>(*value);
}

// Skipped silently without a Library folder; the switch still changes on screen.
void save(bool value, const std::string& name)
{
    const std::string b = base();
    if (!b.empty())
        saveArchive(value, name, "", b);
}

// SetB missing or not a Boolean counts as on.
bool loginItemWanted()
{
    return storedBool(kSetB).value_or(true);
}

void setLoginItem(const std::string& identifier, bool enabled)
{
    login::setLoginItemEnabled(identifier, enabled);
}

// Sets image and label together, so a switch and its label agree.
void present(ui::Button* button, ui::TextField* label, bool on)
{
    button->setImage(QString::fromUtf8(on ? kSwitchOnImage : kSwitchOffImage));
    label->setStringValue(QString::fromUtf8(on ? kSwitchOnLabel : kSwitchOffLabel));
}

void showScene(const QString& identifier)
{
    if (auto controller = ui::Storyboard::named(QStringLiteral("Main")).instantiateController(identifier))
        if (ui::Window* window = controller->window())
            window->makeKeyAndOrderFront();
}

} // namespace

QColor amberColour()
{
    // RGB (253, 179, 67), put on the network light at load before reachability reports. Green
    // follows once the host is reachable, and red goes on both lights when it is not.
    return QColor(253, 179, 67);
}

QColor greenColour()
{
    return QColor(33, 245, 67);
}

QColor redColour()
{
    return QColor(253, 69, 95);
}

const std::shared_ptr<ViewController>& mainViewController()
{
    return g_mainViewController;
}

// The video view is owned here rather than by the view tree; the destructor detaches it.
ViewController::ViewController() : 视图(std::make_unique<视频区域>())
{
    // Outlets are filled by the storyboard after construction, so the methods that touch them need
    // the view loaded first.
    bindOutlet(QStringLiteral("展示"), &展示);
    bindOutlet(QStringLiteral("状态"), &状态);
    bindOutlet(QStringLiteral("网络"), &网络);
    bindOutlet(QStringLiteral("卫星"), &卫星);
    bindOutlet(QStringLiteral("视频层"), &视频层);
    bindOutlet(QStringLiteral("大视图"), &大视图);
    bindOutlet(QStringLiteral("毛玻璃"), &毛玻璃);
    bindOutlet(QStringLiteral("缓存开关"), &缓存开关);
    bindOutlet(QStringLiteral("缓存状态"), &缓存状态);
    bindOutlet(QStringLiteral("启动开关"), &启动开关);
    bindOutlet(QStringLiteral("启动状态"), &启动状态);
    bindOutlet(QStringLiteral("更新按键"), &更新按键);
    bindOutlet(QStringLiteral("推荐按键"), &推荐按键);

    registerAction(QStringLiteral("允许缓存:"), [this](QObject* s) { 允许缓存(s); });
    registerAction(QStringLiteral("允许启动:"), [this](QObject* s) { 允许启动(s); });
    registerAction(QStringLiteral("文件管理:"), [this](QObject* s) { 文件管理(s); });
    registerAction(QStringLiteral("联系作者:"), [this](QObject* s) { 联系作者(s); });
    registerAction(QStringLiteral("检测更新:"), [this](QObject* s) { 检测更新(s); });
    registerAction(QStringLiteral("进程:"), [this](QObject* s) { 进程(s); });
    registerAction(QStringLiteral("按键:"), [this](QObject* s) { 按键(s); });
    registerAction(QStringLiteral("返回:"), [this](QObject* s) { 返回(s); });
    registerAction(QStringLiteral("推荐位:"), [this](QObject* s) { 推荐位(s); });
}

ViewController::~ViewController()
{
    // The video view is ours, not its superview's: take it out before the
    // view tree goes.
    if (视图)
        视图->setParent(nullptr);
    // Reachability goes after the video view is detached; its handlers capture only a weak
    // pointer, so a late call finds no controller.
    reachability.reset();
}

void ViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    foundation::trace(foundation::currentDateText());
    if (ui::Window* w = window())
        w->setLevel(ui::kScreenSaverWindowLevel);
    workspace::launchApplication(foundation::Bundle::main().bundlePath());
    const Rect update = ui::frame(更新按键);
    // The update button starts at x -116 with its size kept; handleUpdatePage later moves it to x
    // -1.
    ui::setFrame(更新按键, Rect(-116, 419, update.width(), update.height()));

    // shared_from_this needs the controller to be held by a shared_ptr already, as the storyboard
    // factory's make_shared provides.
    auto self = std::static_pointer_cast<ViewController>(shared_from_this());
    std::weak_ptr<ViewController> weak = self;
    // Fires after 3 seconds under the timer name "Self"; the weak pointer lets a destroyed
    // controller skip the check.
    timerRegistry().scheduleAfterInterval(
        std::string("Self"), dispatch::mainQueue(), false, [weak] { firstRunCheck(weak); }, 3.0);
    restoreSettings();
    g_mainViewController = self;
    setMainViewController(this);
    网络->setFillColor(amberColour());
    sendEvent("显示窗口");
    // A fixed 461 by 461 frame at (44, 94). playVideo sizes the layer from these bounds once, so
    // the frame must be set before playing.
    ui::setFrame(视图.get(), Rect(44, 94, 461, 461));
    // A missing video still makes a player; the area then stays empty.
    const auto& bundle = foundation::Bundle::main();
    const std::string earth = bundle.pathForResource("earth", "mp4").value_or(bundle.resourcePath() + "/earth.mp4");
    视图->playVideo(QUrl::fromLocalFile(QString::fromStdString(earth)));
    ui::addSubview(视频层, 视图.get());

    reachability = g_reachabilityFactory ? g_reachabilityFactory() : net::Reachability::create(net::probeHost());
    if (reachability) {
        reachability->setReachableHandler([weak](net::Reachability&) { reachableHandler(weak); });
        reachability->setUnreachableHandler([weak](net::Reachability&) { unreachableHandler(weak); });
        reachability->start();
    }
}

void ViewController::restoreSettings()
{
    // Only an existing SetA holding false shows the cache switch off; a missing or non-Boolean
    // SetA leaves the storyboard's state.
    if (exists(kSetA) && storedBool(kSetA) == false) {
        缓存开关->setImage(QString::fromUtf8(kSwitchOffImage));
        缓存状态->setStringValue(QString::fromUtf8(kSwitchOffLabel));
        缓存开关->setNextState();
    }
    // The switch shows whether the launcher ran as the window loaded: one that
    // the enabling below starts only shows up in the list after this turn.
    const auto running = workspace::runningApplications();
    // The login item is enabled unless SetB stores false. For example, on a fresh install with no
    // SetB, it is enabled.
    if (!exists(kSetB) || loginItemWanted())
        setLoginItem(helperBundleName, true);
    // Returns as soon as the helper is found running, leaving the launch switch on; entries
    // without a bundle identifier are skipped.
    for (const auto& app : running) {
        if (!app.bundleIdentifier)
            continue;
        if (*app.bundleIdentifier == helperBundleName)
            return;
    }
    启动开关->setImage(QString::fromUtf8(kSwitchOffImage));
    启动状态->setStringValue(QString::fromUtf8(kSwitchOffLabel));
    启动开关->setNextState();
}

void ViewController::firstRunCheck(const std::weak_ptr<ViewController>& controller)
{
    auto self = controller.lock();
    if (!self)
        return;
    // YDK-INFO marks the first run done. It is written only when a Library folder exists, so
    // without one the welcome window shows on every launch.
    if (exists(kFirstRunMark))
        return;
    showScene(QStringLiteral("Welcome"));
    applyCachedWallpaper();
    const std::string b = base();
    if (!b.empty())
        saveArchive(std::string("DEC"), kFirstRunMark, "", b);
    if (!exists(kSetB) || loginItemWanted())
        setLoginItem(self->helperBundleName, true);
}

void ViewController::reachableHandler(const std::weak_ptr<ViewController>& controller)
{
    // online is set before the lock, so it follows reachability even after the controller is gone.
    online = true;
    auto self = controller.lock();
    if (!self)
        return;
    self->网络->setFillColor(greenColour());
    // Cancelling the group first means repeated reachable events leave a single polling timer
    // under kPollTimer.
    timerRegistry().cancelTimerGroup(kPollTimer);
    timerRegistry().scheduleNow(
        std::string(kPollTimer), dispatch::mainQueue(), true, [] { checkLatestIndex(false); }, kPollInterval);
}

void ViewController::unreachableHandler(const std::weak_ptr<ViewController>& controller)
{
    foundation::trace("无链接");
    if (exists("isBOX") && storedBool("isBOX") == true)
        removeIfExists("SDPLast", base());
    online = false;
    if (auto self = controller.lock()) {
        self->状态->setStringValue(QStringLiteral("无网络, 将使用缓存文件"));
        self->网络->setFillColor(redColour());
        self->卫星->setFillColor(redColour());
    }
}

void ViewController::writeStatus(const std::string& text)
{
    状态->setStringValue(QString::fromStdString(text));
}

void ViewController::setReachabilityFactory(ReachabilityFactory factory)
{
    g_reachabilityFactory = std::move(factory);
}

// The overlay panel and the window's actions.

bool ViewController::overlayHidden() const
{
    return ui::alphaValue(展示) == 0.0;
}

// enabled governs both switches; hidden governs only the recommendation button.
void ViewController::setControls(bool enabled, bool hidden)
{
    缓存开关->setEnabled(enabled);
    推荐按键->setHidden(hidden);
    启动开关->setEnabled(enabled);
}

void ViewController::disableControls()
{
    setControls(false, true);
}

void ViewController::enableControls()
{
    setControls(true, false);
}

void ViewController::允许缓存(QObject*)
{
    if (!overlayHidden())
        return;
    // Any state other than Off counts as on; the result is saved in SetA for restoreSettings at
    // the next load.
    const bool on = 缓存开关->state() != ui::Button::State::Off;
    foundation::trace(std::to_string(int(缓存开关->state())));
    present(缓存开关, 缓存状态, on);
    save(on, kSetA);
}

void ViewController::允许启动(QObject*)
{
    if (!overlayHidden())
        return;
    const bool on = 启动开关->state() != ui::Button::State::Off;
    foundation::trace(std::to_string(int(启动开关->state())));
    present(启动开关, 启动状态, on);
    save(on, kSetB);
    foundation::trace(on ? kSwitchOnLabel : kSwitchOffLabel);
    // SetB is saved before the login item changes; restoreSettings and firstRunCheck apply it
    // again on later loads.
    setLoginItem(helperBundleName, on);
}

void ViewController::文件管理(QObject*)
{
    if (!overlayHidden())
        return;
    const std::string b = base();
    if (b.empty())
        return;
    // RealSavLS is created on first use, so the file manager is given an existing folder.
    if (!foundation::fileExists(b + "RealSavLS"))
        createFolder("RealSavLS", b);
    openURL(QUrl::fromLocalFile(QString::fromStdString(b + "RealSavLS")));
}

void ViewController::联系作者(QObject*)
{
    openPageIfIdle(contactPageURL());
}

void ViewController::检测更新(QObject*)
{
    // Unlike the contact and store links, this opens even while the overlay is shown.
    openURL(QUrl(QString::fromStdString(updatePageURL())));
}

void ViewController::进程(QObject*)
{
    if (!overlayHidden())
        return;
    showScene(QStringLiteral("Tips"));
}

void ViewController::按键(QObject*)
{
    foundation::trace("点击");
    double target = 0.0;
    // Toggles the panel by its current alpha. At 0, it fades to 1 and disables the switches; at
    // any other value, it fades to 0 and enables them.
    if (overlayHidden()) {
        disableControls();
        target = 1.0;
    } else {
        enableControls();
    }
    ui::AnimationContext::beginGrouping();
    ui::AnimationContext::currentContext().setDuration(1.0);
    ui::animator(展示).setAlphaValue(target);
    ui::AnimationContext::endGrouping();
}

void ViewController::返回(QObject*) {}

void ViewController::推荐位(QObject*)
{
    openPageIfIdle(storePageURL());
}

void ViewController::openPageIfIdle(const std::string& url)
{
    if (!overlayHidden())
        return;
    openURL(QUrl(QString::fromStdString(url)));
}

// Needs to run before the storyboard "Main" is loaded, so its scenes can name these classes.
void registerShellClasses()
{
    ui::Storyboard::registerViewControllerClass(QStringLiteral("ViewController"),
                                                [] { return std::make_shared<ViewController>(); });
    ui::Storyboard::registerWindowControllerClass(QStringLiteral("WIND"), [] { return std::make_shared<WIND>(); });
    ui::Storyboard::registerWindowControllerClass(QStringLiteral("Fire"), [] { return std::make_shared<Fire>(); });
    ui::Storyboard::registerViewClass(QStringLiteral("可拖动图层"), [](QWidget* p) { return new 可拖动图层(p); });
    ui::Storyboard::registerViewClass(QStringLiteral("可拖动毛玻璃"), [](QWidget* p) { return new 可拖动毛玻璃(p); });
    ui::Storyboard::registerViewClass(QStringLiteral("可拖动BOX"), [](QWidget* p) { return new 可拖动BOX(p); });
}

} // namespace veloran::shell
