#pragma once

#include <atomic>

namespace gpu::detail {

/// The GL fence after which an object made or changed on a worker context is complete. The main
/// context waits for it (on the GPU) before the object's first use there.
struct ReadyFence {
    std::atomic<void*> sync{nullptr};
};

} // namespace gpu::detail
