/*
 * Turns stored settings into the renderer's configuration, with defaults and limits that partly
 * depend on whether the device is low-end. One group of values is read afresh at each call of
 * constructionSettings. The other is read on the first use of onceSettings and then kept for the
 * life of the process, and the small accessors at the end go through that copy. A setting changed
 * later therefore reaches the first group only.
 */
#include "renderer/Renderer.hpp"

#include "platform/foundation/Defaults.hpp"
#include "render/DeviceClass.hpp"
#include "render/Settings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace render {

namespace {

/// The integer part of a present double setting; not finite counts as absent, beyond `int` clamps.
std::optional<int> integerPart(std::string_view key) {
    const auto value = doubleSetting(key);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    // Truncates toward zero, so 3.9 gives 3 and -3.9 gives -3. The clamp comes before the cast
    // because converting a double outside the range of int is undefined.
    const double clamped = std::clamp(std::trunc(*value), double(std::numeric_limits<int>::min()),
                                      double(std::numeric_limits<int>::max()));
    return static_cast<int>(clamped);
}

int clampedInt(std::int64_t value, int low, int high) {
    // Compares in 64 bits and narrows afterwards, so 5,000,000,000 ends at the upper limit instead
    // of wrapping.
    return static_cast<int>(std::clamp<std::int64_t>(value, low, high));
}

} // namespace

Renderer::ConstructionSettings Renderer::constructionSettings(bool lowEnd) {
    ConstructionSettings s;
    s.skySamples = intSetting("skySamples", 12);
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

Renderer::OnceSettings Renderer::readOnceSettings(bool lowEnd) {
    OnceSettings s;
    if (lowEnd) {
        s.terrainVariantCount = 2;
        // Without the setting the count stays at 2. With it, tier 0, 1 or 2 gives 2, 3 or 4, and
        // values outside are clamped first.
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
    // Zero turns the stalls off, and other device classes get zero whatever the setting says.
    s.testStallPeriod = lowEnd ? doubleSetting("testStall").value_or(0) : 0;
    return s;
}

const Renderer::OnceSettings& Renderer::onceSettings() {
    // A function-local static: initialised once, even if several threads arrive together.
    static const OnceSettings settings = readOnceSettings(DeviceClass::lowEnd());
    return settings;
}

int Renderer::terrainVariantCount() { return onceSettings().terrainVariantCount; }
bool Renderer::cellPerAltitudePinned() { return onceSettings().cellPerAltitudePinned; }
double Renderer::screenMeshPixels() { return onceSettings().screenMeshPixels; }
double Renderer::cloudStructureOverride() { return onceSettings().cloudStructureOverride; }
bool Renderer::venusBelow() { return onceSettings().venusBelow; }
bool Renderer::polarTerrain() { return onceSettings().polarTerrain; }
bool Renderer::parallelPipelines() { return onceSettings().parallelPipelines; }
bool Renderer::logGPU() { return onceSettings().logGPU; }
bool Renderer::debugViews() { return onceSettings().debugViews; }
double Renderer::testStallPeriod() { return onceSettings().testStallPeriod; }

} // namespace render
