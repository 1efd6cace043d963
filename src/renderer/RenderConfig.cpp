/*
 * Turns the device's traits and the stored settings into one `RenderConfig`. `make` gathers the
 * live sources and hands them to `read`, which calls a reader for each group of settings; values
 * are clamped or defaulted there, so that passes can use them as they are. The low-end trait
 * changes several defaults and overrides some settings outright. `runJobs` later applies the
 * choice between parallel and serial pipeline builds.
 */
#include "renderer/RenderConfig.hpp"

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Log.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/settings/Settings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace renderer {

namespace DeviceClass = render::DeviceClass;
using render::PerfOptions;

namespace {

/// The integer part of a present double setting; not finite counts as absent, beyond `int` clamps.
std::optional<int> integerPart(render::RendererReads settings, std::string_view key) {
    const auto value = settings.number(key);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    // The clamp has to come before the cast, since converting a double beyond the range of `int`
    // is undefined. Truncation goes towards zero: 7.9 gives 7 and -2.7 gives -2.
    const double clamped = std::clamp(std::trunc(*value), double(std::numeric_limits<int>::min()),
                                      double(std::numeric_limits<int>::max()));
    return static_cast<int>(clamped);
}

// Clamps in 64 bits and narrows after: 4294967297 ends at `high`, where narrowing first could have
// made it 1.
int clampedInt(std::int64_t value, int low, int high) {
    return static_cast<int>(std::clamp<std::int64_t>(value, low, high));
}

/// The frames' debug bits from the debug settings.
std::uint32_t readDebugFlags(render::ProcessReads settings) {
    std::uint32_t flags = 0;
    if (settings.flag("debugLevels")) flags |= 1;
    if (settings.flag("debugSky")) flags |= 2;
    if (settings.flag("debugDetail")) flags |= 16;
    const std::int64_t ablate = settings.integer("debugAblate", 0);
    if (ablate >= 0 && ablate <= std::int64_t(std::numeric_limits<std::uint32_t>::max())) {
        // Adds to the named bits rather than replacing them: `debugSky` with a `debugAblate` of 16
        // gives 2 | 16 = 18.
        flags |= static_cast<std::uint32_t>(ablate);
    } else {
        platform::Log::system(platform::stringf("debugAblate %lld is outside 0 to 4294967295: ignored",
                                                static_cast<long long>(ablate)));
    }
    return flags;
}

} // namespace

RenderConfig RenderConfig::make(const gpu::Device* device) {
    // The traits are worked out once here, so that the platform rules and every reader go by the
    // same class.
    const DeviceClass::Traits traits = DeviceClass::traitsOf(device);
    return read({render::ProcessReads(render::processSettings()), render::RendererReads(render::storeSettings()),
                 render::FrameReads(render::storeSettings())},
                traits, render::platformRules(traits), render::lowEndTerrain());
}

RenderConfig RenderConfig::read(const render::ConfigurationReads& reads, const render::DeviceClass::Traits& traits,
                                const render::PlatformRules& platform, std::uint32_t lowEndTerrainBits) {
    RenderConfig config;
    config.lowEnd = traits.lowEnd;
    config.cpuRasterizer = traits.cpuRasterizer;
    config.pipelineClass = render::PipelineFactory::Class::of(traits);
    // Comes from the performance options of the moment and not from `reads`, so equal arguments
    // can still give different shader bits.
    config.shaderBits = PerfOptions::shaderBits();
    config.platform = platform;
    config.once = readOnceSettings(reads.process, config.lowEnd);
    config.construction = readConstructionSettings(reads.renderer, config.lowEnd);
    config.subsystems = SubsystemSettings::read(reads, traits, platform, lowEndTerrainBits);
    config.frameReads = reads.frame;
    return config;
}

ConstructionSettings RenderConfig::readConstructionSettings(render::RendererReads settings, bool lowEnd) {
    ConstructionSettings s;
    s.skySamples = settings.integer("skySamples", 12);
    if (const auto off = settings.text("passesOff")) {
        std::stringstream names(*off);
        for (std::string name; std::getline(names, name, ',');) {
            // For a name of spaces alone the search finds nothing and this erases the whole
            // string; the next line then erases from 0, which is harmless on an empty string. So "
            // a, ,b " yields "a" and "b".
            name.erase(0, name.find_first_not_of(' '));
            name.erase(name.find_last_not_of(' ') + 1);
            if (!name.empty()) s.passesOff.push_back(name);
        }
    }
    s.finestCellMetres = settings.number("finestCellMetres");
    s.residualGain = settings.number("residualGain");
    // The low-end class changes only the default; a setting that is present wins, within 1..16.
    s.anisoColor = clampedInt(settings.integer("anisoColor", lowEnd ? 1 : 4), 1, 16);
    s.anisoDetail = clampedInt(settings.integer("anisoDetail", 2), 1, 16);
    s.cellPerAltitude = settings.number("cellPerAltitude");
    s.groundLevelsMax = integerPart(settings, "groundLevelsMax");
    s.levelEdgePixels = settings.number("levelEdgePixels");
    s.screenMeshSnap = integerPart(settings, "screenMeshSnap");
    s.spaceSun = settings.integer("spaceSun", 1) != 0;
    return s;
}

RenderConfig::OnceSettings RenderConfig::readOnceSettings(render::ProcessReads settings, bool lowEnd) {
    OnceSettings s;
    // Only a present setting pins the tier: 7 pins 2, -1 pins 0, and an absent one leaves the
    // optional empty.
    if (settings.present("detailTier")) s.pinnedDetailTier = clampedInt(settings.integer("detailTier", 2), 0, 2);
    // Must follow the line above, whose clamped tier it adds: a pinned tier of 1 gives 3 variants,
    // none gives 2.
    if (lowEnd) s.terrainVariantCount = 2 + s.pinnedDetailTier.value_or(0);
    s.screenMeshPixels = settings.number("screenMeshPixels").value_or(8.0);
    s.cloudStructureOverride = settings.number("cloudStructure").value_or(1.0);
    s.venusBelow = settings.integer("venusBelow", 1) != 0;
    s.polarTerrain = settings.integer("polarTerrain", 1) != 0;
    // A low-end device builds serially whatever the setting says.
    s.parallelPipelines = settings.integer("parallelPipelines", 1) != 0 && !lowEnd;
    s.logGPU = settings.flag("logGPU");
    // Goes by the settings and not by `debugFlags`, so a `debugAblate` of -1 turns the views on
    // though it adds no bits.
    s.debugViews = settings.flag("debugLevels") || settings.flag("debugSky") || settings.flag("debugDetail") ||
                   settings.integer("debugAblate", 0) != 0;
    s.debugFlags = readDebugFlags(settings);
    s.testStallPeriod = lowEnd ? settings.number("testStall").value_or(0) : 0;
    // Clamped while still 64 bits wide: 0 becomes 1, and 5000000000 becomes 4294967295 instead of
    // wrapping.
    s.testStallIterations = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
        settings.integer("testStallIters", 20'000'000), 1, std::numeric_limits<std::uint32_t>::max()));
    return s;
}

void RenderConfig::runJobs(std::vector<std::function<void()>>& jobs) const { runJobs(jobs, once.parallelPipelines); }

// Static, so that the runner `pipelineHost` hands out captures just the flag and can outlive this
// configuration.
void RenderConfig::runJobs(std::vector<std::function<void()>>& jobs, bool parallel) {
    if (!parallel) {
        for (auto& job : jobs) job();
        return;
    }
    // Jobs may run at the same time and in any order, so none may rely on another's result or
    // write shared state without a lock.
    platform::concurrentPerform(jobs.size(), [&](std::size_t i) { jobs[i](); });
}

} // namespace renderer
