#pragma once

#include "data/decoders/Rows.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/JsonBuilder.hpp"

#include <glm/mat3x3.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace data {

/// The "space" block of a world manifest of kind "space": the bodies the world's space sites may show
/// and the ephemeris tables they need. No defaults applied here; the space scene applies them.
struct SpaceManifest {
    /// A body's pole and prime-meridian model, angles in degrees.
    struct Rotation {
        std::vector<double> ra;  ///< pole right ascension: polynomial in Julian centuries of TDB since J2000
        std::vector<double> dec; ///< pole declination: polynomial in centuries
        std::vector<double> pm;  ///< prime-meridian angle: polynomial in days of TDB since J2000
        /// Periodic terms [phase, rate, ra amplitude, dec amplitude, pm amplitude]; shorter rows are
        /// skipped, further numbers ignored.
        std::optional<Rows> terms;

        /// The rotation taking an ICRF direction to body-fixed coordinates at `tdb` (seconds since J2000);
        /// its transpose maps body-fixed to ICRF.
        glm::dmat3 icrfToBody(double tdb) const;

        static Rotation decode(const platform::json::Value& v);
        platform::json::Builder encode() const;
    };

    struct Body {
        std::string id;
        std::string name;
        double radiusKm = 0;
        std::optional<double> polarRadiusKm;
        std::optional<double> albedo; ///< 0.3 when absent
        /// "table:<name>" makes scene creation load that ephemeris table; other values have no effect.
        std::optional<std::string> ephemeris;
        std::optional<std::string> sky; ///< the body's `id` when absent
        std::optional<std::vector<double>> colour;
        std::optional<Rotation> rotation; ///< without it the body frame is the ecliptic frame
        std::optional<bool> rings;
        std::optional<std::string> kind;
        std::optional<std::string> parent;
        std::optional<double> orbitPeriodDays;

        static Body decode(const platform::json::Value& v);
        platform::json::Builder encode() const;
    };

    /// In scene order. Ids should be unique; `body` finds the first of a repeated id.
    std::vector<Body> bodies;
    std::optional<std::vector<std::string>> tables;

    /// The first body with this id, or nullptr.
    const Body* body(std::string_view id) const;

    static SpaceManifest decode(const platform::json::Value& v);
    platform::json::Builder encode() const;
};

} // namespace data
