#include "renderer/RenderConfig.hpp"

#include "platform/dispatch/DispatchQueue.hpp"
#include "render/DeviceClass.hpp"
#include "render/PerfOptions.hpp"
#include "render/Settings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace renderer {

namespace DeviceClass = render::DeviceClass;
using render::PerfOptions;
using render::boolSetting;
using render::doubleSetting;
using render::hasSetting;
using render::intSetting;
using render::platformRules;
using render::textSetting;

namespace {

/// The integer part of a present double setting; not finite counts as absent, beyond `int` clamps.
std::optional<int> integerPart(std::string_view key) {
    const auto value = doubleSetting(key);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    const double clamped = std::clamp(std::trunc(*value), double(std::numeric_limits<int>::min()),
                                      double(std::numeric_limits<int>::max()));
    return static_cast<int>(clamped);
}

int clampedInt(std::int64_t value, int low, int high) {
    return static_cast<int>(std::clamp<std::int64_t>(value, low, high));
}

/// The once-per-process settings, read at the first renderer's configuration.
const RenderConfig::OnceSettings& processSettings(bool lowEnd) {
    static const RenderConfig::OnceSettings settings = RenderConfig::readOnceSettings(lowEnd);
    return settings;
}

} // namespace

RenderConfig RenderConfig::make(const gpu::Device* device) {
    const DeviceClass::Traits traits = DeviceClass::traitsOf(device);
    RenderConfig config;
    config.lowEnd = traits.lowEnd;
    config.cpuRasterizer = traits.cpuRasterizer;
    config.pipelineClass = render::PipelineFactory::Class::of(traits);
    config.shaderBits = PerfOptions::shaderBits();
    config.platform = platformRules(traits);
    config.once = processSettings(config.lowEnd);
    config.construction = readConstructionSettings(config.lowEnd);
    config.subsystems = SubsystemSettings::read(traits);
    return config;
}

ConstructionSettings RenderConfig::readConstructionSettings(bool lowEnd) {
    ConstructionSettings s;
    s.skySamples = intSetting("skySamples", 12);
    if (const auto off = textSetting("passesOff")) {
        std::stringstream names(*off);
        for (std::string name; std::getline(names, name, ',');) {
            name.erase(0, name.find_first_not_of(' '));
            name.erase(name.find_last_not_of(' ') + 1);
            if (!name.empty()) s.passesOff.push_back(name);
        }
    }
    s.surfaceDetail = intSetting("surfaceDetail", 1) != 0;
    s.detailTier = clampedInt(intSetting("detailTier", 2), 0, 2);
    s.finestCellMetres = doubleSetting("finestCellMetres");
    s.residualGain = doubleSetting("residualGain");
    s.anisoColor = clampedInt(intSetting("anisoColor", lowEnd ? 1 : 4), 1, 16);
    s.anisoDetail = clampedInt(intSetting("anisoDetail", 2), 1, 16);
    s.cellPerAltitude = doubleSetting("cellPerAltitude");
    s.groundLevelsMax = integerPart("groundLevelsMax");
    s.levelEdgePixels = doubleSetting("levelEdgePixels");
    s.screenMeshSnap = integerPart("screenMeshSnap");
    s.spaceSun = intSetting("spaceSun", 1) != 0;
    return s;
}

RenderConfig::OnceSettings RenderConfig::readOnceSettings(bool lowEnd) {
    OnceSettings s;
    if (lowEnd) {
        s.terrainVariantCount = 2;
        if (hasSetting("detailTier"))
            s.terrainVariantCount = static_cast<int>(2 + std::clamp<std::int64_t>(intSetting("detailTier", 0), 0, 2));
    }
    s.cellPerAltitudePinned = hasSetting("cellPerAltitude");
    s.screenMeshPixels = doubleSetting("screenMeshPixels").value_or(8.0);
    s.cloudStructureOverride = doubleSetting("cloudStructure").value_or(1.0);
    s.venusBelow = intSetting("venusBelow", 1) != 0;
    s.polarTerrain = intSetting("polarTerrain", 1) != 0;
    s.parallelPipelines = intSetting("parallelPipelines", 1) != 0 && !lowEnd;
    s.logGPU = boolSetting("logGPU");
    s.debugViews = boolSetting("debugLevels") || boolSetting("debugSky") || boolSetting("debugDetail") ||
                   intSetting("debugAblate", 0) != 0;
    s.testStallPeriod = lowEnd ? doubleSetting("testStall").value_or(0) : 0;
    return s;
}

void RenderConfig::runJobs(std::vector<std::function<void()>>& jobs) const { runJobs(jobs, once.parallelPipelines); }

void RenderConfig::runJobs(std::vector<std::function<void()>>& jobs, bool parallel) {
    if (!parallel) {
        for (auto& job : jobs) job();
        return;
    }
    platform::concurrentPerform(jobs.size(), [&](std::size_t i) { jobs[i](); });
}

} // namespace renderer
