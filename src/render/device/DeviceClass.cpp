#include "render/device/DeviceClass.hpp"

#include "data/resources/TextureLoader.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/FreedMemory.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/CpuRasterizers.hpp"
#include "platform/gpu/Device.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PlatformRules.hpp"
#include "render/settings/Settings.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

namespace render {

namespace DeviceClass {

namespace {

// Tests put their own traits and device in place; the process's are made once otherwise.
std::atomic<const Traits*> installedTraits{nullptr};
std::mutex installedDeviceLock;
std::shared_ptr<gpu::Device> installedDevice;

std::shared_ptr<gpu::Device> systemDevice() {
    static const std::shared_ptr<gpu::Device> device = [] {
        std::string failure;
        auto opened = gpu::Device::createSystemDefault({}, &failure);
        // The tour shows only that the GPU will not do; the log keeps why.
        if (!opened) platform::Log::system(platform::stringf("no GPU device: %s", failure.c_str()));
        // Before the first frame: blocks of up to 32 MiB reused, up to 128 MiB kept free.
        if (opened && platformRules(classify(Override::automatic, opened.get())).retainFreedMemory)
            platform::FreedMemory::retain(std::size_t(32) << 20, std::size_t(128) << 20);
        return opened;
    }();
    return device;
}

} // namespace

Override parseOverride(const std::optional<std::string>& text) {
    if (text == "low") return Override::low;
    if (text == "high") return Override::high;
    return Override::automatic;
}

bool cpuRasterizer(const std::string& rendererName) { return gpu::namesCpuRasterizer(rendererName); }

Traits classify(Override forced, const gpu::Device* device) {
    if (!device) return classify(forced, std::optional<DeviceFacts>{});
    return classify(forced, DeviceFacts{device->profile().highestFamily(), device->name(), maxTextureSize(*device)});
}

Traits classify(Override forced, const std::optional<DeviceFacts>& device) {
    Traits t;
    t.forced = forced;
    t.hasDevice = device.has_value();
    const int highest = device ? device->family : 0;
    const auto supports = [highest](int family) { return family >= 1 && family <= highest; };
    // The log line names the families 2 to 7 only; a device below family 2 shows as "?".
    t.family = highest >= 2 ? std::min(highest, 7) : 0;
    // The family answers for what the device can do; the class is about speed, and a CPU rasteriser
    // has the features without the speed, so for the class alone it lacks the fourth family.
    const bool fastFamily4 = supports(4) && !cpuRasterizer(device ? device->name : std::string());
    switch (forced) {
    case Override::low: t.lowEnd = true; break;
    case Override::high: t.lowEnd = false; break;
    case Override::automatic: t.lowEnd = !fastFamily4; break;
    }
    const bool notForcedLow = forced != Override::low;
    t.nonUniformThreadgroups = supports(4) && notForcedLow;
    t.indirectDraw = supports(3) && notForcedLow;
    t.baseInstance = t.indirectDraw;
    t.countingOcclusion = t.indirectDraw;
    t.maxTextureSize = device ? device->maxTextureSize : 8192;
    t.staticTextureBinding = supports(3) ? forced == Override::low : true;
    t.gpuName = device ? device->name : "?";
    t.cpuRasterizer = device && cpuRasterizer(device->name);
    return t;
}

std::shared_ptr<gpu::Device> device() {
    {
        std::lock_guard guard(installedDeviceLock);
        if (installedDevice) return installedDevice;
    }
    return systemDevice();
}

namespace {

/// The class rules for `gpu` under `forced`, as the process plays them.
Traits decide(Override forced, const gpu::Device* gpu) {
    Traits t = classify(forced, gpu);
    // The test suite runs on a software renderer but was written for the class of a capable GPU: its
    // environment keeps that class under the automatic rule, and that GPU's rules; tests of the
    // low-end class and of a CPU rasteriser's rules say so.
    const char* keep = std::getenv("NIMBREL_TESTS_KEEP_FULL_CLASS");
    if (gpu && keep && std::string_view(keep) == "1") {
        if (forced == Override::automatic) t.lowEnd = !gpu->supportsFamily(4);
        t.cpuRasterizer = false;
    }
    return t;
}

} // namespace

const Traits& traits() {
    if (const Traits* installed = installedTraits.load(std::memory_order_acquire)) return *installed;
    static const Traits process = [] {
        return decide(parseOverride(render::textSetting("deviceClass")), systemDevice().get());
    }();
    return process;
}

Traits traitsOf(const gpu::Device* device) {
    if (installedTraits.load(std::memory_order_acquire) || !device || device == systemDevice().get())
        return traits();
    return decide(traits().forced, device);
}

int maxTextureSize(const gpu::Device& device) { return data::TextureLoader::maxTextureSize(device); }

double memoryGB() { return double(platform::ProcessInfo::physicalMemory()) / double(1ull << 30); }

void logOnce() {
    // Renderers may be built on several threads at once.
    static std::atomic<bool> logged{false};
    if (logged.exchange(true)) return;
    const Traits& t = traits();
    const std::string family = t.family > 0 ? std::to_string(t.family) : "?";
    std::string forced;
    if (t.forced == Override::low) forced = ", -deviceClass low";
    if (t.forced == Override::high) forced = ", -deviceClass high";
    // A CPU rasteriser names the path table's entries it takes (none: "cpuPaths=none").
    std::string paths;
    if (t.cpuRasterizer) {
        std::string names;
        for (const std::string& name : cpuPathNames(platformRules(t).cpuPaths)) names += (names.empty() ? "" : ",") + name;
        paths = " cpuPaths=" + (names.empty() ? std::string("none") : names);
    }
    platform::Log::system(platform::stringf(
        "device class %s (GPU %s, apple%s family, %.1f GB%s): nonUniformThreadgroups=%d indirectDraw=%d "
        "staticTextureBinding=%d maxTexture=%d%s",
        t.lowEnd ? "low" : "high", t.gpuName.c_str(), family.c_str(), memoryGB(), forced.c_str(),
        t.nonUniformThreadgroups ? 1 : 0, t.indirectDraw ? 1 : 0, t.staticTextureBinding ? 1 : 0, t.maxTextureSize,
        paths.c_str()));
}

namespace testing {

ScopedTraits::ScopedTraits(Traits traits, std::shared_ptr<gpu::Device> device) : traits_(std::move(traits)) {
    previousTraits_ = installedTraits.exchange(&traits_, std::memory_order_acq_rel);
    std::lock_guard guard(installedDeviceLock);
    previousDevice_ = std::exchange(installedDevice, std::move(device));
}

ScopedTraits::~ScopedTraits() {
    installedTraits.store(previousTraits_, std::memory_order_release);
    std::lock_guard guard(installedDeviceLock);
    installedDevice = std::move(previousDevice_);
}

} // namespace testing
} // namespace DeviceClass

gpu::Size threadgroupsCovering(gpu::Size grid, gpu::Size group) {
    return {(grid.width + group.width - 1) / group.width, (grid.height + group.height - 1) / group.height,
            (grid.depth + group.depth - 1) / group.depth};
}

void nb_dispatchThreads(gpu::ComputeEncoder& encoder, gpu::Size grid, gpu::Size threadsPerThreadgroup) {
    const gpu::Size& group = threadsPerThreadgroup;
    assert(group.width > 0 && group.height > 0 && group.depth > 0 && "empty threadgroup");
    if (group.width == 0 || group.height == 0 || group.depth == 0) return;
    if (DeviceClass::nonUniformThreadgroups())
        encoder.dispatchThreads(grid, group);
    else
        encoder.dispatchThreadgroups(threadgroupsCovering(grid, group), group);
}

} // namespace render

