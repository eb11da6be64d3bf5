#pragma once

#include "platform/workspace/session_backends.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <optional>

namespace veloran::workspace {

// A short wait for desktop services: a hung service must not hold up the
// wallpaper.
inline constexpr int kDbusTimeoutMs = 3000;

// A connection to the session bus that `environment` names
// (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus); absent when there
// is none or it cannot be reached. Never autolaunches a bus.
std::optional<QDBusConnection> sessionBus(const Environment& environment);

// A blocking call that needs no event loop on the calling thread.
QDBusMessage callBlocking(const QDBusConnection& bus, const QDBusMessage& message, int timeoutMs = kDbusTimeoutMs);

} // namespace veloran::workspace
