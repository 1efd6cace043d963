#pragma once

#include "platform/foundation/Json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace data {

/// A tour site's additions to an Earth world: a regional cloud and night-lights map with the window
/// each covers, cloud and wind adjustments, switches, relief and canyon strata. Every key optional;
/// it has an effect only on a world whose manifest has an `earth` block.
struct EarthSite {
    /// The canyon strata; all six keys required once the object is present.
    struct Strata {
        std::string table;
        double zMin = 0;
        double zMax = 0;
        /// Longitude and latitude in degrees; used only with exactly two numbers.
        std::vector<double> ref;
        /// Used only with exactly two numbers.
        std::vector<double> dip;
        double base = 0;
        static Strata decode(const platform::json::Value& v);
    };

    std::optional<std::string> clouds;
    /// Used only with exactly four numbers (see the Earth renderer).
    std::optional<std::vector<double>> cloudWindow;
    std::optional<std::string> nightLights;
    std::optional<std::vector<double>> nightWindow;
    std::optional<double> cloudOpacity;
    std::optional<double> cloudAltitude;
    std::optional<double> windSpeed;
    std::optional<double> nightGain;
    std::optional<bool> moonLight;
    std::optional<bool> airglow;
    std::optional<double> relief;
    std::optional<bool> detail;
    std::optional<Strata> strata;

    static EarthSite decode(const platform::json::Value& v);
};

} // namespace data
