#include "platform/workspace/running_apps.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace veloran::workspace {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// Through syscall(): the C library's wrappers are newer than some systems'.
int pidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool pidfdSendSignal(int pidfd, int number)
{
    return ::syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0) == 0;
}

std::optional<std::string> readLink(const std::string& path)
{
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

// The executable of a process of ours; absent for zombies, kernel threads and
// processes we may not inspect.
std::optional<std::string> executableOf(pid_t pid)
{
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    auto target = readLink(link);
    if (!target || target->empty() || target->front() != '/')
        return std::nullopt;
    // A replaced or removed executable keeps running; the kernel marks its
    // name. Strip the mark unless a file of that very name is the program.
    if (target->size() > kDeletedSuffix.size() && target->ends_with(kDeletedSuffix)) {
        struct stat running {};
        struct stat named {};
        bool literal = ::stat(link.c_str(), &running) == 0 && ::stat(target->c_str(), &named) == 0 &&
                       running.st_dev == named.st_dev && running.st_ino == named.st_ino;
        if (!literal)
            target->resize(target->size() - kDeletedSuffix.size());
    }
    return target;
}

// <bundle> for an executable at <bundle>/Contents/MacOS/<name>; empty otherwise.
std::string bundleOfExecutable(const std::string& executable)
{
    size_t nameStart = executable.rfind('/');
    if (nameStart == std::string::npos || nameStart == 0)
        return {};
    std::string folder = executable.substr(0, nameStart);
    constexpr std::string_view kTail = "/Contents/MacOS";
    if (!folder.ends_with(kTail) || folder.size() == kTail.size())
        return {};
    return folder.substr(0, folder.size() - kTail.size());
}

std::optional<std::string> environmentValue(const std::string& environ, std::string_view name)
{
    size_t pos = 0;
    while (pos < environ.size()) {
        size_t end = environ.find('\0', pos);
        if (end == std::string::npos)
            end = environ.size();
        std::string_view entry(environ.data() + pos, end - pos);
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        pos = end + 1;
    }
    return std::nullopt;
}

bool inThisSession(pid_t pid)
{
    if (pid == ::getpid())
        return true;
    auto environ = foundation::readFile("/proc/" + std::to_string(pid) + "/environ", 1 << 20);
    if (!environ)
        return false;
    const char* ours = std::getenv("XDG_RUNTIME_DIR");
    auto theirs = environmentValue(*environ, "XDG_RUNTIME_DIR");
    if (!ours)
        return !theirs;
    return theirs && *theirs == ours;
}

// A copy made by fork that has not started a program yet (the kernel's
// PF_FORKNOEXEC) is part of its parent, not an application of its own; a
// launch passes through two of them.
bool isForkedCopy(pid_t pid)
{
    auto stat = foundation::readFile("/proc/" + std::to_string(pid) + "/stat", 4096);
    size_t close = stat ? stat->rfind(')') : std::string::npos; // the name may hold anything
    if (close == std::string::npos)
        return true;
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    for (int i = 0; i < 7 && fields >> field; ++i) {
    }
    constexpr unsigned long kForkNoExec = 0x40;
    return fields.fail() || (std::strtoul(field.c_str(), nullptr, 10) & kForkNoExec) != 0;
}

bool isOwnedByUs(pid_t pid)
{
    struct stat st {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::getuid();
}

std::vector<pid_t> processIds()
{
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return pids;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long value = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && value > 0)
            pids.push_back(static_cast<pid_t>(value));
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

} // namespace

std::vector<RunningApplication> runningApplications()
{
    std::vector<RunningApplication> apps;
    std::map<std::string, std::optional<std::string>> identifiers; // per bundle, read once
    for (pid_t pid : processIds()) {
        if (!isOwnedByUs(pid))
            continue;
        auto executable = executableOf(pid);
        if (!executable)
            continue;
        std::string bundlePath = bundleOfExecutable(*executable);
        if (bundlePath.empty() || isForkedCopy(pid) || !inThisSession(pid))
            continue;
        auto known = identifiers.find(bundlePath);
        if (known == identifiers.end()) {
            std::optional<std::string> identifier;
            if (auto bundle = foundation::Bundle::atPath(bundlePath); bundle && !bundle->identifier().empty())
                identifier = bundle->identifier();
            known = identifiers.emplace(bundlePath, identifier).first;
        }
        apps.push_back({pid, bundlePath, *executable, known->second});
    }
    return apps;
}

std::vector<RunningApplication> runningApplicationsWithIdentifier(const std::string& identifier)
{
    std::vector<RunningApplication> matching;
    for (auto& app : runningApplications()) {
        if (app.bundleIdentifier && *app.bundleIdentifier == identifier)
            matching.push_back(std::move(app));
    }
    return matching;
}

bool terminateApplication(const RunningApplication& app, std::chrono::milliseconds grace)
{
    // A pidfd pins the process, so the signal cannot reach a newcomer that
    // reused the id after the check below.
    int pidfd = pidfdOpen(app.processIdentifier);
    if (pidfd < 0) {
        if (errno == ESRCH)
            return true;
        if (errno != ENOSYS)
            return false;
        auto executable = executableOf(app.processIdentifier);
        if (!executable || bundleOfExecutable(*executable) != app.bundlePath)
            return true;
        return ::kill(app.processIdentifier, SIGTERM) == 0;
    }
    auto executable = executableOf(app.processIdentifier);
    bool ended = !executable || bundleOfExecutable(*executable) != app.bundlePath;
    auto waitForEnd = [pidfd](std::chrono::milliseconds timeout) {
        pollfd p{pidfd, POLLIN, 0};
        int n;
        do
            n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        while (n < 0 && errno == EINTR);
        return n > 0;
    };
    // ESRCH: it ended on its own meanwhile; the pidfd then reads as ended.
    auto signal = [pidfd](int number) { return pidfdSendSignal(pidfd, number) || errno == ESRCH; };
    if (!ended && signal(SIGTERM)) {
        ended = waitForEnd(grace);
        if (!ended && signal(SIGKILL))
            ended = waitForEnd(std::chrono::milliseconds(1000));
    }
    ::close(pidfd);
    return ended;
}

} // namespace veloran::workspace
