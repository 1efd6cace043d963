#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

    CommandCounters& operator+=(const CommandCounters& other);
    /// What `this` counted beyond `earlier` (counts only grow during a replay).
    CommandCounters since(const CommandCounters& earlier) const;
    bool operator==(const CommandCounters&) const = default;
};

/// The calls made inside one outermost debug group of a command buffer (a frame pass pushes one
/// around its work), summed over every time the group was pushed in that command buffer.
struct GroupCounters {
    std::string group;
    CommandCounters counters;
};

/// The counters of one command buffer: the whole, and the share of each outermost debug group in the
/// order the groups first appeared. What ran outside every group is `total` less the groups.
struct GroupedCounters {
    CommandCounters total;
    std::vector<GroupCounters> groups;

    /// The counters of `group` (zero when it did not appear).
    CommandCounters of(const std::string& group) const;
    /// `total` less every group's share.
    CommandCounters outsideGroups() const;
};

} // namespace gpu
