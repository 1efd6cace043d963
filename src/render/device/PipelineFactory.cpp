/*
 * Turns entry names into shader functions and those into pipelines, choosing among regular,
 * static-binding and half-precision twins. The two named builders work out an ordered list of
 * attempts and return the first that builds, so a twin that fails costs a log line and a retry
 * instead of the pipeline. Resolving a name applies the suffix and the device class's constants,
 * and asks a process-wide, mutex-guarded cache of the library's function names whether a half twin
 * exists. The build overloads skip the choice and make one try with functions the caller has
 * already resolved.
 */
#include "render/device/PipelineFactory.hpp"

#include "gpu/FunctionConstants.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/diagnostics/HitchLog.hpp"
#include "render/settings/Settings.hpp"

#include <mutex>
#include <string_view>
#include <utility>

namespace render {

namespace {

constexpr std::string_view staticSuffix = "Static";

// Guards the cached function names (of the last library asked) and the half twins already logged.
struct Names {
    std::mutex lock;
    // Weak, so the cache does not keep a library alive.
    std::weak_ptr<const gpu::Library> library;
    // Compared and never dereferenced, since the library may be gone.
    const gpu::Library* libraryAddress = nullptr;
    std::set<std::string> names;
    // Kept when the library changes, so a twin found again in a new library is not logged a second
    // time.
    std::set<std::string> halfLogged;
};

// Allocated once and never freed, so a build still running during process exit can take the lock.
Names& names() {
    static auto* n = new Names;
    return *n;
}

std::string labelOf(const gpu::RenderPipelineDescriptor& descriptor) {
    return descriptor.label.empty() ? std::string("?") : descriptor.label;
}

} // namespace

PipelineFactory::Class PipelineFactory::Class::of(const DeviceClass::Traits& traits) {
    return {traits.lowEnd, traits.staticTextureBinding};
}

PipelineFactory::PipelineFactory(std::shared_ptr<gpu::Device> device, std::shared_ptr<const gpu::Library> library,
                                 Class deviceClass)
    : device_(std::move(device)), library_(std::move(library)), class_(deviceClass) {}

PipelineFactory::PipelineFactory(std::shared_ptr<gpu::Device> device, std::shared_ptr<const gpu::Library> library)
    : PipelineFactory(std::move(device), std::move(library), Class::of(DeviceClass::traits())) {}

// Reads the option on each call, so switching it affects the next build without a new factory.
bool PipelineFactory::halfActive() const { return class_.lowEnd && PerfOptions::isOn(PerfOption::halfPrecision); }

// Strips a trailing "Static" before adding the half suffix, so "terrainVertex" and
// "terrainVertexStatic" both lead to "terrainVertexStaticHalf". Gives nothing when the base name
// is excluded or the library has no such function; callers then stay with the name they had.
std::optional<std::string> PipelineFactory::halfName(const std::string& name) const {
    std::string base = name;
    // The length is tested first; for a name shorter than the suffix the subtraction would wrap
    // around.
    if (base.size() >= staticSuffix.size() && base.compare(base.size() - staticSuffix.size(), staticSuffix.size(), staticSuffix) == 0)
        base.resize(base.size() - staticSuffix.size());
    if (halfTwinsExcluded().count(base)) return std::nullopt;
    const std::string candidate = base + "StaticHalf";
    bool logIt = false;
    {
        Names& n = names();
        std::lock_guard guard(n.lock);
        // A library is the same one only while it is still alive at the same address.
        if (n.libraryAddress != library_.get() || n.library.expired()) {
            // Refilled under the lock, so other threads never see a half-filled set. The cache
            // holds one library: alternating between two would list the names again at each
            // switch.
            const auto list = library_->functionNames();
            n.names = std::set<std::string>(list.begin(), list.end());
            n.library = library_;
            n.libraryAddress = library_.get();
        }
        if (!n.names.count(candidate)) return std::nullopt;
        // The insertion reports true the first time a twin is seen; the log line itself is written
        // after the lock is released.
        logIt = n.halfLogged.insert(candidate).second;
    }
    if (logIt) platform::Log::system(platform::stringf("PERFOPT half twin %s", candidate.c_str()));
    return candidate;
}

void PipelineFactory::setClassConstants(gpu::FunctionConstantValues& constants) const {
    // On other classes the constants stay exactly as the caller gave them.
    if (!class_.lowEnd) return;
    constants.setBool(gpu::constant::lowEnd, true);
    constants.setUInt(gpu::constant::lowEndTerrain, render::lowEndTerrain());
    // Read when the function is made, so functions made after a change of the options carry the
    // new bits while existing ones keep theirs.
    constants.setUInt(gpu::constant::shaderBits, PerfOptions::shaderBits());
}

std::shared_ptr<gpu::Function> PipelineFactory::function(const std::string& entry, gpu::FunctionConstantValues* constants,
                                                         bool staticTwin, bool half) const {
    // With both flags set, "giantFragment" becomes "giantFragmentStaticHalf" if the library has it
    // and "giantFragmentStatic" otherwise. An entry outside the twin list, such as "skyFragment",
    // keeps its name unless a half twin exists.
    std::string name = staticTwin && staticTwins().count(entry) ? entry + std::string(staticSuffix) : entry;
    if (half)
        if (auto twin = halfName(entry)) name = std::move(*twin);
    if (constants) {
        // Changes the caller's object, which keeps these values after the call.
        setClassConstants(*constants);
        return library_->makeFunction(name, *constants);
    }
    auto function = library_->makeFunction(name);
    // A missing function becomes an error here, so firstThatBuilds can move on to its next
    // attempt.
    if (!function) throw platform::Error("Nimbrel", 2, "no function " + name);
    return function;
}

// The order is the preference. With twins, static binding and a half twin, the list is half
// static, static, regular; without twins it is half, regular, or just regular. It is never empty,
// which firstThatBuilds relies on.
std::vector<PipelineFactory::Attempt> PipelineFactory::attempts(bool hasTwins, bool staticTextureBinding, bool halfFirst) {
    std::vector<Attempt> list;
    if (hasTwins)
        list = {{staticTextureBinding, false}, {!staticTextureBinding, false}};
    else
        list = {{false, false}};
    // Keeps the static flag, so when one of two entries has no half twin it still gets its static
    // name.
    if (halfFirst) list.insert(list.begin(), Attempt{hasTwins && staticTextureBinding, true});
    return list;
}

namespace {

/// Runs `build` for each attempt in order until one succeeds; each failure is logged with `what` (the
/// build's name as the log shows it) and the attempt's kind, a success after a failure says which entry
/// points it took (`entries`), and the first error is thrown when all fail.
template <class Build>
auto firstThatBuilds(const std::vector<PipelineFactory::Attempt>& attempts, const std::string& what,
                     const char* entries, Build build) {
    // Holds the error of the preferred attempt; later ones are logged but not thrown. Being set
    // also tells a later success that it was a fallback.
    std::optional<platform::Error> firstError;
    for (const PipelineFactory::Attempt& attempt : attempts) {
        try {
            auto pipeline = build(attempt);
            if (firstError)
                platform::Log::system(platform::stringf("%s built with the %s %s", what.c_str(),
                                                        attempt.twin ? "static-binding" : "regular", entries));
            // Catches platform::Error alone; an exception of another type leaves at once, without
            // trying the remaining attempts.
            return pipeline;
        } catch (const platform::Error& error) {
            platform::Log::system(platform::stringf("%s%s%s failed: %s", what.c_str(),
                                                    attempt.twin ? " (static binding)" : "",
                                                    attempt.half ? " (half)" : "", error.what()));
            if (!firstError) firstError = error;
        }
    }
    throw *firstError;
}

} // namespace

std::shared_ptr<gpu::RenderPipeline> PipelineFactory::renderPipeline(gpu::RenderPipelineDescriptor& descriptor,
                                                                     const std::string& vertex,
                                                                     const std::optional<std::string>& fragment,
                                                                     gpu::FunctionConstantValues* constants,
                                                                     bool vertexConstants) const {
    const auto& twins = staticTwins();
    // One entry with a twin is enough. The names are checked again one by one when resolved, so a
    // partner without a twin keeps its regular name in the same attempt.
    const bool hasTwins = twins.count(vertex) || (fragment && twins.count(*fragment));
    const bool halfFirst = halfActive() && (halfName(vertex) || (fragment && halfName(*fragment)));
    const std::string label = labelOf(descriptor);
    return firstThatBuilds(attempts(hasTwins, class_.staticTextureBinding, halfFirst), "pipeline \"" + label + "\"",
                           "entry points", [&](const Attempt& attempt) {
                               // Without constants the vertex function gets no class constants
                               // either. Both functions are written into the caller's descriptor,
                               // which afterwards holds those of the last attempt.
                               descriptor.vertexFunction = function(vertex, vertexConstants ? constants : nullptr,
                                                                    attempt.twin, attempt.half);
                               descriptor.fragmentFunction =
                                   fragment ? function(*fragment, constants, attempt.twin, attempt.half) : nullptr;
                               return HitchLog::time([&] { return "pipeline " + label; }, 0,
                                                     [&] { return device_->makeRenderPipeline(descriptor); });
                           });
}

std::shared_ptr<gpu::ComputePipeline> PipelineFactory::computePipeline(const std::string& name,
                                                                       gpu::FunctionConstantValues* constants) const {
    const bool hasTwins = staticTwins().count(name) != 0;
    const bool halfFirst = halfActive() && halfName(name);
    return firstThatBuilds(attempts(hasTwins, class_.staticTextureBinding, halfFirst), "kernel " + name, "entry point",
                           [&](const Attempt& attempt) {
                               // The measured time includes making the function, whereas
                               // renderPipeline measures the pipeline alone.
                               return HitchLog::time([&] { return "kernel " + name; }, 0, [&] {
                                   auto kernel = function(name, constants, attempt.twin, attempt.half);
                                   return device_->makeComputePipeline(kernel, name);
                               });
                           });
}

// Makes a single try; an error goes straight to the caller.
std::shared_ptr<gpu::RenderPipeline> PipelineFactory::build(const gpu::RenderPipelineDescriptor& descriptor) const {
    return HitchLog::time([&] { return "pipeline " + labelOf(descriptor); }, 0,
                          [&] { return device_->makeRenderPipeline(descriptor); });
}

void PipelineFactory::buildInBackground(const gpu::RenderPipelineDescriptor& descriptor, Completion completion) const {
    // Hands the completion to the device and is not timed by HitchLog, unlike the blocking builds.
    device_->makeRenderPipeline(descriptor, std::move(completion));
}

std::shared_ptr<gpu::ComputePipeline> PipelineFactory::build(const std::shared_ptr<gpu::Function>& function,
                                                             const std::string& label) const {
    return HitchLog::time([&] { return "kernel " + label; }, 0,
                          [&] { return device_->makeComputePipeline(function, label); });
}

// Never destroyed: background pipeline builds may still ask while the process exits.
const std::set<std::string>& PipelineFactory::staticTwins() {
    // Holds entry names without the suffix. The suffix is appended without asking the library, so
    // a name added here needs a matching "Static" function there; half twins, by contrast, are
    // looked up.
    static const auto* const names = new std::set<std::string>{"terrainVertex",   "terrainFragment",
                                                               "giantVertex",     "giantFragment",
                                                               "modelSnapKernel", "groundProbeKernel",
                                                               "labelOcclusionKernel"};
    return *names;
}

const std::set<std::string>& PipelineFactory::halfTwinsExcluded() {
    // Names belong here without any suffix, because the lookup strips "Static" first. While the
    // set is empty, no half twin is held back.
    static const auto* const names = new std::set<std::string>;
    return *names;
}

namespace testing {
void resetPipelineNames() {
    Names& n = names();
    std::lock_guard guard(n.lock);
    n.library.reset();
    // With the address and the weak reference both cleared, the next lookup lists the library's
    // names again, and half twins are logged anew.
    n.libraryAddress = nullptr;
    n.names.clear();
    n.halfLogged.clear();
}
} // namespace testing

} // namespace render
