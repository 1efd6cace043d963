#include "render/device/DeviceClass.hpp"

#include "data/resources/TextureLoader.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/FreedMemory.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/CpuRasterizers.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "render/diagnostics/HitchLog.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PlatformRules.hpp"
#include "render/settings/Settings.hpp"
#include "gpu/FunctionConstants.hpp"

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

const Traits& traits() {
    if (const Traits* installed = installedTraits.load(std::memory_order_acquire)) return *installed;
    static const Traits process = [] {
        const auto gpu = systemDevice();
        const Override forced = parseOverride(render::textSetting("deviceClass"));
        Traits t = classify(forced, gpu.get());
        // The test suite runs on a software renderer but was written for the class of a capable GPU: its
        // environment keeps that class under the automatic rule, and that GPU's rules; tests of the
        // low-end class and of a CPU rasteriser's rules say so.
        const char* keep = std::getenv("NIMBREL_TESTS_KEEP_FULL_CLASS");
        if (gpu && keep && std::string_view(keep) == "1") {
            if (forced == Override::automatic) t.lowEnd = !gpu->supportsFamily(4);
            t.cpuRasterizer = false;
        }
        return t;
    }();
    return process;
}

int maxTextureSize(const gpu::Device& device) { return data::TextureLoader::maxTextureSize(device); }

double memoryGB() { return double(platform::ProcessInfo::physicalMemory()) / double(1ull << 30); }

// Never destroyed: background pipeline builds may still ask while the process exits.
const std::set<std::string>& staticTwins() {
    static const auto* const names = new std::set<std::string>{"terrainVertex",   "terrainFragment",
                                                               "giantVertex",     "giantFragment",
                                                               "modelSnapKernel", "groundProbeKernel",
                                                               "labelOcclusionKernel"};
    return *names;
}

const std::set<std::string>& halfTwinsExcluded() {
    static const auto* const names = new std::set<std::string>;
    return *names;
}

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

// The pipeline factory: twin names, function lookup and the ordered build attempts.

namespace render::DeviceClass {

namespace {

constexpr std::string_view staticSuffix = "Static";

// Guards the cached function names (of the last library asked) and the half twins already logged.
struct Names {
    std::mutex lock;
    std::weak_ptr<const gpu::Library> library;
    const gpu::Library* libraryAddress = nullptr;
    std::set<std::string> names;
    std::set<std::string> halfLogged;
};

Names& names() {
    static auto* n = new Names;
    return *n;
}

std::string labelOf(const gpu::RenderPipelineDescriptor& descriptor) {
    return descriptor.label.empty() ? std::string("?") : descriptor.label;
}

} // namespace

std::optional<std::string> halfName(const gpu::Library& library, const std::string& name) {
    std::string base = name;
    if (base.size() >= staticSuffix.size() && base.compare(base.size() - staticSuffix.size(), staticSuffix.size(), staticSuffix) == 0)
        base.resize(base.size() - staticSuffix.size());
    if (halfTwinsExcluded().count(base)) return std::nullopt;
    const std::string candidate = base + "StaticHalf";
    bool logIt = false;
    {
        Names& n = names();
        std::lock_guard guard(n.lock);
        // A library is the same one only while it is still alive at the same address.
        if (n.libraryAddress != &library || n.library.expired()) {
            const auto list = library.functionNames();
            n.names = std::set<std::string>(list.begin(), list.end());
            n.library = library.weak_from_this();
            n.libraryAddress = &library;
        }
        if (!n.names.count(candidate)) return std::nullopt;
        logIt = n.halfLogged.insert(candidate).second;
    }
    if (logIt) platform::Log::system(platform::stringf("PERFOPT half twin %s", candidate.c_str()));
    return candidate;
}

bool halfActive() { return lowEnd() && PerfOptions::isOn(PerfOption::halfPrecision); }

void setLowEndConstants(gpu::FunctionConstantValues& constants) {
    if (!lowEnd()) return;
    constants.setBool(gpu::constant::lowEnd, true);
    constants.setUInt(gpu::constant::lowEndTerrain, render::lowEndTerrain());
    constants.setUInt(gpu::constant::shaderBits, PerfOptions::shaderBits());
}

std::shared_ptr<gpu::Function> function(const gpu::Library& library, const std::string& entry,
                                        gpu::FunctionConstantValues* constants, bool staticTwin, bool half) {
    std::string name = staticTwin && staticTwins().count(entry) ? entry + std::string(staticSuffix) : entry;
    if (half)
        if (auto twin = halfName(library, entry)) name = std::move(*twin);
    if (constants) {
        setLowEndConstants(*constants);
        return library.makeFunction(name, *constants);
    }
    auto function = library.makeFunction(name);
    if (!function) throw platform::Error("Nimbrel", 2, "no function " + name);
    return function;
}

std::vector<Attempt> attempts(bool hasTwins, bool staticTextureBinding, bool halfFirst) {
    std::vector<Attempt> list;
    if (hasTwins)
        list = {{staticTextureBinding, false}, {!staticTextureBinding, false}};
    else
        list = {{false, false}};
    if (halfFirst) list.insert(list.begin(), Attempt{hasTwins && staticTextureBinding, true});
    return list;
}

std::shared_ptr<gpu::RenderPipeline> renderPipeline(gpu::Device& device, const gpu::Library& library,
                                                    gpu::RenderPipelineDescriptor& descriptor,
                                                    const std::string& vertex,
                                                    const std::optional<std::string>& fragment,
                                                    gpu::FunctionConstantValues* constants, bool vertexConstants) {
    const auto& twins = staticTwins();
    const bool hasTwins = twins.count(vertex) || (fragment && twins.count(*fragment));
    const bool halfFirst = halfActive() && (halfName(library, vertex) || (fragment && halfName(library, *fragment)));
    const std::string label = labelOf(descriptor);

    std::optional<platform::Error> firstError;
    for (const Attempt& attempt : attempts(hasTwins, staticTextureBinding(), halfFirst)) {
        try {
            descriptor.vertexFunction =
                function(library, vertex, vertexConstants ? constants : nullptr, attempt.twin, attempt.half);
            descriptor.fragmentFunction =
                fragment ? function(library, *fragment, constants, attempt.twin, attempt.half) : nullptr;
            auto pipeline = HitchLog::time([&] { return "pipeline " + label; }, 0,
                                           [&] { return device.makeRenderPipeline(descriptor); });
            if (firstError)
                platform::Log::system(platform::stringf("pipeline \"%s\" built with the %s entry points", label.c_str(),
                                                        attempt.twin ? "static-binding" : "regular"));
            return pipeline;
        } catch (const platform::Error& error) {
            platform::Log::system(platform::stringf("pipeline \"%s\"%s%s failed: %s", label.c_str(),
                                                    attempt.twin ? " (static binding)" : "",
                                                    attempt.half ? " (half)" : "", error.what()));
            if (!firstError) firstError = error;
        }
    }
    throw *firstError;
}

std::shared_ptr<gpu::ComputePipeline> computePipeline(gpu::Device& device, const gpu::Library& library,
                                                      const std::string& name, gpu::FunctionConstantValues* constants) {
    const bool hasTwins = staticTwins().count(name) != 0;
    const bool halfFirst = halfActive() && halfName(library, name);

    std::optional<platform::Error> firstError;
    for (const Attempt& attempt : attempts(hasTwins, staticTextureBinding(), halfFirst)) {
        try {
            auto pipeline = HitchLog::time([&] { return "kernel " + name; }, 0, [&] {
                auto kernel = function(library, name, constants, attempt.twin, attempt.half);
                return device.makeComputePipeline(kernel, name);
            });
            if (firstError)
                platform::Log::system(platform::stringf("kernel %s built with the %s entry point", name.c_str(),
                                                        attempt.twin ? "static-binding" : "regular"));
            return pipeline;
        } catch (const platform::Error& error) {
            platform::Log::system(platform::stringf("kernel %s%s%s failed: %s", name.c_str(),
                                                    attempt.twin ? " (static binding)" : "",
                                                    attempt.half ? " (half)" : "", error.what()));
            if (!firstError) firstError = error;
        }
    }
    throw *firstError;
}

namespace testing {
void resetNames() {
    Names& n = names();
    std::lock_guard guard(n.lock);
    n.library.reset();
    n.libraryAddress = nullptr;
    n.names.clear();
    n.halfLogged.clear();
}
} // namespace testing

} // namespace render::DeviceClass
