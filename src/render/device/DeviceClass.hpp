#pragma once

#include "platform/gpu/Forward.hpp"
#include "platform/gpu/Types.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace render {

/// The GPU's device class and the one factory through which the program builds its pipelines.
///
/// The low-end class (cheaper passes, performance options, upscaling, background pipeline builds)
/// is chosen by the setting `deviceClass`: exactly "low" forces it, exactly "high" forces the full
/// class, anything else leaves the automatic rule (low-end without a device or without GPU family 4).
/// A CPU rasteriser has the features of the fourth family but not its speed: the automatic rule counts
/// it as lacking the family, so it plays in the low-end class, while its capability flags stay those
/// its profile gives.
/// Forcing "low" also turns off non-uniform threadgroups, indirect and base-instance draws and counting
/// occlusion queries, and prefers the static-binding shader twins. Every value is decided once per
/// process.
///
/// Some entry points exist in up to three twins in the shader library: the plain one, a
/// static-binding twin named with the suffix "Static" and a half-precision twin named with the suffix
/// "StaticHalf". The factory tries them in the order that suits the device and the performance options,
/// falls back to the others when a build fails, and adds the low-end function constants (14: true,
/// 20: `lowEndTerrain`, 23: the options' shader bits). The factories may be called from any thread.
namespace DeviceClass {

enum class Override { automatic, low, high };

/// What the class rules make of the `deviceClass` setting and a device.
struct Traits {
    Override forced = Override::automatic;
    bool hasDevice = false;
    bool lowEnd = true;
    bool nonUniformThreadgroups = false;
    bool indirectDraw = false;
    bool baseInstance = false;
    bool countingOcclusion = false;
    int maxTextureSize = 8192;
    bool staticTextureBinding = true;
    /// The highest GPU family the device supports (0: none or no device).
    int family = 0;
    std::string gpuName;
    /// The renderer is a CPU rasteriser (`cpuRasterizer` of its name), which has rules of its own
    /// (`PlatformRules`).
    bool cpuRasterizer = false;
};

/// The override that a `deviceClass` text means ("low", "high", anything else automatic).
Override parseOverride(const std::optional<std::string>& text);

/// What the class rules read of a device.
struct DeviceFacts {
    /// The highest GPU family the device supports (0: none).
    int family = 0;
    /// The GL renderer string.
    std::string name;
    int maxTextureSize = 8192;
};

/// Whether a GL renderer string names a CPU rasteriser (`gpu::cpuRasterizerNames`), as the GPU layer
/// decides it (`gpu::Device::cpuRasterizer`).
bool cpuRasterizer(const std::string& rendererName);

/// The class rules for a device (or none).
Traits classify(Override forced, const gpu::Device* device);
Traits classify(Override forced, const std::optional<DeviceFacts>& device);

/// The process's device, opened once on first use (on the main thread, which then owns its context);
/// nullptr when the machine has no usable GPU.
std::shared_ptr<gpu::Device> device();
/// The traits of `device()` under the `deviceClass` setting, decided once.
const Traits& traits();

inline bool lowEnd() { return traits().lowEnd; }
inline bool nonUniformThreadgroups() { return traits().nonUniformThreadgroups; }
inline bool indirectDraw() { return traits().indirectDraw; }
inline bool baseInstance() { return traits().baseInstance; }
inline bool countingOcclusion() { return traits().countingOcclusion; }
inline int maxTextureSize() { return traits().maxTextureSize; }
inline bool staticTextureBinding() { return traits().staticTextureBinding; }

/// The size limit for textures of `device`: 16384 with GPU family 3, else 8192, and never more than
/// the device itself allows.
int maxTextureSize(const gpu::Device& device);

/// The machine's physical memory in GiB.
double memoryGB();

// The pipeline factory from here on. It reads the performance options, which
// consult the class; the class itself never reads them.

/// Entry points with a static-binding twin, and those never replaced by a half twin (none).
const std::set<std::string>& staticTwins();
const std::set<std::string>& halfTwinsExcluded();

/// Whether builds take the half-precision twins now: a low-end device with the `halfPrecision`
/// performance option on.
bool halfActive();

/// base + "StaticHalf" (base = the name without a trailing "Static") when the library has it; logs
/// "PERFOPT half twin <name>" the first time a name is found.
std::optional<std::string> halfName(const gpu::Library& library, const std::string& name);

/// On a low-end device, sets the constants every pipeline build adds to its caller's values: 14 (true),
/// 20 (`lowEndTerrain`) and 23 (the performance options' shader bits); elsewhere leaves them alone.
void setLowEndConstants(gpu::FunctionConstantValues& constants);

/// The function one build attempt uses: the "Static" twin for names in `staticTwins()` when
/// `staticTwin` is set, the half twin instead when `half` is set and the library has one. With
/// `constants` (on a low-end device first given the low-end values) the library builds the function
/// with them and its error passes on; without, a missing function throws an error of domain
/// "Nimbrel", code 2, "no function <name>".
std::shared_ptr<gpu::Function> function(const gpu::Library& library, const std::string& name,
                                        gpu::FunctionConstantValues* constants, bool staticTwin, bool half);
inline std::shared_ptr<gpu::Function> function(const gpu::Library& library, const std::string& name,
                                               gpu::FunctionConstantValues* constants, bool staticTwin) {
    return function(library, name, constants, staticTwin, halfActive());
}

/// One build attempt: the twin flag and the half flag.
struct Attempt {
    bool twin = false;
    bool half = false;
    bool operator==(const Attempt&) const = default;
};
/// The attempts of one build in order: (static binding, regular) or (regular, static binding) when
/// the build has twins, else one regular attempt; a half attempt first when `halfFirst`.
std::vector<Attempt> attempts(bool hasTwins, bool staticTextureBinding, bool halfFirst);

/// Builds a render pipeline: the descriptor's functions are replaced by those of each attempt until a
/// build succeeds. Every successful build is timed into the hitch log as "pipeline <label>". Throws the
/// first attempt's error when all fail; each failure is logged.
std::shared_ptr<gpu::RenderPipeline> renderPipeline(gpu::Device& device, const gpu::Library& library,
                                                    gpu::RenderPipelineDescriptor& descriptor,
                                                    const std::string& vertex,
                                                    const std::optional<std::string>& fragment,
                                                    gpu::FunctionConstantValues* constants = nullptr,
                                                    bool vertexConstants = false);

/// Builds a compute pipeline the same way, timed as "kernel <name>".
std::shared_ptr<gpu::ComputePipeline> computePipeline(gpu::Device& device, const gpu::Library& library,
                                                      const std::string& name,
                                                      gpu::FunctionConstantValues* constants = nullptr);

/// Logs the device-class line (and on a low-end device the options at launch) once per process.
/// Main thread.
void logOnce();

namespace testing {
/// Puts other traits (and optionally a device) in place of the process's while it lives; tests only.
class ScopedTraits {
public:
    explicit ScopedTraits(Traits traits, std::shared_ptr<gpu::Device> device = nullptr);
    ~ScopedTraits();
    ScopedTraits(const ScopedTraits&) = delete;
    ScopedTraits& operator=(const ScopedTraits&) = delete;

private:
    const Traits* previousTraits_;
    std::shared_ptr<gpu::Device> previousDevice_;
    Traits traits_;
};
/// Forgets which half twins were logged and which library's names are cached.
void resetNames();
} // namespace testing

} // namespace DeviceClass

/// Threadgroups that cover `grid` with groups of `threadsPerThreadgroup`: (grid + group - 1) / group
/// in each dimension.
gpu::Size threadgroupsCovering(gpu::Size grid, gpu::Size threadsPerThreadgroup);

/// Dispatches `grid` threads: as an exact grid with non-uniform threadgroups, otherwise as whole
/// threadgroups that cover it (the kernel then sees the covering grid and guards its own bounds).
/// A threadgroup dimension of 0 is a caller error: nothing is dispatched.
void nb_dispatchThreads(gpu::ComputeEncoder& encoder, gpu::Size grid, gpu::Size threadsPerThreadgroup);

} // namespace render
