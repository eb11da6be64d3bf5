// Draws the pictures that ship in Veloran's bundle:
//   veloran-art <Resources folder>                          every bundle picture
//   veloran-art --video-frames <folder> <size> <count>      frames of the turning Earth (see make-earth-video.sh)
#include "art.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

using namespace art;

namespace {

constexpr int kWide = 4400, kTall = 2750, kDisk = 4400;
constexpr double kSatelliteLon = 140.7;
// The Earth is drawn at this size and enlarged; it keeps a fresh build quick.
constexpr int kEarthDetail = 2934;

// The wallpaper scenes by time of day: overlay, cloud opacity, Earth frame (canvas points, y up),
// and the hour (UTC) whose light the overlay is drawn for, about the middle of its window.
struct Window {
    Scene scene;
    double overlayHour;
};
const Window kWindows[] = {
    {{"0", 0.0, {91, -1589, 4219, 4219}}, 2.0},
    {{"0540-0720", 0.3, {950.28, -2600.28, 5197.5, 5197.5}}, 6.5},
    {{"0730-1050", 0.07, {2490.28, -825, 4400, 4400}}, 9.0},
    {{"1100-1350", 0.3, {672.22, 268.89, 3963.06, 3963.06}}, 12.4},
    {{"1400-1440", 0.3, {61.1, 0.5, 4281, 4235}}, 14.3},
    {{"1450-1810", 0.3, {-293.33, 271.94, 3963.06, 3963.06}}, 16.5},
    {{"1820-2030", 0.3, {-2090, -577.5, 3963.06, 3963.06}}, 19.4},
    {{"2040-2230", 0.3, {-1604.17, -2627.78, 5197.5, 5197.5}}, 21.6},
};

// The preset pictures: HHMM and the window whose scene they show.
struct Preset {
    const char* name;
    int hhmm;
    int window;
};
const Preset kPresets[] = {{"0000", 0, 0},    {"0230", 230, 0},  {"0540", 540, 1},  {"0750", 750, 2},
                           {"1100", 1100, 3}, {"1450", 1450, 5}, {"1820", 1820, 6}, {"2040", 2040, 7}};

// Runs tasks on a fixed number of threads, in the order they were added.
class TaskQueue {
public:
    explicit TaskQueue(int threads)
    {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { work(); });
    }
    ~TaskQueue() { finish(); }
    void add(std::function<void()> task)
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        wake_.notify_one();
    }
    void finish()
    {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_)
            if (t.joinable())
                t.join();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return closed_ || !tasks_.empty(); });
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool closed_ = false;
    std::vector<std::thread> threads_;
};

double hoursOf(int hhmm)
{
    return hhmm / 100 + (hhmm % 100) / 60.0;
}

void save(const QImage& image, const QString& path, int quality)
{
    QImageWriter writer(path);
    writer.setQuality(quality);
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        std::exit(1);
    }
}

QRectF canvasRect(const QRectF& frame)
{
    return {frame.x(), kTall - frame.y() - frame.height(), frame.width(), frame.height()};
}

QImage enlarged(const QImage& image, int size)
{
    return image.width() == size ? image : image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A finished wallpaper the way the program composes one: background, Earth in its frame, the
// 02:20 clouds at the scene's opacity (twice applied), the overlay four times.
QImage composePreset(const Preset& preset, const EarthLayers& layers, const QImage& space, const QImage& clouds)
{
    const Window& window = kWindows[preset.window];
    QImage canvas = space.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage earth = shadeEarth(layers, sunDirection(hoursOf(preset.hhmm)), true);
    const QRectF frame = canvasRect(window.scene.earthFrame);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(frame, earth);
    if (window.scene.cloudOpacity > 0) {
        // Only over the disc: the stars around it stay clear.
        const double share = layers.view.radiusPx / (layers.view.size * 0.5);
        QPainterPath disc;
        disc.addEllipse(frame.center(), frame.width() / 2 * share, frame.height() / 2 * share);
        painter.save();
        painter.setClipPath(disc);
        painter.setOpacity(window.scene.cloudOpacity * window.scene.cloudOpacity);
        painter.drawImage(frame, clouds);
        painter.restore();
    }
    const QImage overlay = drawOverlay(window.scene, window.overlayHour, kWide, kTall);
    for (int i = 0; i < 4; ++i)
        painter.drawImage(0, 0, overlay);
    painter.end();
    return canvas.convertToFormat(QImage::Format_RGB32);
}

int drawBundle(const QString& folder)
{
    QElapsedTimer clock;
    clock.start();
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }
    auto path = [&](const QString& name) { return QDir(folder).filePath(name); };

    // A few workers take the pictures one by one; more at once would only cost memory.
    const int workers = std::clamp(int(std::thread::hardware_concurrency()), 1, 3);
    TaskQueue queue(workers);
    std::promise<QImage> spacePromise;
    std::shared_future<QImage> space = spacePromise.get_future().share();
    queue.add([&] {
        QImage bk = drawSpace(kWide, kTall);
        spacePromise.set_value(bk);
        save(bk, path("BK.jpg"), 85);
    });
    queue.add([&] {
        QImage black(kDisk, kDisk, QImage::Format_RGB888);
        black.fill(Qt::black);
        save(black, path("BKs.png"), -1);
    });
    for (const Window& window : kWindows)
        queue.add([&, window] {
            save(drawOverlay(window.scene, window.overlayHour, kWide, kTall),
                 path(QString::fromLatin1(window.scene.overlay) + ".png"), 80);
        });

    const WorldMasks masks;
    const EarthLayers layers = makeEarthLayers(masks, kEarthDetail, kSatelliteLon);
    const QImage fullDisk =
        enlarged(shadeEarth(layers, sunDirection(hoursOf(220)), false), kDisk).convertToFormat(QImage::Format_RGB32);
    queue.add([&] { save(fullDisk, path("0220.jpg"), 85); });
    for (const Preset& preset : kPresets)
        queue.add([&, preset] {
            save(composePreset(preset, layers, space.get(), fullDisk),
                 path(QString::fromLatin1(preset.name) + "Zun.jpg"), 85);
        });
    queue.finish();
    std::printf("bundle pictures drawn in %.1f s\n", clock.elapsed() / 1000.0);
    return 0;
}

// Frames of one whole turn of the Earth, lit from the upper left, on black.
int drawVideoFrames(const QString& folder, int size, int count)
{
    if (!QDir().mkpath(folder) || size < 16 || count < 1)
        return 1;
    const WorldMasks masks;
    const int disk = int(size / 1.08);
    for (int i = 0; i < count; ++i) {
        const double lon = kSatelliteLon - 360.0 * i / count;
        const EarthLayers layers = makeEarthLayers(masks, disk, lon);
        const QImage earth = shadeEarth(layers, sunDirection(lon - 38, 14), false);
        QImage frame(size, size, QImage::Format_RGB32);
        frame.fill(Qt::black);
        QPainter painter(&frame);
        painter.drawImage((size - disk) / 2, (size - disk) / 2, earth);
        painter.end();
        save(frame.convertToFormat(QImage::Format_RGB888), QDir(folder).filePath(QString::asprintf("%04d.png", i)), -1);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // image plug-ins are found through it
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == "--video-frames")
        return drawVideoFrames(args[2], args[3].toInt(), args[4].toInt());
    if (args.size() == 2)
        return drawBundle(args[1]);
    std::fprintf(stderr, "usage: %s <Resources folder> | --video-frames <folder> <size> <count>\n", argv[0]);
    return 2;
}
