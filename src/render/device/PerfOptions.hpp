#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace render {

/// The performance options of the low-end device class: each makes one part of the picture cheaper.
/// The order is the bit index of `PerfOptions::mask`.
enum class PerfOption : std::uint8_t {
    vertexLighting,
    halfPrecision,
    screenMesh,
    layerCache,
    sharpUpscale,
    frameRate30,
    colorCache,
};

namespace perfOption {
inline constexpr std::array<PerfOption, 7> allCases = {
    PerfOption::vertexLighting, PerfOption::halfPrecision, PerfOption::screenMesh, PerfOption::layerCache,
    PerfOption::sharpUpscale,   PerfOption::frameRate30,   PerfOption::colorCache,
};
/// The option's name ("layerCache").
std::string_view rawValue(PerfOption option);
std::optional<PerfOption> fromRawValue(std::string_view raw);
/// "perf." + the name: the settings key that switches it.
std::string settingsKey(PerfOption option);
/// Its bit in function constant 23 of the low-end pipelines (0 for options without one).
std::uint32_t shaderBit(PerfOption option);
/// Whether a change invalidates compiled pipelines.
bool isPipelineRelevant(PerfOption option);
} // namespace perfOption

/// A holder of pipelines that depend on the performance options. `rebuildForPerfOptions` builds new
/// pipelines for the current option values on the calling thread (never the main thread) and returns
/// the closure that installs them, which the renderer runs on the main thread at the start of a frame.
/// A holder whose build failed returns a closure that keeps its old pipelines.
class PerfPipelineOwner {
public:
    virtual ~PerfPipelineOwner() = default;
    virtual std::function<void()> rebuildForPerfOptions() = 0;
};

namespace testing {
/// Reads every option again from the settings and sets the generation back to 0 (tests only).
void resetPerfOptions();
} // namespace testing

/// The process-wide option store. On a device that is not low-end every option reads as off and
/// `set` does nothing. The values are read once per process from the settings `perf.<option>` (a
/// launch argument first, then a stored boolean; on when neither) and change at run time only through
/// `set`. Queries may run on any thread; `set` runs on the main thread.
class PerfOptions {
public:
    /// Posted (object: the changed `PerfOption`) synchronously by `set` after every change.
    static inline const std::string changed = "NimbrelPerfOptionsChanged";
    /// Posted by the renderer after it installed rebuilt pipelines; user info "seconds".
    static inline const std::string pipelinesSwapped = "NimbrelPerfPipelinesSwapped";

    static bool isOn(PerfOption option);
    /// Bit i set when option i is on.
    static std::uint32_t mask();
    /// The OR of the shader bits of the options that are on.
    static std::uint32_t shaderBits();
    /// "vertexLighting=1 halfPrecision=1 ..." in bit order.
    static std::string summary();
    /// On a low-end device, logs "PERFOPT at launch: <summary> (mask <mask>)", once per process.
    static void logAtLaunchOnce();
    /// The generation of the pipeline-relevant options: +1 at each change of one of them.
    static std::uint64_t gen();

    /// Changes an option (low-end devices only). With `persist` the value is stored under the option's
    /// key even when unchanged. A change is logged and posted as `changed`.
    static void set(PerfOption option, bool value, bool persist);

    /// Schedules the flips listed in the setting `perfToggleTest` ("layerCache@40,layerCache@70": the
    /// option flips that many seconds after process start), on the main queue, never persisted.
    /// Low-end devices only.
    static void startToggleTest();

    /// The value the settings give an option: the launch argument `perf.<option>` read as a text is
    /// on when it starts with Y, y, T, t or a non-zero digit (after blanks, a sign and zeros); a
    /// stored boolean or number converts; anything else (a stored text, no value) leaves it on.
    static bool readSetting(PerfOption option);

private:
    friend void testing::resetPerfOptions();
    struct Store;
    static Store& store();
};

} // namespace render
