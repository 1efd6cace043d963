#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace renderer {

/// The settings a renderer reads each time one is constructed.
struct ConstructionSettings {
    std::int64_t skySamples = 12;           // `skySamples`
    /// `passesOff`: the passes whose main-pass drawing is left out, for measuring what each costs where
    /// the rasteriser's tiles blur the pass timers.
    std::vector<std::string> passesOff;
    std::optional<double> finestCellMetres; // `finestCellMetres`
    std::optional<double> residualGain;     // `residualGain`
    int anisoColor = 4;                     // `anisoColor` (1 on a low-end device), clamped to 1..16
    int anisoDetail = 2;                    // `anisoDetail`, clamped to 1..16
    std::optional<double> cellPerAltitude;  // `cellPerAltitude`; present: pinned over the world's
    /// The integer parts of `groundLevelsMax` and `screenMeshSnap`; a value that is not finite counts as
    /// absent, one outside the range of `int` is clamped into it.
    std::optional<int> groundLevelsMax;
    std::optional<double> levelEdgePixels; // `levelEdgePixels`
    std::optional<int> screenMeshSnap;
    bool spaceSun = true; // `spaceSun` non-zero
};

} // namespace renderer
