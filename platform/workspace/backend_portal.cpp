/*
 * Talks to the desktop portal on the session bus named by the stored environment. options probes
 * for the Wallpaper interface by reading its version property and gives an empty map only when
 * that read returns a normal reply. setImage calls SetWallpaperURI with the picture as a file URI
 * and succeeds only on a normal reply, otherwise passing the portal's error text on.
 */
#include "platform/workspace/backend_portal.h"

#include "platform/workspace/backend_dbus.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QUrl>
#include <QVariantMap>

namespace veloran::workspace {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Wallpaper");

} // namespace

std::optional<DesktopImageOptions> PortalBackend::options(const Screen&)
{
    auto bus = sessionBus(m_environment);
    if (!bus)
        return std::nullopt;
    // A portal without the Wallpaper interface has no such property.
    auto message =
        QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), "Get");
    // Properties.Get takes the interface name first, then the property name.
    message << kInterface << QStringLiteral("version");
    if (callBlocking(*bus, message).type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return DesktopImageOptions{};
}

bool PortalBackend::setImage(const std::string& file, const Screen&, const DesktopImageOptions&, std::string* error)
{
    auto bus = sessionBus(m_environment);
    if (!bus) {
        if (error)
            *error = "no session bus";
        return false;
    }
    auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, "SetWallpaperURI");
    QVariantMap portalOptions;
    // No preview dialog is requested, and only the background is set, not the lock screen.
    portalOptions.insert("show-preview", false);
    portalOptions.insert("set-on", QStringLiteral("background"));
    message << QString() << QUrl::fromLocalFile(QString::fromStdString(file)).toString(QUrl::FullyEncoded)
            << portalOptions;
    QDBusMessage reply = callBlocking(*bus, message);
    // Any reply other than a method return is a failure, and its error message is prefixed for the
    // caller.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (error)
            *error = "desktop portal: " + reply.errorMessage().toStdString();
        return false;
    }
    return true;
}

} // namespace veloran::workspace
