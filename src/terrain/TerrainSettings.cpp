/*
 * Turns named configuration values into the structs the terrain renderers are built with, giving a
 * default for each absent number. `TerrainSettings::read` fills the clipmap, probe and layer cache
 * parts itself and leaves the models, the mesh body and the colour cache to helper functions.
 * Values come from two sources, `reads.process` and `reads.renderer`, so moving a key between them
 * changes when it is read.
 */
#include "terrain/TerrainSettings.hpp"

#include "terrain/MeshBodyFrame.hpp"

#include <algorithm>
#include <cmath>

namespace terrain {

namespace {

MeshBodySettings readMeshBody(render::ProcessReads settings, bool lowEnd) {
    MeshBodySettings s;
    s.fadeSeconds = settings.number("meshLODFade").value_or(0.8);
    s.triangleBudget = double(settings.integer("meshTriBudget", 1000000));
    s.pinnedLOD = MeshBodyFrame::pinnedLevel(settings.number("meshLOD"));
    s.coma = settings.integer("meshComa", 1) != 0;
    s.stats = settings.integer("meshStats", 0) != 0;
    s.lowEnd = lowEnd;
    return s;
}

ModelSettings readModels(const render::ConfigurationReads& reads) {
    ModelSettings s;
    s.debugTint = float(reads.renderer.integer("debugModels", 0));
    s.shadows = reads.renderer.integer("modelShadows", 1) != 0;
    s.shadowCache = reads.renderer.integer("shadowCache", 1) != 0;
    s.log = reads.process.flag("logModels");
    s.hide = reads.process.flag("hideModels");
    return s;
}

} // namespace

ColorCacheSettings readColorCacheSettings(render::RendererReads settings) {
    ColorCacheSettings s;
    const auto number = [&](const char* key, double fallback) {
        const auto v = settings.number(key);
        // A NaN or infinite value falls back like an absent one; `std::clamp` would pass NaN on to
        // the conversion to int.
        return v && std::isfinite(*v) ? *v : fallback;
    };
    // Clamps while still a double, because converting an out-of-range double to int is undefined.
    // With limits 2 and 23, 12.9 gives 12 and 40 gives 23.
    const auto truncated = [](double v, double lo, double hi) { return int(std::clamp(std::trunc(v), lo, hi)); };
    // Bounded above only so that the texel arithmetic stays in range; the device refuses far less.
    s.n = truncated(number("lcacheColorN", 640), 64, 1 << 20);
    s.levels = truncated(number("lcacheColorLevels", 12), 2, 23);
    s.forward = number("lcacheColorForward", 0.25);
    s.budget = truncated(number("lcacheColorBudget", 49152), -1e9, 1e9);
    s.sharpen = number("lcacheColorSharpen", 1);
    s.t0Fraction = number("lcacheColorT0", 0.5);
    // Only the exact value 8 turns this on; an absent key or any other number leaves it off.
    s.eightBit = settings.present("lcacheColorBits") && settings.integer("lcacheColorBits", 0) == 8;
    return s;
}

TerrainSettings TerrainSettings::read(const render::ConfigurationReads& reads, bool lowEnd) {
    // Read once and given to both the clipmap and the probe, so their logs switch together.
    const bool logGround = reads.process.flag("logGround");
    TerrainSettings s;
    s.clipmap.indexBand = reads.renderer.number("clipmapIndexBand");
    s.clipmap.logLevels = logGround;
    s.probe.enabled = reads.renderer.integer("groundLevels", 1) != 0;
    s.probe.log = logGround;
    s.layerCache.budget = HeightCachePlan::texelBudget(reads.process.number("lcacheBudget").value_or(0.5));
    s.layerCache.check = reads.process.integer("lcacheCheck", 0) != 0;
    s.layerCache.color = readColorCacheSettings(reads.renderer);
    s.models = readModels(reads);
    s.meshBody = readMeshBody(reads.process, lowEnd);
    return s;
}

} // namespace terrain
