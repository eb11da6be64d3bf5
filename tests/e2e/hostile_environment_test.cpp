// The built program where its surroundings work against it: a display that
// does not answer, a standard output that its reader closes early. Either
// way it goes on and sets the wallpaper through the file backend.
#include "platform/foundation/files.h"
#include "platform/workspace/running_apps.h"
#include "tests/platform/apps/app_sandbox.h"
#include "tests/platform/desktop/desktop_fixtures.h"
#include "tests/support/fake_image_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <unistd.h>

using namespace veloran;
using test::AppSandbox;
using test::FakeImageService;

namespace {

using EnvironmentChanges = std::map<std::string, std::optional<std::string>>; // absent: unset

// One run of the built Veloran against a fake image service of its own, with
// the file backend and temporary XDG folders; ended when it goes.
class VeloranRun {
public:
    // Standard output and error go to `stdoutFd` when given, else to the
    // file output().
    explicit VeloranRun(const EnvironmentChanges& changes, int stdoutFd = -1)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : EnvironmentChanges{
                 {"VELORAN_INDEX_URL", m_service.indexURL()},
                 {"VELORAN_TILE_BASE", m_service.tileBase()},
                 {"VELORAN_UPDATE_URL", m_service.updatePageURL()},
                 {"VELORAN_PROBE_HOST", "localhost"},
                 {"VELORAN_DESKTOP", "file:" + desktop()},
                 {"QT_QPA_PLATFORM", std::nullopt}, // the program decides itself
             })
            set(environment, name, value);
        for (const auto& [name, value] : changes)
            set(environment, name, value);
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QString::fromStdString(test::builtVeloranBundle() + "/Contents/MacOS/Veloran"));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(QString::fromStdString(output()));
        if (stdoutFd >= 0)
            m_process.setChildProcessModifier([stdoutFd] {
                ::dup2(stdoutFd, 1);
                ::dup2(stdoutFd, 2);
            });
        m_process.start();
        m_started = m_process.waitForStarted();
    }

    ~VeloranRun()
    {
        m_process.kill();
        m_process.waitForFinished();
        for (const auto& app : workspace::runningApplicationsWithIdentifier("Com.Pondrake.Quillet"))
            workspace::terminateApplication(app);
    }

    VeloranRun(const VeloranRun&) = delete;
    VeloranRun& operator=(const VeloranRun&) = delete;

    bool started() const { return m_started; }

    // Whether the desktop picture becomes the wallpaper of the fake image
    // service's image within the time a whole cycle takes.
    bool wallpaperSet() const
    {
        const std::string rendered = m_sandbox.root() + "/data/Com.Pondrake.Tessmor/Library/RealSavLS/0240.jpg";
        return AppSandbox::waitFor(
            [&] {
                const auto a = foundation::readFile(desktop());
                const auto b = foundation::readFile(rendered);
                return a && b && !a->empty() && *a == *b;
            },
            std::chrono::seconds(120));
    }

    // Still running, or how it ended.
    std::string state()
    {
        if (m_process.state() == QProcess::Running && !m_process.waitForFinished(200))
            return "running";
        return m_process.exitStatus() == QProcess::CrashExit ? "crashed"
                                                             : "exited " + std::to_string(m_process.exitCode());
    }

    std::string trace() const { return foundation::readFile(output()).value_or(""); }

private:
    std::string desktop() const { return m_sandbox.root() + "/desktop.jpg"; }
    std::string output() const { return m_sandbox.root() + "/veloran.out"; }

    static void set(QProcessEnvironment& environment, const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            environment.insert(QString::fromStdString(name), QString::fromStdString(*value));
        else
            environment.remove(QString::fromStdString(name));
    }

    AppSandbox m_sandbox;
    FakeImageService m_service;
    QProcess m_process;
    bool m_started = false;
};

// Reads `lines` lines from `fd`; false when they do not come within 30 s.
bool readLines(int fd, int lines)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (lines > 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (::read(fd, &c, 1) != 1)
            return false;
        lines -= c == '\n';
    }
    return lines == 0;
}

} // namespace

TEST(HostileEnvironment, ADisplayThatCannotBeUsedLeavesItAtWorkOffscreen)
{
    int argc = 1;
    char name[] = "e2e";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const std::string dead = test::unusedDisplay();
    struct Case {
        EnvironmentChanges environment;
        std::string named; // as the program names what it could not use
    };
    const Case cases[] = {
        {{{"DISPLAY", dead}, {"WAYLAND_DISPLAY", std::nullopt}}, dead},
        {{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-gone"}, {"XDG_SESSION_TYPE", "wayland"}},
         "wayland-gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        VeloranRun veloran(c.environment);
        ASSERT_TRUE(veloran.started());
        EXPECT_TRUE(veloran.wallpaperSet()) << veloran.trace();
        EXPECT_EQ(veloran.state(), "running") << veloran.trace();
        const std::string trace = veloran.trace();
        const std::string line = "display " + c.named + " cannot be used: windows run on Qt's offscreen platform\n";
        EXPECT_EQ(trace.rfind(line, 0), 0u) << trace;
        EXPECT_EQ(trace.find("platform plugin"), std::string::npos) << trace;
    }
}

TEST(HostileEnvironment, AStandardOutputClosedEarlyDoesNotEndIt)
{
    int argc = 1;
    char name[] = "e2e";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    VeloranRun veloran({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, fds[1]);
    ::close(fds[1]);
    ASSERT_TRUE(veloran.started());
    // As `Veloran | head -3` does.
    const bool read = readLines(fds[0], 3);
    ::close(fds[0]);
    ASSERT_TRUE(read);
    // The cycle writes further lines; each one meets the closed pipe.
    EXPECT_TRUE(veloran.wallpaperSet());
    EXPECT_EQ(veloran.state(), "running");
}
