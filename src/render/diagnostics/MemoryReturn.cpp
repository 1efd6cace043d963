#include "render/diagnostics/MemoryReturn.hpp"

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/FreedMemory.hpp"

#include <atomic>

namespace render {

namespace {

// Long enough for the frames in flight at the scene start to complete and the textures they held to go.
constexpr double delaySeconds = 5;

std::atomic<bool> pending{false};

} // namespace

void giveBackFreedMemoryAfterSceneStart() {
    if (!platform::FreedMemory::retaining() || pending.exchange(true)) return;
    platform::DispatchQueue::global(platform::QualityOfService::utility).asyncAfter(delaySeconds, [] {
        pending.store(false);
        platform::FreedMemory::giveBack();
    });
}

} // namespace render
