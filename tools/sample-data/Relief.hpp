#pragma once

#include "SampleRoot.hpp"

#include <cstdint>

namespace sample {

/// A canyon cut into a plateau: a meandering gorge whose stepped walls (cliffs of hard rock, slopes of
/// soft rock and benches between them), cut back by side ravines with spurs between them, expose the
/// rock layers between its floor and its rim.
struct Canyon {
    double westDeg, eastDeg;    ///< where the gorge runs
    double centreLatDeg;        ///< its mean latitude
    double plateauLonDeg;       ///< the middle of the plateau around it
    double plateauRadiusDeg;    ///< where the plateau gives way to the hills around it
    double rimMetres;           ///< the plateau's height
    double depthMetres;         ///< from the rim down to the floor
    double wallMetres;          ///< how far each wall reaches from the floor's edge to the rim
    double floorMetres() const { return rimMetres - depthMetres; }
};

/// The canyon of the sample Earth, under its canyon site.
const Canyon& earthCanyon();

/// A mare: lava flooded the cratered ground, and only a faint trace of the old relief and the small
/// craters made since show on its plain.
struct Mare {
    double lonDeg, latDeg; ///< its middle
    double radiusDeg;      ///< where its shore begins
};

/// The mare of the sample Moon, under its plain and landing sites.
const Mare& moonMare();

/// The ground of a sample world as a height in metres at every longitude and latitude: craters of many
/// sizes on airless bodies, ridged mountains and valleys elsewhere, fields of long dunes on a hazy
/// moon, and a canyon where the world has one. Deterministic for a seed, and the same function at every resolution, so that a regional layer
/// continues the global one it lies on.
class Relief {
public:
    enum class Kind { craters, ridges, dunes };

    Relief(Kind kind, std::uint32_t seed, double radiusMetres, double lowMetres, double highMetres,
           const Canyon* canyon = nullptr, const Mare* mare = nullptr);

    /// The height at a point, with no feature finer than `finestDeg` (the texel the height is sampled
    /// for), so that coarse mip levels do not alias.
    double height(double lonDeg, double latDeg, double finestDeg) const;
    /// Patches of darker and lighter ground at a point, in -1..1: lava flows of a few to a few tens of
    /// kilometres with lobed edges, none finer than `finestDeg`, so that a regional colour layer
    /// continues the global one.
    double flows(double lonDeg, double latDeg, double finestDeg) const;
    /// How deep the canyon cuts below its plateau at a point, 0 outside it.
    double cut(double lonDeg, double latDeg, double finestDeg) const;

    double low() const { return low_; }
    double high() const { return high_; }
    const Canyon* canyon() const { return canyon_; }

private:
    double craters(const double p[3], double finestRad) const;
    /// The craters alone, those of frequency `fromFrequency` (per radian) and finer.
    double craterField(const double p[3], double finestRad, double fromFrequency) const;
    /// The ground of a mare: the relief seen at the global layer's texel, a trace of the finer one, and
    /// the small craters in full.
    double flooded(double h, const double p[3], double lonDeg, double latDeg, double finestDeg) const;
    double ridges(const double p[3], double finestRad) const;
    /// Long dunes running east and west a few kilometres apart, closer in some places and wider in
    /// others, with flat ground between them, wavering and swelling along their length; where a sample
    /// cannot hold them, their mean height.
    double dunes(const double p[3], double latRad, double finestRad) const;
    double hills(const double p[3], double finestRad, int octaves) const;
    /// The ground around the canyon: the plateau over the hills, the gorge cut into it.
    double carved(double h, const double p[3], double lonDeg, double latDeg, double finestDeg) const;

    Kind kind_;
    std::uint32_t seed_;
    double radius_;
    double low_;
    double high_;
    const Canyon* canyon_;
    const Mare* mare_;
};

/// The relief of a terrain world, from its manifest: craters without an atmosphere, ridges with one.
Relief reliefOf(const std::string& world, const Json& manifest);

/// The part of the sphere a surface layer covers.
Region regionOf(const Json& layer);

/// The size of a terrain layer's textures.
struct LayerTexels {
    std::uint32_t width, height, levels;
};

/// A terrain layer's height texture: 512 texels across and down (256 down for a global layer) in 10
/// mip levels; a regional layer around a canyon 1024 x 768 in 11, texels of about 70 m, which hold the
/// cliffs and benches of its walls where texels of a hundred metres smoothed them into one slope. The
/// ground's mesh is no finer than the height texels, and a finer one costs a CPU rasteriser more of
/// the frame than the cliffs gain.
LayerTexels layerTexels(const Relief& relief, const Json& layer);

/// A terrain layer's colour texture: as its heights, and twice as fine around a canyon (about 35 m),
/// where a texel taken down a cliff spans the height of a bed or more.
LayerTexels colourTexels(const Relief& relief, const Json& layer);

/// The ground a layer `width` x `height` over `region` gives at a point: its four nearest texels'
/// heights, blended as a bilinear filter blends them.
double groundAt(const Relief& relief, const Region& region, std::uint32_t width, std::uint32_t height, double lonDeg,
                double latDeg);

/// The texels of a layer `width` x `height` over `region` whose heights the ground at a point is
/// interpolated from, and the relief there sampled as the layer samples it: the highest of them.
double highestGroundAround(const Relief& relief, const Region& region, std::uint32_t width, std::uint32_t height,
                           double lonDeg, double latDeg);

} // namespace sample
