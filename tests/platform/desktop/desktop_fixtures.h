#pragma once

#include "platform/workspace/session_backends.h"
#include "tests/support/temp_library.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace veloran::test {

// A folder name that a shell, a URL or a script would read wrongly if the
// path were not passed through as it stands.
inline const std::string kAwkwardName = "it's \"a\" $(x) \\ ;y";

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

// Writes an executable /bin/sh script `name` into `folder` that appends its
// arguments to `folder`/<name>.calls and then runs `body`.
void writeFakeTool(const std::string& folder, const std::string& name, const std::string& body = {});
// The recorded calls of a fake tool, each its argument list (without argv[0]).
std::vector<std::vector<std::string>> recordedCalls(const std::string& folder, const std::string& name);

// The process environment with PATH set to the system folders.
workspace::Environment baseEnvironment();

// A private D-Bus session bus for the test's life.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    bool running() const { return m_pid > 0; }
    const std::string& address() const { return m_address; }

private:
    TempFolder m_folder;
    std::string m_address;
    pid_t m_pid = -1;
};

// Xvfb on a display number of its own choosing, 640 x 480. It keeps the
// root window as painted when the painting tool disconnects (-noreset), as a
// session with a window manager does.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    bool running() const { return !m_display.empty(); }
    const std::string& display() const { return m_display; } // ":N"

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// An X display name (":N") that no server on this machine uses.
std::string unusedDisplay();

} // namespace veloran::test
