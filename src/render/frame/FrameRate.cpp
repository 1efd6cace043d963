/*
 * Holds the program-wide frame pacing in atomics that begin with the defaults and are loaded once
 * by start(). Relaxed ordering is enough because each value is read on its own and guards no other
 * data.
 */
#include "render/frame/FrameRate.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace render {

namespace {
std::atomic<int> refreshes{1};
std::atomic<bool> presentAt{true};
std::atomic<int> slot{3};
std::once_flag started;
} // namespace

int FrameRate::refreshesPerFrame() { return refreshes.load(std::memory_order_relaxed); }

void FrameRate::setRefreshesPerFrame(int value) { refreshes.store(std::clamp(value, 1, 2), std::memory_order_relaxed); }

double FrameRate::period() { return refreshesPerFrame() / 60.0; }

bool FrameRate::presentAtArg() { return presentAt.load(std::memory_order_relaxed); }

int FrameRate::presentSlot() { return slot.load(std::memory_order_relaxed); }

int FrameRate::clampedPresentSlot(std::int64_t setting) { return static_cast<int>(std::clamp<std::int64_t>(setting, 1, 4)); }

void FrameRate::start(bool lowEnd, bool frameRate30On, ProcessReads settings) {
    // A repeated call must not undo a later setRefreshesPerFrame. Pacing starts at 2 only with
    // both flags set, a period of 2 / 60 s or about 33 ms.
    std::call_once(started, [&] {
        presentAt.store(settings.integer("fr30PresentAt", 1) != 0, std::memory_order_relaxed);
        slot.store(clampedPresentSlot(settings.integer("fr30PresentSlot", 3)), std::memory_order_relaxed);
        setRefreshesPerFrame(lowEnd && frameRate30On ? 2 : 1);
    });
}

} // namespace render
