// One whole cycle of the built program on a real (virtual) X display: the
// index, the 64 tiles, the wallpaper set through the file backend, and the
// main window's status line, read off a screenshot.
#include "platform/foundation/files.h"
#include "platform/ui/controls.h"
#include "platform/workspace/running_apps.h"
#include "tests/platform/apps/app_sandbox.h"
#include "tests/support/fake_image_service.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace veloran;
using test::AppSandbox;
using test::FakeImageService;

namespace {

// Starts `argv` with stdout and stderr into `output` (when given); `keepFd`
// stays open in the child. Returns the process id.
pid_t spawn(const std::vector<std::string>& args, const std::string& output = "", int keepFd = -1)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (!output.empty()) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
    }
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd)
            ::close(fd);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Xvfb on a display number it picks itself.
struct VirtualDisplay {
    pid_t pid = -1;
    std::string name;
    VirtualDisplay()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid = spawn(
            {"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x900x24", "-nolisten", "tcp"},
            "/dev/null", fds[1]);
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            name = ":" + number;
    }
    ~VirtualDisplay() { stop(pid); }
};

// The status line as the main window draws it, for each text it can show.
QImage renderedStatus(const QString& text)
{
    QWidget holder;
    holder.setStyleSheet(QStringLiteral("QWidget { background: black; } QLabel { color: #e6e8ee; }"));
    ui::TextField label(&holder);
    QFont font = label.font();
    font.setPointSize(11);
    label.setFont(font);
    label.setGeometry(0, 0, 340, 22);
    label.setStringValue(text);
    holder.resize(340, 22);
    return label.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The mean difference per channel of `part` at `at` in `screen`; gives up
// (returns a large value) as soon as the sum passes `limit`.
double difference(const QImage& screen, const QImage& part, QPoint at, double limit)
{
    double sum = 0;
    const double cap = limit * part.width() * part.height() * 3;
    for (int y = 0; y < part.height(); ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(screen.constScanLine(at.y() + y)) + at.x();
        const auto* p = reinterpret_cast<const QRgb*>(part.constScanLine(y));
        for (int x = 0; x < part.width(); ++x) {
            sum += std::abs(qRed(s[x]) - qRed(p[x])) + std::abs(qGreen(s[x]) - qGreen(p[x])) +
                   std::abs(qBlue(s[x]) - qBlue(p[x]));
            if (sum > cap)
                return 1e9;
        }
    }
    return sum / (part.width() * part.height() * 3);
}

// Where `part` matches best within the top-left `area` of `screen`.
std::pair<QPoint, double> bestMatch(const QImage& screen, const QImage& part, QSize area)
{
    std::pair<QPoint, double> best{{}, 1e9};
    for (int y = 0; y + part.height() <= std::min(area.height(), screen.height()); ++y)
        for (int x = 0; x + part.width() <= std::min(area.width(), screen.width()); ++x) {
            const double d = difference(screen, part, {x, y}, std::min(best.second, 40.0));
            if (d < best.second)
                best = {{x, y}, d};
        }
    return best;
}

} // namespace

TEST(EndToEnd, AWholeCycleSetsTheNewWallpaperAndSaysSo)
{
    if (!foundation::fileExists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "no Xvfb";
    static int argc = 1;
    static char name[] = "e2e";
    static char* argv[] = {name, nullptr};
    QApplication qt(argc, argv); // offscreen, for rendering the expected texts

    AppSandbox sandbox;
    FakeImageService service;
    VirtualDisplay display;
    ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";

    const std::string desktop = sandbox.root() + "/desktop.jpg";
    const std::string out = sandbox.root() + "/veloran.out";
    const std::string library = sandbox.root() + "/data/Com.Pondrake.Tessmor/Library";
    ::setenv("DISPLAY", display.name.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("VELORAN_INDEX_URL", service.indexURL().c_str(), 1);
    ::setenv("VELORAN_TILE_BASE", service.tileBase().c_str(), 1);
    ::setenv("VELORAN_UPDATE_URL", service.updatePageURL().c_str(), 1);
    ::setenv("VELORAN_PROBE_HOST", "localhost", 1);
    ::setenv("VELORAN_DESKTOP", ("file:" + desktop).c_str(), 1);
    const std::string qpa = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    ::unsetenv("QT_QPA_PLATFORM"); // the program finds the display itself
    const pid_t veloran = spawn({test::builtVeloranBundle() + "/Contents/MacOS/Veloran"}, out);
    ::setenv("QT_QPA_PLATFORM", qpa.c_str(), 1);

    const std::string rendered = library + "/RealSavLS/0240.jpg";
    auto sameBytes = [&] {
        const auto a = foundation::readFile(desktop);
        const auto b = foundation::readFile(rendered);
        return a && b && !a->empty() && *a == *b;
    };
    const bool cycled = AppSandbox::waitFor(sameBytes, std::chrono::seconds(120));
    // The status follows the desktop picture by a 0.1 s timer; the window
    // needs a moment to draw it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::filesystem::path artefacts = std::filesystem::path(VELORAN_BUILD_DIR) / "e2e-artefacts";
    std::filesystem::create_directories(artefacts);
    const std::string shot = (artefacts / "main_window.png").string();
    const pid_t grab = spawn({VELORAN_SCREEN_GRAB, shot});
    int grabStatus = -1;
    ::waitpid(grab, &grabStatus, 0);

    // A second start hands over to the running program and leaves at once.
    ::unsetenv("QT_QPA_PLATFORM");
    const pid_t second =
        spawn({test::builtVeloranBundle() + "/Contents/MacOS/Veloran"}, sandbox.root() + "/second.out");
    ::setenv("QT_QPA_PLATFORM", qpa.c_str(), 1);
    int secondStatus = -1;
    const bool secondLeft = AppSandbox::waitFor([&] { return ::waitpid(second, &secondStatus, WNOHANG) == second; },
                                                std::chrono::seconds(20));
    if (!secondLeft)
        stop(second);
    const bool firstRuns = ::waitpid(veloran, nullptr, WNOHANG) == 0;

    stop(veloran);
    for (const auto& app : workspace::runningApplicationsWithIdentifier("Com.Pondrake.Quillet"))
        workspace::terminateApplication(app);
    const std::string trace = foundation::readFile(out).value_or("");
    std::filesystem::copy_file(out, artefacts / "veloran.out", std::filesystem::copy_options::overwrite_existing);

    ASSERT_TRUE(cycled) << trace;
    const QImage wallpaper(QString::fromStdString(desktop));
    EXPECT_EQ(wallpaper.size(), QSize(4400, 2750));
    EXPECT_NE(trace.find("desktop picture: " + desktop + "\n"), std::string::npos);
    // The launch's own first tick runs before the first reachable report
    // (the probe host answers) can restart the poll: its trace comes first.
    size_t from = 0;
    for (const char* line : {"激活\n", "检测是否存在\n", "2019-05-15 02:40:00 \n", "开始下载\n"}) {
        const size_t at = trace.find(line, from);
        EXPECT_NE(at, std::string::npos) << "in order: " << line << "\n" << trace;
        from = at == std::string::npos ? from : at;
    }
    EXPECT_EQ(trace.find("无链接"), std::string::npos) << "the probe host is reachable";
    EXPECT_EQ(service.requestCount(FakeImageService::tilePath("20190515024000", 7, 7)), 1u);

    EXPECT_TRUE(secondLeft && WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0);
    EXPECT_TRUE(firstRuns);

    ASSERT_TRUE(WIFEXITED(grabStatus) && WEXITSTATUS(grabStatus) == 0);
    const QImage screen = QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(screen.isNull());
    // The status line: the expected text matches far better than any other.
    const QString shown = QStringLiteral("已显示最新图像");
    const auto [at, score] = bestMatch(screen, renderedStatus(shown), QSize(600, 200));
    EXPECT_LT(score, 12.0) << "no status line found";
    std::printf("status line at (%d, %d), mean difference %.2f\n", at.x(), at.y(), score);
    for (const char* other : {"正在检测...", "正在涓流卫星资源...", "已使用缓存图像", "无网络, 将使用缓存文件"}) {
        const double d = difference(screen, renderedStatus(QString::fromUtf8(other)), at, 1e6);
        EXPECT_GT(d, score + 3.0) << other;
        std::printf("  against \"%s\": %.2f\n", other, d);
    }
}
