#include "platform/media/player.h"
#include "platform/ui/view.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMediaPlayer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace veloran::media {
namespace {

// The bundle's Earth video when the build made one, else a 1 s clip of
// 160 x 90 made with ffmpeg (wider than high, so the fitting shows).
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureQtApp();
        const QString bundled = QStringLiteral(VELORAN_BUILD_DIR "/Veloran.app/Contents/Resources/earth.mp4");
        if (QFile::exists(bundled)) {
            clip = bundled;
            return;
        }
        const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        if (ffmpeg.isEmpty())
            GTEST_SKIP() << "no earth.mp4 and no ffmpeg to make a clip";
        clip = dir.filePath("clip.mp4");
        const int rc =
            QProcess::execute(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=10", "-t",
                                       "1", "-pix_fmt", "yuv420p", clip});
        ASSERT_EQ(rc, 0);
    }

    QTemporaryDir dir;
    QString clip;
};

// The video view's sequence: a hosting view gets its frame, an item, a
// player and a layer that fills the view once; play; stop; detach.
TEST_F(PlayerTest, PlaysOnceInALayerFittedToTheViewAndStops)
{
    QWidget window;
    window.resize(550, 600);
    auto* container = new QWidget(&window);
    container->setGeometry(0, 0, 550, 600);
    auto view = std::make_unique<QWidget>();
    ui::setFrame(view.get(), Rect(44, 94, 461, 461));

    auto item = PlayerItem::create(QUrl::fromLocalFile(clip));
    auto player = Player::create(item);
    auto* layer = new PlayerLayer(player);
    layer->setMasksToBounds(false);
    player->play();
    player->setRate(1.0);
    layer->setVideoGravity(VideoGravity::ResizeAspect);
    addSublayer(view.get(), layer);
    ui::setFrame(layer, ui::bounds(view.get()));
    player->play();
    ui::addSubview(container, view.get());
    window.show();

    EXPECT_EQ(player->currentItem(), item);
    EXPECT_EQ(layer->geometry(), QRect(0, 0, 461, 461));
    ASSERT_TRUE(QTest::qWaitFor([&] { return layer->framesReceived() > 0; }, 10000));
    const QImage picture = layer->currentImage();
    ASSERT_FALSE(picture.isNull());
    // The whole picture, aspect kept, centred with bands above and below.
    const QRect shown = layer->videoRect();
    EXPECT_EQ(shown.width(), 461);
    EXPECT_NEAR(shown.height(), 461.0 * picture.height() / picture.width(), 1);
    EXPECT_NEAR(shown.top(), (461 - shown.height()) / 2, 1);

    // The layer's frame was set once: resizing the view leaves it.
    view->resize(200, 200);
    EXPECT_EQ(layer->geometry(), QRect(0, 0, 461, 461));

    // It plays once and keeps its last picture.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->isPlaying(); }, 10000));
    QTest::qWait(300);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(layer->currentImage().isNull());

    // Stop: pause, no item, players dropped, the view leaves its window.
    item->cancelPendingSeeks();
    item->cancelLoading();
    player->pause();
    player->replaceCurrentItem(nullptr);
    EXPECT_FALSE(player->currentItem());
    EXPECT_EQ(player->mediaPlayer()->source(), QUrl());
    player.reset();
    item.reset();
    ui::removeFromSuperview(view.get());
    EXPECT_EQ(ui::superview(view.get()), nullptr);
    EXPECT_EQ(layer->parentWidget(), view.get()) << "the layer stays in its view";
}

TEST_F(PlayerTest, AMissingFileShowsNothingAndDoesNotFail)
{
    auto player = Player::create(PlayerItem::create(QUrl::fromLocalFile(dir.filePath("missing.mp4"))));
    PlayerLayer layer(player);
    layer.resize(100, 100);
    player->play();
    // The backend may or may not call the file invalid; either way no picture.
    (void)QTest::qWaitFor([&] { return player->mediaPlayer()->mediaStatus() == QMediaPlayer::InvalidMedia; }, 3000);
    EXPECT_EQ(layer.framesReceived(), 0);
    EXPECT_TRUE(layer.currentImage().isNull());
    player->replaceCurrentItem(nullptr);
}

TEST(FittedRectTest, GravityPlacesThePicture)
{
    const QRect bounds(0, 0, 400, 400);
    EXPECT_EQ(fittedRect(QSize(160, 90), bounds, VideoGravity::ResizeAspect), QRect(0, 87, 400, 225));
    EXPECT_EQ(fittedRect(QSize(90, 160), bounds, VideoGravity::ResizeAspect), QRect(87, 0, 225, 400));
    EXPECT_EQ(fittedRect(QSize(160, 90), bounds, VideoGravity::ResizeAspectFill), QRect(-155, 0, 711, 400));
    EXPECT_EQ(fittedRect(QSize(160, 90), bounds, VideoGravity::Resize), bounds);
    EXPECT_EQ(fittedRect(QSize(), bounds, VideoGravity::ResizeAspect), bounds);
}

} // namespace
} // namespace veloran::media
