/*
 * Fetches the update page once per launch and reacts only when it announces another version. The
 * one-argument handler finds the button through mainViewController; if the main controller is not
 * yet published, only the window part runs. The DTP archive, written by the update window's
 * decline action, holds back the window but never the button slide.
 */
#include "shell/update_check.h"

#include "engine/store/archive_store.h"
#include "platform/foundation/files.h"
#include "platform/ui/animation.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "shell/settings.h"
#include "shell/update_page.h"
#include "shell/view_controller.h"

#include <variant>

namespace veloran::shell {
namespace {

void slideIntoView(QWidget* button)
{
    // Keeps the button's size and moves only its origin, animated over one second in its own
    // grouping.
    const Rect current = ui::frame(button);
    ui::AnimationContext::beginGrouping();
    ui::AnimationContext::currentContext().setDuration(1.0);
    ui::animator(button).setFrame(Rect(kUpdateButtonShownX, kUpdateButtonShownY, current.width(), current.height()));
    ui::AnimationContext::endGrouping();
}

// Whether the user declined the reminder for the running version.
bool reminderDeclined()
{
    const auto base = libraryBase();
    if (!base || !foundation::fileExists(*base + "DTP"))
        return false;
    const auto value = loadArchive("DTP", "", *base);
    // Any non-string value, or a string naming another version, counts as not declined. So a newer
    // running version shows the reminder again.
    return value && std::holds_alternative<std::string>(*value) && std::get<std::string>(*value) == kRunningVersion;
}

} // namespace

void startUpdateCheck(ui::ApplicationDelegate* sender)
{
    net::HttpClient::shared().get(updatePageURL(),
                                  [sender](const net::HttpResponse& response) { handleUpdatePage(response, sender); });
}

void handleUpdatePage(const net::HttpResponse& response, ui::ApplicationDelegate* sender)
{
    QWidget* button = nullptr;
    if (const auto& main = mainViewController())
        button = main->更新按键;
    handleUpdatePage(response, sender, button);
}

void handleUpdatePage(const net::HttpResponse& response, ui::ApplicationDelegate* sender, QWidget* updateButton)
{
    // The window shown has no use for its sender here.
    (void)sender;
    if (!response.succeeded())
        return;
    const QString currentText =
        QString::fromUtf8(kVersionMarker) + QLatin1Char(' ') + QString::fromUtf8(kRunningVersion);
    // Matching text and unreadable pages both return here; only a first announcement that differs
    // goes on.
    if (readUpdatePage(response.body, currentText) != UpdatePageReading::otherVersion)
        return;
    // The slide runs before the DTP check, so the button appears even after the reminder was
    // declined.
    if (updateButton)
        slideIntoView(updateButton);
    if (reminderDeclined())
        return;
    // A shown window keeps its controller alive; nothing else holds it.
    if (auto controller = ui::Storyboard::named(QStringLiteral("Main")).instantiateController(QStringLiteral("Update")))
        if (ui::Window* window = controller->window())
            window->makeKeyAndOrderFront();
}

} // namespace veloran::shell
