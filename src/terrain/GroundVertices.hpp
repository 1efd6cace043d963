#pragma once

#include "platform/gpu/Forward.hpp"
#include "render/device/PipelineFactory.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace terrain {

class LayerCache;

/// Works out the ground's vertices of a terrain frame in a kernel ahead of the terrain draw: each
/// vertex's point and normal from the height layers and the detail tiles, into the frame slot's
/// buffer, which the terrain vertex function then only reads. A software renderer shades vertices on
/// the one thread that draws, but runs a kernel on all of its threads.
///
/// The kernels are built in the background, one per detail tier for five layers from the start and
/// one per tier and layer count on first use; until a frame's kernel is there, and for instances
/// beyond the buffers' room while bigger buffers are made in the background, the frame runs none and
/// the vertex function works its vertices out itself. While the terrain pipelines read the low-end
/// height layer cache, the kernels read it too: variants of their own, with a key of their own, so
/// that a frame draws the vertices of one of the two ways only. Main thread.
class GroundVertices {
public:
    /// What a frame's pass reads.
    struct Inputs {
        std::shared_ptr<gpu::Buffer> frameUniforms;
        std::shared_ptr<gpu::Buffer> instances;
        std::uint32_t instanceCount = 0;
        std::array<std::shared_ptr<gpu::Texture>, 5> heights;
        std::shared_ptr<gpu::Texture> terrainTileHeight;
        std::shared_ptr<gpu::Texture> regolithTileHeight;
        std::shared_ptr<gpu::Sampler> heightSampler;
        std::shared_ptr<gpu::Sampler> tileSampler;
        /// The height layer cache the frame's vertex function reads (its pipelines were built with
        /// the cache's bit), or none.
        const LayerCache* layerCache = nullptr;
    };

    /// Instances the slot buffers hold at first, and the step they grow by.
    static constexpr std::size_t instanceStep = 256;

    /// Makes the buffers and starts building the kernels of the four detail tiers, reading the height
    /// layer cache when `layerCache` says the frames will. `enabled` false makes neither: every
    /// frame's vertex function then works out its own vertices.
    GroundVertices(const render::PipelineFactory& factory, bool enabled, bool layerCache = false);
    ~GroundVertices();
    GroundVertices(const GroundVertices&) = delete;
    GroundVertices& operator=(const GroundVertices&) = delete;

    /// Encodes the slot's pass for the pipeline of tier index `tier` drawing a world of `layers` layers
    /// and returns the key to bind: 0 when the frame runs no pass.
    std::uint32_t encode(gpu::CommandBuffer& cmd, int slot, int tier, std::uint32_t layers, const Inputs& inputs);

    /// Binds the slot's vertices and `key` for the terrain draw. The vertex function declares the
    /// vertices whether it reads them or not: without a buffer of its own the slot binds `otherwise`
    /// and key 0, with which no vertex is read.
    void bind(gpu::RenderEncoder& encoder, int slot, std::uint32_t key,
              const std::shared_ptr<gpu::Buffer>& otherwise) const;

    /// Whether the kernels of the four tiers have settled (built or failed).
    bool warm() const;
    /// The slot's buffer of vertices (none for a slot out of range or while the pass is off).
    std::shared_ptr<gpu::Buffer> buffer(int slot) const {
        return slot >= 0 && slot < int(buffers_.size()) ? buffers_[std::size_t(slot)] : nullptr;
    }
    /// The instances each slot's buffer holds now.
    std::size_t capacity() const { return capacity_; }

private:
    struct Shared;
    std::shared_ptr<gpu::ComputePipeline> kernel(int tier, std::uint32_t layers, bool layerCache);
    void takeGrownBuffers();

    std::shared_ptr<Shared> shared_;
    std::array<std::shared_ptr<gpu::Buffer>, 3> buffers_;
    std::size_t capacity_ = 0;
};

} // namespace terrain
