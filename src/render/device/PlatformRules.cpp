#include "render/device/PlatformRules.hpp"

#include "render/device/DeviceClass.hpp"
#include "render/settings/Settings.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace render {

namespace {
/// The entries a test allows (`ScopedCpuPaths`); none: every entry the rules give.
std::atomic<const CpuPaths*> allowedByTest{nullptr};
} // namespace

std::vector<std::string> cpuPathNames(const CpuPaths& paths) {
    std::vector<std::string> names;
    for (const CpuPathEntry& entry : cpuPathTable)
        if (paths.*entry.flag) names.emplace_back(entry.name);
    return names;
}

PlatformRules platformRules(const DeviceClass::Traits& traits) {
    PlatformRules rules;
    if (!traits.cpuRasterizer) return rules;
    // The floor the largest screen has: a CPU rasteriser fills no screen at full size cheaply.
    rules.renderScaleFloor = 0.5;
    rules.retainFreedMemory = true;
    // A table computed by a kernel over a few rows a frame costs less than a march for every pixel.
    // (The aerial-perspective table is not taken: at dusk it leaves the far ground visibly darker
    // than the march the class gives.)
    rules.earthSkyViewUnderClouds = true;
    // It runs both sides of a branch for a group of pixels, so only a pipeline without the colour
    // layers' reads leaves them out where the colour cache serves every pixel.
    rules.colourCacheAlone = true;
    // Each entry replaces a path of the low-end class (why: its row in the table).
    if (intSetting("cpuPaths", 1) != 0)
        for (const CpuPathEntry& entry : cpuPathTable) rules.cpuPaths.*entry.flag = traits.lowEnd;
    if (const CpuPaths* allowed = allowedByTest.load(std::memory_order_acquire))
        for (const CpuPathEntry& entry : cpuPathTable)
            rules.cpuPaths.*entry.flag = rules.cpuPaths.*entry.flag && allowed->*entry.flag;
    return rules;
}

// Worked out at each call: tests put other traits in place for a while, and the rules follow them.
PlatformRules platformRules() { return platformRules(DeviceClass::traits()); }

ScopedCpuPaths::ScopedCpuPaths(CpuPaths allowed) : allowed_(allowed) {
    previous_ = allowedByTest.exchange(&allowed_, std::memory_order_acq_rel);
}

ScopedCpuPaths::~ScopedCpuPaths() { allowedByTest.store(previous_, std::memory_order_release); }

double renderScaleFloor(double pixels, const PlatformRules& rules) {
    if (rules.renderScaleFloor > 0) return std::min(rules.renderScaleFloor, 1.0);
    return std::min(std::sqrt(1920.0 * 1080.0 / std::max(pixels, 1.0)), 1.0);
}

} // namespace render
