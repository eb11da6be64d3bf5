// The bundle pictures that the build draws: every name, decodable, the right size and kind.
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <gtest/gtest.h>

namespace {

// Joins the compile-time build folder macro and the Resources folder of the built bundle by
// literal concatenation, so every check reads the real build output rather than the source tree.
QString resource(const QString& name)
{
    return QStringLiteral(VELORAN_BUILD_DIR "/Veloran.app/Contents/Resources/") + name;
}

// One expected picture: its file name, its pixel size, the format name QImageReader reports for
// it, and whether the decoded image must carry an alpha channel.
struct Picture {
    const char* name;
    int width, height;
    const char* format;
    bool alpha;
};

// Only the PNG overlays expect alpha. "BKs.png" and "0220.jpg" are the only square entries at
// 4400x4400, and every other entry is 4400x2750.
const Picture kPictures[] = {
    {"BK.jpg", 4400, 2750, "jpeg", false},      {"BKs.png", 4400, 4400, "png", false},
    {"0220.jpg", 4400, 4400, "jpeg", false},    {"0.png", 4400, 2750, "png", true},
    {"0540-0720.png", 4400, 2750, "png", true}, {"0730-1050.png", 4400, 2750, "png", true},
    {"1100-1350.png", 4400, 2750, "png", true}, {"1400-1440.png", 4400, 2750, "png", true},
    {"1450-1810.png", 4400, 2750, "png", true}, {"1820-2030.png", 4400, 2750, "png", true},
    {"2040-2230.png", 4400, 2750, "png", true}, {"0000Zun.jpg", 4400, 2750, "jpeg", false},
    {"0230Zun.jpg", 4400, 2750, "jpeg", false}, {"0540Zun.jpg", 4400, 2750, "jpeg", false},
    {"0750Zun.jpg", 4400, 2750, "jpeg", false}, {"1100Zun.jpg", 4400, 2750, "jpeg", false},
    {"1450Zun.jpg", 4400, 2750, "jpeg", false}, {"1820Zun.jpg", 4400, 2750, "jpeg", false},
    {"2040Zun.jpg", 4400, 2750, "jpeg", false},
};

// Plain mean of the three colour channels on a 0..255 scale, with alpha ignored; for example, red
// 30, green 60 and blue 90 give 60.
int brightness(QRgb p)
{
    return (qRed(p) + qGreen(p) + qBlue(p)) / 3;
}

// The format is asserted before reading because QImageReader::format() sniffs the file content. A
// missing file gives an empty format, and the ASSERT ends the whole loop at the first bad entry,
// which SCOPED_TRACE names.
TEST(BundlePictures, EveryPictureDecodesAtItsSizeAndKind)
{
    for (const Picture& picture : kPictures) {
        SCOPED_TRACE(picture.name);
        QImageReader reader(resource(picture.name));
        ASSERT_EQ(reader.format(), QByteArray(picture.format));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << qPrintable(reader.errorString());
        EXPECT_EQ(image.size(), QSize(picture.width, picture.height));
        EXPECT_EQ(image.hasAlphaChannel(), picture.alpha);
    }
}

// The overlays lie over the Earth four times: they must let it show everywhere, yet tint the picture.
TEST(BundlePictures, OverlaysAreTranslucentAndDarkerAtNight)
{
    // Samples every 25th pixel in both directions; a 4400x2750 overlay gives 176 x 110 = 19360
    // samples. Each sampled alpha must stay under 160, and the mean of the samples is returned.
    auto meanAlpha = [](const QImage& image) {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < image.height(); y += 25)
            for (int x = 0; x < image.width(); x += 25, ++n) {
                const int a = qAlpha(image.pixel(x, y));
                EXPECT_LT(a, 160) << x << "," << y; // four copies still leave the Earth visible
                sum += a;
            }
        return sum / n;
    };
    const QImage day(resource("0.png")), night(resource("1100-1350.png"));
    ASSERT_FALSE(day.isNull());
    ASSERT_FALSE(night.isNull());
    const double dayAlpha = meanAlpha(day), nightAlpha = meanAlpha(night);
    EXPECT_GT(dayAlpha, 0);
    // The night overlay must be clearly more opaque, by more than 10 alpha levels on average,
    // while the day overlay must not be fully clear.
    EXPECT_GT(nightAlpha, dayAlpha + 10);
}

// "0220" stands in for the clouds until a real image of 02:20 exists: a lit disc on black space.
TEST(BundlePictures, FullDiskIsALitEarthOnBlack)
{
    const QImage disk(resource("0220.jpg"));
    ASSERT_FALSE(disk.isNull());
    // Each point sits 5 pixels in from a corner of the 4400-pixel square, and its brightness must
    // be nearly black (under 8).
    for (QPoint corner : {QPoint(5, 5), QPoint(4394, 5), QPoint(5, 4394), QPoint(4394, 4394)})
        EXPECT_LT(brightness(disk.pixel(corner)), 8);
    int bright = 0, samples = 0;
    // The central square from 1200 to 3199, stepped by 40, gives 50 x 50 = 2500 samples. More than
    // samples/20 = 125 of them must be brighter than 150.
    for (int y = 1200; y < 3200; y += 40)
        for (int x = 1200; x < 3200; x += 40, ++samples)
            bright += brightness(disk.pixel(x, y)) > 150; // clouds
    EXPECT_GT(bright, samples / 20);
    EXPECT_GT(brightness(disk.pixel(2200, 2200)), 20);
}

TEST(BundlePictures, EarthVideoIsAnMp4)
{
    QFile video(resource("earth.mp4"));
    ASSERT_TRUE(video.open(QIODevice::ReadOnly));
    const QByteArray head = video.read(12);
    // An MP4 file starts with a 4-byte box size followed by the box type "ftyp", so bytes 4..7 are
    // checked. The size bounds reject an empty or stub file as well as an unexpectedly large one.
    EXPECT_EQ(head.mid(4, 4), QByteArray("ftyp"));
    EXPECT_GT(video.size(), 10000);
    EXPECT_LT(video.size(), 1000000);
}

} // namespace
