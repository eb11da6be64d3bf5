/*
 * Opens a session D-Bus connection from a given environment rather than this process's own, and
 * makes blocking calls on it. sessionBus takes DBUS_SESSION_BUS_ADDRESS, or else the bus socket
 * under XDG_RUNTIME_DIR. It connects under a name built from that address, so callers with the
 * same address share one connection.
 */
#include "platform/workspace/backend_dbus.h"

#include <mutex>
#include <sys/stat.h>

namespace veloran::workspace {

std::optional<QDBusConnection> sessionBus(const Environment& environment)
{
    std::string address;
    if (auto found = environment.find("DBUS_SESSION_BUS_ADDRESS"); found != environment.end())
        address = found->second;
    if (address.empty()) {
        auto runtime = environment.find("XDG_RUNTIME_DIR");
        if (runtime == environment.end() || runtime->second.empty())
            return std::nullopt;
        std::string socket = runtime->second + "/bus";
        struct stat st {};
        // Only an existing socket counts, so a missing bus gives no connection rather than a
        // failed connect.
        if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            return std::nullopt;
        address = "unix:path=" + socket;
    }
    // Connections are kept by name, one per address; a dropped one is
    // replaced on the next use.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const QString name = QStringLiteral("veloran-desktop ") + QString::fromStdString(address);
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), name);
    if (!bus.isConnected()) {
        // A failed connection stays registered under its name, so removing it lets the next call
        // try afresh.
        QDBusConnection::disconnectFromBus(name);
        return std::nullopt;
    }
    return bus;
}

QDBusMessage callBlocking(const QDBusConnection& bus, const QDBusMessage& message, int timeoutMs)
{
    return bus.call(message, QDBus::Block, timeoutMs);
}

} // namespace veloran::workspace
