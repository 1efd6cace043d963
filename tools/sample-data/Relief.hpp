#pragma once

#include "SampleRoot.hpp"

#include <cstdint>

namespace sample {

/// The ground of a sample world as a height in metres at every longitude and latitude: craters of many
/// sizes on airless bodies, ridged mountains and valleys elsewhere. Deterministic for a seed, and the
/// same function at every resolution, so that a regional layer continues the global one it lies on.
class Relief {
public:
    enum class Kind { craters, ridges };

    Relief(Kind kind, std::uint32_t seed, double radiusMetres, double lowMetres, double highMetres);

    /// The height at a point, with no feature finer than `finestDeg` (the texel the height is sampled
    /// for), so that coarse mip levels do not alias.
    double height(double lonDeg, double latDeg, double finestDeg) const;

    double low() const { return low_; }
    double high() const { return high_; }

private:
    double craters(const double p[3], double finestRad) const;
    double ridges(const double p[3], double finestRad) const;
    double hills(const double p[3], double finestRad, int octaves) const;

    Kind kind_;
    std::uint32_t seed_;
    double radius_;
    double low_;
    double high_;
};

/// The relief of a terrain world, from its manifest: craters without an atmosphere, ridges with one.
Relief reliefOf(const std::string& world, const Json& manifest);

/// The part of the sphere a surface layer covers.
Region regionOf(const Json& layer);

/// The texels of a layer `width` x `height` over `region` whose heights the ground at a point is
/// interpolated from, and the relief there sampled as the layer samples it: the highest of them.
double highestGroundAround(const Relief& relief, const Region& region, std::uint32_t width, std::uint32_t height,
                           double lonDeg, double latDeg);

} // namespace sample
