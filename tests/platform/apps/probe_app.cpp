// A stand-in application for tests: records how it was started into the file
// named by VELORAN_PROBE_RECORD, keeps one instance per bundle identifier
// like Veloran, records each activation, and otherwise idles.
#include "platform/dispatch/main_loop.h"
#include "platform/foundation/bundle.h"
#include "platform/workspace/launch.h"
#include "platform/workspace/single_instance.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void record(const std::string& line)
{
    // Without the variable, or when the file cannot be opened, nothing is recorded and the probe
    // runs on.
    const char* path = std::getenv("VELORAN_PROBE_RECORD");
    if (!path)
        return;
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size()); // one append: whole lines
    ::close(fd);
}

std::string link(const std::string& path)
{
    char buffer[4096];
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The descriptors open at start, in order ("0,1,2").
std::string openDescriptors()
{
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return list;
    std::vector<int> fds;
    while (dirent* entry = ::readdir(dir)) {
        // Skips "." and ".." and the descriptor opendir itself holds, so a probe started with only
        // the standard streams reports "0,1,2".
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(dir))
            fds.push_back(std::atoi(entry->d_name));
    }
    ::closedir(dir);
    // readdir order is unspecified, so the numbers are sorted.
    std::sort(fds.begin(), fds.end());
    for (int fd : fds)
        list += (list.empty() ? "" : ",") + std::to_string(fd);
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string pid = std::to_string(::getpid());
    // Recorded before any other setup, so the descriptor list shows only what was inherited.
    record("started pid=" + pid + " sid=" + std::to_string(::getsid(0)) + " fds=" + openDescriptors() + " stdin=" +
           link("/proc/self/fd/0") + " stdout=" + link("/proc/self/fd/1") + " exe=" + link("/proc/self/exe"));
    if (std::getenv("VELORAN_PROBE_FORK")) {
        pid_t copy = ::fork(); // a worker copy that never starts a program
        if (copy == 0) {
            ::pause();
            ::_exit(0);
        }
        // The copy runs the same program from the same bundle, which lets tests check that
        // listings count it with its parent.
        record("forked pid=" + std::to_string(copy));
    }
    QCoreApplication app(argc, argv);
    veloran::dispatch::attachMainQueueToQtEventLoop();
    // One instance per identifier, read from the bundle the probe runs in.
    auto claim = veloran::workspace::claimSingleInstance(veloran::foundation::Bundle::main().identifier());
    if (claim != veloran::workspace::InstanceClaim::Primary) {
        record("handed-over pid=" + pid);
        // Exits 0 after handing the start to a running holder, and 3 for any other outcome that is
        // not primary.
        return claim == veloran::workspace::InstanceClaim::ActivatedRunning ? 0 : 3;
    }
    // Each reopen of this primary instance is recorded with its pid.
    veloran::workspace::setReopenHandler([pid](bool) { record("reopen pid=" + pid); });
    // Written only after the claim succeeded and the handler is set.
    record("ready pid=" + pid);
    if (std::getenv("VELORAN_PROBE_LAUNCH_SELF"))
        veloran::workspace::launchApplication(veloran::foundation::Bundle::main().bundlePath());
    return QCoreApplication::exec();
}
