#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "platform/view/Geometry.hpp"
#include "render/FrameInput.hpp"

#include <glm/mat4x4.hpp>

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gpu {
class Buffer;
class CommandBuffer;
class Device;
class Library;
class Sampler;
class Texture;
} // namespace gpu

namespace overlay {

/// Projects the label anchors of a site into the view each frame and tests on the GPU whether the
/// terrain hides them; the results of a frame come back through `onFrame`. This is the stand-in the
/// renderer calls until labels are placed: it keeps the anchors the tour sets, but projects none,
/// encodes nothing and reports nothing. Never fails. Main thread.
class LabelProbe {
public:
    /// A point to label, over the body.
    struct Anchor {
        std::string id;
        double lonDeg = 0;
        double latDeg = 0;
        double alt = 0;               // metres
        double lonRate = 0;           // degrees of longitude per second
        std::optional<double> radius; // margin, metres
    };

    /// An anchor on screen this frame.
    struct Projected {
        std::string id;
        /// Where it lies in the drawable as fractions 0..1, x to the right, y downward; up to 0.02
        /// outside.
        platform::Point point;
        /// Straight-line distance from the camera, metres.
        double distance = 0;
        /// Greater than 0: hidden; -1: no occlusion test for this world; NaN: no GPU result yet.
        double occlusionMetres = std::numeric_limits<double>::quiet_NaN();
    };

    LabelProbe(gpu::Device& device, const gpu::Library& library);

    /// The frame's anchor projection and occlusion test; `terrain` says whether the terrain can hide
    /// anchors (not a giant, mesh-body or Sun world).
    void frame(gpu::CommandBuffer& cmd, int slot, const std::shared_ptr<gpu::Buffer>& frameUniforms,
               const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
               const std::shared_ptr<gpu::Sampler>& sampler, const render::FrameInput& input,
               const data::PlanetManifest& manifest, const glm::dmat4& viewProj, double drawableHeight, bool terrain);

    /// Forgets every occlusion result and the anchors of the frames in flight.
    void reset();

    /// The current site's anchors; set by the tour at every site start.
    std::vector<Anchor> anchors;
    /// Receives the projections of each frame; set by the tour.
    std::function<void(const render::FrameInput&, const std::vector<Projected>&)> onFrame;
    /// How much a mesh body hides an anchor from the camera (1 hidden, −1 visible); set by the renderer on
    /// every frame that is not a space frame (none unless the world is a mesh body).
    std::function<double(const Anchor&, const data::CameraPose&)> meshOcclusion;
};

} // namespace overlay
