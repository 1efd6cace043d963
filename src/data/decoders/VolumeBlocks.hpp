#pragma once

#include "data/decoders/Rows.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/JsonBuilder.hpp"

#include <glm/vec3.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace data {

/// The "haze" block of a world manifest (`PlanetManifest::Haze`): the haze layers of a world other than
/// the Earth, with the marching and exposure settings of the whole haze. Altitudes in metres above the
/// reference sphere, extinction per metre, colours linear RGB. The decoder applies no defaults: the
/// volume effects apply them where they read each field.
struct Haze {
    struct Layer {
        /// "shell", "bands", or anything else (an exponential profile).
        std::optional<std::string> kind;
        std::optional<double> altitude;
        std::optional<double> scaleHeight;
        std::optional<double> bottom;
        std::optional<double> top;
        /// Extinction per channel at the reference altitude; a colour list (see `colourTriple`).
        std::vector<double> extinction;
        std::optional<std::vector<double>> albedo;
        std::optional<double> g;
        std::optional<double> period;
        std::optional<double> contrast;

        static Layer decode(const platform::json::Value& v);
        platform::json::Builder encode() const;
    };

    /// Every layer counts for the haze top and the optical depth; an empty list is a world without haze.
    std::vector<Layer> layers;
    std::optional<double> top;
    std::optional<std::int64_t> steps;
    std::optional<std::int64_t> terrainSteps;
    std::optional<double> multiScatter;
    std::optional<std::vector<double>> groundDiffuse;
    std::optional<double> liquidBelow;
    std::optional<std::vector<double>> liquidColor;
    std::optional<double> skyReflection;
    /// Rows [camera altitude, exposure factor], read with `exposureCurve`.
    std::optional<Rows> exposureCurve;
    std::optional<double> skyGridBelow;

    static Haze decode(const platform::json::Value& v);
    platform::json::Builder encode() const;
};

/// The "plumes" block of a world manifest (`PlanetManifest::Plumes`): volcanic vents, umbrella clouds
/// and fissure curtains. No defaults applied here.
struct Plumes {
    struct Source {
        std::optional<std::string> name;
        double lon = 0;
        double lat = 0;
        std::optional<double> height;
        std::optional<double> ground;
        /// "umbrella", "curtain", or anything else (a cone).
        std::optional<std::string> kind;
        std::optional<double> toLon;
        std::optional<double> toLat;
        double scaleHeight = 0;
        std::optional<double> halfAngleDeg;
        std::optional<double> baseWidth;
        std::optional<double> length;
        std::optional<double> radius;
        std::optional<double> tiltDeg;
        std::optional<double> tiltAzimuthDeg;
        /// A colour list (see `colourTriple`).
        std::vector<double> color;
        std::optional<double> absorption;

        static Source decode(const platform::json::Value& v);
        platform::json::Builder encode() const;
    };

    /// An empty list is a world without plumes.
    std::vector<Source> sources;
    std::optional<double> g;
    std::optional<double> isotropic;
    std::optional<double> gain;
    /// Used only with exactly two numbers.
    std::optional<std::vector<double>> horizon;

    static Plumes decode(const platform::json::Value& v);
    platform::json::Builder encode() const;
};

/// How the colour-like lists of the haze and plume blocks are read: three or more numbers give the first
/// three, one or two numbers give the first on all channels, an empty or absent list gives `fallback`.
glm::dvec3 colourTriple(const std::optional<std::vector<double>>& list, glm::dvec3 fallback);
/// The same for a list that is present (a required key).
glm::dvec3 colourTriple(const std::vector<double>& list, glm::dvec3 fallback);

} // namespace data
