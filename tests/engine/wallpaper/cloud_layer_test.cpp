/*
 * Renders 云层 inside a small graphics::View and checks pixels of the resulting bitmap. drawLayer
 * places the layer at a y-up frame in a 100 × 100 black canvas and renders it. The layer shows the
 * library's RealSav/0220.jpg when it decodes, nothing when it is present but unreadable, and the
 * bundle's picture when it is absent, with its opacity applied twice.
 */
#include "engine/cloud_layer.h"
#include "engine/store/archive_store.h"
#include "platform/foundation/files.h"
#include "platform/graphics/view.h"
#include "tests/engine/fixtures/picture_fixtures.h"
#include "tests/support/temp_library.h"

#include <gtest/gtest.h>

using namespace veloran;

namespace {

// A 100 × 100 black canvas with the cloud layer in (10, 10, 80, 40), y up.
QImage drawLayer(double opacity)
{
    graphics::View canvas(Rect(0, 0, 100, 100));
    auto layer = std::make_shared<云层>();
    layer->透明度 = opacity;
    // With y up, the frame's top row counted from the top is 100 − 10 − 40 = 50.
    layer->setFrame(Rect(10, 10, 80, 40));
    canvas.addSubview(layer);
    return graphics::renderToBitmap(canvas);
}

} // namespace

TEST(CloudLayer, OpacityIsAppliedTwiceOverTheWholeFrame)
{
    test::TempLibrary temp;
    test::useWallpaperBundle(); // "0220": white
    struct Case {
        double opacity;
        int grey;
    };
    // Grey is 255 × opacity²: 0.3 gives 0.09 × 255 ≈ 23, and 0.07 gives 0.0049 × 255 ≈ 1.25, read
    // as 1.
    for (const Case& c : std::vector<Case>{{0.3, 23}, {0.07, 1}, {0, 0}, {1.0, 255}}) {
        QImage image = drawLayer(c.opacity);
        const QColor inside(c.grey, c.grey, c.grey);
        // Rows from the top: the frame covers rows 50 to 89, columns 10 to 89.
        for (auto [x, y] : std::vector<std::pair<int, int>>{{10, 50}, {89, 89}, {50, 70}})
            EXPECT_TRUE(test::near(image.pixelColor(x, y), inside, 1)) << c.opacity << " at " << x << "," << y;
        // One pixel outside each edge of the frame stays exactly black.
        for (auto [x, y] : std::vector<std::pair<int, int>>{{9, 70}, {90, 70}, {50, 49}, {50, 90}})
            EXPECT_EQ(image.pixelColor(x, y), QColor(Qt::black)) << c.opacity << " at " << x << "," << y;
    }
}

TEST(CloudLayer, ShowsTheLibrarys0220ElseTheBundles)
{
    test::TempLibrary temp;
    test::useWallpaperBundle();
    ASSERT_TRUE(createFolder("RealSav", *libraryBase()));
    const std::string stitched = temp.path("RealSav/0220.jpg");
    ASSERT_TRUE(test::writePicture(stitched, test::solidImage(4400, 4400, QColor(0, 255, 0)), "jpg"));
    // A 4400-square green picture in the library takes precedence over the bundle's.
    EXPECT_TRUE(test::near(drawLayer(1.0).pixelColor(50, 70), QColor(0, 255, 0)));

    ASSERT_TRUE(foundation::writeFileAtomically(stitched, "broken"));
    EXPECT_EQ(drawLayer(1.0).pixelColor(50, 70), QColor(Qt::black)) << "unreadable: the layer is clear";

    ASSERT_TRUE(foundation::removeItem(stitched));
    // With the library file removed, the bundle's picture shows again.
    EXPECT_TRUE(test::near(drawLayer(1.0).pixelColor(50, 70), test::kCloudColour));
}
