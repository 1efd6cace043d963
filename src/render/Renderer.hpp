#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace render {

/// The renderer. For now it holds the program-wide setting readers and the renderer's own settings;
/// the renderer object itself (construction, frame loop, presentation) grows here later.
///
/// Every tuning knob is a key of the standard user defaults (`settingsStore()`), so each can be given
/// on the command line as "-key value". The readers look the key up on every call, keep no cache and
/// may be called from any thread. A key is present when any domain holds an object for it; presence,
/// not the value, decides whether a default applies. A present value converts as the defaults convert
/// it: a number unchanged, a boolean as 1 or 0, a text parsed as a number (0 when it is none).
class Renderer {
public:
    /// The key's value as a double; nullopt when the key is not present.
    static std::optional<double> doubleSetting(std::string_view key);
    /// The key's value as an integer (a present `false` reads 0, `true` 1); `defaultValue` when the
    /// key is not present. A switch read this way is on when the result is non-zero.
    static std::int64_t intSetting(std::string_view key, std::int64_t defaultValue);
    /// The defaults' boolean reading of the key; an absent key reads false.
    static bool boolSetting(std::string_view key);
    /// The defaults' text reading of the key.
    static std::optional<std::string> textSetting(std::string_view key);
    /// Whether any domain holds an object for the key.
    static bool hasSetting(std::string_view key);

    /// The settings a renderer reads each time one is constructed.
    struct ConstructionSettings {
        std::int64_t skySamples = 12;          // `skySamples`
        bool surfaceDetail = true;             // `surfaceDetail` non-zero
        int detailTier = 2;                    // `detailTier`, clamped to 0..2
        std::optional<double> finestCellMetres; // `finestCellMetres`
        std::optional<double> residualGain;    // `residualGain`
        int anisoColor = 4;                    // `anisoColor` (1 on a low-end device), clamped to 1..16
        int anisoDetail = 2;                   // `anisoDetail`, clamped to 1..16
        std::optional<double> cellPerAltitude; // `cellPerAltitude`
        /// The integer parts of `groundLevelsMax` and `screenMeshSnap`; a value that is not finite
        /// counts as absent, one outside the range of `int` is clamped into it.
        std::optional<int> groundLevelsMax;
        std::optional<double> levelEdgePixels; // `levelEdgePixels`
        std::optional<int> screenMeshSnap;
        bool spaceSun = true;                  // `spaceSun` non-zero
    };
    static ConstructionSettings constructionSettings(bool lowEnd);

    /// The settings read once per process (see the accessors below for the keys).
    struct OnceSettings {
        int terrainVariantCount = 4;
        bool cellPerAltitudePinned = false;
        double screenMeshPixels = 8.0;
        double cloudStructureOverride = 1.0;
        bool venusBelow = true;
        bool polarTerrain = true;
        bool parallelPipelines = true;
        bool logGPU = false;
        bool debugViews = false;
        double testStallPeriod = 0;
    };
    /// Reads the once-per-process settings now, for a device of the given class.
    static OnceSettings readOnceSettings(bool lowEnd);

    /// Terrain pipeline variants per group of four: 4, except on a low-end device, where it is 2, or
    /// 2 + `detailTier` (negative counting as 0, at most 4) when `detailTier` is present.
    static int terrainVariantCount();
    /// Whether `cellPerAltitude` is present.
    static bool cellPerAltitudePinned();
    /// `screenMeshPixels` (8).
    static double screenMeshPixels();
    /// `cloudStructure` (1; a present 0 stays 0).
    static double cloudStructureOverride();
    /// `venusBelow` (1): allows the below-deck terrain twins.
    static bool venusBelow();
    /// `polarTerrain` (1): allows the polar terrain twins.
    static bool polarTerrain();
    /// `parallelPipelines` (1) non-zero and the device not low-end.
    static bool parallelPipelines();
    /// `logGPU` (false).
    static bool logGPU();
    /// `debugLevels`, `debugSky` or `debugDetail` true, or `debugAblate` non-zero.
    static bool debugViews();
    /// `testStall` in seconds on a low-end device; 0 elsewhere.
    static double testStallPeriod();

    /// `lowEndTerrain` (0), read at every pipeline build: a negative value counts as 0, one above the
    /// unsigned 32-bit range as its largest value.
    static std::uint32_t lowEndTerrain();

private:
    static const OnceSettings& onceSettings();
};

} // namespace render
