/*
 * Builds and repairs the per-frame values the renderer works from. carrySiteBlocks copies a site's
 * optional parts once into shared constant blocks, so that later inputs can pass them on by
 * pointer, while a space scene's frame is taken over field by field. sanitized() and
 * siteSunDirection() both make sure that a Sun direction can be normalised before dividing by its
 * length.
 */
#include "render/frame/FrameInput.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "render/settings/Settings.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace render {

FrameInput sanitized(FrameInput input) {
    double& fov = input.camera.fovYDeg;
    // std::clamp would let NaN through, so the finite test comes first; an infinite angle also
    // becomes 50 and not a limit.
    fov = std::isfinite(fov) ? std::clamp(fov, data::CameraMath::minFovYDeg, data::CameraMath::maxFovYDeg) : 50.0;
    const glm::dvec3 sun = input.sunDirection;
    const double length = glm::length(sun);
    if (std::isfinite(length) && length > 0) {
        input.sunDirection = sun / length;
    } else {
        input.sunDirection = data::CameraMath::enuBasis(input.camera.lonDeg, input.camera.latDeg).up;
    }
    return input;
}

namespace {

template <typename T>
std::shared_ptr<const T> shared(const std::optional<T>& block) {
    return block ? std::make_shared<const T>(*block) : nullptr;
}

} // namespace

FrameInput spaceFrameInput(data::SpaceScene::Frame frame) {
    FrameInput input;
    input.camera = frame.camera;
    input.sunDirection = frame.sunDirection;
    input.time = frame.time;
    input.exposure = frame.exposure;
    input.sky = std::move(frame.sky);
    input.space = std::move(frame.space);
    return input;
}

void carrySiteBlocks(FrameInput& input, const data::Tour::Site& site) {
    // Each pointer is overwritten, so a block this site lacks is cleared in `input`.
    input.sky = shared(site.sky);
    input.ring = shared(site.ring);
    input.cme = shared(site.cme);
    input.aurora = shared(site.aurora);
    input.earth = shared(site.earth);
    input.comet = shared(site.comet);
    input.star = shared(site.star);
}

glm::dvec3 siteSunDirection(const data::Tour::Site& site) {
    const auto azimuthSetting = render::doubleSetting("sunAzimuth");
    const auto elevationSetting = render::doubleSetting("sunElevation");
    // One setting alone is enough to pass over the sky's vector; the other angle then comes from
    // the site or its default.
    if (!azimuthSetting && !elevationSetting && site.sky && site.sky->sunDir.size() == 3) {
        const glm::dvec3 d(site.sky->sunDir[0], site.sky->sunDir[1], site.sky->sunDir[2]);
        const double length = glm::length(d);
        if (std::isfinite(length) && length > 0) return d / length;
    }
    constexpr double toRad = std::numbers::pi / 180.0;
    const double az = azimuthSetting.value_or(site.sun ? site.sun->azimuth : 250.0) * toRad;
    const double el = elevationSetting.value_or(site.sun ? site.sun->elevation : 35.0) * toRad;
    const auto& first = site.keyframes.empty() ? nullptr : &site.keyframes.front();
    const auto enu = data::CameraMath::enuBasis(first ? first->lon : 0.0, first ? first->lat : 0.0);
    // Azimuth runs from north through east: 90 degrees at elevation 0 points due east, and
    // elevation 90 points straight up.
    const glm::dvec3 d = enu.east * (std::sin(az) * std::cos(el)) + enu.north * (std::cos(az) * std::cos(el)) +
                         enu.up * std::sin(el);
    const double length = glm::length(d);
    // Angles that are not numbers leave no direction: the Sun then stands straight above.
    return std::isfinite(length) && length > 0 ? d / length : enu.up;
}

} // namespace render
