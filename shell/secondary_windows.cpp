/*
 * Controllers for the welcome, quit and update windows, which the storyboard builds by class name
 * once registerSecondaryWindows has run. Each constructor binds action names to its member
 * functions. The actions mostly close the window through the shared base, then send an event, and
 * some open the update page or store the running version in the DTP archive. The quit action ends
 * the program instead of closing.
 */
#include "shell/secondary_windows.h"

#include "engine/events.h"
#include "engine/store/archive_store.h"
#include "platform/ui/application.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/window.h"
#include "shell/open_url.h"
#include "shell/settings.h"

#include <QCoreApplication>
#include <QString>
#include <QUrl>

#include <string>

namespace veloran::shell {
namespace {

// Appends the running version, so "下次提醒更新" becomes "下次提醒更新1.0".
std::string versionedEvent(const char* name)
{
    return std::string(name) + kRunningVersion;
}

// Opens whatever updatePageURL yields, environment override included; openURL's result is ignored.
void openMakerPage()
{
    openURL(QUrl(QString::fromStdString(updatePageURL())));
}

} // namespace

void SecondaryViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    if (ui::Window* w = window())
        w->setLevel(ui::kScreenSaverWindowLevel);
}

void SecondaryViewController::closeWindow()
{
    if (ui::Window* w = window())
        w->close();
}

WelcomViewController::WelcomViewController()
{
    bindOutlet("确定按键", &确定按键);
    registerAction(QStringLiteral("确定:"), [this](QObject* sender) { 确定(sender); });
    registerAction(QStringLiteral("更多:"), [this](QObject* sender) { 更多(sender); });
}

void WelcomViewController::确定(QObject*)
{
    closeWindow();
}

void WelcomViewController::更多(QObject*)
{
    closeWindow();
    // Closing comes first, so the window is gone before the event is sent and the page opens.
    sendEvent("了解更多");
    openMakerPage();
}

QuitViewController::QuitViewController()
{
    registerAction(QStringLiteral("确定:"), [this](QObject* sender) { 确定(sender); });
    registerAction(QStringLiteral("取消:"), [this](QObject* sender) { 取消(sender); });
}

void QuitViewController::确定(QObject*)
{
    // Without a shared Application object, the Qt event loop is stopped instead.
    if (ui::Application* app = ui::Application::shared())
        app->terminate();
    else
        QCoreApplication::quit();
}

void QuitViewController::取消(QObject*)
{
    closeWindow();
}

UpdateViewController::UpdateViewController()
{
    registerAction(QStringLiteral("不再提醒:"), [this](QObject* sender) { 不再提醒(sender); });
    registerAction(QStringLiteral("下次提醒:"), [this](QObject* sender) { 下次提醒(sender); });
    registerAction(QStringLiteral("确定:"), [this](QObject* sender) { 确定(sender); });
}

void UpdateViewController::不再提醒(QObject*)
{
    closeWindow();
    // Without a Library folder there is nowhere to keep the answer.
    if (const auto base = libraryBase())
        saveArchive(std::string(kRunningVersion), "DTP", "", *base);
    // The event is sent even when no archive could be written.
    sendEvent(versionedEvent("不再提醒更新"));
}

void UpdateViewController::下次提醒(QObject*)
{
    closeWindow();
    sendEvent(versionedEvent("下次提醒更新"));
}

void UpdateViewController::确定(QObject*)
{
    closeWindow();
    sendEvent(versionedEvent("打开更新网页"));
    openMakerPage();
}

void registerSecondaryWindows()
{
    // Needs to run before the storyboard instantiates any of these scenes, or the names have no
    // factory.
    ui::Storyboard::registerViewControllerClass(QStringLiteral("WelcomViewController"),
                                                [] { return std::make_shared<WelcomViewController>(); });
    ui::Storyboard::registerViewControllerClass(QStringLiteral("QuitViewController"),
                                                [] { return std::make_shared<QuitViewController>(); });
    ui::Storyboard::registerViewControllerClass(QStringLiteral("UpdateViewController"),
                                                [] { return std::make_shared<UpdateViewController>(); });
}

} // namespace veloran::shell
