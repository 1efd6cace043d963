#pragma once

#include "data/decoders/Rows.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/JsonBuilder.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace data {

/// A site's "cme" block (`Tour::CMESite`): the coronal mass ejections shown at the site and the site
/// clock that maps site time onto the scene's date. Only `startUTC` is required; the readers apply the
/// defaults noted on the fields.
struct CMESite {
    /// Scene second 0 when `startUTC` cannot be parsed: 2024-05-08T00:00:00Z.
    static constexpr double kFallbackStart = 1715126400.0;

    std::optional<std::string> table; ///< kept; drawing always uses the table "may2024"
    std::string startUTC;
    std::optional<double> rate; ///< scene seconds per site second; 1 when absent
    /// Rows [site time, scene seconds], ascending in site time.
    std::optional<Rows> timeKeys;
    /// "eclipticJ2000", or anything else (the Sun's Carrington frame).
    std::optional<std::string> frame;
    std::optional<double> gradeExponent;      ///< 0 when absent
    std::optional<double> gradeReferenceRsun; ///< 20 when absent
    std::optional<double> gradeFloorRsun;     ///< 3 when absent
    std::optional<double> displayGain;        ///< used only without `displayGainKeys`
    /// Rows [site time, gain].
    std::optional<Rows> displayGainKeys;
    std::optional<double> unitDistanceAU; ///< the site sky's Sun distance, else 1, when absent
    std::optional<double> frontOutline;
    std::optional<std::int64_t> marchRows;

    /// Scene second 0 in seconds since 1970: `startUTC` as an ISO 8601 date-time, else the fallback.
    double start() const;
    /// Scene seconds after `start()` shown at a site time: piecewise linear along the time keys that
    /// hold at least two numbers, continued at `rate` before the first and after the last; without
    /// such keys site time × `rate`.
    double sceneSeconds(double siteTime) const;
    /// The display gain at a site time: `displayGain` when there are no display-gain keys (1 when it is
    /// absent too), multiplied by the gain curve of the keys (log-linear, 1 without usable rows).
    double displayGainAt(double siteTime) const;

    static CMESite decode(const platform::json::Value& v);
    platform::json::Builder encode() const;
};

} // namespace data
