#pragma once

#include "platform/foundation/Json.hpp"

#include <glm/vec3.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace terrain {

/// The `mesh` block of a mesh body's `planet.json`: its level-of-detail files, surface photometry,
/// shadow-map sizes, jets and coma. Decoded strictly (a missing required key or a wrong type rejects
/// the whole block); defaults apply where the values are read, through the accessors below.
struct MeshConfig {
    struct LOD {
        std::string file;
        std::optional<std::int64_t> triangles; ///< decoded only: a level's count comes from its file
        static LOD decode(const platform::json::Value& v);
    };
    struct Jet {
        std::optional<std::string> name;
        std::vector<double> source;
        std::vector<double> normal;
        std::vector<double> axis;
        std::optional<double> widthDeg;
        std::optional<double> strength;
        static Jet decode(const platform::json::Value& v);
    };
    struct Coma {
        std::optional<std::vector<std::vector<std::string>>> afRho;
        std::optional<double> asymmetry;
        std::optional<std::vector<double>> colour;
        std::optional<std::int64_t> samples;
        static Coma decode(const platform::json::Value& v);

        double asymmetryOrDefault() const { return asymmetry.value_or(0.6); }
        glm::dvec3 colourOrDefault() const;
        std::int64_t samplesOrDefault() const { return samples.value_or(28); }
    };

    std::vector<LOD> lods;
    std::optional<double> minTrianglePixels;
    std::optional<double> albedo;
    std::optional<double> lambertShare;
    std::optional<double> phaseSlope;
    std::optional<double> oppositionAmp;
    std::optional<double> oppositionWidth;
    std::optional<std::vector<double>> colour;
    std::optional<double> displayGain;
    std::optional<std::int64_t> shadowMapSize;
    std::optional<std::int64_t> shadowMapSizeLowEnd;
    std::optional<double> detailMetres;
    std::optional<double> detailStrength;
    std::optional<std::vector<Jet>> jets;
    std::optional<Coma> coma;

    static MeshConfig decode(const platform::json::Value& v);

    /// The surface colour: the first three entries, white when fewer are given.
    glm::dvec3 colourOrDefault() const;
    /// The entries of `lods` to load, finest first: all of them, except that the low-end class never
    /// loads the finest level when there is a coarser one.
    std::vector<std::size_t> levelsToLoad(bool lowEnd) const;
    /// The shadow map's edge in texels for the device class.
    std::int64_t shadowMapEdge(bool lowEnd) const {
        return lowEnd ? shadowMapSizeLowEnd.value_or(2048) : shadowMapSize.value_or(4096);
    }
};

/// The whole `planet.json` as the mesh renderer reads it: only its `mesh` block.
struct MeshManifestExtras {
    std::optional<MeshConfig> mesh;
    static MeshManifestExtras decode(const platform::json::Value& v);
};

/// A comet's activity over time (afRho, metres): points sorted by date, interpolated linearly in the
/// logarithm of the value.
class ActivityCurve {
public:
    using Point = std::pair<double, double>; ///< seconds since 1970, value

    ActivityCurve() = default;
    /// From the block's entries of [date, value] strings: a date is an internet date-time or else a
    /// full date; the value must be a whole finite number. Other entries are skipped.
    static ActivityCurve parse(const std::vector<std::vector<std::string>>& entries);

    const std::vector<Point>& points() const { return points_; }
    bool empty() const { return points_.empty(); }
    /// The activity at `epoch` (an internet date-time): 0 without points, the first value without a
    /// usable epoch or before the first date, the last after the last date.
    double at(const std::optional<std::string_view>& epoch) const;

private:
    std::vector<Point> points_;
};

} // namespace terrain
