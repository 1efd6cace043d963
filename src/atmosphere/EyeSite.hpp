#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"

#include <glm/vec3.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace atmosphere {

/// cd/m² of a white diffusing surface under the Sun's 128000 lux at 1 AU (128000 / π).
inline constexpr double whiteSurfaceAt1AU = 40743.66543152521;

/// A planet or moon in the site's sky, in the world's body-fixed frame.
struct SkyBody {
    /// Centre, metres.
    glm::dvec3 pos{0.0};
    /// Mean radius, metres.
    double radius = 0;
    /// Unit vector from the body towards the Sun.
    glm::dvec3 sunDir{1.0, 0.0, 0.0};
    double albedo = 0.3;
};

/// A sky body as one frame's camera sees it, in the camera's east-north-up frame.
struct BodyENU {
    /// Centre relative to the camera, metres.
    glm::dvec3 p{0.0};
    double r2 = 0;
    double r = 0;
    /// Towards the Sun.
    glm::dvec3 sun{0.0};
    double albedo = 0;
};

/// What the eye model knows of the current world and its sky. Luminance factors (`starL0`, `albedo`,
/// `night`) are relative to a white diffusing surface lit by the Sun at the site's distance; `unit`
/// turns them into cd/m².
struct EyeSite {
    std::string id;
    /// Metres.
    double radius = 1;
    bool giant = false;
    bool star = false;
    /// The centre luminance of a star's disc (star worlds only).
    double starL0 = 0;
    double albedo = 0.3;
    /// The luminance factor of unlit ground.
    double night = 0;
    /// Distance to the Sun, AU, at least 0.001.
    double dAU = 1;
    /// cd/m² per render radiance unit.
    double unit = whiteSurfaceAt1AU;
    std::vector<SkyBody> bodies;

    EyeSite() { bodies.reserve(32); }

    /// Fills the site from its sky (none: 1 AU and no bodies) and its world.
    void set(const data::Tour::Sky* sky, const data::PlanetManifest& manifest);
};

/// The ground albedo of a known world, for manifests that give none.
std::optional<double> tabulatedAlbedo(std::string_view id);

/// One frame's geometry for the scene samples: the camera's axes, the ground sphere, the Sun and the
/// ring plane, all in the camera's east-north-up frame whose origin is the world's centre (the camera
/// sits on its up axis).
struct EyeView {
    glm::dvec3 right{1.0, 0.0, 0.0};
    glm::dvec3 up{0.0, 1.0, 0.0};
    glm::dvec3 forward{0.0, 0.0, 1.0};
    /// Distance of the camera from the centre, metres.
    double camDist = 1;
    /// Radius of the ground sphere, metres.
    double groundR = 1;
    /// camDist² − groundR².
    double groundC = 0;
    glm::dvec3 sunENU{0.0, 0.0, 1.0};
    /// Luminance factor of the empty sky (Mars's dusty daytime sky only).
    double skyL = 0;
    /// The world is Saturn: the ring plane is tested.
    bool saturn = false;
    /// The world's north axis.
    glm::dvec3 ringNormal{0.0, 0.0, 1.0};
    /// 1, or 0.08 when the camera sees the unlit face of the rings.
    double ringLit = 1;

    /// The view of `pose` with the Sun towards `sunPF` (body-fixed); refills `bodies` with the site's sky
    /// bodies relative to the camera.
    EyeView(const data::CameraPose& pose, const glm::dvec3& sunPF, const EyeSite& site, std::vector<BodyENU>& bodies);

    /// Whether the ground sphere hides the direction `v` (unit, east-north-up) from the camera.
    bool groundHides(const glm::dvec3& v) const;
    /// Whether the Sun is inside a view of half-height tangent `tanH` and width / height `aspect`, and
    /// not behind the ground.
    bool sunInPicture(double tanH, double aspect) const;
};

/// The luminance seen along one direction, and whether it ends on something solid.
struct SceneSample {
    /// cd/m², finite and at least 0.
    double luminance = 0;
    /// The nearest hit is the ground, the star's disc or a sky body (not the rings, not the sky).
    bool ground = false;
};

/// The luminance along the unit direction `d` (east-north-up): the lit or unlit ground, a star's
/// limb-darkened disc, the sky bodies (black on their night side), Saturn's rings in front of them, or
/// the empty sky.
SceneSample sceneSample(const EyeView& view, const EyeSite& site, std::span<const BodyENU> bodies,
                        const glm::dvec3& d);

/// The light a sky body sends to the eye, as a luminance factor times steradians (times the site's
/// `unit` for lux): its disc's solid angle times the mean of albedo × cos(incidence) over the disc at
/// its phase, as the scene samples see a lit sphere.
double bodyLight(const BodyENU& body);
/// The solid angle of a sky body's disc, steradians; 0 for a camera inside it.
double discSolidAngle(const BodyENU& body);

} // namespace atmosphere
