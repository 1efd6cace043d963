#pragma once

#include "atmosphere/EyeAdaptation.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "platform/dispatch/DispatchGroup.hpp"
#include "render/FrameInput.hpp"
#include "render/PerfOptions.hpp"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace gpu {
class Buffer;
class CommandBuffer;
class Device;
class Library;
class RenderEncoder;
class RenderPipeline;
class Texture;
enum class PixelFormat : uint32_t;
} // namespace gpu

namespace atmosphere {

/// The Earth's atmosphere: scattering tables, sky view, aerial perspective, night lights, clouds and
/// airglow, with its own terrain and sky pipelines. This is the stand-in the renderer calls until the
/// Earth is drawn: its frame is never active, so the Earth is drawn like any terrain world.
/// Main thread, except `prewarm` and `preload` (on the thread that prepares the world), `prewarming`
/// (under `lock`) and `rebuildForPerfOptions` (on the rebuild queue).
class EarthEffects final : public render::PerfPipelineOwner {
public:
    /// What one frame of the Earth needs.
    struct Frame {
        bool active = false;
        bool polar = false;
        bool canyon = false;
    };

    EarthEffects(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                 gpu::PixelFormat depthFormat);

    /// Starts building the Earth's pipelines for a world with an Earth block; returns at once. Any thread.
    void prewarm(const data::PlanetManifest& manifest);
    /// Loads the site textures a world's tour names ahead of use; on the calling (background) thread.
    void preload(const data::PlanetManifest& manifest, const std::filesystem::path& folder,
                 const std::vector<data::Tour::Site>& sites);
    /// The slot's luminance probe read back from an earlier frame.
    std::optional<EyeProbe> eyeProbe(int slot, const data::PlanetManifest& manifest);
    Frame prepare(int slot, const data::PlanetManifest& manifest, const std::filesystem::path& folder,
                  const render::FrameInput& input, bool enhanced, double cameraAltitude, double exposure,
                  const std::optional<EyeFrame>& eye);
    /// Puts the Earth's atmosphere into the sky terms of the record (see `applySkyTerms`).
    void adjustSky(gpu::NBFrameUniforms& uniforms, double cameraAltitude);

    /// The rule of `adjustSky`: the sky extinction becomes `extinction`, the Sun's glare strength and
    /// transmittance are scaled by `transmittance` (towards the Sun), and below a transmittance of
    /// 0.0001 the Sun disc and glare are switched off.
    static void applySkyTerms(gpu::NBFrameUniforms& uniforms, const glm::vec4& extinction, double transmittance);

    void encodeTables(gpu::CommandBuffer& cmd, const data::PlanetManifest& manifest);
    void encodeEyeProbe(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                        const data::PlanetManifest& manifest, const std::shared_ptr<gpu::Texture>& colour,
                        double cameraAltitude);
    void encodeSkyView(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                       const glm::dvec3& sunDirENU, double cameraAltitude);
    void encodeAerial(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                      const glm::dvec3& sunDirENU, double cameraAltitude);

    std::shared_ptr<gpu::RenderPipeline> terrainPipeline(int variant);
    std::shared_ptr<gpu::RenderPipeline> skyPipeline();
    void bindTerrain(gpu::RenderEncoder& encoder, const data::PlanetManifest& manifest);
    void bindSky(gpu::RenderEncoder& encoder, const data::PlanetManifest& manifest);

    std::function<void()> rebuildForPerfOptions() override;

    /// Guards `prewarming`.
    std::mutex lock;
    /// Set while the pipeline prewarm runs.
    std::optional<platform::DispatchGroup> prewarming;

private:
    // The atmosphere's terms at the camera, found by `prepare`.
    glm::vec4 skyExtinction_{0.0f};
    double sunTransmittance_ = 1;
};

} // namespace atmosphere
