/*
 * Tests choosing the desktop picture backend from the VELORAN_DESKTOP setting, and listing
 * screens. A "file:" setting with an absolute path selects the file backend, which copies the
 * chosen image to that path. The screen tests run with a QGuiApplication and then without one.
 */
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/files.h"
#include "platform/workspace/desktop_picture.h"
#include "platform/workspace/file_backend.h"
#include "tests/support/temp_library.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

using namespace veloran;
using namespace veloran::workspace;

TEST(DesktopPicture, FileBackendFromTheSettingCopiesAtomically)
{
    test::TempLibrary temp;
    const std::string target = temp.root() + "/desk/current.jpg";
    ::setenv("VELORAN_DESKTOP", ("file:" + target).c_str(), 1);
    auto backend = desktopBackend();
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->name(), "file");
    Screen screen;
    auto options = desktopImageOptions(screen);
    ASSERT_TRUE(options);
    ASSERT_TRUE(foundation::writeFileAtomically(temp.root() + "/a.jpg", "first"));
    EXPECT_TRUE(setDesktopImage(temp.root() + "/a.jpg", screen, *options));
    EXPECT_EQ(foundation::readFile(target), "first");
    std::string error;
    // A missing source fails and fills in the error text, and the previous picture stays in place.
    EXPECT_FALSE(setDesktopImage(temp.root() + "/missing.jpg", screen, *options, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(foundation::readFile(target), "first") << "a failed set keeps the last picture";
}

TEST(DesktopPicture, RelativeFileTargetIsRefused)
{
    ::setenv("VELORAN_DESKTOP", "file:relative.jpg", 1);
    // A relative target path gives no options at all.
    EXPECT_FALSE(desktopImageOptions(Screen{}));
}

TEST(Screens, PrimaryFirstInTheYUpSystemFromAnyThread)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv); // offscreen: one 800 x 600 screen
    dispatch::ManualLoop loop;
    auto all = screens();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].frame.y(), 0) << "the primary screen's bottom edge is y = 0";
    ASSERT_TRUE(mainScreen());
    EXPECT_EQ(mainScreen()->frame, all[0].frame);

    auto fromWorker = std::async(std::launch::async, [] { return screens().size(); });
    // The wait keeps the main loop turning instead of blocking in get(), so the worker's call is
    // never held up by a stalled main thread.
    loop.runUntil([&] { return fromWorker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_EQ(fromWorker.get(), all.size());
}

TEST(Screens, NoneWithoutAGuiApplication)
{
    dispatch::ManualLoop loop;
    // With no QGuiApplication alive, the list is empty and there is no main screen.
    EXPECT_TRUE(screens().empty());
    EXPECT_FALSE(mainScreen());
}
