/*
 * Keeps one process-wide census of live textures, buffers and compiled programs, and works out how
 * many bytes a texture's storage takes. The counting calls and the reader share one struct behind
 * one mutex, so a snapshot is a copy whose counts and byte sums agree. Textures and buffers are
 * remembered by address, while programs are held as bare counts.
 */
#include "platform/gpu/ObjectMemory.hpp"

#include "platform/gpu/PixelFormat.hpp"
#include "platform/gpu/Texture.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace gpu {

namespace {

struct Census {
    std::mutex lock;
    ObjectMemory totals;
    std::unordered_map<const Texture*, std::uint64_t> textures;
    std::unordered_map<const void*, std::uint64_t> buffers;
};

Census& census() {
    static auto* c = new Census; // outlives every texture, also those static destruction frees
    return *c;
}

// Each dimension halves per level and stops at 1: a 256 by 64 texture at level 7 is 2 by 1. Depth
// shrinks in the same way for a 3D texture, but array layers keep their number at every level.
std::uint64_t levelBytes(const Texture& t, std::uint32_t level) {
    const auto size = [level](std::uint32_t s) { return std::max(1u, s >> level); };
    const std::uint64_t planes = t.textureType() == TextureType::type3D ? size(t.depth()) : t.arrayLength();
    return bytesPerImage(t.pixelFormat(), size(t.width()), size(t.height())) * planes;
}

} // namespace

ObjectMemory liveObjectMemory() {
    Census& c = census();
    std::lock_guard lock(c.lock);
    return c.totals;
}

std::uint64_t storageBytes(const Texture& texture) {
    if (texture.parentTexture()) return 0;
    std::uint64_t bytes = 0;
    for (std::uint32_t level = 0; level < texture.mipmapLevelCount(); ++level) bytes += levelBytes(texture, level);
    return bytes;
}

std::uint64_t storageBytes(const Texture* texture) { return texture ? storageBytes(*texture) : 0; }

namespace detail {

void countTexture(const Texture* texture, std::uint64_t bytes, bool alive) {
    Census& c = census();
    std::lock_guard lock(c.lock);
    if (alive) {
        c.textures.emplace(texture, bytes);
        ++c.totals.textures;
        c.totals.textureBytes += bytes;
    } else if (c.textures.erase(texture)) {
        // Reached only when the address was in the map, so a removal that was never counted cannot
        // push the unsigned totals below zero. The caller must pass the same bytes as at creation,
        // since the stored figure is not read back.
        --c.totals.textures;
        c.totals.textureBytes -= bytes;
    }
}

void countBuffer(const void* buffer, std::uint64_t bytes, bool alive) {
    Census& c = census();
    std::lock_guard lock(c.lock);
    if (alive) {
        c.buffers.emplace(buffer, bytes);
        ++c.totals.buffers;
        c.totals.bufferBytes += bytes;
    } else if (c.buffers.erase(buffer)) {
        --c.totals.buffers;
        c.totals.bufferBytes -= bytes;
    }
}

void countProgram(Program kind, bool alive) {
    Census& c = census();
    std::lock_guard lock(c.lock);
    std::uint64_t& count = kind == Program::render    ? c.totals.renderPipelines
                           : kind == Program::compute ? c.totals.computePipelines
                                                      : c.totals.shaders;
    // Programs carry no identity here, so the floor at zero is the only guard against an unmatched
    // removal.
    if (alive)
        ++count;
    else if (count > 0)
        --count;
}

} // namespace detail
} // namespace gpu
