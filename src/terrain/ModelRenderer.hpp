#pragma once

#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "render/FrameInput.hpp"
#include "render/PerfOptions.hpp"

#include <glm/mat4x4.hpp>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace gpu {
class Buffer;
class CommandBuffer;
class Device;
class Library;
class RenderEncoder;
class RenderPipeline;
class Sampler;
class Texture;
enum class PixelFormat : uint32_t;
} // namespace gpu

namespace terrain {

class Clipmap;

/// Draws the spacecraft models placed on a terrain site, snapped to the ground and shadowed, with its
/// own terrain pipeline variants that receive the models' shadows. This is the stand-in the renderer
/// calls until models are drawn: no site has models to draw, it requests no variants and builds none.
/// Main thread, except where noted.
class ModelRenderer final : public render::PerfPipelineOwner {
public:
    ModelRenderer(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                  gpu::PixelFormat depthFormat);

    /// Whether model instances are drawn in this frame.
    bool prepare(int frameSlot, const render::FrameInput& input, const data::PlanetManifest& manifest,
                 const glm::dmat4& viewProj, double drawableHeight, const Clipmap& clipmap);
    /// The model snap and shadow passes of a terrain frame.
    void encodePrepass(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                       const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
                       const std::array<std::shared_ptr<gpu::Texture>, 5>& colorTextures,
                       const std::shared_ptr<gpu::Sampler>& heightSampler,
                       const std::shared_ptr<gpu::Sampler>& colorSampler);
    /// The terrain pipeline of a tier index built with the models constant; none while it is not ready.
    std::shared_ptr<gpu::RenderPipeline> terrainPipeline(int variant);
    void bindTerrain(gpu::RenderEncoder& encoder);
    void encodeMain(gpu::RenderEncoder& encoder);

    /// The site's placements (none for a site without spacecraft), at every site start.
    void setSite(const std::optional<std::vector<data::Tour::Spacecraft>>& spacecraft);
    /// Builds the model pipelines and requests every terrain variant ahead of the first frames.
    void prewarmPipelines();
    /// Whether the placements of the mission's time are drawn (the `landers` option), else today's.
    bool missionTime = true;

    /// Runs on the rebuild queue; the returned closure installs the new pipelines on the main thread.
    std::function<void()> rebuildForPerfOptions() override;

    /// Guards the two fields below (any thread).
    std::mutex lock;
    std::map<int, std::shared_ptr<gpu::RenderPipeline>> terrainVariants;
    std::set<int> terrainVariantsPending;
};

} // namespace terrain
