/*
 * Drives stitchTiles against a temporary library: 64 numbered tiles in PicRE are laid into an 8 ×
 * 8 grid of 550-pixel squares and written to RealSav/<frame time>.jpg, after which the wallpaper
 * stage may write RealSavLS. Before stitching, a memory guard reads pressure through the reader
 * installed with host::setMemoryUsageReader and may wait or give up. Each test sets busy to true
 * first and expects it false once the loop is idle, however the cycle ends. The view controller,
 * the sent-event log and the memory reader are process-wide, so tests install and clear them
 * around each run.
 */
#include "engine/events.h"
#include "engine/state.h"
#include "engine/stitch.h"
#include "engine/store/archive_store.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_loop.h"
#include "platform/foundation/files.h"
#include "platform/workspace/file_backend.h"
#include "tests/engine/fixtures/picture_fixtures.h"
#include "tests/support/temp_library.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

using namespace veloran;
using dispatch::ManualLoop;

namespace {

// Builds a reading whose pressure equals percent: half goes to wired and half to compressed over a
// total of 100, so 60 gives 30 + 30 of 100.
host::MemoryUsage withPressure(double percent)
{
    host::MemoryUsage usage;
    usage.total = 100;
    usage.wired = percent / 2;
    usage.compressed = percent / 2;
    return usage;
}

// Gives each tile index its own colour so squares can be told apart: n = 30 gives (120, 135, 192),
// and indices 0 to 63 keep every channel within 0 to 255.
QColor tileColour(int n)
{
    return QColor(n * 4, 255 - n * 4, (n % 8) * 32);
}

// Returns a null QImage when the file is missing or its bytes do not decode, so a following size
// assertion fails rather than probing an empty image.
QImage decoded(const std::string& path)
{
    auto bytes = foundation::readFile(path);
    return bytes ? QImage::fromData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()))) : QImage();
}

} // namespace

TEST(MemoryGuard, WaitsOnceAndTheThirdReadingDecides)
{
    struct Case {
        std::vector<double> readings;
        bool waits;
        bool givesUp;
    };
    // 60 is not above the limit, so only one reading is taken; 70 first means a wait, after which
    // the third reading gives up at 61 or carries on at 59.9, and the second is only printed.
    const std::vector<Case> cases{
        {{60.0}, false, false},
        {{70, 55, 61}, true, true},
        {{70, 61, 59.9}, true, false},
    };
    for (const Case& c : cases) {
        ManualLoop loop;
        test::TempLibrary temp;
        test::RecordingView view;
        setMainViewController(&view);
        clearSentEvents();
        // A tile still downloading stops a stitch that gets past the guard,
        // so no picture is rendered here.
        ASSERT_TRUE(createFolder("PicRE", *libraryBase()));
        ASSERT_TRUE(foundation::writeFileAtomically(temp.path("PicRE/5.png.DOWNLOADING"), ""));
        size_t next = 0;
        // next counts the readings taken; the index is clamped to the last entry, so any reading
        // beyond the list repeats it instead of throwing from at().
        host::setMemoryUsageReader(
            [&] { return withPressure(c.readings.at(std::min(next++, c.readings.size() - 1))); });
        // busy is the shared cycle flag; each way out of stitchTiles has to clear it, which every
        // case checks.
        busy = true;
        const auto before = dispatch::now();
        testing::internal::CaptureStdout();
        stitchTiles("0220");
        const std::string out = testing::internal::GetCapturedStdout();
        // runUntilIdle has to carry the manual clock past the wait for the 16-second check below
        // to hold.
        loop.runUntilIdle();

        EXPECT_EQ(next, c.waits ? 3u : 1u);
        EXPECT_EQ(dispatch::now() - before >= dispatch::seconds(16), c.waits);
        // The second reading, alone on its line.
        EXPECT_EQ(out, c.waits ? pressureText(memoryPressure(withPressure(c.readings[1]))) + "\n" : "");
        EXPECT_FALSE(busy);
        EXPECT_EQ(view.lines, c.givesUp ? std::vector<std::string>{"已使用缓存图像"} : std::vector<std::string>{});
        EXPECT_EQ(sentEvents(), c.givesUp ? std::vector<std::string>{"内存警告"} : std::vector<std::string>{});
        EXPECT_FALSE(foundation::fileExists(temp.path("RealSav")));
        // The reader and the view controller are global, so they are reset before the next case
        // builds a new local view.
        host::setMemoryUsageReader(nullptr);
        setMainViewController(nullptr);
    }
}

TEST(MemoryGuard, PressureAndItsText)
{
    host::MemoryUsage usage{.free = 1, .active = 2, .inactive = 3, .wired = 1.5, .compressed = 0.5, .total = 8};
    // The expected 25 matches wired plus compressed, 2, over a total of 8.
    EXPECT_EQ(memoryPressure(usage), 25.0);
    EXPECT_EQ(pressureText(55.0), "55.0");
    EXPECT_EQ(pressureText(59.9), "59.9");
    // Whole values keep one decimal, yet every digit needed otherwise is shown, so a tiny excess
    // over 55 is not rounded away.
    EXPECT_EQ(pressureText(55.00000000000001), "55.00000000000001");
}

TEST(StitchTiles, MalformedFrameTimeOrDownloadingTileEndsTheCycleUntouched)
{
    ManualLoop loop;
    test::TempLibrary temp;
    host::setMemoryUsageReader([] { return withPressure(10); });
    ASSERT_TRUE(createFolder("PicRE", *libraryBase()));
    // None of these is four ASCII digits: a path step, a letter, five digits, an empty string and
    // digits outside ASCII; each still ends with busy cleared.
    for (const std::string frameTime : {"../x", "12a4", "12345", "", "١٢٣٤"}) {
        busy = true;
        stitchTiles(frameTime);
        loop.runUntilIdle();
        EXPECT_FALSE(busy) << frameTime;
    }
    // The marker counts anywhere in the name, not only at the end, so this file alone stops a
    // stitch whose frame time is valid.
    ASSERT_TRUE(foundation::writeFileAtomically(temp.path("PicRE/x.DOWNLOADING.tmp"), ""));
    busy = true;
    stitchTiles("0220");
    loop.runUntilIdle();
    EXPECT_FALSE(busy);
    EXPECT_FALSE(foundation::fileExists(temp.path("RealSav")));
    // The earlier "../x" frame time left no file named x at the temporary root.
    EXPECT_FALSE(foundation::fileExists(temp.root() + "/x"));
}

TEST(StitchTiles, FailedWriteEndsTheCycleWithoutTheWallpaperStage)
{
    ManualLoop loop;
    test::TempLibrary temp;
    test::useWallpaperBundle();
    test::RecordingView view;
    setMainViewController(&view);
    clearSentEvents();
    host::setMemoryUsageReader([] { return withPressure(10); });
    // A file where the folder should be: the write cannot succeed.
    ASSERT_TRUE(foundation::writeFileAtomically(temp.path("RealSav"), "in the way"));
    busy = true;
    ::testing::internal::CaptureStdout();
    stitchTiles("1100");
    loop.runUntilIdle();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(busy);
    // The message carries the full target path and the system's reason after the colon.
    EXPECT_EQ(out, "full disk not written: " + temp.path("RealSav/1100.jpg") + ": Not a directory\n");
    EXPECT_EQ(foundation::readFile(temp.path("RealSav")), "in the way");
    EXPECT_FALSE(foundation::fileExists(temp.path("RealSavLS"))) << "selectScene did not run";
    EXPECT_TRUE(sentEvents().empty());
    EXPECT_TRUE(view.lines.empty());
    setMainViewController(nullptr);
}

// Where one tile among 63 opaque ones leaves room, BKs shows there as it
// always did, while the opaque tiles stay where they belong.
TEST(StitchTiles, AnOddTileAmongOpaqueOnesShowsBKsWhereItLeavesRoom)
{
    struct Case {
        const char* what;
        int n;                                         // the odd tile
        std::string bytes;                             // its file
        std::vector<std::pair<QPoint, QColor>> probes; // inside its square
    };
    // The translucent tile is pure blue at alpha 128, about half coverage.
    const QColor translucent(0, 0, 255, 128);
    auto png = [](const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "png");
        return bytes.toStdString();
    };
    // (0 + 200) / 2 = 100 and (255 + 200) / 2 = 227: an even blend of that blue with (200, 0,
    // 200), which the case takes as the colour beneath.
    const QColor halfway((0 + 200) / 2, 0, (255 + 200) / 2);
    // A 500-pixel tile centred in a 550 square leaves a 25-pixel margin, so the probe at (10, 10)
    // falls in the margin and shows BKs.
    const std::vector<Case> cases{
        {"empty file", 3, "", {{{275, 275}, test::kBksColour}}},
        {"translucent", 10, png(test::solidImage(550, 550, translucent)), {{{275, 275}, halfway}}},
        {"smaller, centred",
         30,
         png(test::solidImage(500, 500, tileColour(30))),
         {{{10, 10}, test::kBksColour}, {{275, 275}, tileColour(30)}}},
    };
    for (const Case& c : cases) {
        ManualLoop loop;
        test::TempLibrary temp;
        test::useWallpaperBundle();
        host::setMemoryUsageReader([] { return withPressure(10); });
        ASSERT_TRUE(createFolder("PicRE", *libraryBase()));
        for (int n = 0; n < 64; ++n) {
            const std::string path = temp.path("PicRE/" + std::to_string(n) + ".png");
            if (n == c.n)
                ASSERT_TRUE(foundation::writeFileAtomically(path, c.bytes));
            else
                ASSERT_TRUE(test::writePicture(path, test::solidImage(550, 550, tileColour(n)), "png"));
        }
        busy = true;
        stitchTiles("0535"); // no scene: the cycle ends with the stitched file
        loop.runUntilIdle();

        QImage disk = decoded(temp.path("RealSav/0535.jpg"));
        ASSERT_EQ(disk.size(), QSize(4400, 4400)) << c.what;
        // Tile n starts at column n / 8 and row n % 8 squares, so n = 30 starts at (1650, 3300)
        // with its centre probe at (1925, 3575), and n = 10 starts at (550, 1100).
        const QPoint square(550 * (c.n / 8), 550 * (c.n % 8));
        for (const auto& [probe, expected] : c.probes)
            EXPECT_TRUE(test::near(disk.pixelColor(square + probe), expected))
                << c.what << ": " << disk.pixelColor(square + probe).name().toStdString();
        // Tiles 0, 9 and 63 start at (0, 0), (550, 550) and (3850, 3850); they confirm the odd
        // tile does not shift or tint its neighbours.
        for (int n : {0, 9, 63})
            EXPECT_TRUE(test::near(disk.pixelColor(550 * (n / 8) + 275, 550 * (n % 8) + 275), tileColour(n)))
                << c.what << ", tile " << n;
        EXPECT_FALSE(busy);
    }
}

// The whole cycle: from 64 tiles on disk, stitchTiles produces the stitched
// image and a wallpaper set through the file backend.
TEST(StitchTiles, FromTilesOnDiskToTheDesktopPicture)
{
    ManualLoop loop;
    test::TempLibrary temp;
    test::useWallpaperBundle();
    test::useOneScreen();
    test::RecordingView view;
    setMainViewController(&view);
    clearSentEvents();
    host::setMemoryUsageReader([] { return withPressure(10); });
    const std::string desktopFile = temp.root() + "/desktop/current.jpg";
    // The file backend writes the chosen picture to desktopFile, so it can be compared byte for
    // byte below.
    workspace::setDesktopBackend(std::make_shared<workspace::FileBackend>(desktopFile));

    ASSERT_TRUE(createFolder("PicRE", *libraryBase()));
    for (int n = 0; n < 64; ++n) {
        const std::string path = temp.path("PicRE/" + std::to_string(n) + ".png");
        if (n == 12)
            continue; // missing
        // Non-image bytes under a tile name are treated like the missing tile 12.
        if (n == 20)
            ASSERT_TRUE(foundation::writeFileAtomically(path, "<html>not a picture</html>"));
        else
            ASSERT_TRUE(test::writePicture(path, test::solidImage(550, 550, tileColour(n)), "png"));
    }
    ASSERT_TRUE(foundation::writeFileAtomically(temp.path("PicRE/a.downloading"), "")) << "lower case: no effect";

    busy = true;
    stitchTiles("0220");
    loop.runUntilIdle();

    // The stitched full disk: file n at column n / 8 and row n % 8 from the
    // top, so file 0 top-left, 7 bottom-left, 56 top-right, 63 bottom-right;
    // the missing and the unreadable tile leave BKs showing.
    QImage disk = decoded(temp.path("RealSav/0220.jpg"));
    ASSERT_EQ(disk.size(), QSize(4400, 4400));
    for (int n = 0; n < 64; ++n) {
        const int column = n / 8, row = n % 8;
        const QColor expected = (n == 12 || n == 20) ? test::kBksColour : tileColour(n);
        EXPECT_TRUE(test::near(disk.pixelColor(550 * column + 275, 550 * row + 275), expected)) << "tile " << n;
    }
    // (2, 2) and (4397, 4397) lie inside the first and last squares, so the grid is neither
    // flipped nor offset.
    EXPECT_TRUE(test::near(disk.pixelColor(2, 2), tileColour(0))) << "file 0 at the top-left corner";
    EXPECT_TRUE(test::near(disk.pixelColor(4397, 4397), tileColour(63))) << "file 63 at the bottom-right corner";

    // The wallpaper of 02:20 (scene "0", no clouds) on the desktop; the
    // stitched 0220 stays for the cloud layer.
    QImage wallpaper = decoded(temp.path("RealSavLS/0220.jpg"));
    // 4400 wide by 2750 tall, the canvas the scene frames are measured in.
    ASSERT_EQ(wallpaper.size(), QSize(4400, 2750));
    EXPECT_EQ(foundation::readFile(desktopFile), foundation::readFile(temp.path("RealSavLS/0220.jpg")));
    // Earth (91, -1589, 4219, 4219): the centre of file 0 lies 275 / 4400 of
    // the way into it from its top-left corner at Qt (91, 120).
    const double k = 4219.0 / 4400.0;
    EXPECT_TRUE(test::near(wallpaper.pixelColor(int(91 + 275 * k), int(120 + 275 * k)), tileColour(0)));
    EXPECT_TRUE(test::near(wallpaper.pixelColor(40, 60), test::kBkColour)) << "left of the Earth";
    // busy is already false before the 0.1 s advance: the status line and the second event only
    // follow after the cycle has ended.
    EXPECT_TRUE(busy == false);
    EXPECT_EQ(sentEvents(), std::vector<std::string>{"准备完成渲染"});
    loop.advance(dispatch::seconds(0.1));
    EXPECT_EQ(view.lines, std::vector<std::string>{"已显示最新图像"});
    EXPECT_EQ(sentEvents(), (std::vector<std::string>{"准备完成渲染", "完成渲染"}));
    setMainViewController(nullptr);
}
