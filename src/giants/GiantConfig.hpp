#pragma once

#include "platform/foundation/Json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace giants {

/// The "giant" block of a giant world's planet.json. Every key is optional and stays absent when
/// missing: the readers apply the defaults where they use a value.
struct GiantConfig {
    /// One cloud map laid over the sphere.
    struct Layer {
        std::string id;
        std::optional<std::string> kind; // "polarNorth", "polarSouth"; anything else a rectangle
        std::string color;
        std::optional<std::string> enhancedColor;
        std::optional<std::vector<double>> originDeg;
        std::optional<std::vector<double>> sizeDeg;
        std::optional<double> maxColatDeg;
        std::optional<double> blendMargin;
        std::optional<bool> coverage;
        std::optional<double> gain;
        static Layer decode(const platform::json::Value& v);
    };
    /// The zonal wind profile, south pole first.
    struct Wind {
        double latStepDeg = 0;
        std::vector<double> u; // metres per second
        static Wind decode(const platform::json::Value& v);
    };
    struct Vortex {
        std::optional<std::string> name;
        double lon = 0, lat = 0, semiLonDeg = 0, semiLatDeg = 0;
        double periodHours = 0; // the sign gives the sense of rotation
        std::optional<double> core, edge;
        static Vortex decode(const platform::json::Value& v);
    };
    struct Hexagon {
        double colatDeg = 0;
        std::optional<double> widthDeg, orientationDeg;
        static Hexagon decode(const platform::json::Value& v);
    };
    /// The enhanced look with the haze, flow and detail settings.
    struct Enhanced {
        std::optional<std::vector<std::vector<double>>> colorMatrix;
        std::optional<double> timeLapse, flowCycle, lowpassDeg, hazeBeta, hazeScaleHeightKm;
        std::optional<std::vector<double>> hazeColor;
        std::optional<double> hazeG, hazeStrength, detailStrength, detailPeriodKm, ringShine;
        std::optional<std::vector<double>> nightColor;
        std::optional<double> minnaertK, albedoGain, ringBrightness; // the enhanced look only
        static Enhanced decode(const platform::json::Value& v);
    };

    std::optional<std::vector<Layer>> layers;
    std::optional<bool> globalCoverage;
    std::optional<double> minnaertK;
    std::optional<std::vector<double>> noDataColor;
    std::optional<double> albedoGain;
    std::optional<Wind> wind;
    std::optional<std::vector<Vortex>> vortices;
    std::optional<Hexagon> hexagon;
    std::optional<std::string> noise;
    std::optional<Enhanced> enhanced;
    std::optional<double> ringBrightness;
    std::optional<double> ringOpacity;

    static GiantConfig decode(const platform::json::Value& v);
};

/// The keys of the "rings" block the disc pass draws the rings with.
struct GiantRings {
    double innerRadius = 0; // metres from the planet's centre
    double outerRadius = 0;
    std::string profile;    // lit side's radial profile
    std::optional<std::string> unlitProfile;
    std::optional<std::vector<double>> normalPole; // body-fixed, z north
    std::optional<double> tauScale;
    static GiantRings decode(const platform::json::Value& v);
};

/// The two blocks of planet.json the giant renderer reads; every other key is ignored.
struct GiantManifest {
    std::optional<GiantConfig> giant;
    std::optional<GiantRings> rings;
    static GiantManifest decode(const platform::json::Value& v);
};

/// The world's planet.json read as a `GiantManifest`. A file that cannot be read or decoded is logged
/// as "giant block of <id> unreadable (<error>); defaults" and gives neither block.
GiantManifest readGiantManifest(const std::filesystem::path& file, const std::string& worldId);

/// The first three numbers of a list that has at least three, else `fallback`.
struct Rgb {
    double r, g, b;
};
Rgb firstThree(const std::optional<std::vector<double>>& list, Rgb fallback);

} // namespace giants
