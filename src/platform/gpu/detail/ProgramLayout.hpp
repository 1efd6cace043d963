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
        bool writable;     // storage not declared readonly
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
    /// A storage buffer or image the shaders do not declare readonly: the command is followed by a
    /// memory barrier before anything reads what it wrote.
    bool writesMemory = false;
};

/// Introspects `program` (linked, on the current context), assigns texture and image units and fills
/// `layout`; `sources` are the stages' GLSL texts, read for the readonly qualifiers GL does not report.
/// Returns an error text for uniforms that are not bound through a slot.
std::string reflectProgram(uint32_t program, bool compute, const std::vector<std::string>& sources,
                           ProgramLayout& layout);

} // namespace gpu::detail
