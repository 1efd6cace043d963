#pragma once

#include "platform/gpu/CommandCounters.hpp"
#include "platform/gpu/detail/Gl.hpp"
#include "platform/gpu/detail/Recording.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace platform {
class Error;
}

namespace gpu::detail {

struct DeviceCore;

/// The timestamp queries around one push of an outermost debug group.
struct GroupStamp {
    size_t group;
    GLuint start;
    GLuint end;
};

/// An occlusion query whose count goes into a pass's visibility result buffer at byte `offset`.
struct VisibilityCopy {
    const Buffer* target = nullptr;
    GLuint query = 0;
    uint32_t offset = 0;
};

/// What the replay of one recording leaves for its command buffer to finish.
struct ReplayResult {
    std::shared_ptr<platform::Error> error;
    /// Whether the program began to end during the replay and the remaining commands were left out.
    bool abandoned = false;
    /// Whether a command wrote through a storage buffer or image (the CPU then needs a barrier).
    bool wroteMemory = false;
    std::vector<GLuint> temporaryBuffers; // deleted after completion
    std::vector<std::pair<GLenum, GLuint>> queries;
    /// The calls made inside each outermost debug group.
    std::vector<GroupCounters> groups;
    /// Each push of an outermost debug group, timed.
    std::vector<GroupStamp> stamps;
    /// The visibility results left to copy once the work is drawn (a replay that defers its results).
    std::vector<VisibilityCopy> visibilityCopies;
};

/// Replays one recording on the main context (main thread, the context current). With `deferResults`
/// (a CPU rasteriser whose frames are shown on a window) the passes' visibility results are not copied
/// at the end of their pass but listed in the result, for `copyVisibilityResults` once the work is
/// drawn, and each render pass makes the barriers pending at its start.
ReplayResult replay(DeviceCore& core, Recording& recording, uint64_t serial, bool deferResults = false);

/// Copies the counts of finished occlusion queries into their visibility result buffers.
void copyVisibilityResults(DeviceCore& core, const std::vector<VisibilityCopy>& copies);

/// Whether the queries issued so far may be read without a wait of a whole frame inside the driver: a
/// CPU rasteriser hands a result over only once it has drawn everything before it, so the wait is
/// made here, in steps that give up when the program begins to end (then nothing is read).
bool resultsReady(DeviceCore& core);

} // namespace gpu::detail
