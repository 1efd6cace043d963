#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "platform/foundation/MemoryLedger.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PipelineFactory.hpp"
#include "terrain/Clipmap.hpp"
#include "terrain/LayerCachePlan.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace data {
class PlanetResources;
}

namespace terrain {

class LayerColorCache;

/// The height and colour caches of the low-end device class. The height cache keeps each clipmap
/// level's blended layer heights in one buffer of 24 toroidal slices of 264 x 264 texels, addressed by
/// global cell so that a window scrolls without moving data; every terrain frame it gives the levels
/// slices, fills what is missing under a texel budget with a kernel on a command buffer of its own
/// (committed before the frame's, so the frame draws with it) and publishes the table the terrain
/// vertex function reads. It owns the colour cache and runs its update in the same compute pass.
/// Main thread, but for the kernels' background builds and the GPU's completion handlers.
/// What the layer caches are built with, read once per process by the renderer's configuration.
struct LayerCacheSettings {
    /// Texels filled per frame (`lcacheBudget`, in slices per frame, 0.5 when absent).
    int budget = HeightCachePlan::texelBudget(0.5);
    /// `lcacheCheck`: the cache checks itself against the layers now and then.
    bool check = false;
    ColorCacheSettings color;
};

class LayerCache {
public:
    using Rect = CacheRect;

    /// What the colour cache reads besides the heights.
    struct ColorInputs {
        std::array<std::shared_ptr<gpu::Texture>, 5> colorTextures;
        std::array<std::shared_ptr<gpu::Texture>, 5> residualTextures;
        std::optional<double> groundHeight;
        double pixelAngle = 0;   // radians per pixel
        double residualGain = 1;
    };

    static constexpr std::size_t bufferBytes =
        std::size_t(HeightCachePlan::sliceCount) * HeightCachePlan::sliceTexels * 8;

    LayerCache(const render::PipelineFactory& factory, const LayerCacheSettings& settings = {});
    ~LayerCache();
    LayerCache(const LayerCache&) = delete;
    LayerCache& operator=(const LayerCache&) = delete;

    /// Encodes the cache fills on a command buffer made from `queue` and commits it, so that they run
    /// before the frame's command buffer. `heights` and `color` say which cache is wanted; one that is
    /// no longer wanted lets go of its memory.
    void update(bool heights, bool color, gpu::CommandQueue& queue, const std::vector<Clipmap::LevelInfo>& levels,
                const data::PlanetResources& planet, const data::CameraPose& camera,
                const std::shared_ptr<gpu::Buffer>& frameUniforms,
                const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
                const std::shared_ptr<gpu::Sampler>& sampler, const std::shared_ptr<gpu::Sampler>& colorSampler,
                const ColorInputs& colorInputs);

    /// Binds the caches for the terrain pass: vertex buffer 8 and bytes 9 (the heights and their table,
    /// or an empty buffer and a zero table), and the colour cache's fragment bindings.
    void bind(gpu::RenderEncoder& encoder);
    /// Binds the heights and their table as `bind` does for the vertex function, to a kernel that
    /// works out the same vertices: the two must read the same table in a frame.
    void bindHeights(gpu::ComputeEncoder& encoder, std::uint32_t bufferIndex, std::uint32_t tableIndex) const;

    /// Whether the kernels' background builds have ended (built or failed).
    bool kernelsSettled() const;

    /// While either is set the renderer keeps calling `update`, so that the cache can let go of what it
    /// holds.
    bool active = false;
    bool colorActive = false;

    // What tests and the benchmark look at.
    const std::array<gpu::NBCacheLevel, HeightCachePlan::tableSize>& table() const { return table_; }
    const HeightCachePlan& plan() const { return plan_; }
    const std::shared_ptr<gpu::Buffer>& buffer() const { return buffer_; }
    const LayerColorCache& color() const { return *color_; }
    int generation() const { return generation_; }
    /// The texels (heights and colours) the last update dispatched.
    int lastTexels() const { return lastTexels_; }
    /// The command buffer of the last update that encoded work (none when it encoded nothing).
    const std::shared_ptr<gpu::CommandBuffer>& lastCommandBuffer() const { return lastCommandBuffer_; }
    /// Runs the self-check of every ready level of the last update now, with that update's inputs,
    /// and returns its results by level once the GPU has finished (blocks); empty without the check
    /// kernel (`lcacheCheck`). Tests.
    std::vector<std::pair<int, gpu::NBCacheCheck>> checkNow(gpu::CommandQueue& queue);

private:
    LayerCacheSettings settings_;
    struct Shared;
    struct Encoding;
    void release();
    void updateSignature(const data::PlanetResources& planet,
                         const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
                         const ColorInputs& colorInputs);
    bool encodeJobs(const std::vector<HeightCachePlan::Job>& jobs, Encoding& encoding,
                    const data::PlanetResources& planet, const data::CameraPose& camera);
    void selfCheck(gpu::CommandQueue& queue, bool wait, std::vector<std::pair<int, gpu::NBCacheCheck>>* results);
    void count(int texels, int jobs, int bands, int ready, int drawn);

    gpu::Device& device_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<LayerColorCache> color_;
    std::shared_ptr<gpu::Buffer> buffer_;
    std::shared_ptr<gpu::Buffer> dummy_;
    std::array<gpu::NBCacheLevel, HeightCachePlan::tableSize> table_{};
    std::array<gpu::NBCacheLevel, HeightCachePlan::tableSize> zeroTable_{};
    HeightCachePlan plan_;
    std::vector<std::uint64_t> signature_;
    int generation_ = 0;
    int frame_ = 0;
    bool allocationLogged_ = false;
    int lastTexels_ = 0;
    std::shared_ptr<gpu::CommandBuffer> lastCommandBuffer_;
    std::vector<std::shared_ptr<gpu::Buffer>> checkBuffers_;
    double lastCheck_ = 0;
    // The last update's inputs, which the self-check works with.
    struct CheckInputs {
        std::vector<Clipmap::LevelInfo> levels;
        std::shared_ptr<gpu::Buffer> frameUniforms;
        std::array<std::shared_ptr<gpu::Texture>, 5> heights;
        std::shared_ptr<gpu::Sampler> sampler;
        data::CameraPose camera;
        double radius = 0;
    };
    CheckInputs last_;
    platform::MemoryLedger::Use memoryUse() const;
    platform::MemoryLedger::Entry memory_{"layer caches", [this] { return memoryUse(); }};
};

} // namespace terrain
