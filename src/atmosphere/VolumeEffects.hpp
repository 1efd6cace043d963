#pragma once

#include "data/decoders/PlanetManifest.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "platform/dispatch/DispatchGroup.hpp"
#include "render/FrameInput.hpp"
#include "render/PerfOptions.hpp"

#include <glm/vec3.hpp>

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
enum class PixelFormat : uint32_t;
} // namespace gpu

namespace atmosphere {

/// The haze layers, plumes and limb sky of worlds other than the Earth. So far it fills the slot's
/// volume block with the haze layers, dims the Sun and the stars by the haze above the camera and hands
/// the block to the hazed sky bodies; the haze's own terrain, sky and limb passes and the plumes are
/// not drawn yet (their pipelines are none, so the renderer draws its ordinary ones). Main thread,
/// except `prewarm` (on the thread that prepares the world), `prewarming` (under `lock`) and
/// `rebuildForPerfOptions` (on the rebuild queue).
class VolumeEffects final : public render::PerfPipelineOwner {
public:
    /// What one frame of the volume effects needs.
    struct Frame {
        bool haze = false;
        bool plumes = false;
        double exposure = 1;
        bool skyGrid = false;
        bool skyLimb = false;
        bool active() const { return haze || plumes; }
    };

    /// The camera as the volume passes see it.
    struct View {
        glm::dvec3 right{1.0, 0.0, 0.0};
        glm::dvec3 up{0.0, 1.0, 0.0};
        glm::dvec3 back{0.0, 0.0, 1.0};
        double tanHalfFovY = 1;
        double aspect = 1;
        double drawableHeight = 1;
    };

    VolumeEffects(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                  gpu::PixelFormat depthFormat);

    /// Starts building, in the background, the pipelines a world with haze or plumes needs; returns at
    /// once. Any thread.
    void prewarm(const data::PlanetManifest& manifest);
    Frame prepare(int slot, const data::PlanetManifest& manifest, const render::FrameInput& input,
                  double cameraAltitude, bool enhanced, const View& view);
    /// Puts the haze above the camera into the sky terms of the record (see `applyHaze`).
    void adjustSky(gpu::NBFrameUniforms& uniforms, const data::PlanetManifest& manifest, double cameraAltitude);

    /// The rule of `adjustSky`: adds `opticalDepth` to the first three lanes of the sky extinction and
    /// scales the Sun's glare strength and transmittance by `sunTransmittance`; the Sun disc and glare
    /// go off below a transmittance of 0.002 and the stars above an optical depth of 6.
    static void applyHaze(gpu::NBFrameUniforms& uniforms, double opticalDepth, double sunTransmittance);

    void encodeLimb(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms);
    void encodePrepass(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms);

    std::shared_ptr<gpu::RenderPipeline> terrainPipeline(int variant);
    std::shared_ptr<gpu::RenderPipeline> skyPipeline();
    /// The slot's volume buffer (vertex and fragment buffer 6) of the last `prepare`.
    std::shared_ptr<gpu::Buffer> buffer;
    void bindTerrainTable(gpu::RenderEncoder& encoder);
    std::uint32_t skyVertexCount = 0;
    void bindSky(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms);
    void encodePlumes(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms);

    std::function<void()> rebuildForPerfOptions() override;

    /// Guards `prewarming`.
    std::mutex lock;
    /// Set while the pipeline prewarm runs.
    std::optional<platform::DispatchGroup> prewarming;

private:
    /// One volume block per frame slot, labelled "Volume <slot>".
    std::vector<std::shared_ptr<gpu::Buffer>> buffers_;
    Frame frame_;
};

} // namespace atmosphere
