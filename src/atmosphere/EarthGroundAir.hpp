#pragma once

#include "platform/foundation/MemoryLedger.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PipelineFactory.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace atmosphere {

/// The air in front of the Earth's ground at each of a frame's ground vertices, worked out by a kernel
/// ahead of the terrain draw from the points the ground's vertices kernel placed, into the frame slot's
/// texture, which the terrain functions' twin for it then reads instead of marching the air itself: a
/// software renderer shades vertices on the one thread that draws, but runs a kernel on all of its
/// threads. A texture, since such a renderer fetches a texel for all of its lanes at once where it
/// reads a buffer one float and one lane at a time. The march depends on the camera, the Sun
/// and the Moon, so it runs every frame.
///
/// The kernel is built with the Earth's tables' kernels, in the background. Until it is there, and for
/// instances beyond the textures' room while bigger ones are made in the background, a frame runs none
/// and draws with the twin that marches the air at each vertex. Main thread.
class EarthGroundAir {
public:
    /// What a frame's kernel reads.
    struct Inputs {
        std::shared_ptr<gpu::Buffer> frameUniforms;
        std::shared_ptr<gpu::Buffer> earthRecord;
        /// The ground's vertices of the frame (one 16-byte point and normal each), `instanceCount`
        /// block instances of them.
        std::shared_ptr<gpu::Buffer> vertices;
        std::uint32_t instanceCount = 0;
        std::shared_ptr<gpu::Texture> transmittance;
        std::shared_ptr<gpu::Texture> multiScatter;
        std::shared_ptr<gpu::Sampler> sampler;
    };

    /// The texels of four floats of one vertex's air (the kernel's order), side by side in the row of
    /// its block instance.
    static constexpr std::uint32_t texelsPerVertex = 5;
    /// Instances the slots' textures hold at first, and the step they grow by.
    static constexpr std::size_t instanceStep = 256;

    explicit EarthGroundAir(const render::PipelineFactory& factory);
    ~EarthGroundAir();
    EarthGroundAir(const EarthGroundAir&) = delete;
    EarthGroundAir& operator=(const EarthGroundAir&) = delete;

    /// Builds the kernel and the first textures unless done before; any thread (the Earth's prewarm).
    /// A failed build is logged once and leaves every frame's vertex function marching the air.
    void build();
    /// Encodes the slot's kernel; true when the slot's texture then holds the air of the frame's vertices.
    bool encode(gpu::CommandBuffer& cmd, int slot, const Inputs& inputs);
    /// Binds the slot's texture at the terrain vertex function's slot, or `otherwise` while the slot has
    /// none (the vertex function declares the texture whether it reads it or not).
    void bind(gpu::RenderEncoder& encoder, int slot, const std::shared_ptr<gpu::Texture>& otherwise) const;

    /// The texture slot of the terrain vertex function that reads the air.
    static constexpr std::uint32_t vertexTextureSlot = 27;

private:
    struct Shared;
    static void grow(const std::shared_ptr<Shared>& shared, std::size_t instances);
    platform::MemoryLedger::Use memoryUse() const;

    std::shared_ptr<Shared> shared_;
    platform::MemoryLedger::Entry memory_{"Earth ground air", [this] { return memoryUse(); }};
};

} // namespace atmosphere
