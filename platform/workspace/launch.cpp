/*
 * Starts programs detached through a double fork, and launches application bundles unless a copy
 * already runs. spawnDetached forks a middle process that starts a new session, forks the program
 * and exits. The caller reaps it and reads from one close-on-exec pipe the program's pid and
 * whether exec failed. launchApplication checks for running copies first and spawns only when it
 * finds none.
 */
#include "platform/workspace/launch.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/workspace/running_apps.h"
#include "platform/workspace/single_instance.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veloran::workspace {
namespace {

// Only async-signal-safe calls from here to exec: the forked copy of a
// threaded process may find any lock held.

void closeRange(unsigned first, unsigned last)
{
    if (first > last)
        return;
    // When close_range fails, the fallback closes descriptors only up to the soft RLIMIT_NOFILE,
    // capped at 65536, so the loop still ends when last is ~0U.
    if (::close_range(first, last, 0) == 0)
        return;
    rlimit limit{};
    unsigned end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
    for (unsigned fd = first; fd <= last && fd < end; ++fd)
        ::close(static_cast<int>(fd));
}

[[noreturn]] void execChild(char* const* argv, int devNull, int report)
{
    // Move our two descriptors out of 0-2, so a closed standard stream of
    // ours cannot leave one of them posing as the child's.
    int nullFd = ::fcntl(devNull, F_DUPFD_CLOEXEC, 3);
    int reportFd = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
    if (nullFd < 0 || reportFd < 0)
        ::_exit(127);
    ::dup2(nullFd, 0);
    for (int fd : {1, 2}) {
        // Standard output or error is pointed at /dev/null when it is closed, or when it holds one
        // of the two descriptors just copied away.
        if (fd == devNull || fd == report || ::fcntl(fd, F_GETFD) == -1)
            ::dup2(nullFd, fd);
    }
    unsigned keep = static_cast<unsigned>(reportFd); // close-on-exec: closes itself at exec
    // Closes everything from 3 upward except the report copy: nullFd, and the original devNull and
    // report when above 2; 0-2 already hold their dup2 copies.
    closeRange(3, keep - 1);
    closeRange(keep + 1, ~0U);

    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals and the blocked mask would otherwise carry through exec; resetting them
    // gives the program default signal handling.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        ::sigaction(number, &defaults, nullptr);

    ::execv(argv[0], argv);
    // Reached only when execv failed; this errno is what the parent looks for after the pid.
    int32_t error = errno;
    foundation::writeAllTo(reportFd, &error, sizeof error);
    ::_exit(127);
}

} // namespace

std::optional<pid_t> spawnDetached(const std::string& executable, const std::vector<std::string>& arguments)
{
    if (executable.empty() || executable.front() != '/')
        return std::nullopt;
    std::vector<std::string> strings{executable};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0)
        return std::nullopt;
    // The middle process reports the program's pid through this pipe; the
    // program reports a failed exec, or closes it by exec'ing.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(devNull);
        return std::nullopt;
    }
    pid_t middle = ::fork();
    if (middle == 0) {
        ::setsid();
        pid_t child = ::fork();
        if (child == 0)
            execChild(argv.data(), devNull, report[1]);
        // A failed second fork reports -1, which the parent treats as not started.
        int32_t value = child > 0 ? child : -1;
        foundation::writeAllTo(report[1], &value, sizeof value);
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(devNull);
    if (middle < 0) {
        ::close(report[0]);
        return std::nullopt;
    }
    // Reaps the middle process, which exits right after reporting, so it leaves no zombie; EINTR
    // retries the wait.
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    int32_t pid = -1;
    int32_t execError = 0;
    // A positive pid followed by the end of the pipe means exec happened and closed the child's
    // only write end; a successful second read means exec failed.
    bool started = foundation::readAllFrom(report[0], &pid, sizeof pid) && pid > 0 &&
                   !foundation::readAllFrom(report[0], &execError, sizeof execError);
    ::close(report[0]);
    if (!started)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool launchApplication(const std::string& bundlePath)
{
    auto bundle = foundation::Bundle::atPath(bundlePath);
    if (!bundle)
        return false;
    const std::string identifier = bundle->identifier();
    if (!identifier.empty()) {
        auto running = runningApplicationsWithIdentifier(identifier);
        if (!running.empty()) {
            bool isUs = false;
            for (const auto& app : running)
                isUs = isUs || app.processIdentifier == ::getpid();
            if (isUs)
                activateThisInstance();
            else
                requestActivation(identifier); // best effort: it runs either way
            return true;
        }
    }
    const std::string name = bundle->executableName();
    // Rejects executable names that could point outside the bundle's executable folder, such as
    // "../tool" or "..".
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    return spawnDetached(bundle->executablePath()).has_value();
}

} // namespace veloran::workspace
