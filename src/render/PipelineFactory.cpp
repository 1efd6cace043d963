// The pipeline factory: twin names, function lookup and the ordered build attempts.

#include "render/DeviceClass.hpp"

#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "render/HitchLog.hpp"
#include "render/PerfOptions.hpp"
#include "render/Settings.hpp"

#include <mutex>

namespace render::DeviceClass {

namespace {

// Appended to an entry point's name to get its twin, and cut off again in halfName.
constexpr std::string_view staticSuffix = "Static";

// Guards the cached function names (of the last library asked) and the half twins already logged.
struct Names {
    std::mutex lock;
    std::weak_ptr<const gpu::Library> library;
    // Compared together with the weak pointer: a new library can be allocated at the address of a
    // dead one, so the address alone would let stale names through.
    const gpu::Library* libraryAddress = nullptr;
    std::set<std::string> names;
    // Kept when the library changes, so a twin's name is logged once until resetNames.
    std::set<std::string> halfLogged;
};

Names& names() {
    // Made on first use and never destroyed, so a pipeline built late during exit still finds its
    // lock.
    static auto* n = new Names;
    return *n;
}

std::string labelOf(const gpu::RenderPipelineDescriptor& descriptor) {
    return descriptor.label.empty() ? std::string("?") : descriptor.label;
}

} // namespace

// Finds the half twin of an entry point, given its plain or its static name: "foo" and "fooStatic"
// both lead to "fooStaticHalf". Gives nullopt when the base name is excluded or the library has no
// such function.
std::optional<std::string> halfName(const gpu::Library& library, const std::string& name) {
    std::string base = name;
    // The length is checked first, because the unsigned subtraction would wrap round for a shorter
    // name.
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
            // For a library not held by a shared_ptr this stays empty and counts as expired, so
            // the names are read again at each call.
            n.library = library.weak_from_this();
            n.libraryAddress = &library;
        }
        if (!n.names.count(candidate)) return std::nullopt;
        // `second` is true just for the first insertion; the log line itself is written after the
        // lock is released.
        logIt = n.halfLogged.insert(candidate).second;
    }
    if (logIt) platform::Log::system(platform::stringf("PERFOPT half twin %s", candidate.c_str()));
    return candidate;
}

bool halfActive() { return lowEnd() && PerfOptions::isOn(PerfOption::halfPrecision); }

// Adds to the caller's own constants. On other devices the three indices stay unset, so a shader
// that reads them has to allow for that.
void setLowEndConstants(gpu::FunctionConstantValues& constants) {
    if (!lowEnd()) return;
    constants.setBool(14, true);
    constants.setUInt(20, render::lowEndTerrain());
    constants.setUInt(23, PerfOptions::shaderBits());
}

std::shared_ptr<gpu::Function> function(const gpu::Library& library, const std::string& entry,
                                        gpu::FunctionConstantValues* constants, bool staticTwin, bool half) {
    std::string name = staticTwin && staticTwins().count(entry) ? entry + std::string(staticSuffix) : entry;
    // A half twin takes precedence over the static name chosen above; when there is none, that
    // name stays. The lookup starts from `entry`, so both cases reach the same twin.
    if (half)
        if (auto twin = halfName(library, entry)) name = std::move(*twin);
    if (constants) {
        setLowEndConstants(*constants);
        return library.makeFunction(name, *constants);
    }
    auto function = library.makeFunction(name);
    // This path turns a null function into an Error, which the callers' attempt loops need to move
    // on to their next attempt.
    if (!function) throw platform::Error("Nimbrel", 2, "no function " + name);
    return function;
}

// Lists the builds in the order to try them. With twins, static binding and half first: static
// half, static, regular. Without twins and half: just the regular one. The list is never empty,
// and its last entries are never half.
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
    // One stage with a twin is enough; `function` keeps the plain name for a stage that has none.
    const bool hasTwins = twins.count(vertex) || (fragment && twins.count(*fragment));
    const bool halfFirst = halfActive() && (halfName(library, vertex) || (fragment && halfName(library, *fragment)));
    const std::string label = labelOf(descriptor);

    // The caller gets the first failure, that of the preferred build; the later ones appear just
    // in the log.
    std::optional<platform::Error> firstError;
    for (const Attempt& attempt : attempts(hasTwins, staticTextureBinding(), halfFirst)) {
        try {
            // Each attempt overwrites both functions, so after a success the caller's descriptor
            // holds the ones that were built.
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
    // Each attempt has either returned or stored an error, and there is at least one attempt, so
    // firstError is set here.
    throw *firstError;
}

std::shared_ptr<gpu::ComputePipeline> computePipeline(gpu::Device& device, const gpu::Library& library,
                                                      const std::string& name, gpu::FunctionConstantValues* constants) {
    const bool hasTwins = staticTwins().count(name) != 0;
    const bool halfFirst = halfActive() && halfName(library, name);

    std::optional<platform::Error> firstError;
    for (const Attempt& attempt : attempts(hasTwins, staticTextureBinding(), halfFirst)) {
        try {
            // The function lookup is inside the timed block, so specialising the kernel counts
            // towards the time, unlike in renderPipeline.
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
    // No library has a null address, so the next halfName reads the names afresh.
    n.libraryAddress = nullptr;
    n.names.clear();
    n.halfLogged.clear();
}
} // namespace testing

} // namespace render::DeviceClass
