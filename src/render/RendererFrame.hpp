#pragma once

// The values one frame's CPU steps hand to its encoding (internal to the renderer's sources).

#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/EyeAdaptation.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "render/Renderer.hpp"

#include <glm/mat4x4.hpp>

#include <memory>
#include <optional>

namespace render {

struct Renderer::Frame {
    int slot = 0;
    /// Held for the whole frame, so that the world stays while the frame uses it.
    std::shared_ptr<data::PlanetResources> planet;
    const data::PlanetManifest* manifest = nullptr;
    /// The frame's input, kept in `lastFrameInput`.
    const FrameInput* input = nullptr;
    bool terrainWorld = false;
    platform::Size renderSize;
    double aspect = 16.0 / 9.0;
    double nearPlane = 1;
    double cameraAltitude = 0;
    double pixelAngle = 0;
    glm::dmat4 proj{1.0};
    glm::dmat4 view{1.0};
    glm::dmat4 viewProj{1.0};
    gpu::NBFrameUniforms uniforms;
    std::optional<atmosphere::EyeFrame> eye;
    atmosphere::VolumeEffects::Frame volume;
    atmosphere::EarthEffects::Frame earth;
    bool models = false;
    std::uint32_t instanceCount = 0;
    std::shared_ptr<gpu::Buffer> uniformBuffer;
    std::shared_ptr<gpu::Buffer> instanceBuffer;
};

} // namespace render
