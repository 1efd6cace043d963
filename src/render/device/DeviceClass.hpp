#pragma once

#include "platform/gpu/Forward.hpp"
#include "platform/gpu/Types.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace render {

/// The GPU's device class (the pipelines are built by `render::PipelineFactory`, in the class the
/// renderer is configured with).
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
/// The traits of a renderer that draws on `device`: those of `traits()` for the process's device (or
/// none, or while a test's traits are in place), else the same rules applied to that device, whose
/// renderer string decides whether it is a CPU rasteriser.
Traits traitsOf(const gpu::Device* device);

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
