#pragma once

#include <cstdint>
#include <string>

namespace gpu {

/// The GL work one command buffer's replay made, call by call: what the state cache let through.
/// A redundant-state fault shows as a count that grows where it should not.
struct CommandCounters {
    uint32_t programs = 0;        // programs made current
    uint32_t bufferBinds = 0;     // buffer ranges bound to binding points
    uint32_t textureBinds = 0;    // textures bound to units
    uint32_t samplerBinds = 0;    // samplers bound to units
    uint32_t imageBinds = 0;      // storage images bound to image units
    uint32_t stateChanges = 0;    // fixed-function state, vertex arrays and framebuffers
    uint32_t barriers = 0;        // memory barriers
    uint32_t barrierBits = 0;     // the GL barrier bits of those barriers, summed
    uint32_t realignedCopies = 0; // buffer ranges copied to an aligned offset to be bound
    uint32_t temporaryBuffers = 0; // buffers made because the upload ring was full
    uint32_t draws = 0;
    uint32_t dispatches = 0;

    /// One line: "programs 2, buffer binds 7, ...".
    std::string describe() const;
};

} // namespace gpu
