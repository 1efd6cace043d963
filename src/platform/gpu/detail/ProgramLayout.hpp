#pragma once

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
    };
    std::vector<BufferUse> buffers;
    std::vector<TextureUse> textures;
    std::vector<ImageUse> images;
    bool hasGridSize = false;
    uint32_t localSize[3] = {1, 1, 1};
    /// Any storage buffer or image: dispatches and passes end with a memory barrier.
    bool writesMemory = false;
};

/// Introspects `program` (linked, on the current context), assigns texture and image units and fills
/// `layout`. Returns an error text for uniforms that are not bound through a slot.
std::string reflectProgram(uint32_t program, bool compute, ProgramLayout& layout);

} // namespace gpu::detail
