#pragma once

#include "platform/foundation/Json.hpp"

#include <glm/vec3.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace space {

/// A table of coronal mass ejections launched from the Sun over a few days, each a graduated-cylindrical
/// shell whose apex height and speed are tabulated over time (`<data root>/cme/<name>.json`). Decoded
/// strictly: every key is required and a wrong type refuses the whole file. Immutable once loaded.
struct CMETable {
    /// The epoch when `epochUTC` does not parse: 2024-05-08T00:00:00Z.
    static constexpr double kFallbackEpoch = 1715126400.0;

    struct GCS {
        double latDeg = 0, lonDeg = 0, tiltDeg = 0; // informational
        double kappa = 0;                           // aspect ratio of the cross-section
        double alphaDeg = 0;                        // half-angle between the legs
        double speedKms = 0;                        // informational
        std::vector<double> kappaFractions;         // ascending abscissae, fractions of kappa
        std::vector<double> unitVolume;             // shell volume for unit apex length at each
        double sheathGain = 0;

        static GCS decode(const platform::json::Value& v);
    };

    struct CME {
        struct Apex {
            double height; // metres from the Sun's centre
            double speed;  // metres per second
        };

        std::string id;
        std::string flare, flarePeak; // informational
        GCS gcs;
        std::vector<double> directionEcliptic, legAxisEcliptic, sourceEcliptic;
        double electrons = 0;
        double launchSeconds = 0;
        std::vector<double> t, apexM, apexSpeed;
        /// False for a CME whose arrays are shorter than those they pair with (`apexSpeed` than `t`,
        /// `unitVolume` than `kappaFractions`): it is never drawn. Set when the table is decoded.
        bool usable = true;

        /// The apex height and speed at `seconds` after the table's epoch: none before the first sample,
        /// without two usable samples or where the interpolated height is not above 0; the last sample's
        /// values from the last sample's time on.
        std::optional<Apex> apex(double seconds) const;

        /// A direction array as a vector: (0, 0, 1) for fewer than three numbers.
        static glm::dvec3 direction(const std::vector<double>& numbers);

        static CME decode(const platform::json::Value& v);
    };

    std::string epochUTC;
    double sunRadiusM = 0;
    double kappaEarly = 0;
    std::vector<CME> cmes;

    /// `epochUTC` in seconds since 1970, or the fallback epoch when it does not parse.
    double epoch() const;

    /// Reads `<data root>/cme/<name>.json`; none (logged) when it is missing or does not decode.
    static std::optional<CMETable> load(const std::string& name);
    /// Reads a table file; none (logged) when it is missing or does not decode.
    static std::optional<CMETable> loadFile(const std::filesystem::path& file);
    /// Decodes a table's text; throws `platform::json::DecodeError`. Logs each unusable CME.
    static CMETable decodeText(std::string_view text);

    static CMETable decode(const platform::json::Value& v);
};

} // namespace space
