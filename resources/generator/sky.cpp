#include "art.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace art {

namespace {

struct Rgb {
    double r, g, b;
};

// Source-over of a layer (colour c, opacity a) onto what lies below.
struct Layered {
    Rgb c{0, 0, 0};
    double a = 0;
    void over(Rgb top, double alpha)
    {
        alpha = clamp01(alpha);
        const double out = alpha + a * (1 - alpha);
        if (out <= 0)
            return;
        c = {(top.r * alpha + c.r * a * (1 - alpha)) / out, (top.g * alpha + c.g * a * (1 - alpha)) / out,
             (top.b * alpha + c.b * a * (1 - alpha)) / out};
        a = out;
    }
};

std::uint32_t hash(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352d;
    x ^= x >> 15;
    x *= 0x846ca68b;
    x ^= x >> 16;
    return x;
}

} // namespace

QImage drawSpace(int width, int height)
{
    // The faint glow of the galaxy, drawn small and enlarged: it has no detail to lose.
    const int sw = width / 8, sh = height / 8;
    QImage glow(sw, sh, QImage::Format_RGB32);
    const Noise noise(101);
    const double bx0 = 0.05, by0 = 1.05, bx1 = 1.0, by1 = -0.1; // the band's axis, in picture fractions
    const double axisLen = std::hypot(bx1 - bx0, (by1 - by0) * height / width);
    auto bandDistance = [&](double fx, double fy) {
        const double ax = bx1 - bx0, ay = (by1 - by0) * height / width;
        const double px = fx - bx0, py = (fy - by0) * height / width;
        return std::abs(ax * py - ay * px) / axisLen; // in picture widths
    };
    parallelFor(sh, [&](int y) {
        auto* line = reinterpret_cast<QRgb*>(glow.scanLine(y));
        for (int x = 0; x < sw; ++x) {
            const double fx = (x + 0.5) / sw, fy = (y + 0.5) / sh;
            const double d = bandDistance(fx, fy);
            const double dust = 0.55 + 0.45 * noise.fbm(Vec3{fx * 6, fy * 6 * height / width, 0.5}, 5);
            const double band = std::exp(-std::pow(d / 0.11, 2)) * clamp01(dust);
            const double lift = 1 - 0.35 * std::hypot(fx - 0.5, fy - 0.5); // a touch lighter mid-picture
            line[x] = qRgb(int(2 + 5 * band * lift), int(3 + 6 * band * lift), int(7 + 9 * band * lift + 2 * lift));
        }
    });
    QImage image = glow.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A little dither keeps the dark gradients free of contour lines.
    parallelFor(height, [&](int y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int d = int(hash(std::uint32_t(y) * 7919u + std::uint32_t(x)) % 3) - 1;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + d, 0, 255), std::clamp(qGreen(p) + d, 0, 255),
                           std::clamp(qBlue(p) + d, 0, 255));
        }
    });

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    Random random(2024);
    const Rgb tints[] = {{190, 210, 255}, {225, 232, 255}, {255, 250, 240}, {255, 236, 205}, {255, 212, 175}};
    auto star = [&](double x, double y, double m) {
        const Rgb t = tints[std::min<int>(4, int(random.uniform() * 5 * (0.6 + 0.4 * random.uniform())))];
        const double radius = 0.55 + 1.1 * m;
        const int alpha = int(35 + 200 * m);
        if (m > 0.8) { // the few bright ones get a soft halo
            QRadialGradient halo(QPointF(x, y), radius * 5);
            halo.setColorAt(0, QColor(int(t.r), int(t.g), int(t.b), int(70 * m)));
            halo.setColorAt(1, QColor(int(t.r), int(t.g), int(t.b), 0));
            painter.setBrush(halo);
            painter.drawEllipse(QPointF(x, y), radius * 5, radius * 5);
        }
        painter.setBrush(QColor(int(t.r), int(t.g), int(t.b), alpha));
        painter.drawEllipse(QPointF(x, y), radius, radius);
    };
    const int scattered = width * height / 4200;
    for (int i = 0; i < scattered; ++i) {
        const double x = random.range(0, width), y = random.range(0, height);
        star(x, y, std::pow(random.uniform(), 4.0));
    }
    const int inBand = width * height / 5000;
    for (int i = 0; i < inBand; ++i) { // crowd the faint ones into the galaxy's band
        const double t = random.uniform();
        const double spread = (random.uniform() + random.uniform() + random.uniform() - 1.5) * 0.13 * width;
        const double ax = (bx1 - bx0) * width, ay = (by1 - by0) * height;
        const double len = std::hypot(ax, ay);
        const double x = bx0 * width + ax * t - ay / len * spread, y = by0 * height + ay * t + ax / len * spread;
        star(x, y, std::pow(random.uniform(), 6.0) * 0.7);
    }
    painter.end();
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage drawOverlay(const Scene& scene, double utcHours, int width, int height)
{
    const int scale = 4; // the overlay is all soft gradients
    const int sw = width / scale + 2, sh = height / scale + 2;
    std::vector<float> small(std::size_t(sw) * sh * 4); // premultiplied r, g, b and a of one copy

    // Where the disc lies on the canvas (y down) and where its Sun is, as the satellite sees it.
    const QRectF f = scene.earthFrame;
    const double share = DiskView(1000, 140.7).radiusPx / 500.0;
    const double cx = f.x() + f.width() / 2, cy = height - (f.y() + f.height() / 2);
    const double rx = f.width() / 2 * share, ry = f.height() / 2 * share;
    const DiskView view(1000, 140.7);
    const Vec3 sun = sunDirection(utcHours);
    const double se = dot(sun, view.east), sn = dot(sun, view.north), facing = dot(sun, view.forward * -1.0);
    const double sl = std::max(1e-6, std::hypot(se, sn));
    const double sx = se / sl, sy = -sn / sl;
    const double twilight = 1 - std::abs(facing);
    const double night = smoothstep(0.3, -0.9, facing);
    const Rgb evening{255, 132, 64}, morning{255, 168, 122}, noon{200, 220, 255};
    const Rgb glowColour = se < 0 ? evening : morning; // the Sun in the west means evening here
    const double glowStrength = 0.2 * smoothstep(0.15, 0.7, twilight) * (1 - night * 0.6);

    parallelFor(sh, [&](int y) {
        for (int x = 0; x < sw; ++x) {
            const double X = (x - 0.5) * scale, Y = (y - 0.5) * scale;
            const double u = (X - cx) / rx, v = (Y - cy) / ry;
            const double q = std::hypot(u, v);
            const double towardsSun = u * sx + v * sy;
            Layered layer;
            // A cool veil over the whole scene, deeper at night.
            layer.over({2, 6, 20}, mix(0.03, 0.3, night));
            // The side turned away from the Sun: the terminator crosses the Sun's axis at -facing.
            layer.over({1, 3, 12}, 0.42 * smoothstep(-facing + 0.15, -facing - 0.65, towardsSun));
            // Sunlight scattered round the lit limb: warm at dawn and dusk, faint at noon.
            const double nearLimb = std::exp(-std::pow((q - 1) / 0.22, 2));
            const double sunward = smoothstep(-0.2, 0.9, towardsSun);
            const Rgb tint{mix(noon.r, glowColour.r, twilight), mix(noon.g, glowColour.g, twilight),
                           mix(noon.b, glowColour.b, twilight)};
            layer.over(tint, (glowStrength + 0.02 * (1 - night)) * nearLimb * sunward * smoothstep(1.06, 0.97, q));
            // Darker corners frame the picture on a desktop.
            const double cornerX = (X / width - 0.5) * 2, cornerY = (Y / height - 0.5) * 2;
            const double corner = std::hypot(cornerX * 0.85, cornerY);
            layer.over({0, 1, 6}, 0.4 * smoothstep(0.7, 1.45, corner));

            // Stored so that four copies laid on top of each other give the opacity above.
            const double single = 1 - std::pow(1 - clamp01(layer.a), 0.25);
            float* out = &small[(std::size_t(y) * sw + x) * 4];
            out[0] = float(layer.c.r * single);
            out[1] = float(layer.c.g * single);
            out[2] = float(layer.c.b * single);
            out[3] = float(single * 255);
        }
    });

    // Enlarged with dither: the faint alpha steps would otherwise show as rings once four copies add up.
    QImage image(width, height, QImage::Format_ARGB32);
    parallelFor(height, [&](int y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const double gy = (y + 0.5) / scale + 0.5;
        const int y0 = std::min(int(gy), sh - 2);
        const float fy = float(gy - y0);
        for (int x = 0; x < width; ++x) {
            const double gx = (x + 0.5) / scale + 0.5;
            const int x0 = std::min(int(gx), sw - 2);
            const float fx = float(gx - x0);
            float v[4];
            for (int k = 0; k < 4; ++k) {
                auto at = [&](int xi, int yi) { return small[(std::size_t(yi) * sw + xi) * 4 + k]; };
                v[k] = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                       (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
            }
            const float dither = float(hash(std::uint32_t(y) * 7919u + std::uint32_t(x) * 31u) % 1024) / 1024.0f;
            const int a = std::clamp(int(v[3] + dither), 0, 255);
            if (a == 0) {
                line[x] = 0;
                continue;
            }
            const float unpremultiply = 255.0f / v[3];
            auto channel = [&](float c) { return std::clamp(int(c * unpremultiply + 0.5f), 0, 255); };
            line[x] = qRgba(channel(v[0]), channel(v[1]), channel(v[2]), a);
        }
    });
    return image;
}

} // namespace art
