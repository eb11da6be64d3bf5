/*
 * Draws the deterministic Earth in stages. Noise and parallelFor are the tools. WorldMasks
 * rasterizes the outline lists into blurred longitude/latitude grids, and DiskView maps disc
 * pixels to surface normals seen from geostationary orbit. makeEarthLayers evaluates the
 * sun-independent ground colour, water, cloud and night lights per pixel, and shadeEarth lights
 * those layers for a sun direction into a premultiplied ARGB image. Both passes index their arrays
 * as y * size + x with the same DiskView, so one set of layers can be shaded for many sun
 * positions.
 */
#include "art.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <thread>

namespace art {

// ---- noise -----------------------------------------------------------------------------------

Noise::Noise(std::uint64_t seed)
{
    // Fisher–Yates shuffle of 0..255 with the seeded generator, so equal seeds give equal
    // permutations.
    Random random(seed);
    for (int i = 0; i < 256; ++i)
        perm_[i] = i;
    for (int i = 255; i > 0; --i)
        std::swap(perm_[i], perm_[random.next() % std::uint64_t(i + 1)]);
    // The table is duplicated into 256..511 so lookups such as perm_[A + 1] stay in range: A is at
    // most 255 + 255 = 510, so A + 1 is at most 511.
    for (int i = 0; i < 256; ++i)
        perm_[256 + i] = perm_[i];
}

// 6t^5 − 15t^4 + 10t^3, whose first and second derivatives vanish at 0 and 1, so cells join
// without creases.
static inline double fade(double t)
{
    return t * t * t * (t * (t * 6 - 15) + 10);
}
static inline double grad(int hash, double x, double y, double z)
{
    // The low four bits pick one of twelve cube-edge gradients (four repeated), and the result is
    // its dot product with the offset.
    const int h = hash & 15;
    const double u = h < 8 ? x : y;
    const double v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

double Noise::operator()(double x, double y, double z) const
{
    const double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    // floor before masking handles negatives: x = −0.3 gives cell 255 and fraction 0.7; the
    // lattice repeats every 256 units.
    const int X = int(fx) & 255, Y = int(fy) & 255, Z = int(fz) & 255;
    x -= fx;
    y -= fy;
    z -= fz;
    const double u = fade(x), v = fade(y), w = fade(z);
    const int A = perm_[X] + Y, AA = perm_[A] + Z, AB = perm_[A + 1] + Z;
    const int B = perm_[X + 1] + Y, BA = perm_[B] + Z, BB = perm_[B + 1] + Z;
    return mix(mix(mix(grad(perm_[AA], x, y, z), grad(perm_[BA], x - 1, y, z), u),
                   mix(grad(perm_[AB], x, y - 1, z), grad(perm_[BB], x - 1, y - 1, z), u), v),
               mix(mix(grad(perm_[AA + 1], x, y, z - 1), grad(perm_[BA + 1], x - 1, y, z - 1), u),
                   mix(grad(perm_[AB + 1], x, y - 1, z - 1), grad(perm_[BB + 1], x - 1, y - 1, z - 1), u), v),
               w);
}

double Noise::fbm(Vec3 p, int octaves) const
{
    double sum = 0, amplitude = 1, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * (*this)(p);
        norm += amplitude;
        amplitude *= 0.5;
        p = p * 2.03 + Vec3{17.1, 5.3, 11.7};
    }
    // Dividing by the sum of amplitudes keeps the range near one layer's; 3 octaves give norm
    // 1.75. The 1.6 stretches the result back out, and the 2.03 scale plus offset keep octaves
    // from lining up.
    return sum / norm * 1.6;
}

void parallelFor(int n, const std::function<void(int)>& body)
{
    // At least one worker and never more than n. For n = 0 the single worker does nothing. body
    // must tolerate concurrent calls for different i.
    const int workers = std::max(1, std::min<int>(int(std::thread::hardware_concurrency()), n));
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            for (int i = w; i < n; i += workers)
                body(i);
        });
    for (auto& t : threads)
        t.join();
}

// ---- world masks -----------------------------------------------------------------------------

namespace {

// 8 px per degree gives 2880 × 1440 grids.
constexpr int kPixelsPerDegree = 8;

// Separable running-sum box blur: add the entering sample, subtract the leaving one. Rows wrap in
// longitude and columns clamp at the poles. The wrap arithmetic assumes radius ≤ width.
void boxBlur(std::vector<float>& grid, int width, int height, int radius)
{
    std::vector<float> tmp(grid.size());
    const float scale = 1.0f / float(2 * radius + 1);
    for (int y = 0; y < height; ++y) { // longitude wraps
        const float* row = &grid[std::size_t(y) * width];
        float acc = 0;
        for (int k = -radius; k <= radius; ++k)
            acc += row[(k + width) % width];
        for (int x = 0; x < width; ++x) {
            tmp[std::size_t(y) * width + x] = acc * scale;
            acc += row[(x + radius + 1) % width] - row[(x - radius + width) % width];
        }
    }
    for (int x = 0; x < width; ++x) { // latitude clamps
        float acc = 0;
        auto at = [&](int y) { return tmp[std::size_t(std::clamp(y, 0, height - 1)) * width + x]; };
        for (int k = -radius; k <= radius; ++k)
            acc += at(k);
        for (int y = 0; y < height; ++y) {
            grid[std::size_t(y) * width + x] = acc * scale;
            acc += at(y + radius + 1) - at(y - radius);
        }
    }
}

// Fill outlines paint white and cut outlines paint black on a grayscale image, then the result is
// normalised to [0, 1] and box-blurred twice, which gives a tent-shaped softening.
std::vector<float> rasterize(const std::vector<Outline>& fill, const std::vector<Outline>& cut, int width, int height,
                             int blurRadius)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(0);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        auto draw = [&](const std::vector<Outline>& outlines, QColor colour) {
            painter.setBrush(colour);
            for (const Outline& outline : outlines)
                for (double shift : {-360.0, 0.0, 360.0}) {
                    QPolygonF polygon;
                    for (QPointF p : outline)
                        polygon << QPointF((p.x() + 180 + shift) * kPixelsPerDegree, (90 - p.y()) * kPixelsPerDegree);
                    if (polygon.boundingRect().intersects(QRectF(0, 0, width, height)))
                        painter.drawPolygon(polygon);
                }
        };
        draw(fill, Qt::white);
        draw(cut, Qt::black);
    }
    std::vector<float> grid(std::size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < width; ++x)
            grid[std::size_t(y) * width + x] = line[x] / 255.0f;
    }
    for (int pass = 0; pass < 2; ++pass)
        boxBlur(grid, width, height, blurRadius);
    return grid;
}

} // namespace

// Blur radii are in grid pixels: 3 px is 0.375° for coastlines, and up to 16 px (2°) for the
// settled regions.
WorldMasks::WorldMasks() : width_(360 * kPixelsPerDegree), height_(180 * kPixelsPerDegree)
{
    land_ = rasterize(landOutlines(), waterOutlines(), width_, height_, 3);
    arid_ = rasterize(aridOutlines(), {}, width_, height_, 14);
    ice_ = rasterize(iceOutlines(), {}, width_, height_, 6);
    high_ = rasterize(highlandOutlines(), {}, width_, height_, 12);
    people_ = rasterize(peopleOutlines(), {}, width_, height_, 16);
}

double WorldMasks::sample(const std::vector<float>& grid, double lon, double lat) const
{
    // Bilinear sampling with pixel centres at half-pixel offsets. Latitude clamps to the first and
    // last rows; longitude wraps, so lon −180 gives x = 2879.5, blending the last column with the
    // first.
    double x = (lon + 180) * kPixelsPerDegree - 0.5;
    const double y = std::clamp((90 - lat) * kPixelsPerDegree - 0.5, 0.0, double(height_ - 1));
    x = std::fmod(x, double(width_));
    if (x < 0)
        x += width_;
    const int x0 = int(x), y0 = int(y);
    const int x1 = (x0 + 1) % width_, y1 = std::min(y0 + 1, height_ - 1);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int xi, int yi) { return double(grid[std::size_t(yi) * width_ + xi]); };
    return mix(mix(at(x0, y0), at(x1, y0), fx), mix(at(x0, y1), at(x1, y1), fx), fy);
}

// ---- geometry --------------------------------------------------------------------------------

namespace {
constexpr double kEarthRadiusKm = 6378.137;
constexpr double kOrbitRadiusKm = 42164.0;
// Share of the picture's half width that the Earth's disc takes, as in the satellite's full disk.
constexpr double kDiscShare = 0.988;
} // namespace

// The satellite sits on the equator at satelliteLon, about 6.61 Earth radii from the centre.
// forward looks at the Earth's centre, and east and north span the image plane.
DiskView::DiskView(int size_, double satelliteLon_)
    : size(size_), satelliteLon(satelliteLon_), radiusPx(size_ * 0.5 * kDiscShare)
{
    const double lon = radians(satelliteLon);
    const Vec3 out{std::cos(lon), std::sin(lon), 0};
    sat = out * (kOrbitRadiusKm / kEarthRadiusKm); // in Earth radii
    forward = out * -1.0;
    east = {-std::sin(lon), std::cos(lon), 0};
    north = {0, 0, 1};
    // Chosen so the ray tangent to the Earth, asin(R/r) ≈ 0.152 rad, lands exactly at radiusPx.
    anglePerPx = std::asin(kEarthRadiusKm / kOrbitRadiusKm) / radiusPx;
}

bool DiskView::surface(double px, double py, Vec3& normal) const
{
    // Scan angles grow linearly with the distance from the centre, so the limb is a circle.
    double dx = px - size * 0.5, dy = size * 0.5 - py;
    const double r = std::hypot(dx, dy);
    const double theta = r * anglePerPx;
    // At the exact centre dx and dy stay 0 and theta is 0, so the ray is forward.
    if (r > 0) {
        dx /= r;
        dy /= r;
    }
    const Vec3 d = normalized(forward * std::cos(theta) + (east * dx + north * dy) * std::sin(theta));
    const double b = dot(sat, d);
    // Ray–unit-sphere test for sat + t·d: disc < 0 misses, and the nearer root −b − √disc gives
    // the visible point, which on a unit sphere is also its normal.
    const double disc = b * b - (dot(sat, sat) - 1.0);
    if (disc < 0)
        return false;
    normal = normalized(sat + d * (-b - std::sqrt(disc)));
    return true;
}

Vec3 DiskView::toSatellite(Vec3 normal) const
{
    // Unit direction from the surface point to the satellite.
    return normalized(sat - normal);
}

Vec3 DiskView::limbNormal(double px, double py) const
{
    double dx = px - size * 0.5, dy = size * 0.5 - py;
    const double len = std::max(1e-9, std::hypot(dx, dy));
    dx /= len;
    dy /= len;
    // s and c are the sine and cosine of the tangent angle; the tangent point's normal leans by s
    // towards the satellite. The 1e-9 floor avoids dividing by zero at the centre.
    const double s = kEarthRadiusKm / kOrbitRadiusKm, c = std::sqrt(1 - s * s);
    return normalized((east * dx + north * dy) * c + forward * -s);
}

Vec3 sunDirection(double subsolarLon, double subsolarLat)
{
    const double lon = radians(subsolarLon), lat = radians(subsolarLat);
    // Same frame as the surface normals: x towards lon 0 on the equator, z towards the north pole.
    return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

Vec3 sunDirection(double utcHours)
{
    // 15° per hour: 12 UTC puts the Sun over lon 0, 18 UTC over lon −90; declination is fixed at
    // 9° north.
    return sunDirection((12.0 - utcHours) * 15.0, 9.0);
}

// ---- the Earth's surface and clouds ------------------------------------------------------------

namespace {

// radius is an arc in radians (compared with acos distances), twist the rotation in radians at the
// centre, and strength the added cloud density.
struct Storm {
    double lon, lat, radius, twist, strength;
};
// A typhoon east of the Philippines and a few mid-latitude lows, turning the right way for their
// hemisphere (anticlockwise in the north).
const Storm kStorms[] = {
    {133, 19, 0.06, 3.6, 0.7},    {168, 43, 0.16, 3.2, 0.35},  {150, -52, 0.17, -3.4, 0.4}, {95, -46, 0.15, -3.0, 0.35},
    {-160, -38, 0.13, -2.6, 0.3}, {-175, 52, 0.14, 3.0, 0.35}, {20, -45, 0.14, -3.0, 0.3},  {-40, 50, 0.16, 3.2, 0.35},
};

Vec3 rotateAbout(Vec3 p, Vec3 axis, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    // Rodrigues' rotation; axis must be a unit vector, which sunDirection's results are.
    return p * c + cross(axis, p) * s + axis * (dot(axis, p) * (1 - c));
}

// Each channel is clamped to 0..255 and rounded before packing into 0xRRGGBB.
std::uint32_t rgb(double r, double g, double b)
{
    auto c = [](double v) { return std::uint32_t(std::clamp(v, 0.0, 255.0) + 0.5); };
    return (c(r) << 16) | (c(g) << 8) | c(b);
}

struct Colour {
    double r, g, b;
};
Colour lerp(Colour a, Colour b, double t)
{
    return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)};
}

Colour vegetation(double lat, double variation)
{
    const double a = std::abs(lat);
    const Colour rainforest{26, 52, 20}, savanna{116, 104, 62}, temperate{58, 74, 36}, boreal{34, 50, 28},
        tundra{96, 92, 76};
    Colour c;
    if (a < 12)
        c = lerp(rainforest, savanna, smoothstep(6, 12, a) * 0.5);
    else if (a < 30)
        c = lerp(lerp(rainforest, savanna, 0.5), savanna, smoothstep(12, 22, a));
    else if (a < 50)
        c = lerp(savanna, temperate, smoothstep(30, 40, a));
    else if (a < 64)
        c = lerp(temperate, boreal, smoothstep(50, 58, a));
    else
        c = lerp(boreal, tundra, smoothstep(64, 70, a));
    const double k = 0.82 + 0.36 * variation;
    return {c.r * k, c.g * k, c.b * k};
}

} // namespace

EarthLayers makeEarthLayers(const WorldMasks& masks, int size, double satelliteLon)
{
    // Zero in all four layers means no data: outside the disc, or no cloud, water or lights.
    EarthLayers layers{DiskView(size, satelliteLon), {}, {}, {}, {}};
    const std::size_t count = std::size_t(size) * size;
    layers.ground.assign(count, 0);
    layers.cloud.assign(count, 0);
    layers.water.assign(count, 0);
    layers.lights.assign(count, 0);
    // Fixed seeds keep every build's pixels the same.
    const Noise warpNoise(11), coastNoise(23), tintNoise(37), cloudNoise(41), detailNoise(53), lightNoise(67);
    // Extra octaves switch on only when detail exceeds 2, i.e. size above 2200.
    const double detail = std::max(1.0, size / 1100.0); // finer octaves only where they can show

    parallelFor(size, [&](int y) {
        for (int x = 0; x < size; ++x) {
            Vec3 p;
            const double r = std::hypot(x + 0.5 - size * 0.5, y + 0.5 - size * 0.5);
            double px = x + 0.5, py = y + 0.5;
            // Pixels within 0.75 px of the limb are sampled 0.75 px inside it so their ray still
            // hits the Earth. Pixels beyond radius + 1.5 are skipped and keep zeros. shadeEarth
            // uses the same pull-in.
            if (r > layers.view.radiusPx - 0.75) { // edge pixels take the colour just inside the limb
                const double k = (layers.view.radiusPx - 0.75) / r;
                px = size * 0.5 + (px - size * 0.5) * k;
                py = size * 0.5 + (py - size * 0.5) * k;
                if (r > layers.view.radiusPx + 1.5)
                    continue;
            }
            if (!layers.view.surface(px, py, p))
                continue;
            const std::size_t i = std::size_t(y) * size + x;
            // Latitude and longitude in degrees from the unit normal, in the frame of
            // sunDirection.
            const double lat = std::asin(std::clamp(p.z, -1.0, 1.0)) * 180 / kPi;
            const double lon = std::atan2(p.y, p.x) * 180 / kPi;

            // Coastlines: the soft outline mask, displaced and roughened by noise.
            const double wx = warpNoise.fbm(p * 4.0, 3), wy = warpNoise.fbm(p * 4.0 + Vec3{9, 3, 7}, 3);
            // Longitude warp is divided by cos(lat), floored at 0.2, so the displacement stays
            // similar in distance towards the poles.
            const double lonW = lon + 0.9 * wx / std::max(0.2, std::cos(radians(lat))), latW = lat + 0.9 * wy;
            const double outline = masks.land(lonW, latW);
            const double rough = coastNoise.fbm(p * 55.0, detail > 2 ? 5 : 4);
            const double landness = outline + 0.2 * rough;
            // The narrow 0.47–0.53 threshold makes a crisp coast out of the blurred mask plus
            // roughness.
            const double land = smoothstep(0.47, 0.53, landness);
            const double variation =
                clamp01(0.5 + 0.35 * tintNoise.fbm(p * 6.0, 3) + 0.25 * tintNoise.fbm(p * 40.0 + Vec3{4, 4, 4}, 3));

            Colour ocean = lerp(Colour{5, 20, 50}, Colour{8, 30, 66}, variation);
            // Water near land (landness 0.25–0.47) lightens towards a shelf turquoise.
            ocean = lerp(ocean, Colour{22, 68, 92}, 0.55 * smoothstep(0.25, 0.47, landness)); // shallow shelf
            Colour ground = vegetation(latW, variation);
            // Deserts and highlands fade out raggedly rather than along their drawn outlines.
            const double bx = 3.5 * warpNoise.fbm(p * 7.0 + Vec3{3, 3, 3}, 3), by = 2.5 * warpNoise.fbm(p * 7.0, 3);
            const double lonB = lonW + bx, latB = latW + by;
            const double arid =
                smoothstep(0.3, 0.8, masks.arid(lonB, latB) + 0.35 * tintNoise.fbm(p * 11.0 + Vec3{1, 2, 3}, 4));
            // The redder desert tint applies only inside the box of lon 110–155 and lat −38 to
            // −12.
            const double redCentre = smoothstep(0.45, 0.8, masks.arid(lonB, latB)) *
                                     (lon > 110 && lon < 155 && lat < -12 && lat > -38 ? 1.0 : 0.0) *
                                     (0.6 + 0.4 * tintNoise.fbm(p * 20.0, 3));
            const Colour sand = lerp(Colour{170, 142, 100}, Colour{206, 178, 132}, variation);
            const Colour desert = lerp(sand, lerp(Colour{160, 92, 56}, Colour{190, 124, 78}, variation), redCentre);
            ground = lerp(ground, desert, arid);
            const double high = smoothstep(0.3, 0.8, masks.highland(lonB, latB) + 0.3 * tintNoise.fbm(p * 13.0, 3));
            ground = lerp(ground, Colour{118, 104, 90}, high * 0.75);
            const double snow = smoothstep(0.75, 0.95, high * (0.55 + 0.6 * coastNoise.fbm(p * 45.0, 4))) * 0.8;
            // Ice comes from the ice mask or from a polar cap fading in between 72° and 78°.
            const double ice =
                std::max(smoothstep(0.4, 0.6, masks.ice(lonW, latW)), smoothstep(72, 78, std::abs(latW)) * 0.8);
            ground = lerp(ground, Colour{228, 232, 238}, std::max(snow * 0.85, ice));
            const Colour c = lerp(ocean, ground, land);
            layers.ground[i] = rgb(c.r, c.g, c.b);
            // Stored as the complement of land, so the glint in shadeEarth appears only over open
            // water.
            layers.water[i] = std::uint8_t(255 * (1 - land) + 0.5);

            // Clouds: warped fractal noise shaped by the climate bands and swirled round the storms.
            Vec3 q = p;
            double storm = 0;
            // Storms are applied in order, and their swirls accumulate in q. fall goes from 1 −
            // e^−3 at the centre to 0 at three radii, so the rotation ends without a seam.
            for (const Storm& s : kStorms) {
                const Vec3 centre = sunDirection(s.lon, s.lat);
                const double d = std::acos(std::clamp(dot(p, centre), -1.0, 1.0));
                if (d > s.radius * 3)
                    continue;
                const double fall = std::max(0.0, std::exp(-d / s.radius) - std::exp(-3.0)); // 0 at the rim
                q = rotateAbout(q, centre, s.twist * fall);
                // Only small storms (radius below 0.1) get a clear eye, fading in between 0.002
                // and 0.005 rad; inside it the −1.5 term clears the cloud.
                const double eye = s.radius < 0.1 ? smoothstep(0.002, 0.005, d) : 1.0;
                storm += s.strength * std::exp(-(d * d) / (s.radius * s.radius * 0.8)) * eye - (1 - eye) * 1.5;
            }
            const Vec3 warp{cloudNoise.fbm(q * 2.5, 3), cloudNoise.fbm(q * 2.5 + Vec3{5, 1, 9}, 3),
                            cloudNoise.fbm(q * 2.5 + Vec3{2, 8, 4}, 3)};
            const Vec3 stretched{q.x, q.y, q.z * 2.2}; // bands run east-west
            const double field = cloudNoise.fbm(stretched * 5.0 + warp * 0.55, 5) +
                                 0.25 * detailNoise.fbm(q * 40.0 + warp * 0.3, detail > 2 ? 4 : 3);
            // Gaussian climate bands: cloudy at 6° N and near 50°, drier around 24°, and clearer
            // from 68° towards the poles.
            const double itcz = 0.32 * std::exp(-std::pow((lat - 6) / 6.5, 2));
            const double subtropic = -0.22 * std::exp(-std::pow((std::abs(lat) - 24) / 8, 2));
            const double midLat = 0.36 * std::exp(-std::pow((std::abs(lat) - 50) / 11, 2));
            const double polar = -0.15 * smoothstep(68, 85, std::abs(lat));
            const double density = field + itcz + subtropic + midLat + polar + storm - 0.45 * arid - 0.12 * high;
            // Density from 0.02 to 0.7 ramps cloud from none to full; deserts and highlands push
            // it down.
            const double cloud = smoothstep(0.02, 0.7, density);
            layers.cloud[i] = std::uint8_t(255 * cloud + 0.5);

            // Night lights: towns along coasts and rivers of the settled regions.
            const double people = masks.people(lon, lat);
            // Fine noise gated by the people mask makes separate towns, plus a faint wider glow.
            // The lights are removed over water, desert and ice.
            const double towns = 0.7 * smoothstep(0.6, 1.1, lightNoise.fbm(p * 420.0, 2) + 0.45 * people) * people +
                                 0.08 * people * smoothstep(0.0, 0.6, lightNoise.fbm(p * 60.0, 3));
            layers.lights[i] = std::uint8_t(255 * clamp01(towns * land * (1 - arid) * (1 - ice)) + 0.5);
        }
    });
    return layers;
}

QImage shadeEarth(const EarthLayers& layers, Vec3 sun, bool transparentSpace)
{
    const DiskView& view = layers.view;
    const int size = view.size;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    const double glowWidth = view.radiusPx * 0.012;
    // Halfway vector between the Sun and the viewer, taken as −forward for every pixel, for a
    // Blinn-style glint.
    const Vec3 halfway = normalized(sun + view.forward * -1.0);

    parallelFor(size, [&](int y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            const double r = std::hypot(x + 0.5 - size * 0.5, y + 0.5 - size * 0.5);
            // Antialiasing: full coverage up to radius − 0.5, falling linearly to none at radius +
            // 0.5.
            const double coverage = clamp01(view.radiusPx + 0.5 - r);
            const std::size_t i = std::size_t(y) * size + x;
            double cr = 0, cg = 0, cb = 0, alpha = 0;

            if (coverage > 0) {
                Vec3 n;
                double px = x + 0.5, py = y + 0.5;
                if (r > view.radiusPx - 0.75) {
                    const double k = (view.radiusPx - 0.75) / r;
                    px = size * 0.5 + (px - size * 0.5) * k;
                    py = size * 0.5 + (py - size * 0.5) * k;
                }
                // The pull-in towards the centre keeps edge rays on the Earth. The result is not
                // checked, so n comes only from the hit.
                view.surface(px, py, n);
                // mu0 is the cosine of the sun's angle at the ground, mu that of the view angle,
                // which falls to 0 at the limb.
                const double mu0 = dot(n, sun);
                const double mu = std::max(0.0, dot(n, view.toSatellite(n)));
                // The terminator is soft between mu0 −0.07 and 0.1, so twilight reaches slightly
                // into the night side.
                const double day = smoothstep(-0.07, 0.1, mu0);
                const double lit = std::pow(clamp01(mu0), 0.55);
                const QRgb g = layers.ground[i];
                const double cloud = layers.cloud[i] / 255.0, water = layers.water[i] / 255.0;
                const double lightsAt = layers.lights[i] / 255.0;

                // Ground under a low sun reddens a little towards the terminator.
                const double dusk = smoothstep(0.25, 0.0, mu0) * day;
                // 0.18 of ambient light keeps lit-side shadows from going black.
                const double groundLight = day * (0.18 + 0.82 * lit) * 1.08;
                double gr = qRed(g) * groundLight * (1 + 0.15 * dusk), gg = qGreen(g) * groundLight,
                       gb = qBlue(g) * groundLight * (1 - 0.2 * dusk);
                // Sun glint on open water.
                const double glint = std::pow(std::max(0.0, dot(n, halfway)), 400) * water * day * 55;
                // The exponent 400 keeps the glint a small spot.
                gr += glint;
                gg += glint;
                gb += glint * 0.95;
                const double cloudLight = day * (0.22 + 0.78 * std::pow(clamp01(mu0), 0.4));
                const double shadeVar = 0.86 + 0.14 * cloud;
                const double wr = 236 * cloudLight * shadeVar * (1 + 0.12 * dusk),
                             wg = 238 * cloudLight * shadeVar * (1 - 0.05 * dusk),
                             wb = 244 * cloudLight * shadeVar * (1 - 0.25 * dusk);
                cr = mix(gr, wr, cloud);
                cg = mix(gg, wg, cloud);
                cb = mix(gb, wb, cloud);

                // Air thickens towards the limb: blue haze by day.
                const double haze = std::pow(1 - mu, 2.2) * 0.75;
                // Haze grows as (1 − mu)^2.2 towards the limb and takes the day-side light.
                const double hazeLight = day * (0.3 + 0.7 * lit);
                cr = mix(cr, 70 * hazeLight, haze * 0.8);
                cg = mix(cg, 130 * hazeLight, haze * 0.8);
                cb = mix(cb, 230 * hazeLight, haze * 0.8);

                // By night: a faint blue earthshine and the lights of the towns.
                const double night = 1 - day;
                // Town lights show only where it is night and are dimmed up to 75% under cloud.
                const double glow = lightsAt * night * (1 - 0.75 * cloud);
                const double moon = night * (0.05 + 0.06 * cloud);
                cr += moon * (qRed(g) * (1 - cloud) + 150 * cloud) + night * 3 + glow * 230;
                cg += moon * (qGreen(g) * (1 - cloud) + 170 * cloud) + night * 6 + glow * 165;
                cb += moon * (qBlue(g) * (1 - cloud) + 220 * cloud) + night * 14 + glow * 90;
                alpha = coverage;
            }

            // The thin shell of air above the limb, lit on the day side.
            if (r > view.radiusPx - 2) {
                // The glow fades exponentially outside the limb over glowWidth (1.2% of the
                // radius). Scaling by 1 − coverage lets it fill only what the disc leaves
                // uncovered. Colours are blended by weight and divided back by the summed alpha to
                // stay unpremultiplied.
                const Vec3 limb = view.limbNormal(x + 0.5, y + 0.5);
                const double limbDay = smoothstep(-0.2, 0.3, dot(limb, sun));
                const double outside = std::max(0.0, r - view.radiusPx);
                const double glow = std::exp(-outside / glowWidth) * (0.25 + 0.75 * limbDay);
                const double ga = clamp01(glow * 0.85) * (1 - coverage);
                const double br = (60 + 40 * limbDay) * limbDay + 8, bg = (120 + 50 * limbDay) * limbDay + 16,
                             bb = 255 * limbDay * 0.9 + 40;
                cr = cr * alpha + br * ga;
                cg = cg * alpha + bg * ga;
                cb = cb * alpha + bb * ga;
                alpha = alpha + ga;
                if (alpha > 0) {
                    cr /= alpha;
                    cg /= alpha;
                    cb /= alpha;
                }
            }

            // Opaque mode darkens by alpha onto black and makes every pixel fully opaque.
            if (!transparentSpace) {
                cr *= alpha;
                cg *= alpha;
                cb *= alpha;
                alpha = 1;
            }
            // Premultiplies and clamps each channel to alpha, as Format_ARGB32_Premultiplied
            // requires.
            auto c8 = [](double v) { return int(std::clamp(v, 0.0, 255.0) + 0.5); };
            const int a8 = c8(alpha * 255);
            line[x] =
                qRgba(std::min(c8(cr * alpha), a8), std::min(c8(cg * alpha), a8), std::min(c8(cb * alpha), a8), a8);
        }
    });
    return image;
}

} // namespace art
