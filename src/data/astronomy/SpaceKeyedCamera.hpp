#pragma once

#include "data/astronomy/SpaceScene.hpp"

#include <glm/vec3.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace data {

/// The keyed camera of a space site: each key resolved to a control (centre, log distance, azimuth and
/// elevation around it, look target, up, yaw, pitch, roll, field of view) with the bodies at an
/// instant, the curves between keys, and the pose of a control. A view over its scene, which must
/// outlive it; it keeps no state of its own, so any thread that may read the scene may use one.
class SpaceKeyedCamera {
public:
    using Camera = SpaceScene::Camera;

    explicit SpaceKeyedCamera(const SpaceScene& scene) : scene_(scene) {}

    /// The camera at a site time along the scene's keys (at least one), with bodies placed at `tdb`.
    Camera at(double siteTime, double tdb, double aspect) const;
    /// The camera pinned to one key, looking at its centre with the ecliptic's north up (the
    /// "spaceCam" setting).
    Camera pinned(const SpaceSite::CameraKey& key, double tdb, double aspect) const;

    /// One camera key resolved at an instant.
    struct Control {
        glm::dvec3 centre{0.0};
        double logD = 0;
        double az = 0;
        double el = 0;
        std::optional<glm::dvec3> look;
        glm::dvec3 up{0.0, 0.0, 1.0};
        double yaw = 0, pitch = 0, roll = 0;
        double fov = 50;
        glm::dvec3 fwd{0.0, 0.0, -1.0};
        double lookDist = 1;
        std::optional<glm::dvec3> fwdMix;
    };

private:
    Control control(const SpaceSite::CameraKey& key, double tdb, double aspect) const;
    /// The key's distance from its centre, metres, before any fit.
    double keyDistance(const SpaceSite::CameraKey& key, const std::string* centreId) const;
    /// Moves the control's centre and returns the distance that fits the key's bodies in view, or
    /// `distance` when none of them is known.
    double fitBodies(const SpaceSite::CameraKey& key, Control& c, double distance, double tdb, double aspect) const;
    Camera zoom(std::size_t k, double u, double tdb, double aspect) const;
    Control spline(std::size_t k, double u, double tdb, double aspect) const;
    std::optional<glm::dvec3> positionOf(const std::string& id, double tdb) const;

    const SpaceScene& scene_;
};

/// The "spaceCam" setting parsed: "body, radii, azimuth, elevation[, fov]" pins every space camera to a
/// body, on its Sun side. None when the text has fewer than four fields or fields two to four are not
/// numbers.
std::optional<SpaceSite::CameraKey> parseSpaceCam(std::string_view text);
/// The "spaceCam" setting, read once per process.
const std::optional<SpaceSite::CameraKey>& spaceCamSetting();

} // namespace data
