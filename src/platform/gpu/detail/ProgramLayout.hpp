#pragma once

#include "platform/gpu/Device.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace gpu::detail {

/// What a linked program reads, found by introspection, in the terms of slots.
struct ProgramLayout {
    struct BufferUse {
        uint8_t stage;
        uint8_t slot;
        uint8_t binding;
        bool uniformBlock; // else shader storage
        bool writable;     // storage not declared readonly
        bool read;         // referenced by a stage (GL keeps std430 and std140 blocks active unused)
    };
    struct TextureUse {
        uint8_t stage;
        uint8_t slot;
        uint8_t sampler; // bindings::noSampler when read without one
        uint8_t unit;
    };
    struct ImageUse {
        uint8_t stage;
        uint8_t slot;
        uint8_t unit;
        bool writable; // not declared readonly
    };
    std::vector<BufferUse> buffers;
    std::vector<TextureUse> textures;
    std::vector<ImageUse> images;
    bool hasGridSize = false;
    uint32_t localSize[3] = {1, 1, 1};
    /// Storage buffers or images the shaders do not declare readonly: what the program writes decides
    /// the barrier before anything reads it.
    bool writesBuffers = false;
    bool writesImages = false;
    /// The GL barrier bits of the ways the program reads memory.
    uint32_t readBarriers = 0;
    /// Set once the first slot the program reads with nothing bound was logged (main thread only).
    mutable bool missingLogged = false;
};

/// Introspects `program` (linked, on the current context), assigns texture and image units and fills
/// `layout`; `sources` are the stages' GLSL texts, read for the readonly qualifiers GL does not report.
/// Returns an error text for uniforms that are not bound through a slot and for programs that read
/// more textures or images than `limits` give units for.
std::string reflectProgram(uint32_t program, bool compute, const std::vector<std::string>& sources,
                           const DeviceLimits& limits, ProgramLayout& layout);

} // namespace gpu::detail
