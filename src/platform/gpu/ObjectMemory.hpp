#pragma once

#include <cstdint>

namespace gpu {

class Texture;

/// The storage of the textures and buffers alive in the process, as the layer asked the driver for
/// it. A view owns no storage of its own and is not counted. On a CPU rasteriser this storage lies
/// in the process's own memory.
struct ObjectMemory {
    std::uint64_t textures = 0;
    std::uint64_t textureBytes = 0;
    std::uint64_t buffers = 0;
    std::uint64_t bufferBytes = 0;
    /// The programs the driver keeps compiled: pipelines, and the shader stages a library keeps for
    /// later pipelines. Their size is the driver's own and not known here.
    std::uint64_t renderPipelines = 0;
    std::uint64_t computePipelines = 0;
    std::uint64_t shaders = 0;
};

/// The totals now; any thread.
ObjectMemory liveObjectMemory();

/// The bytes of a texture's storage, every mip level, slice and depth plane; 0 for a view.
std::uint64_t storageBytes(const Texture& texture);
std::uint64_t storageBytes(const Texture* texture);

namespace detail {
void countTexture(const Texture* texture, std::uint64_t bytes, bool alive);
void countBuffer(const void* buffer, std::uint64_t bytes, bool alive);
enum class Program { render, compute, shader };
void countProgram(Program kind, bool alive);
} // namespace detail

} // namespace gpu
