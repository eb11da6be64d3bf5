// Procedural artwork for the bundle: noise, the world outline masks, the Earth as a geostationary
// satellite sees it, the space background and the time-of-day overlays. Everything is seeded, so a
// build always draws the same pixels.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace art {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
inline Vec3 operator+(Vec3 a, Vec3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(Vec3 a, Vec3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(Vec3 a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}
inline double dot(Vec3 a, Vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec3 normalized(Vec3 a)
{
    return a * (1.0 / std::sqrt(dot(a, a)));
}

inline double clamp01(double v)
{
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}
inline double mix(double a, double b, double t)
{
    return a + (b - a) * t;
}
inline double smoothstep(double e0, double e1, double x)
{
    const double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

constexpr double kPi = 3.14159265358979323846;
inline double radians(double deg)
{
    return deg * kPi / 180.0;
}

// Small deterministic generator (the standard distributions differ between libraries).
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }

private:
    std::uint64_t state_;
};

// Improved Perlin noise in three dimensions, roughly in [-1, 1].
class Noise {
public:
    explicit Noise(std::uint64_t seed);
    double operator()(double x, double y, double z) const;
    double operator()(Vec3 p) const { return (*this)(p.x, p.y, p.z); }
    // Fractal sum of `octaves` layers, each twice the frequency and half the amplitude; about [-1, 1].
    double fbm(Vec3 p, int octaves) const;

private:
    int perm_[512];
};

// Runs body(i) for i in [0, n) on all cores; rows are interleaved so the load evens out.
void parallelFor(int n, const std::function<void(int)>& body);

// Masks on a longitude/latitude grid, softened so that coastlines can be roughened by noise.
class WorldMasks {
public:
    WorldMasks();
    // Values in [0, 1] at a longitude (degrees east, any range) and latitude (degrees north).
    double land(double lon, double lat) const { return sample(land_, lon, lat); }
    double arid(double lon, double lat) const { return sample(arid_, lon, lat); }
    double ice(double lon, double lat) const { return sample(ice_, lon, lat); }
    double highland(double lon, double lat) const { return sample(high_, lon, lat); }
    double people(double lon, double lat) const { return sample(people_, lon, lat); }

private:
    double sample(const std::vector<float>& grid, double lon, double lat) const;
    int width_, height_;
    std::vector<float> land_, arid_, ice_, high_, people_;
};

// Outlines in (longitude, latitude) degrees.
using Outline = std::vector<QPointF>;
const std::vector<Outline>& landOutlines();
const std::vector<Outline>& waterOutlines();
const std::vector<Outline>& aridOutlines();
const std::vector<Outline>& iceOutlines();
const std::vector<Outline>& highlandOutlines();
const std::vector<Outline>& peopleOutlines();

// A square full-disk picture as seen from a geostationary satellite over `satelliteLon`.
struct DiskView {
    DiskView(int size, double satelliteLon);
    int size;
    double satelliteLon;
    double radiusPx; // the Earth's limb
    // Unit surface normal under pixel centre (px, py); false when the ray misses the Earth.
    bool surface(double px, double py, Vec3& normal) const;
    Vec3 toSatellite(Vec3 normal) const;
    // Unit normal at the limb in the direction of pixel (px, py) from the centre.
    Vec3 limbNormal(double px, double py) const;

    Vec3 sat, forward, east, north;
    double anglePerPx;
};

// The sunlight-independent parts of the disc: what is on the ground, the clouds, the lights.
struct EarthLayers {
    DiskView view;
    std::vector<std::uint32_t> ground; // 0xRRGGBB, 0 outside the disc
    std::vector<std::uint8_t> cloud, water, lights;
};
EarthLayers makeEarthLayers(const WorldMasks& masks, int size, double satelliteLon);

// Direction to the Sun at a UTC time of day, with a fixed declination.
Vec3 sunDirection(double utcHours);
Vec3 sunDirection(double subsolarLon, double subsolarLat);

// The lit disc. With `transparentSpace` the space around it stays transparent (only the thin
// atmosphere glow shows there), otherwise it is black.
QImage shadeEarth(const EarthLayers& layers, Vec3 sun, bool transparentSpace);

// The wallpaper background: deep space with faint stars.
QImage drawSpace(int width, int height);

struct Scene {
    const char* overlay;
    double cloudOpacity;
    QRectF earthFrame; // canvas points, y up
};
// The time-of-day overlay for the scene that covers `utcHours`, as it is stored (one copy).
QImage drawOverlay(const Scene& scene, double utcHours, int width, int height);

} // namespace art
