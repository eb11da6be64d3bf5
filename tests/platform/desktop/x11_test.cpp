/*
 * For each of feh, xwallpaper and hsetroot, starts a private Xvfb and has the session backend
 * paint a half red, half blue JPEG onto the root window through that tool. It then reads the root
 * window back through Qt's xcb platform and checks three points in each half. A tool that is not
 * installed skips its case.
 */
#include "platform/workspace/backend_command.h"
#include "platform/workspace/session_backends.h"
#include "tests/platform/desktop/desktop_fixtures.h"
#include "tests/support/temp_library.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace veloran;
using namespace veloran::workspace;

namespace {

bool near(QColor a, QColor b)
{
    // Each channel may differ by under 40, because JPEG compression moves the colours slightly.
    // For example, a pixel of (250, 12, 5) still counts as red (255, 0, 0).
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

class RootWindowTest : public ::testing::TestWithParam<const char*> {};

} // namespace

// The real tool paints the root window of a real X server; its pixels are
// read back through Qt's X11 platform.
TEST_P(RootWindowTest, PictureCoversTheRootWindow)
{
    const std::string tool = GetParam();
    if (!findProgram(tool, test::baseEnvironment()))
        GTEST_SKIP() << tool << " is not installed";
    test::VirtualDisplay display;
    ASSERT_TRUE(display.running()) << "Xvfb did not start";
    test::TempLibrary temp;

    // Left half red, right half blue, the screen's size.
    QImage picture(640, 480, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.fillRect(0, 0, 320, 480, Qt::red);
    painter.fillRect(320, 0, 320, 480, Qt::blue);
    painter.end();
    const std::string file = temp.root() + "/RealSavLS/" + test::kAwkwardName + ".jpg";
    // An empty file is written at the path first, and Qt's JPEG save then replaces its contents.
    test::writeFile(file, "");
    ASSERT_TRUE(picture.save(QString::fromStdString(file), "JPG", 95));

    auto environment = test::baseEnvironment();
    environment["DISPLAY"] = display.display();
    environment["HOME"] = temp.root();
    // With "i3" and an X display, detection falls to x11. For feh, the backend chosen that way is
    // used. The other tools are picked by name through VELORAN_DESKTOP.
    environment["XDG_CURRENT_DESKTOP"] = "i3";
    if (tool != "feh")
        environment["VELORAN_DESKTOP"] = tool;
    auto backend = makeSessionBackend(environment);
    ASSERT_TRUE(backend);
    auto options = backend->options(Screen{});
    ASSERT_TRUE(options);
    std::string error;
    ASSERT_TRUE(backend->setImage(file, Screen{}, *options, &error)) << error;
    // Deleting the source right after setting it checks that the painted root window does not
    // depend on it.
    std::remove(file.c_str()); // the desktop keeps its own copy

    ::setenv("DISPLAY", display.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // QGuiApplication is created only after DISPLAY and QT_QPA_PLATFORM are set, so it connects to
    // the Xvfb display.
    QGuiApplication app(argc, argv);
    // grabWindow(0) captures the whole root window.
    QImage root = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    ASSERT_EQ(root.size(), QSize(640, 480));
    // The points stay well away from the border at x = 320, where JPEG blurs the two colours
    // together.
    for (QPoint p : {QPoint(20, 20), QPoint(160, 240), QPoint(300, 460)})
        EXPECT_TRUE(near(root.pixelColor(p), Qt::red))
            << p.x() << "," << p.y() << " " << root.pixelColor(p).name().toStdString();
    for (QPoint p : {QPoint(340, 20), QPoint(480, 240), QPoint(620, 460)})
        EXPECT_TRUE(near(root.pixelColor(p), Qt::blue))
            << p.x() << "," << p.y() << " " << root.pixelColor(p).name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Tools, RootWindowTest, ::testing::Values("feh", "xwallpaper", "hsetroot"));
