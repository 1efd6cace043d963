#pragma once

#include "platform/foundation/Json.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace data {

/// An aurora map `cme/<name>.json` under the data root: the auroral oval as a texture of the column
/// emission seen from above, the shell the light comes from, the geomagnetic pole and the vertical
/// profiles of the emission lines. Every key but `redShare` is required; the defaults of short arrays
/// are applied where the map is drawn, not here.
struct AuroraMap {
    /// One emission line's vertical profile; every key required.
    struct Profile {
        double peak = 0;       ///< altitude of the peak, in the units of `shell`
        double sigmaBelow = 0; ///< width of the fall-off below the peak
        double scaleAbove = 0; ///< scale height of the fall-off above it
        double column = 0;     ///< column normalisation
        /// Linear RGB of the line; used only with at least three numbers.
        std::vector<double> colour;
        double unitsPerKR = 0; ///< render radiance units per kilorayleigh

        static Profile decode(const platform::json::Value& v);
    };

    /// The texture file (NBTX), relative to `cme/`.
    std::string texture;
    /// The texture's coverage window: at least four numbers (a shorter one rejects the map, since the
    /// drawing reads four).
    std::vector<double> window;
    double columnKRAtCode1 = 0;
    double greenShare = 0;
    std::optional<double> redShare; ///< 1 when absent
    double blueRatio = 0;
    double footprintAltitude = 0;
    /// Bottom and top of the emitting shell in metres; 85000 and 450000 where elements are missing.
    std::vector<double> shell;
    /// Latitude and longitude of the geomagnetic pole in degrees; 80.8 and -72.6 where missing.
    std::vector<double> magneticPole;
    /// By line name; "green", "red" and "blue" are drawn, a missing one adds nothing.
    std::map<std::string, Profile> profiles;

    static AuroraMap decode(const platform::json::Value& v);
};

} // namespace data
