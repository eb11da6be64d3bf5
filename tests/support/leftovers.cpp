/*
 * Helpers for clean-up tests: one gives the id of a process that has ended, and the others lay out
 * placeholder files and then check them against their removed marks.
 */
#include "tests/support/leftovers.h"

#include "platform/foundation/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace veloran::test {

pid_t endedProcessId()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

bool plantLeftovers(const std::vector<Leftover>& files)
{
    for (const auto& file : files) {
        if (!foundation::createDirectory(std::filesystem::path(file.path).parent_path().string()) ||
            !foundation::writeFileAtomically(file.path, "x"))
            return false;
    }
    return true;
}

void expectOnlyMarkedRemoved(const std::vector<Leftover>& files)
{
    for (const auto& file : files)
        EXPECT_EQ(foundation::fileExists(file.path), !file.removed) << file.path;
}

} // namespace veloran::test
