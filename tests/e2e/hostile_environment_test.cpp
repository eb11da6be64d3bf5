// The built program where its surroundings work against it: a display that
// does not answer, a standard output that its reader closes early. Either
// way it goes on and sets the wallpaper through the file backend.
#include "platform/foundation/files.h"
#include "platform/workspace/running_apps.h"
#include "tests/platform/apps/app_sandbox.h"
#include "tests/platform/desktop/desktop_fixtures.h"
#include "tests/support/fake_image_service.h"
#include "tests/support/strict_jpeg.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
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
    // file output(). `prepare` sets the service up before the program starts
    // and may change the environment further.
    explicit VeloranRun(const EnvironmentChanges& changes, int stdoutFd = -1,
                        const std::function<EnvironmentChanges(VeloranRun&)>& prepare = {})
    {
        // prepare runs first, while the service can still be changed, and its own environment
        // changes are applied last.
        const EnvironmentChanges prepared = prepare ? prepare(*this) : EnvironmentChanges{};
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // These defaults aim the program at this run's fake service and file backend. They come
        // first so that the caller's changes and prepare's changes can override any of them,
        // including putting QT_QPA_PLATFORM back.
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
        for (const auto& [name, value] : prepared)
            set(environment, name, value);
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QString::fromStdString(test::builtVeloranBundle() + "/Contents/MacOS/Veloran"));
        // Standard error is merged into standard output, so the single file output() holds the
        // whole trace that trace() and traced() read.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(QString::fromStdString(output()));
        // The modifier runs in the child before the program starts. It points descriptors 1 and 2
        // at stdoutFd, so the tests can hand the output to a pipe they control.
        if (stdoutFd >= 0)
            m_process.setChildProcessModifier([stdoutFd] {
                ::dup2(stdoutFd, 1);
                ::dup2(stdoutFd, 2);
            });
        m_process.start();
        // Only whether the start succeeded is kept here; each test asserts it before waiting for
        // anything else.
        m_started = m_process.waitForStarted();
    }

    ~VeloranRun()
    {
        // kill ends the program at once, whether or not it is still running. The wait keeps the
        // next case's run from overlapping this one.
        m_process.kill();
        m_process.waitForFinished();
        // The program may have launched an application with this identifier, which is the main
        // controller's helperBundleName. It is ended here so it does not outlive the run.
        for (const auto& app : workspace::runningApplicationsWithIdentifier("Com.Pondrake.Quillet"))
            workspace::terminateApplication(app);
    }

    VeloranRun(const VeloranRun&) = delete;
    VeloranRun& operator=(const VeloranRun&) = delete;

    bool started() const { return m_started; }

    FakeImageService& service() { return m_service; }
    std::string root() const { return m_sandbox.root(); }
    std::string library() const { return root() + "/data/Com.Pondrake.Tessmor/Library"; }

    // Whether the desktop picture becomes the wallpaper of the fake image
    // service's image within the time a whole cycle takes.
    bool wallpaperSet(const std::string& frameTime = "0240") const
    {
        // frameTime names the rendered file under RealSavLS, so "0240" is the one for the fake
        // service's default date.
        const std::string rendered = library() + "/RealSavLS/" + frameTime + ".jpg";
        return AppSandbox::waitFor(
            [&] {
                const auto a = foundation::readFile(desktop());
                const auto b = foundation::readFile(rendered);
                // The non-empty check keeps two missing or empty files from counting as a match.
                return a && b && !a->empty() && *a == *b;
            },
            std::chrono::seconds(120));
    }

    // Still running, or how it ended.
    std::string state()
    {
        // A process that is already on its way out gets 200 ms to finish, so a program that has
        // just ended is not reported as "running".
        if (m_process.state() == QProcess::Running && !m_process.waitForFinished(200))
            return "running";
        return m_process.exitStatus() == QProcess::CrashExit ? "crashed"
                                                             : "exited " + std::to_string(m_process.exitCode());
    }

    std::string trace() const { return foundation::readFile(output()).value_or(""); }
    // Whether the trace comes to hold `text` within `timeout`.
    bool traced(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const
    {
        return AppSandbox::waitFor([&] { return trace().find(text) != std::string::npos; }, timeout);
    }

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
        // A 100 ms poll lets the loop come back to the deadline even when nothing arrives.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c;
        // A read that returns 0 is end of file: the writer has gone before enough lines came.
        if (::read(fd, &c, 1) != 1)
            return false;
        // The comparison gives 1 for a newline and 0 otherwise.
        lines -= c == '\n';
    }
    return lines == 0;
}

} // namespace

// The event loop QProcess needs.
class HostileEnvironment : public ::testing::Test {
    // These members are declared in this order so that m_argc and m_argv exist before m_app is
    // built from them. The application also keeps a reference to m_argc for as long as it lives.
    int m_argc = 1;
    char m_name[4] = "e2e";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication m_app{m_argc, m_argv};
};

TEST_F(HostileEnvironment, ADisplayThatCannotBeUsedLeavesItAtWorkOffscreen)
{
    const std::string dead = test::unusedDisplay();
    struct Case {
        EnvironmentChanges environment;
        std::string named; // as the program names what it could not use
    };
    // The first case names an X display nobody serves. The second leaves X unset and names a
    // Wayland socket that does not exist, in a session marked as Wayland.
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
        // rfind with position 0 only matches at the start, so this line must be the very first one
        // the program writes.
        EXPECT_EQ(trace.rfind(line, 0), 0u) << trace;
        EXPECT_EQ(trace.find("platform plugin"), std::string::npos) << trace;
    }
}

TEST_F(HostileEnvironment, AStandardOutputClosedEarlyDoesNotEndIt)
{
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child, which only gets the write end through its
    // dup2 onto 1 and 2. Closing the parent's write end afterwards leaves the child as the only
    // writer.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // With both display variables unset the program runs without any display.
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

TEST_F(HostileEnvironment, TurboJpegSettingsInTheEnvironmentLeaveTheFullDiskSound)
{
    for (const char* variable : {"TJ_OPTIMIZE", "TJ_RESTART", "TJ_PROGRESSIVE"}) {
        SCOPED_TRACE(variable);
        // 02:20's full disk is kept, so that it can be looked at.
        VeloranRun veloran({{variable, "1"}}, -1, [](VeloranRun& run) {
            // A different date makes the fake service serve the 02:20 frame, so the expected files
            // become 0220.jpg under RealSav and RealSavLS.
            run.service().setDate("2019-05-15 02:20:00");
            return EnvironmentChanges{};
        });
        ASSERT_TRUE(veloran.started());
        ASSERT_TRUE(veloran.wallpaperSet("0220")) << veloran.trace();
        const QImage disk =
            test::decodeJpegStrictly(foundation::readFile(veloran.library() + "/RealSav/0220.jpg").value_or(""));
        // decodeJpegStrictly gives a null image when decoding raises a warning, so a full disk
        // that decodes with warnings fails here.
        ASSERT_FALSE(disk.isNull()) << "the full disk decodes without a warning";
        for (int column = 0; column < 8; ++column) {
            for (int row = 0; row < 8; ++row) {
                const QColor want = FakeImageService::markerColor(column, row);
                const QColor got = disk.pixelColor(FakeImageService::markerCentre(column, row));
                // The 24 allowed here is the summed red, green and blue difference at each tile's
                // marker centre. This leaves room for JPEG loss but not for a tile that is
                // misplaced or missing.
                EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                              std::abs(got.blue() - want.blue()),
                          24)
                    << "tile " << column << "_" << row;
            }
        }
    }
}

TEST_F(HostileEnvironment, TheTraceSaysWhyNoPictureCame)
{
    {
        SCOPED_TRACE("a tile whose connection is closed");
        const std::string tile = FakeImageService::tilePath("20190515024000", 3, 5);
        VeloranRun veloran({}, -1, [&](VeloranRun& run) {
            // A drop fault makes the service close the connection on this one tile, at column 3,
            // row 5.
            run.service().setFault(tile, FakeImageService::Fault::drop());
            return EnvironmentChanges{};
        });
        ASSERT_TRUE(veloran.started());
        const std::string line = "tile not downloaded: " + veloran.service().tileBase() + tile + ": ";
        ASSERT_TRUE(veloran.traced(line)) << veloran.trace();
        const std::string trace = veloran.trace();
        const size_t at = trace.find(line) + line.size();
        // A newline found after at means at least one character of error text follows the address.
        EXPECT_GT(trace.find('\n', at), at) << "the transfer error follows the address";
        EXPECT_EQ(veloran.state(), "running");
    }
    {
        SCOPED_TRACE("a Library under a regular file");
        std::string data;
        VeloranRun veloran({}, -1, [&](VeloranRun& run) {
            // XDG_DATA_HOME is pointed at a regular file, so the Library path below it fails with
            // "Not a directory".
            data = run.root() + "/not-a-folder";
            foundation::writeFileAtomically(data, "x");
            return EnvironmentChanges{{"XDG_DATA_HOME", data}};
        });
        ASSERT_TRUE(veloran.started());
        const std::string line =
            "Library folder cannot be used: " + data + "/Com.Pondrake.Tessmor/Library: Not a directory\n";
        ASSERT_TRUE(veloran.traced(line)) << veloran.trace();
        // Both checks of the launch have come and gone, each wanting the Library.
        auto checks = [&] {
            const std::string trace = veloran.trace();
            size_t count = 0;
            // Each "尝试下载" line marks a check that wanted the Library. Searching from at + 1 counts
            // overlapping positions one by one.
            for (size_t at = trace.find("尝试下载\n"); at != std::string::npos; at = trace.find("尝试下载\n", at + 1))
                ++count;
            return count;
        };
        ASSERT_TRUE(AppSandbox::waitFor([&] { return checks() >= 2; }, std::chrono::seconds(60))) << veloran.trace();
        const std::string trace = veloran.trace();
        // Once the line is known to be present, an equal first and last position means it was
        // written exactly once, even though two checks needed the Library.
        EXPECT_EQ(trace.find(line), trace.rfind(line)) << "said once: " << trace;
        EXPECT_EQ(veloran.state(), "running");
    }
}

TEST_F(HostileEnvironment, ATileServiceThatMovedIsFollowed)
{
    const std::string moved = "/mirror/D531106";
    VeloranRun veloran({}, -1, [&](VeloranRun& run) {
        run.service().setTileRoot(moved);
        // The tile base now ends in the moved root, while the index still comes from the service's
        // usual address.
        return EnvironmentChanges{{"VELORAN_TILE_BASE", run.service().baseURL() + moved + "/"}};
    });
    ASSERT_TRUE(veloran.started());
    EXPECT_TRUE(veloran.wallpaperSet()) << veloran.trace();
    // n / 8 is the column and n % 8 the row, so n = 13 asks for tile (1, 5) under the mirror,
    // exactly once each.
    for (int n = 0; n < 64; ++n)
        EXPECT_EQ(veloran.service().requestCount(FakeImageService::tilePath("20190515024000", n / 8, n % 8, moved)), 1u)
            << n;
    EXPECT_EQ(veloran.service().requestCount(FakeImageService::tilePath("20190515024000", 0, 0)), 0u);
}
