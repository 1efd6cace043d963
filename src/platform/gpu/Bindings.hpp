#pragma once

#include "platform/gpu/Types.hpp"

#include <cstdint>

namespace gpu::bindings {

// The fixed rule from (stage, kind, slot) to GL, shared with the shaders through
// shaders/include/nb_bindings.glsl (the numbers there must equal these).
//
// Buffers: GL buffer binding points (shader storage or uniform blocks, whichever the shader
// declares). Vertex slots 0-15 take bindings 0-15, fragment slots 0-15 bindings 16-31, kernel slots
// 0-31 bindings 0-31.
// Textures: a sampled texture is a sampler uniform whose explicit location names its texture slot and
// the sampler slot it is read with (or `noSampler` for texelFetch only); a storage image is an image
// uniform whose location names its texture slot. The layer gives each such uniform its own texture or
// image unit when the program links, so a texture sampled in two ways takes two units; a program that
// needs more units than the device has is refused when it links, and a device whose limits fall below
// what this rule needs (`DeviceLimits::required`) is not opened.
// Location 0 of a kernel is the `uvec3` grid of a dispatch (`nb_gridSize`), set by the layer at each
// dispatch; zero for an indirect dispatch, whose grid is its whole groups.

constexpr uint32_t renderBufferSlots = 16;
constexpr uint32_t computeBufferSlots = 32;
constexpr uint32_t textureSlots = 32;
constexpr uint32_t samplerSlots = 16;
constexpr uint32_t noSampler = 31;

constexpr int textureLocationBase = 1024;
// Images sit below the textures, so that every location stays under 4096, the most that shader
// validators accept.
constexpr int imageLocationBase = 896;
constexpr int gridSizeLocation = 0;

constexpr uint32_t bufferBinding(Stage stage, uint32_t slot) {
    return stage == Stage::fragment ? renderBufferSlots + slot : slot;
}
constexpr int textureLocation(Stage stage, uint32_t texture, uint32_t sampler) {
    return textureLocationBase + int(stage) * 1024 + int(texture) * 32 + int(sampler);
}
constexpr int imageLocation(Stage stage, uint32_t texture) {
    return imageLocationBase + int(stage) * 32 + int(texture);
}
/// One above the highest location of the rule (the last texture of the compute stage).
constexpr int locationCount = textureLocation(Stage::compute, textureSlots - 1, noSampler) + 1;
static_assert(imageLocation(Stage::compute, textureSlots - 1) < textureLocationBase);

} // namespace gpu::bindings
