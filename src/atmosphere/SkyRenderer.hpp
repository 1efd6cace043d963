#pragma once

#include "atmosphere/EyeAdaptation.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "render/FrameInput.hpp"
#include "render/PerfOptions.hpp"

#include <glm/mat4x4.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace gpu {
class Buffer;
class CommandBuffer;
class Device;
class Library;
class RenderEncoder;
class Sampler;
class Texture;
struct RenderPassDescriptor;
enum class PixelFormat : uint32_t;
} // namespace gpu

namespace atmosphere {

/// The planets and moons seen in a site's sky, owned by the sky renderer.
class SkyPlanets final : public render::PerfPipelineOwner {
public:
    /// Starts loading a site's sky-body textures in the background (low-end device class).
    void prefetch(const std::optional<data::Tour::Sky>& sky, bool enhanced);
    std::function<void()> rebuildForPerfOptions() override;
};

/// The sky behind every world: stars, the Sun disc with its visibility query and glare, the Earth disc,
/// the bodies in the sky, the Venus aerial view and the low-end sky. This is the stand-in the renderer
/// calls until the sky is built: `make` finds no sky pipelines to build and returns none, so frames use
/// the renderer's own sky pass. The object's operations keep the shape the frame calls; a constructed
/// one draws nothing and fills an empty sky block. Main thread, except `frameCompleted` (the completion
/// thread) and `rebuildForPerfOptions` (on the rebuild queue).
class SkyRenderer final : public render::PerfPipelineOwner {
public:
    /// None when its pipelines cannot be built.
    static std::unique_ptr<SkyRenderer> make(gpu::Device& device, const gpu::Library& library,
                                             gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat);
    SkyRenderer(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                gpu::PixelFormat depthFormat);

    /// The altitude of the cloud deck's base: the lowest base among the bands (at least two numbers)
    /// below the top altitude (70000 m when absent), else `baseAltitude` (47500 m when absent).
    static double deckBase(const data::PlanetManifest::Clouds& clouds);

    /// Fills the sky block of the frame record (bytes 1248 to 1487) and cloud flag bits 4 and 5.
    void fill(gpu::NBFrameUniforms& uniforms, const render::FrameInput& input, const data::PlanetManifest& manifest,
              double drawableHeight, double drawableWidth, const glm::dmat4& viewProj, double cameraAltitude, int slot,
              const std::optional<EyeFrame>& eye);
    /// Prepares the slot's Sun visibility query on the frame's pass.
    void beginFrame(gpu::RenderPassDescriptor& passDescriptor);
    /// Completion thread: turns the slot's query result into the Sun's visible fraction (0 when the
    /// Sun was not drawn).
    void frameCompleted(int slot, bool drewSun);
    /// The Sun's visible fraction, 0 to 1: the override when set, else the last query result.
    double sunVisible();

    void encodeVenusAerial(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms);
    bool lowEndHidesTerrain(const data::PlanetManifest& manifest, double cameraAltitude);
    /// True when it drew the sky itself (the renderer then skips its own sky draw).
    bool encodeLowEndAtmosphere(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms,
                                const data::PlanetManifest& manifest, double cameraAltitude,
                                const std::shared_ptr<gpu::Texture>& cloudTex,
                                const std::shared_ptr<gpu::Texture>& cloudNoise,
                                const std::shared_ptr<gpu::Sampler>& sampler);
    /// Stars, Sun, Earth, sky planets and glare by the record's flags.
    void encode(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms, std::uint32_t flags,
                const std::shared_ptr<gpu::Buffer>& volume);

    std::function<void()> rebuildForPerfOptions() override;

    std::unique_ptr<SkyPlanets> planets;
    // The Venus aerial view, read by the below-deck choice.
    bool aerialActive = false;
    std::shared_ptr<gpu::Texture> aerialTexture;
    bool aerialInDeck = false;
    std::shared_ptr<gpu::Texture> venusAerialTexture;
    /// Set by the renderer every frame: the space renderer's Sun visibility in space frames.
    std::optional<double> sunVisibleOverride;

private:
    std::mutex lock_;
    double lastVisible_ = 0;
};

} // namespace atmosphere
