#pragma once

#include "platform/gpu/Forward.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {
class Error;
}

namespace render {

namespace DeviceClass {
struct Traits;
}

/// The one road by which the program builds its pipelines, render and compute: a value the renderer
/// makes from its configuration (the device, the shader library, the device class) and hands to every
/// pass's build, which hands it on to its drawing subsystem. Copies are cheap and share the device and
/// the library, so background builds keep a copy.
///
/// Some entry points exist in up to three twins in the shader library: the plain one, a
/// static-binding twin named with the suffix "Static" and a half-precision twin named with the suffix
/// "StaticHalf". The factory tries them in the order that suits its class and the performance options,
/// falls back to the others when a build fails, and it alone sets the class's function constants
/// (`setClassConstants`), so every pipeline a renderer builds sees the renderer's class. Its methods may
/// be called from any thread.
class PipelineFactory {
public:
    /// What of the device class the builds depend on.
    struct Class {
        /// The low-end class: the builds that take function constants get `lowEnd`, `lowEndTerrain`
        /// and the performance options' `shaderBits`.
        bool lowEnd = false;
        /// The static-binding twins are tried first.
        bool staticTextureBinding = true;

        static Class of(const DeviceClass::Traits& traits);
        bool operator==(const Class&) const = default;
    };

    /// A factory for the renderer's device and library in the class the renderer was configured with.
    PipelineFactory(std::shared_ptr<gpu::Device> device, std::shared_ptr<const gpu::Library> library,
                    Class deviceClass);
    /// A factory in the process's device class (`DeviceClass::traits()` now): for what builds outside a
    /// renderer, and for tests that draw a subsystem in the class of the process.
    PipelineFactory(std::shared_ptr<gpu::Device> device, std::shared_ptr<const gpu::Library> library);

    gpu::Device& device() const { return *device_; }
    const gpu::Library& library() const { return *library_; }
    const std::shared_ptr<gpu::Device>& sharedDevice() const { return device_; }
    const std::shared_ptr<const gpu::Library>& sharedLibrary() const { return library_; }
    const Class& deviceClass() const { return class_; }
    bool lowEnd() const { return class_.lowEnd; }

    /// Whether builds take the half-precision twins now: the low-end class with the `halfPrecision`
    /// performance option on.
    bool halfActive() const;
    /// base + "StaticHalf" (base = the name without a trailing "Static") when the library has it; logs
    /// "PERFOPT half twin <name>" the first time a name is found.
    std::optional<std::string> halfName(const std::string& name) const;

    /// In the low-end class, sets the constants of the class on a build's values: `lowEnd` (true),
    /// `lowEndTerrain` (the setting, read now) and `shaderBits` (the performance options' bits now);
    /// in the full class leaves them alone.
    void setClassConstants(gpu::FunctionConstantValues& constants) const;

    /// The function one build uses: the "Static" twin for names in `staticTwins()` when `staticTwin`
    /// is set, the half twin instead when `half` is set and the library has one. With `constants`
    /// (first given the class's constants) the library builds the function with them and its error
    /// passes on; without, a missing function throws an error of domain "Nimbrel", code 2, "no function
    /// <name>".
    std::shared_ptr<gpu::Function> function(const std::string& name, gpu::FunctionConstantValues* constants = nullptr,
                                            bool staticTwin = false, bool half = false) const;

    /// Builds a render pipeline: the descriptor's functions are replaced by those of each attempt until a
    /// build succeeds. Every successful build is timed into the hitch log as "pipeline <label>". Throws the
    /// first attempt's error when all fail; each failure is logged.
    std::shared_ptr<gpu::RenderPipeline> renderPipeline(gpu::RenderPipelineDescriptor& descriptor,
                                                        const std::string& vertex,
                                                        const std::optional<std::string>& fragment,
                                                        gpu::FunctionConstantValues* constants = nullptr,
                                                        bool vertexConstants = false) const;
    /// Builds a compute pipeline the same way, timed as "kernel <name>".
    std::shared_ptr<gpu::ComputePipeline> computePipeline(const std::string& name,
                                                          gpu::FunctionConstantValues* constants = nullptr) const;

    /// Builds a render pipeline of a descriptor whose functions came from `function`, as it is (no
    /// twins tried), timed as "pipeline <label>"; throws the device's error.
    std::shared_ptr<gpu::RenderPipeline> build(const gpu::RenderPipelineDescriptor& descriptor) const;
    /// The same on a build thread: `completion` is called there with the pipeline or the error (never
    /// when the process exits first).
    using Completion = std::function<void(std::shared_ptr<gpu::RenderPipeline>, const platform::Error* error)>;
    void buildInBackground(const gpu::RenderPipelineDescriptor& descriptor, Completion completion) const;
    /// Builds a compute pipeline of a function that came from `function`, timed as "kernel <label>".
    std::shared_ptr<gpu::ComputePipeline> build(const std::shared_ptr<gpu::Function>& function,
                                                const std::string& label) const;

    /// Entry points with a static-binding twin, and those never replaced by a half twin (none).
    static const std::set<std::string>& staticTwins();
    static const std::set<std::string>& halfTwinsExcluded();

    /// One build attempt: the twin flag and the half flag.
    struct Attempt {
        bool twin = false;
        bool half = false;
        bool operator==(const Attempt&) const = default;
    };
    /// The attempts of one build in order: (static binding, regular) or (regular, static binding) when
    /// the build has twins, else one regular attempt; a half attempt first when `halfFirst`.
    static std::vector<Attempt> attempts(bool hasTwins, bool staticTextureBinding, bool halfFirst);

private:
    std::shared_ptr<gpu::Device> device_;
    std::shared_ptr<const gpu::Library> library_;
    Class class_;
};

namespace testing {
/// Forgets which half twins were logged and which library's names are cached.
void resetPipelineNames();
} // namespace testing

} // namespace render
