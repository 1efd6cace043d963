#pragma once

#include "data/decoders/Rows.hpp"
#include "data/decoders/SpaceLineStyle.hpp"
#include "data/decoders/SpaceModelSpec.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/JsonBuilder.hpp"

#include <glm/vec3.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace data {

/// A site's "space" block: a heliocentric scene whose site clock maps onto TDB, with a keyed camera,
/// the bodies, lines and spacecraft it shows. Positions in metres in the J2000 ecliptic frame; site
/// times in seconds since the site's start. No defaults applied here; the space scene applies the ones
/// noted on the fields. A failure anywhere in the block rejects the whole tour file.
struct SpaceSite {
    /// A place: a body id for the ephemeris, or a fixed point (x, y, z). Written as a string or as an
    /// array of at least three numbers (further numbers ignored); anything else rejects the file with
    /// "expected an id or [x, y, z]".
    struct Target {
        std::variant<std::string, glm::dvec3> value;

        const std::string* id() const { return std::get_if<std::string>(&value); }
        const glm::dvec3* point() const { return std::get_if<glm::dvec3>(&value); }

        static Target decode(const platform::json::Value& v);
        platform::json::Builder encode() const;
    };

    struct CameraKey {
        double t = 0;
        std::optional<Target> centre;   ///< the Sun's centre when absent
        std::optional<std::vector<std::string>> fit;
        std::optional<double> fitMargin; ///< 0.12 when absent
        std::optional<double> distance;  ///< metres
        std::optional<double> distanceAU;
        std::optional<double> distanceRadii;
        std::optional<double> azimuth;   ///< 0 when absent
        std::optional<double> elevation; ///< 30 when absent
        std::optional<std::string> azFrame;
        std::optional<Target> lookAt;
        std::optional<std::vector<double>> up; ///< (0, 0, 1) when absent or shorter than three
        std::optional<double> yaw;
        std::optional<double> pitch;
        std::optional<double> roll;
        std::optional<double> fov;           ///< 50 when absent
        std::optional<std::string> curve;    ///< "zoom", "linear", "smooth"; otherwise the spline
        std::optional<std::vector<double>> zoomShape;

        static CameraKey decode(const platform::json::Value& v);
        platform::json::Builder encode() const;
    };

    struct Orbit {
        std::string body;
        std::optional<SpaceLineStyle::Override> style;

        static Orbit decode(const platform::json::Value& v);
        platform::json::Builder encode() const;
    };

    struct Trajectory {
        std::string id;
        std::optional<std::string> table; ///< `id` when absent
        std::optional<std::string> from;  ///< "start" when absent
        std::optional<std::string> to;    ///< "scene" when absent
        std::optional<SpaceLineStyle::Override> style;

        static Trajectory decode(const platform::json::Value& v);
        platform::json::Builder encode() const;
    };

    std::optional<std::string> epoch; ///< "now" when absent
    std::optional<double> timeRate;   ///< 1 when absent
    std::optional<Rows> timeKeys;
    std::optional<Rows> timeline;
    std::optional<Rows> timelineFromNow;
    std::optional<double> duration;
    /// In any order; the scene sorts them by `t`.
    std::vector<CameraKey> camera;
    /// Absent: every manifest body; present: only those listed (an empty list shows none).
    std::optional<std::vector<std::string>> bodies;
    std::optional<std::vector<Orbit>> orbits;
    std::optional<std::vector<Trajectory>> trajectories;
    std::optional<Rows> exposureCurve;
    std::optional<std::string> cameraPath; ///< "grandTour" hands the camera to the grand-tour path
    std::optional<std::vector<SpaceModelSpec>> models;

    static SpaceSite decode(const platform::json::Value& v);
    platform::json::Builder encode() const;
};

} // namespace data
