/*
 * Runs desktop tools as child processes, with no shell, and collects what they print. It also
 * finds a tool on a PATH and turns a failed run into a short message. findProgram picks an
 * absolute path from the environment's PATH. runCommand spawns that path with posix_spawn into its
 * own process group and reads stdout and stderr through non-blocking pipes until the child exits
 * or the deadline passes. describeFailure and ranWell then turn the CommandResult into error text.
 * Captured output is capped per stream, and the rest is read and dropped so the child never blocks
 * on a full pipe.
 */
#include "platform/workspace/backend_command.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veloran::workspace {
namespace {

// Per-stream cap on captured output: 1 << 20 is 1,048,576 bytes.
constexpr size_t kOutputCap = 1 << 20;

using Clock = std::chrono::steady_clock;

// Owns one file descriptor and closes it when destroyed, so every early return in runCommand
// closes the pipe ends opened so far. It cannot be copied, so one descriptor is never closed
// twice.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    // Closes the descriptor if one is held and marks it empty, so a second reset or the destructor
    // does nothing more.
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// True only for a regular file the calling process may execute; a folder with execute permission
// or a missing path gives false.
bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Reads what is there; false at end of file or on an error.
bool drain(int fd, std::string& into)
{
    char buffer[4096];
    // Loops until read would block. Bytes past the cap are read and thrown away so the pipe keeps
    // emptying. Example: with 1,048,000 bytes held and 4096 read, only 576 are appended.
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (into.size() < kOutputCap)
                into.append(buffer, std::min(size_t(n), kOutputCap - into.size()));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // No data for now but the writer may send more, so the stream stays open.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // n == 0 is end of file (every write end closed); any other error also closes the stream
        // for the caller.
        return false;
    }
}

int exitCodeOf(int status)
{
    // The child's exit code when it ended normally; -1 when a signal ended it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Fills error only for a failed run and leaves it untouched on success.
bool ranWell(const CommandResult& run, const std::string& program, std::string* error)
{
    if (run.succeeded())
        return true;
    if (error)
        *error = run.describeFailure(program);
    return false;
}

// Picks the reason in order: not started, timed out, then the exit code with the first stderr line
// cut to 200 characters. Example: exit 1 with stderr "no such key\nmore" gives "gsettings failed
// (exit 1): no such key".
std::string CommandResult::describeFailure(const std::string& program) const
{
    if (!started)
        return program + " could not be started";
    if (timedOut)
        return program + " did not answer in time";
    std::string text = program + " failed (exit " + std::to_string(exitCode) + ")";
    std::string first = errors.substr(0, errors.find('\n'));
    if (!first.empty())
        text += ": " + first.substr(0, 200);
    return text;
}

std::optional<std::string> findProgram(const std::string& name, const Environment& environment)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return std::nullopt;
    auto path = environment.find("PATH");
    if (path == environment.end())
        return std::nullopt;
    size_t start = 0;
    const std::string& list = path->second;
    // Walks the colon-separated list; <= lets a trailing empty entry be reached and skipped.
    // Example: "/usr/bin::/bin" tries /usr/bin, skips the empty entry, then tries /bin, and the
    // first executable match wins.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string folder = list.substr(start, end - start);
        // An empty or relative entry would depend on the working folder.
        if (!folder.empty() && folder[0] == '/') {
            std::string candidate = folder + "/" + name;
            if (isExecutableFile(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

CommandResult runCommand(const std::vector<std::string>& argv, const Environment& environment,
                         std::chrono::milliseconds timeout)
{
    CommandResult result;
    // Only an absolute argv[0] is run; otherwise the result comes back with started false.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
        return result;

    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps these pipe ends out of any other process spawned meanwhile. The child gets
    // its own copies through dup2, which clears that flag on the new descriptors.
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    Fd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    Fd errRead(errPipe[0]), errWrite(errPipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stdin is /dev/null, so a tool waiting for input sees end of file at once. Descriptors from 3
    // up are closed, so only the three standard streams reach the child.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.fd, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with no blocked signals and these signals reset to their default action,
    // whatever this process blocks or ignores.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Process group 0 makes the child lead a new group whose id is its pid, so kill(-pid) on
    // timeout also reaches its descendants.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The pointers point into argv and entries, which both live past the posix_spawn call.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> entries;
    for (const auto& [key, value] : environment)
        entries.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent drops its write ends right after spawning, so reads reach end of file once the
    // child and its descendants close theirs.
    outWrite.reset();
    errWrite.reset();
    if (spawned != 0)
        return result;
    result.started = true;

    ::fcntl(outRead.fd, F_SETFL, O_NONBLOCK);
    ::fcntl(errRead.fd, F_SETFL, O_NONBLOCK);
    // The pipes are non-blocking, so drain returns as soon as a pipe is empty. The deadline is
    // fixed once, so time spent reading counts toward the timeout.
    const auto deadline = Clock::now() + timeout;
    bool outOpen = true, errOpen = true;
    int status = 0;
    bool exited = false;
    while (!exited) {
        pid_t waited = ::waitpid(pid, &status, WNOHANG);
        // WNOHANG only checks. A waitpid error other than EINTR also ends the loop, with status -1
        // so the exit code becomes -1.
        if (waited == pid || (waited < 0 && errno != EINTR)) {
            exited = true;
            if (waited < 0)
                status = -1;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // With no time left the loop ends with exited false, which leads to the kill below.
        if (left <= 0)
            break;
        // A child that left a grandchild holding the pipes open still ends
        // the wait when it exits: poll in slices and look again.
        pollfd fds[2];
        int count = 0;
        if (outOpen)
            fds[count++] = {outRead.fd, POLLIN, 0};
        if (errOpen)
            fds[count++] = {errRead.fd, POLLIN, 0};
        // Each poll waits at most 20 ms, so an exit is noticed even while pipes stay open.
        // Example: with 7 ms left the slice is 7.
        int slice = int(std::min<long long>(left, 20));
        // Both pipes are at end of file: just sleep the slice before checking waitpid again.
        if (count == 0) {
            ::poll(nullptr, 0, slice);
            continue;
        }
        // After a ready poll, every open stream is drained, not only the one that woke it.
        if (::poll(fds, nfds_t(count), slice) > 0) {
            if (outOpen)
                outOpen = drain(outRead.fd, result.output);
            if (errOpen)
                errOpen = drain(errRead.fd, result.errors);
        }
    }
    // On timeout the group is killed, then the child itself in case it left the group. The child
    // is reaped so no zombie remains. Output read so far is kept, and the exit code stays -1.
    if (!exited) {
        result.timedOut = true;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return result;
    }
    // Picks up what was still in the pipes when the child exited.
    if (outOpen)
        drain(outRead.fd, result.output);
    if (errOpen)
        drain(errRead.fd, result.errors);
    result.exitCode = status == -1 ? -1 : exitCodeOf(status);
    return result;
}

} // namespace veloran::workspace
