/*
 * Helpers for the desktop tests. They write and read files, and create fake tools whose calls are
 * logged as NUL-separated arguments, each call ended by a record-separator byte. They also parse
 * those logs back, start a private dbus-daemon or an Xvfb server for the life of an object, and
 * find an X display number with no socket or lock file. PrivateBus and VirtualDisplay use
 * findProgram and a fixed system PATH, and stop their server in the destructor.
 */
#include "tests/platform/desktop/desktop_fixtures.h"

#include "platform/workspace/backend_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// The current process environment, passed to Xvfb by posix_spawn.
extern char** environ;

namespace veloran::test {

void writeFile(const std::string& path, const std::string& bytes)
{
    // Creates missing parent folders, so callers can write straight into new nested paths.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const std::string& path)
{
    // A missing file yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFakeTool(const std::string& folder, const std::string& name, const std::string& body)
{
    // The script appends each argument followed by NUL, then the byte 036 followed by NUL, to
    // "<name>.calls", and then runs body. The log path sits in single quotes.
    const std::string script = "#!/bin/sh\n"
                               "{ printf '%s\\0' \"$@\"; printf '\\036\\0'; } >> '" +
                               folder + "/" + name + ".calls'\n" + body + "\n";
    const std::string path = folder + "/" + name;
    writeFile(path, script);
    // Makes the script readable, writable and executable by its owner only.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::vector<std::vector<std::string>> recordedCalls(const std::string& folder, const std::string& name)
{
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> current;
    std::string text = readFile(folder + "/" + name + ".calls");
    size_t start = 0;
    // For bytes "a\0b\0\036\0" this yields one call {"a","b"}. A missing log gives no calls.
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        // Trailing bytes with no NUL after them are dropped.
        if (end == std::string::npos)
            break;
        std::string arg = text.substr(start, end - start);
        start = end + 1;
        if (arg == "\036") {
            calls.push_back(current);
            current.clear();
        } else {
            current.push_back(arg);
        }
    }
    return calls;
}

workspace::Environment baseEnvironment()
{
    auto environment = workspace::processEnvironment();
    // A fixed system PATH, so dbus-daemon and Xvfb are found even when a test's own PATH holds
    // only fake tools.
    environment["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    return environment;
}

PrivateBus::PrivateBus()
{
    auto environment = baseEnvironment();
    auto daemon = workspace::findProgram("dbus-daemon", environment);
    // Without dbus-daemon, both the address and the pid stay unset.
    if (!daemon)
        return;
    const std::string config = m_folder.path() + "/session.conf";
    // A session bus listening on a socket in the temporary folder, using EXTERNAL authentication,
    // and allowing any send, name ownership and eavesdropping.
    writeFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig><type>session</type><listen>unix:dir=" +
                          m_folder.path() +
                          "</listen><auth>EXTERNAL</auth>"
                          "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // With --fork the daemon detaches, so runCommand returns once the launching process exits. Its
    // stdout carries the address line and then the pid line.
    auto run =
        workspace::runCommand({*daemon, "--config-file=" + config, "--fork", "--print-address=1", "--print-pid=1"},
                              environment, std::chrono::seconds(10));
    std::istringstream lines(run.output);
    std::string pid;
    // Any failure or missing line leaves the pid unset, so the destructor kills nothing.
    if (!run.succeeded() || !std::getline(lines, m_address) || !std::getline(lines, pid))
        return;
    m_pid = std::atoi(pid.c_str());
}

PrivateBus::~PrivateBus()
{
    // Only a parsed pid is signalled. The forked daemon is not a child of this process, so it is
    // not waited for.
    if (m_pid > 0)
        ::kill(m_pid, SIGTERM);
}

VirtualDisplay::VirtualDisplay()
{
    auto server = workspace::findProgram("Xvfb", baseEnvironment());
    if (!server)
        return;
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    // Xvfb writes its display number to this descriptor once it accepts clients.
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv{*server,      "-displayfd", fd,    "-screen", "0",
                                  "640x480x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the read end is closed and stdout and stderr go to /dev/null.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int spawned = ::posix_spawn(&m_pid, server->c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        // Leaves the pid at -1 so the destructor signals nothing after a failed spawn.
        m_pid = -1;
        ::close(fds[0]);
        return;
    }
    // Xvfb writes the display number once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Polls in 100 ms steps for up to 15 seconds until a full line arrives. For "12\n", m_display
    // becomes ":12".
    while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[32];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, size_t(n));
    }
    ::close(fds[0]);
    // No full line by the deadline leaves m_display unset.
    if (number.find('\n') != std::string::npos)
        m_display = ":" + number.substr(0, number.find('\n'));
}

VirtualDisplay::~VirtualDisplay()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::string unusedDisplay()
{
    // Counts up from 200 with no upper bound. It returns the first number that has neither an X
    // socket nor a lock file in /tmp.
    for (int n = 200;; ++n) {
        const std::string number = std::to_string(n);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) &&
            !std::filesystem::exists("/tmp/.X" + number + "-lock"))
            return ":" + number;
    }
}

} // namespace veloran::test
