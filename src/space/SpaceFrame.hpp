#pragma once

#include "data/astronomy/SpaceFrameInput.hpp"
#include "data/decoders/CMESite.hpp"
#include "data/decoders/StarSite.hpp"
#include "platform/gpu/Forward.hpp"
#include "platform/view/Geometry.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace space {

/// Where the scene's end camera is, for a Sun that turns its imaged side to it.
struct SunFacing {
    glm::dvec3 position{0.0};
    double tdb = 0;
};

/// The per-frame view of a space scene that the renderer builds and hands to the space passes.
struct SpaceFrame {
    std::string siteId;
    double siteTime = 0;
    double tdb = 0;
    glm::dvec3 cameraPosition{0.0}; // heliocentric metres
    glm::dvec3 right{1.0, 0.0, 0.0};
    glm::dvec3 up{0.0, 0.0, 1.0};
    glm::dvec3 forward{0.0, 1.0, 0.0};
    glm::dmat4 viewProj{1.0};
    double nearPlane = 1;
    double pixelAngle = 0;           // radians per pixel
    platform::Size drawableSize;
    double exposure = 1;
    double sunIrradianceAtCamera = 1; // relative to 1 AU
    std::shared_ptr<gpu::Buffer> uniforms;
    std::vector<data::SpaceBodyState> bodies;
    bool enhanced = false;
    std::shared_ptr<const data::StarSite> star;
    std::optional<SunFacing> sunFacing;
    /// The site's "cme" block, when it has one.
    std::shared_ptr<const data::CMESite> cme;
};

} // namespace space
