// Noise on the unit sphere rather than in longitude and latitude, so that the relief has no seam at the
// date line and no pinching at the poles.

#include "Relief.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <tuple>
#include <utility>

namespace sample {

namespace {

constexpr double degToRad = M_PI / 180;

std::uint32_t hash(std::int64_t x, std::int64_t y, std::int64_t z, std::uint32_t salt) {
    std::uint64_t h = std::uint64_t(x) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(y) * 0xC2B2AE3D27D4EB4Full ^
                      std::uint64_t(z) * 0x165667B19E3779F9ull ^ std::uint64_t(salt) * 0x27D4EB2F165667C5ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return std::uint32_t(h);
}

double unit(std::uint32_t h) { return double(h) / 4294967296.0; }

double quintic(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }

/// Value noise in -1..1 at p (lattice of unit cells).
double valueNoise(const double p[3], std::uint32_t salt) {
    const double fx = std::floor(p[0]), fy = std::floor(p[1]), fz = std::floor(p[2]);
    const auto ix = std::int64_t(fx), iy = std::int64_t(fy), iz = std::int64_t(fz);
    const double u = quintic(p[0] - fx), v = quintic(p[1] - fy), w = quintic(p[2] - fz);
    double corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = 2 * unit(hash(ix + (i & 1), iy + ((i >> 1) & 1), iz + (i >> 2), salt)) - 1;
    const auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
    const double x00 = lerp(corners[0], corners[1], u), x10 = lerp(corners[2], corners[3], u);
    const double x01 = lerp(corners[4], corners[5], u), x11 = lerp(corners[6], corners[7], u);
    return lerp(lerp(x00, x10, v), lerp(x01, x11, v), w);
}

/// Whether features of frequency f (per radian) are coarser than the finest the sample can hold.
bool resolvable(double f, double finestRad, double featureCells) { return featureCells / f >= 2 * finestRad; }

/// A crater's profile at x = distance / radius, per metre of depth: a bowl, a raised rim and a fading
/// ejecta apron; large craters get a central peak.
double craterProfile(double x, bool peak) {
    double h = x < 1 ? x * x - 1 : 0;
    h += 0.3 * std::exp(-(x - 1) * (x - 1) / 0.09) * (1 - std::clamp((x - 1.6) / 0.4, 0.0, 1.0));
    if (peak) h += 0.35 * std::exp(-x * x / 0.04);
    return h;
}

} // namespace

Relief::Relief(Kind kind, std::uint32_t seed, double radiusMetres, double lowMetres, double highMetres,
               const Canyon* canyon, const Mare* mare)
    : kind_(kind), seed_(seed), radius_(radiusMetres), low_(lowMetres), high_(highMetres), canyon_(canyon),
      mare_(mare) {}

double Relief::height(double lonDeg, double latDeg, double finestDeg) const {
    const double lon = lonDeg * degToRad, lat = latDeg * degToRad;
    const double p[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    const double finestRad = std::max(finestDeg * degToRad, 1e-9);
    double h = kind_ == Kind::craters ? craters(p, finestRad)
               : kind_ == Kind::dunes     ? dunes(p, lat, finestRad)
                                          : ridges(p, finestRad);
    if (mare_) h = flooded(h, p, lonDeg, latDeg, finestDeg);
    if (canyon_) h = carved(h, p, lonDeg, latDeg, finestDeg);
    return std::clamp(h, low_, high_);
}

const Canyon& earthCanyon() {
    static const Canyon canyon{-112.40, -111.70, 36.155, -112.05, 0.3, 1900, 1300, 3800};
    return canyon;
}

const Mare& moonMare() {
    static const Mare mare{10.4, 20.0, 0.9};
    return mare;
}

namespace {

constexpr double metresPerDeg = 111195;

/// How far the plateau reaches at a point: 1 on it, 0 in the hills around it.
double plateauWeight(const Canyon& c, double lonDeg, double latDeg) {
    const double east = (lonDeg - c.plateauLonDeg) * std::cos(c.centreLatDeg * degToRad), north = latDeg - c.centreLatDeg;
    const double t = std::clamp((std::hypot(east, north) - c.plateauRadiusDeg) / (0.5 * c.plateauRadiusDeg), 0.0, 1.0);
    return 1 - t * t * (3 - 2 * t);
}

/// How much of the gorge a sample of `finestDeg` can hold: all of it at a hundred metres, none at
/// five kilometres, so that coarse mip levels and the global layer keep the plateau alone.
double carvingWeight(double finestDeg) { return std::clamp((0.05 - finestDeg) / 0.03, 0.0, 1.0); }

/// The latitude of the gorge's centreline at a longitude, and its slope in degrees per degree.
std::pair<double, double> centreline(const Canyon& c, double lonDeg) {
    const double a = 2 * M_PI * (lonDeg - c.westDeg) / 0.31, b = 2 * M_PI * (lonDeg - c.westDeg) / 0.097 + 1.3;
    return {c.centreLatDeg + 0.012 * std::sin(a) + 0.005 * std::sin(b),
            0.012 * std::cos(a) * 2 * M_PI / 0.31 + 0.005 * std::cos(b) * 2 * M_PI / 0.097};
}

/// The wall's height (0 at the floor, 1 at the rim) at a fraction of its width from the floor's edge,
/// as hard and soft rock weather: an inner gorge of cliffs, a wide bench at its top, a slope, the great
/// cliff of the middle, a ledge, long slopes of soft layers, a bench, the pale cliff under the rim and
/// the rim's own cliff. Each cliff rises a hundred metres or more and reaches at least three texels of
/// a layer of 70 metres across: a cliff a texel or two wide falls between the ground's vertices in one
/// place and across them in the next, and its light would flicker along the wall.
double wallProfile(double x) {
    static const double knots[][2] = {{0, 0},       {0.055, 0.15}, {0.26, 0.19}, {0.33, 0.27}, {0.40, 0.50},
                                      {0.47, 0.53}, {0.57, 0.64},  {0.65, 0.69}, {0.72, 0.88}, {0.80, 0.91},
                                      {0.855, 1.0}, {1.0, 1.0}};
    for (std::size_t i = 1; i < std::size(knots); ++i)
        if (x <= knots[i][0]) {
            const double t = (x - knots[i - 1][0]) / (knots[i][0] - knots[i - 1][0]);
            return knots[i - 1][1] + (knots[i][1] - knots[i - 1][1]) * std::clamp(t, 0.0, 1.0);
        }
    return 1;
}

/// How steep the wall's profile is at `x`, in metres of rise per metre across.
double wallSteepness(const Canyon& c, double x) {
    constexpr double step = 0.004;
    return (wallProfile(x + step) - wallProfile(x - step)) / (2 * step) * c.depthMetres / c.wallMetres;
}

/// How far the walls of one side retreat into the plateau at `s` metres along the gorge (east of its
/// west end), at `x` of the wall's width up from the floor: the amphitheatres of side ravines a
/// kilometre or two apart with gullies a few hundred metres apart in them, each a V that widens and
/// reaches deeper towards the rim, and where two meet, the sharp spur between them. So the walls'
/// faces turn east and west, to and from a low Sun, along the whole gorge. A ravine's sides are no
/// steeper than the walls can wrap around, and it fades out where a sample of `finestMetres` could no
/// longer hold it.
double wallRetreat(double s, double x, bool north, std::uint32_t seed, double finestMetres) {
    static const struct {
        double spacing, narrowest, widest, shallowest, deepest;
    } scales[] = {{1300, 0.5, 1.1, 0.3, 0.95}, {420, 0.5, 0.8, 0.2, 0.5}};
    const double up = std::clamp(x, 0.0, 1.0);
    double retreat = 0;
    for (std::uint32_t i = 0; i < std::size(scales); ++i) {
        const auto& scale = scales[i];
        const double narrowest = scale.narrowest * scale.spacing;
        const double shown = std::clamp((narrowest - finestMetres) / (narrowest / 2), 0.0, 1.0);
        if (shown <= 0) continue;
        const std::uint32_t salt = seed * 131u + (north ? 17u : 29u) + i * 7u;
        const auto k0 = std::int64_t(std::floor(s / scale.spacing));
        double deepest = 0;
        for (std::int64_t k = k0 - 2; k <= k0 + 2; ++k) {
            // One place in five has no ravine; the others differ in width, in depth and in how far down
            // the wall they cut.
            if (unit(hash(k, 0, 0, salt + 3)) < 0.2) continue;
            const double centre = (double(k) + 0.5 + 0.9 * (unit(hash(k, 0, 0, salt)) - 0.5)) * scale.spacing;
            const auto between = [&](double low, double high, std::uint32_t extra) {
                return low + (high - low) * unit(hash(k, 0, 0, salt + extra));
            };
            const double width = scale.spacing * between(scale.narrowest, scale.widest, 1);
            const double reach = width * between(scale.shallowest, scale.deepest, 2);
            const double depth = std::pow(up, 0.5 + 1.5 * unit(hash(k, 0, 0, salt + 4)));
            const double t = std::abs(s - centre) / (width * (0.35 + 0.65 * up));
            if (t < 1) deepest = std::max(deepest, reach * depth * (1 - t) * (1 - t));
        }
        retreat += shown * deepest;
    }
    return retreat;
}

/// The distance in metres from the gorge's axis that shapes the walls at a point: the distance to the
/// centreline, roughened, less the walls' retreat there, or to one of the side canyons that notch the
/// walls, whichever is nearer.
double gorgeDistance(const Canyon& c, const double p[3], double lonDeg, double latDeg, std::uint32_t seed,
                     double finestMetres) {
    const auto [lat0, slope] = centreline(c, lonDeg);
    const double cosLat = std::cos(latDeg * degToRad);
    const double along = std::abs(latDeg - lat0) * metresPerDeg;
    double d = along / std::sqrt(1 + std::pow(slope / cosLat, 2));
    const double q[3] = {p[0] * 4000, p[1] * 4000, p[2] * 4000};
    d += 300 * valueNoise(q, seed + 303);
    const double s = (lonDeg - c.westDeg) * metresPerDeg * cosLat;
    d -= wallRetreat(s, (d - 120) / c.wallMetres, latDeg > lat0, seed, finestMetres);
    // Side canyons every few kilometres, alternating north and south, rising to the rim 7 km out.
    for (int k = 0; k < 9; ++k) {
        const double lonK = c.westDeg + (k + 0.5) * (c.eastDeg - c.westDeg) / 9;
        if ((latDeg > lat0) != (k % 2 == 0)) continue;
        const double across = std::abs(lonDeg - lonK) * metresPerDeg * cosLat;
        d = std::min(d, 1.4 * across + 150 + c.wallMetres * std::clamp(along / 7000, 0.0, 1.0));
    }
    return d;
}

} // namespace

double Relief::cut(double lonDeg, double latDeg, double finestDeg) const {
    if (!canyon_) return 0;
    const Canyon& c = *canyon_;
    // The gorge shallows and closes over the last tenth of a degree at either end.
    const double ends = std::clamp(std::min(lonDeg - c.westDeg, c.eastDeg - lonDeg) / 0.1, 0.0, 1.0);
    const double weight = plateauWeight(c, lonDeg, latDeg) * carvingWeight(finestDeg) * ends * ends * (3 - 2 * ends);
    if (weight <= 0) return 0;
    const double lon = lonDeg * degToRad, lat = latDeg * degToRad;
    const double p[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    const double finestMetres = finestDeg * metresPerDeg;
    const double across = (gorgeDistance(c, p, lonDeg, latDeg, seed_, finestMetres) - 120) / c.wallMetres;
    const double x = std::clamp(across, 0.0, 1.0);
    // The floor and the benches between the cliffs are no flat shelves: low mounds and the gullies
    // between them, a few hundred metres across, which a low Sun lights on one side.
    const double gentle = across < 0 ? 1.0 : across >= 1 ? 0.0 : std::clamp(1 - wallSteepness(c, x) / 0.4, 0.0, 1.0);
    double rough = 0;
    if (gentle > 0)
        for (const auto& [f, metres, salt] : {std::tuple{14000.0, 16.0, 505u}, std::tuple{40000.0, 6.0, 506u}}) {
            if (!resolvable(f, finestDeg * degToRad, 0.5)) break;
            const double r[3] = {p[0] * f, p[1] * f, p[2] * f};
            rough += metres * (1 - 2 * std::abs(valueNoise(r, seed_ + salt)));
        }
    return weight * (c.depthMetres * (1 - wallProfile(x)) - gentle * rough);
}

double Relief::flooded(double h, const double p[3], double lonDeg, double latDeg, double finestDeg) const {
    const Mare& m = *mare_;
    const double east = (lonDeg - m.lonDeg) * std::cos(m.latDeg * degToRad), north = latDeg - m.latDeg;
    const double shore = std::clamp((std::hypot(east, north) - m.radiusDeg) / (m.radiusDeg / 3), 0.0, 1.0);
    const double weight = 1 - shore * shore * (3 - 2 * shore);
    if (weight <= 0) return h;
    // The ground as the global layer (512 x 256 texels) shows it, blended between its texels: the same
    // at every resolution, so that the mare's coarse mip levels and the global layer agree.
    const double texel = 180.0 / 256, u = (lonDeg + 180) / texel - 0.5, v = (90 - latDeg) / texel - 0.5;
    const double x0 = std::floor(u), y0 = std::floor(v);
    const auto at = [&](double x, double y) {
        const double lon = (-180 + (x + 0.5) * texel) * degToRad, lat = (90 - (y + 0.5) * texel) * degToRad;
        const double q[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
        return std::clamp(craters(q, texel * degToRad), low_, high_);
    };
    const double top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * (u - x0);
    const double bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * (u - x0);
    const double coarse = top + (bottom - top) * (v - y0);
    // The craters made since the flood, from a few kilometres across down: those under a kilometre
    // alone would leave the plain blank wherever the ground's mesh is coarser than a couple of hundred
    // metres, as it is from a few kilometres up in the low-end class.
    const double small = craterField(p, std::max(finestDeg * degToRad, 1e-9), 375);
    return h + (coarse + 0.01 * (h - coarse) + 0.5 * small - h) * weight;
}

double Relief::carved(double h, const double p[3], double lonDeg, double latDeg, double finestDeg) const {
    const Canyon& c = *canyon_;
    const double plateau = plateauWeight(c, lonDeg, latDeg);
    if (plateau <= 0) return h;
    double flat = c.rimMetres;
    if (finestDeg < 0.02) {
        const double q[3] = {p[0] * 1500, p[1] * 1500, p[2] * 1500};
        flat += 25 * valueNoise(q, seed_ + 404);
    }
    // Low swells and shallow draws over the plateau, which would otherwise lie flat before the rim.
    for (const auto& [f, metres, salt] : {std::tuple{9000.0, 10.0, 405u}, std::tuple{25000.0, 4.0, 406u}}) {
        if (!resolvable(f, finestDeg * degToRad, 0.5)) break;
        const double q[3] = {p[0] * f, p[1] * f, p[2] * f};
        flat += metres * valueNoise(q, seed_ + salt);
    }
    return h + (flat - h) * plateau - cut(lonDeg, latDeg, finestDeg);
}

double Relief::flows(double lonDeg, double latDeg, double finestDeg) const {
    const double lon = lonDeg * degToRad, lat = latDeg * degToRad;
    const double p[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    const double finestRad = std::max(finestDeg * degToRad, 1e-9);
    // Noise from cells of about 10 km down to 1 km; where the sample cannot hold a scale, its mean (0)
    // stands in. The sum's steep middle gives the flows their edges.
    double sum = 0, amplitude = 1, f = 600;
    for (int o = 0; o < 5 && resolvable(f, finestRad, 0.5); ++o, f *= 2, amplitude *= 0.7) {
        const double q[3] = {p[0] * f, p[1] * f, p[2] * f};
        sum += amplitude * valueNoise(q, seed_ + 600 + std::uint32_t(o));
    }
    return std::tanh(2.5 * sum);
}

double Relief::dunes(const double p[3], double latRad, double finestRad) const {
    constexpr double spacingMetres = 2500, crestMetres = 120;
    // A crest's profile over one spacing is (0.5 + 0.5 cos)^3: narrow crests over flat ground, mean 5/16.
    constexpr double meanShare = 5.0 / 16.0;
    const double perRadian = radius_ / spacingMetres; // crests per radian of latitude
    const double q[3] = {p[0] * 40, p[1] * 40, p[2] * 40}, r[3] = {p[0] * 150, p[1] * 150, p[2] * 150};
    const double k[3] = {p[0] * 300, p[1] * 300, p[2] * 300};
    // Tens of kilometres along a crest it wavers by up to a spacing and swells and dwindles.
    const double waver = 1.2 * valueNoise(q, seed_ + 700) + 0.3 * valueNoise(r, seed_ + 701);
    // Across the field the crests crowd and spread: a phase that drifts by most of a spacing over a few
    // spacings packs them closer in places and spreads them wider in others, where even crests would
    // read as a ploughed field.
    const double drift = 1.0 * valueNoise(k, seed_ + 704);
    const double swell = 0.75 + 0.25 * valueNoise(r, seed_ + 702);
    const double hills = 60 * valueNoise(q, seed_ + 703);
    // Samples per spacing where the crests crowd most.
    const double cells = 1 / (2.0 * perRadian * finestRad);
    const double shown = std::clamp((cells - 2.0) / 2.0, 0.0, 1.0);
    const double crest = std::pow(0.5 + 0.5 * std::cos(2 * M_PI * (perRadian * latRad + waver + drift)), 3.0);
    return hills + crestMetres * swell * (meanShare + shown * (crest - meanShare));
}

double Relief::hills(const double p[3], double finestRad, int octaves) const {
    double sum = 0, amplitude = 0.5, f = 2;
    for (int o = 0; o < octaves && resolvable(f, finestRad, 0.5); ++o, f *= 2, amplitude *= 0.5) {
        const double q[3] = {p[0] * f, p[1] * f, p[2] * f};
        sum += amplitude * valueNoise(q, seed_ + std::uint32_t(o));
    }
    return sum;
}

double Relief::craters(const double p[3], double finestRad) const {
    // Rolling ground, with wide low plains where a slow noise is high.
    const double slow[3] = {p[0] * 1.5, p[1] * 1.5, p[2] * 1.5};
    const double plains = std::clamp((valueNoise(slow, seed_ + 101) - 0.1) / 0.3, 0.0, 1.0);
    return 700 * hills(p, finestRad, 10) - 900 * plains * plains * (3 - 2 * plains) + craterField(p, finestRad, 0);
}

double Relief::craterField(const double p[3], double finestRad, double fromFrequency) const {
    double h = 0;
    // Craters of every size down to a few texels: per octave, two candidates in each cell of a lattice
    // that are kept only near the sphere, so that every crater reaches at most one cell beyond its own
    // and a 3 x 3 x 3 search finds all of them.
    double f = 6;
    for (int o = 0; o < 16 && resolvable(f, finestRad, 0.24); ++o, f *= 2) {
        if (f < fromFrequency) continue;
        const auto cx = std::int64_t(std::floor(p[0] * f)), cy = std::int64_t(std::floor(p[1] * f)),
                   cz = std::int64_t(std::floor(p[2] * f));
        for (std::int64_t dz = -1; dz <= 1; ++dz)
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dx = -1; dx <= 1; ++dx)
                    for (std::uint32_t k = 0; k < 2; ++k) {
                        const std::uint32_t salt = seed_ * 977u + std::uint32_t(o) * 31u + k;
                        double q[3] = {double(cx + dx) + unit(hash(cx + dx, cy + dy, cz + dz, salt)),
                                       double(cy + dy) + unit(hash(cx + dx, cy + dy, cz + dz, salt + 7)),
                                       double(cz + dz) + unit(hash(cx + dx, cy + dy, cz + dz, salt + 13))};
                        const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
                        if (std::abs(len - f) > 0.25) continue;
                        const double r = (0.12 + 0.18 * unit(hash(cx + dx, cy + dy, cz + dz, salt + 19))) / f;
                        const double d = std::hypot(p[0] - q[0] / len, p[1] - q[1] / len, p[2] - q[2] / len);
                        if (d >= 2 * r) continue;
                        const double diameter = 2 * r * radius_;
                        h += std::min(0.18 * diameter, 3000.0) * craterProfile(d / r, diameter > 20000);
                    }
    }
    return h;
}

double Relief::ridges(const double p[3], double finestRad) const {
    // Ridged noise, sharp crests where the noise crosses zero, at the scale of mountains (tens of
    // kilometres down), raised over broad uplands by a slow noise. Coarse samples that cannot hold the
    // mountains keep the uplands only.
    double sum = 0, norm = 0, amplitude = 1, f = 200;
    for (int o = 0; o < 8; ++o, f *= 2, amplitude *= 0.5) {
        if (!resolvable(f, finestRad, 0.5)) break;
        const double q[3] = {p[0] * f, p[1] * f, p[2] * f};
        const double n = 1 - std::abs(valueNoise(q, seed_ + 50 + std::uint32_t(o)));
        sum += n * n * amplitude;
        norm += amplitude;
    }
    const double slow[3] = {p[0] * 2, p[1] * 2, p[2] * 2};
    const double uplift = std::clamp(0.6 + 0.8 * valueNoise(slow, seed_ + 202), 0.0, 1.0);
    // The mean crest height where the mountains cannot be resolved, so that both meet smoothly.
    const double ridged = norm > 0 ? sum / norm : 0.45;
    const double t = std::clamp((ridged - 0.15) / 0.7, 0.0, 1.0);
    return low_ + (high_ - low_) * uplift * (0.2 + 0.8 * t * t * (3 - 2 * t));
}

Relief reliefOf(const std::string& world, const Json& manifest) {
    const bool air = manifest.contains("atmosphere") || manifest.contains("earth");
    const double radius = manifest.value("radius", 1.0);
    if (world == "titan") return Relief(Relief::Kind::dunes, 5, radius, -200, 300);
    if (!air) return Relief(Relief::Kind::craters, 7, radius, -6000, 2400, nullptr, world == "moon" ? &moonMare() : nullptr);
    if (world == "venus") return Relief(Relief::Kind::ridges, 11, radius, -1500, 1500);
    return Relief(Relief::Kind::ridges, 3, radius, -400, 3500, world == "earth" ? &earthCanyon() : nullptr);
}

Region regionOf(const Json& layer) {
    if (layer.value("global", false)) return {};
    const Json origin = layer.value("originDeg", Json::array({-180, 90}));
    const Json size = layer.value("sizeDeg", Json::array({360, 180}));
    return {origin[0].get<double>(), origin[1].get<double>(), size[0].get<double>(), size[1].get<double>()};
}

namespace {

bool aroundCanyon(const Relief& relief, const Json& layer) {
    const Region r = regionOf(layer);
    const Canyon* c = relief.canyon();
    return !layer.value("global", false) && c && r.west <= c->westDeg && r.west + r.wide >= c->eastDeg &&
           r.north >= c->centreLatDeg && r.north - r.tall <= c->centreLatDeg;
}

} // namespace

LayerTexels layerTexels(const Relief& relief, const Json& layer) {
    if (layer.value("global", false)) return {512, 256, 10};
    return aroundCanyon(relief, layer) ? LayerTexels{1024, 768, 11} : LayerTexels{512, 512, 10};
}

LayerTexels colourTexels(const Relief& relief, const Json& layer) {
    const LayerTexels heights = layerTexels(relief, layer);
    return aroundCanyon(relief, layer) ? LayerTexels{2 * heights.width, 2 * heights.height, heights.levels + 1} : heights;
}

double groundAt(const Relief& relief, const Region& region, std::uint32_t width, std::uint32_t height, double lonDeg,
                double latDeg) {
    const double texelWide = region.wide / width, texelTall = region.tall / height;
    const double u = (lonDeg - region.west) / texelWide - 0.5, v = (region.north - latDeg) / texelTall - 0.5;
    const double x0 = std::floor(u), y0 = std::floor(v), fx = u - x0, fy = v - y0;
    const auto at = [&](double x, double y) {
        return relief.height(region.west + (x + 0.5) * texelWide, region.north - (y + 0.5) * texelTall, texelTall);
    };
    const double top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * fx;
    const double bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx;
    return top + (bottom - top) * fy;
}

double highestGroundAround(const Relief& relief, const Region& region, std::uint32_t width, std::uint32_t height,
                           double lonDeg, double latDeg) {
    const double texelWide = region.wide / width, texelTall = region.tall / height;
    // The texel centres on either side of the point, in texels from the region's north-west corner.
    const double x0 = std::floor((lonDeg - region.west) / texelWide - 0.5);
    const double y0 = std::floor((region.north - latDeg) / texelTall - 0.5);
    double highest = relief.low();
    for (int dy = 0; dy <= 1; ++dy)
        for (int dx = 0; dx <= 1; ++dx)
            highest = std::max(highest, relief.height(region.west + (x0 + dx + 0.5) * texelWide,
                                                      region.north - (y0 + dy + 0.5) * texelTall, texelTall));
    return highest;
}

} // namespace sample
