#pragma once

#include "atmosphere/EyeAdaptation.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "render/FrameInput.hpp"

#include <glm/vec4.hpp>

#include <memory>
#include <optional>

namespace gpu {
class Buffer;
class Device;
class Library;
class RenderEncoder;
enum class PixelFormat : uint32_t;
} // namespace gpu

namespace giants {

/// Draws a comet into the sky of terrain sites that carry a comet block, and adds it to the eye's
/// background. This is the stand-in the renderer calls until comets are drawn: `make` finds nothing to
/// build and returns none; a constructed one is never active. Main thread.
class CometRenderer {
public:
    /// None when its pipelines cannot be built.
    static std::unique_ptr<CometRenderer> make(gpu::Device& device, const gpu::Library& library,
                                               gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat);
    CometRenderer(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                  gpu::PixelFormat depthFormat);

    void addEyeBackground(atmosphere::EyeFrame& eye, const render::FrameInput& input, double aspect);
    void prepare(const render::FrameInput& input, const data::PlanetManifest& manifest, double exposure,
                 const glm::vec4& skyExtinction, const std::optional<atmosphere::EyeFrame>& eye);
    void encode(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms);
};

} // namespace giants
