#include "render/settings/Settings.hpp"

#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "render/settings/SettingsStore.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

namespace render {

std::optional<double> doubleSetting(std::string_view key) {
    const auto value = settingsStore().object(key);
    if (!value) return std::nullopt;
    return value->asDouble();
}

std::int64_t intSetting(std::string_view key, std::int64_t defaultValue) {
    const auto value = settingsStore().object(key);
    return value ? value->asInteger() : defaultValue;
}

bool boolSetting(std::string_view key) { return settingsStore().boolean(key); }

std::optional<std::string> textSetting(std::string_view key) { return settingsStore().string(key); }

bool hasSetting(std::string_view key) { return settingsStore().has(key); }

namespace {

/// Logs `line` unless this process has logged it already.
void tellOnce(const std::string& line) {
    static std::mutex lock;
    static auto* told = new std::set<std::string>; // never destroyed: any thread may tell at exit
    {
        std::lock_guard guard(lock);
        if (!told->insert(line).second) return;
    }
    platform::Log::system(line);
}

/// A value as the person gave it: a text in quotes, an array or a dictionary as JSON.
std::string shownAsGiven(const platform::DefaultsValue& value) {
    if (const auto* text = value.ifString()) return "\"" + *text + "\"";
    if (value.ifArray() || value.ifDictionary()) return value.toJson();
    return value.asString().value_or("");
}

/// The values a range of the reference admits: `lowest`..`highest`, and every value at or below
/// `alsoAtMost` when the range starts with "c or less, or ".
struct Bounds {
    double lowest = -std::numeric_limits<double>::infinity();
    double highest = std::numeric_limits<double>::infinity();
    std::optional<double> alsoAtMost;
    bool admits(double value) const {
        return (value >= lowest && value <= highest) || (alsoAtMost && value <= *alsoAtMost);
    }
    double taken(double value) const { return admits(value) ? value : std::clamp(value, lowest, highest); }
};

std::optional<double> numberIn(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

/// The bounds of a range text of the reference, none when it is not one of the forms the readers clamp.
std::optional<Bounds> boundsOf(std::string_view range) {
    Bounds bounds;
    if (const auto orLess = range.find(" or less, or "); orLess != std::string_view::npos) {
        bounds.alsoAtMost = numberIn(range.substr(0, orLess));
        if (!bounds.alsoAtMost) return std::nullopt;
        range.remove_prefix(orLess + std::string_view(" or less, or ").size());
    }
    if (range.starts_with("at least ")) {
        const auto lowest = numberIn(range.substr(9));
        if (!lowest) return std::nullopt;
        bounds.lowest = *lowest;
        return bounds;
    }
    const auto dots = range.find("..");
    if (dots == std::string_view::npos) return std::nullopt;
    const auto lowest = numberIn(range.substr(0, dots));
    const std::string_view upper = range.substr(dots + 2);
    const auto highest = upper.empty() ? std::optional<double>(bounds.highest) : numberIn(upper);
    if (!lowest || !highest) return std::nullopt;
    bounds.lowest = *lowest;
    bounds.highest = *highest;
    return bounds;
}

std::string numberText(double value, bool integer) {
    return integer ? platform::stringf("%lld", static_cast<long long>(value)) : platform::stringf("%g", value);
}

/// What is wrong with `value` for the reference entry `entry`, as a log line; none when nothing is.
std::optional<std::string> problemWith(std::string_view key, const SettingKey& entry,
                                       const platform::DefaultsValue& value) {
    const auto name = static_cast<int>(key.size());
    const std::string given = shownAsGiven(value);
    if (entry.type == SettingType::boolean) {
        if (value.holdsBool()) return std::nullopt;
        return platform::stringf("the setting %.*s %s is neither a number nor yes, no, true or false, so it reads as false",
                                 name, key.data(), given.c_str());
    }
    if (entry.type != SettingType::integer && entry.type != SettingType::number) return std::nullopt;
    const bool integer = entry.type == SettingType::integer;
    const auto bounds = boundsOf(entry.range);
    const double read = integer ? double(value.asInteger()) : value.asDouble();
    if (!value.holdsNumber()) {
        if (!bounds || bounds->admits(0))
            return platform::stringf("the setting %.*s %s is not a number, so it reads as 0", name, key.data(),
                                     given.c_str());
        return platform::stringf("the setting %.*s %s is not a number, so it reads as 0: %s is taken (%.*s)", name,
                                 key.data(), given.c_str(), numberText(bounds->taken(0), integer).c_str(),
                                 static_cast<int>(entry.range.size()), entry.range.data());
    }
    if (!bounds || bounds->admits(read)) return std::nullopt;
    return platform::stringf("the setting %.*s %s lies outside %.*s: %s is taken", name, key.data(), given.c_str(),
                             static_cast<int>(entry.range.size()), entry.range.data(),
                             numberText(bounds->taken(read), integer).c_str());
}

} // namespace

std::int64_t checkedIntSetting(std::string_view key, std::int64_t defaultValue, std::int64_t min, std::int64_t max) {
    const auto value = settingsStore().object(key);
    if (!value) return defaultValue;
    const std::int64_t read = value->asInteger();
    const std::int64_t taken = std::clamp(read, min, max);
    const std::string given = shownAsGiven(*value);
    const auto name = static_cast<int>(key.size());
    const auto range = platform::stringf("%lld..%lld", static_cast<long long>(min), static_cast<long long>(max));
    if (!value->holdsNumber())
        tellOnce(platform::stringf("the setting %.*s %s is not a number, so it reads as 0: %lld is taken (%s)", name,
                                   key.data(), given.c_str(), static_cast<long long>(taken), range.c_str()));
    else if (read != taken)
        tellOnce(platform::stringf("the setting %.*s %s lies outside %s: %lld is taken", name, key.data(),
                                   given.c_str(), range.c_str(), static_cast<long long>(taken)));
    return taken;
}

void tellUnusableArguments() {
    for (const std::string& key : platform::Defaults::argumentKeys()) {
        const SettingKey* entry = findSettingKey(key);
        const auto value = platform::Defaults::argument(key);
        if (!entry || !value) continue;
        if (const auto line = problemWith(key, *entry, *value)) tellOnce(*line);
    }
}

std::uint32_t lowEndTerrain() {
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(intSetting("lowEndTerrain", 0), 0, std::numeric_limits<std::uint32_t>::max()));
}

namespace {

using T = SettingType;

// Sorted by key; `findSettingKey` searches it by halves.
constexpr std::array keys{
    SettingKey{"anisoColor", T::integer, "4 (1 on a low-end device)", "1..16", "anisotropy of the colour sampler"},
    SettingKey{"anisoDetail", T::integer, "2", "1..16", "anisotropy of the detail sampler"},
    SettingKey{"aurora", T::integer, "1", "", "0: no aurora at aurora sites (read once)"},
    SettingKey{"auroraAniso", T::integer, "4", "1, 2, 4 or 0", "low-end class: anisotropy of the aurora's noise (read once)"},
    SettingKey{"auroraBlend", T::number, "0.35", "0.05..1", "weight of a new aurora march over the kept pixels (read once)"},
    SettingKey{"auroraGain", T::number, "1", "", "factor on the aurora's brightness (read once)"},
    SettingKey{"auroraInterleave", T::integer, "4", "1, 2, 4 or 8 (8 low-end only)", "pixel blocks the aurora marches one pixel of per frame (read once)"},
    SettingKey{"auroraMaxRows", T::integer, "432", "32..", "largest height of the aurora's march target (read once)"},
    SettingKey{"auroraReference", T::integer, "0", "", "non-zero: every aurora frame marched in full with the fragment march (read once)"},
    SettingKey{"auroraScale", T::number, "0.5 (0.33 on a low-end device)", "0.1..1", "size of the aurora's march target against the drawable (read once)"},
    SettingKey{"auroraSegmentKm", T::number, "60", "1..", "longest step of the aurora's march, kilometres (read once)"},
    SettingKey{"auroraStats", T::integer, "0", "", "non-zero: prints the AURORA line once a second (read once)"},
    SettingKey{"auroraSteps", T::integer, "20 (56 in reference mode)", "4..256", "steps of the aurora's march (read once)"},
    SettingKey{"autoSettings", T::text, "none", "", "test hook: seconds after the reveal to open and close the settings"},
    SettingKey{"autoSwitch", T::text, "none", "", "test hook: scene switches, such as \"4n,9p\" (seconds and n or p)"},
    SettingKey{"canvasScale", T::number, "0", "", "above 0: window points per canvas point of the overlay (read once)"},
    SettingKey{"canyonBlur", T::number, "1.5", "", "blur width of the canyon strata"},
    SettingKey{"canyonDebug", T::integer, "0", "", "non-zero: the strata's debug view"},
    SettingKey{"canyonPipelines", T::integer, "1", "", "0: the canyon twin of the Earth's terrain on every Earth frame"},
    SettingKey{"canyonStrata", T::integer, "1", "", "0: no canyon strata"},
    SettingKey{"canyonWall", T::text, "\"0.9,1.9\"", "two numbers", "the strata's two wall settings"},
    SettingKey{"cellPerAltitude", T::number, "the world's, else 0.02", "", "finest ground cell per metre of altitude; present: pinned"},
    SettingKey{"cgShadowBlur", T::number, "2", "", "low-end bitmaps: shadow blur per point of shadow radius (read once)"},
    SettingKey{"clipmapIndexBand", T::number, "8", "", "columns per band of the block index list (read once)"},
    SettingKey{"closeups", T::integer, "1", "", "0: sky bodies never use close-up textures (read once)"},
    SettingKey{"cloudStructure", T::number, "1", "", "cloud structure factor (read once)"},
    SettingKey{"cme", T::integer, "1", "", "0: no coronal mass ejections (read once)"},
    SettingKey{"cmeBaked", T::integer, "1", "", "0: CME shells use analytic profiles, none baked (read once)"},
    SettingKey{"cmeGain", T::number, "1", "", "factor on the CMEs' radiance (read once)"},
    SettingKey{"cmeGradeInner", T::text, "\"3,6\"", "two numbers", "inner ramp of the CMEs' radial grading, solar radii (read once)"},
    SettingKey{"cmeLog", T::integer, "0", "", "non-zero: a CME diagnostic line every second (read once)"},
    SettingKey{"cmeMaxRows", T::integer, "360", "32..", "row limit of the CME march; present: beats a site's marchRows (read once)"},
    SettingKey{"cmeReference", T::integer, "0", "", "non-zero: the CME reference march, four times the steps (read once)"},
    SettingKey{"cmeScale", T::number, "0.5 (0.33 on a low-end device)", "0.1..1", "CME march resolution as a fraction of the drawable (read once)"},
    SettingKey{"cmeSmooth", T::integer, "1", "", "0: the CME composite reads its image bilinearly (read once)"},
    SettingKey{"cmeSteps", T::integer, "40", "8..256", "CME ray-march steps (read once)"},
    SettingKey{"cmeTime", T::text, "none", "", "an ISO 8601 date-time every CME view draws instead of its scene date (read once)"},
    SettingKey{"comet", T::integer, "1", "", "0: no comet in the sky of terrain sites (read once)"},
    SettingKey{"cometDebug", T::integer, "0", "", "non-zero: the comet shows its image rectangles (read once)"},
    SettingKey{"cometGain", T::number, "1", "", "factor on a comet's brightness scale (read once)"},
    SettingKey{"cometRod", T::integer, "1", "", "0: a comet keeps its colours in a dark-adapted eye (read once)"},
    SettingKey{"cometSaturation", T::number, "the comet's (1)", "0..1.5", "a comet's colour saturation (read once)"},
    SettingKey{"cometTest", T::text, "none", "a file name", "test comet earth/comets/<name>.json for sites without one (read once)"},
    SettingKey{"coronaGain", T::number, "1", "", "factor on the corona's display gain at Sun sites (read once)"},
    SettingKey{"coverTier", T::integer, "1", "", "2: the launch cover keeps the detail tier"},
    SettingKey{"cpuPaths", T::integer, "1", "", "0: a CPU rasteriser takes none of the path table's cheaper paths (read at each renderer construction)"},
    SettingKey{"dataRoot", T::text, "the app's resources", "", "folder of the planet data"},
    SettingKey{"debugAblate", T::integer, "0", "", "non-zero: ablation debug view"},
    SettingKey{"debugCam", T::text, "none", "", "a fixed debug camera"},
    SettingKey{"debugCamSpin", T::number, "none", "", "degrees per second the debug camera turns"},
    SettingKey{"debugDetail", T::boolean, "false", "", "detail debug view"},
    SettingKey{"debugEarth", T::integer, "0", "", "debug value passed to the sky shaders (read once)"},
    SettingKey{"debugGiantLayers", T::boolean, "false", "", "tints a giant's disc by its map layers (read once)"},
    SettingKey{"debugLevels", T::boolean, "false", "", "clipmap level debug view"},
    SettingKey{"debugModels", T::integer, "0", "", "non-zero: tints the spacecraft models (read at construction)"},
    SettingKey{"debugSky", T::boolean, "false", "", "sky debug view"},
    SettingKey{"deckHidesTerrain", T::number, "6", "", "low-end sky: cloud-deck optical depth that hides the ground; 0 or less never (read once)"},
    SettingKey{"descriptionsEnabled", T::boolean, "true", "", "shows label blurbs and the description card"},
    SettingKey{"detailTier", T::integer, "2 (0 at a low-end site start)", "0..2", "surface detail tier; present: pinned"},
    SettingKey{"deviceClass", T::text, "automatic", "\"low\" or \"high\"", "forces the device class"},
    SettingKey{"earthAerial", T::integer, "1", "", "0: no aerial-perspective volume (off on a low-end device; read once)"},
    SettingKey{"earthAerialBands", T::integer, "4", "1..96", "frames of an aerial-perspective rebuild (read once)"},
    SettingKey{"earthAerialLog", T::integer, "0", "", "non-zero: logs aerial-perspective builds (read once)"},
    SettingKey{"earthAerialMaxAlt", T::number, "none", "", "metres from which the aerial-perspective volume is off (read once)"},
    SettingKey{"earthEffects", T::integer, "1", "", "0: the Earth without its atmosphere and effects (read once)"},
    SettingKey{"earthEyeProbe", T::integer, "1", "", "0: no Earth eye probe (read once)"},
    SettingKey{"earthOff", T::integer, "0", "negative: 0", "Earth feature bits switched off (read once)"},
    SettingKey{"earthProbeLog", T::integer, "0", "", "non-zero: prints the EARTH probe line once a second (read once)"},
    SettingKey{"earthSkySteps", T::integer, "0", "", "above 0: the Earth sky's march steps (read once)"},
    SettingKey{"earthSkyView", T::integer, "1", "", "0: the Earth sky never reads its sky-view table (read once)"},
    SettingKey{"earthSkyViewBands", T::integer, "4", "1..192", "frames of a sky-view rebuild (read once)"},
    SettingKey{"earthSkyViewDirTol", T::number, "2e-4", "", "direction tolerance of the sky-view key (read once)"},
    SettingKey{"earthSkyViewLog", T::integer, "0", "", "non-zero: logs sky-view builds (read once)"},
    SettingKey{"earthSpectral", T::integer, "1", "0..2", "0 never, 1 automatic, 2 always spectral (read once)"},
    SettingKey{"earthSpectralSky", T::integer, "1", "", "0: no spectral sky on a low-end device (read once)"},
    SettingKey{"earthTerrainSteps", T::integer, "0", "", "above 0: the Earth ground's march steps (read once)"},
    SettingKey{"excludedScenes", T::list, "empty", "", "scene keys that do not play"},
    SettingKey{"exposureMul", T::number, "1", "", "exposure multiplier"},
    SettingKey{"eyeDarkRate", T::number, "0.15", "at least 0", "eye: fastest darkening, decades per second (read once)"},
    SettingKey{"eyeDarkTau", T::number, "6", "at least 0.001", "eye: darkening time constant, seconds (read once)"},
    SettingKey{"eyeExposure", T::integer, "1", "", "eye: non-zero lifts the exposure of airless worlds (read once)"},
    SettingKey{"eyeGlobalWeight", T::number, "1", "at least 0", "eye: weight of the scene's mean luminance (read once)"},
    SettingKey{"eyeLightTau", T::number, "0.7", "at least 0.001", "eye: brightening time constant, seconds (read once)"},
    SettingKey{"eyeStats", T::boolean, "false", "", "prints the EYE lines and the site reference lines (read once)"},
    SettingKey{"finestCellMetres", T::number, "1 (2 without surface detail)", "", "finest clipmap cell"},
    SettingKey{"fr30PresentAt", T::integer, "1", "", "30 fps: present at a target time"},
    SettingKey{"fr30PresentSlot", T::integer, "3", "", "30 fps: refresh slot of the presentation"},
    SettingKey{"fr30Roomy", T::number, "30.5", "", "30 fps: ms of GPU time that count as roomy"},
    SettingKey{"fr30Start", T::number, "2/3", "nearest scale step", "30 fps: start render scale"},
    SettingKey{"frameCapture", T::text, "\"\"", "", "frames to capture"},
    SettingKey{"frameRate", T::integer, "60", "", "30: thirty frames per second"},
    SettingKey{"giantAniso", T::integer, "4", "1..16", "low-end class: anisotropy of a giant's cloud maps (read once)"},
    SettingKey{"giantDetail", T::number, "the world's (0.25)", "", "strength of a giant's fine detail"},
    SettingKey{"giantFlow", T::integer, "1", "", "0: a giant's bands and vortices stand still"},
    SettingKey{"giantTimeLapse", T::number, "the world's (1500)", "", "time-lapse factor of a giant's cloud flow"},
    SettingKey{"gpuCounters", T::boolean, "false", "", "prints each frame's GPU command counters (read when a device is made)"},
    SettingKey{"granulationTimeLapse", T::number, "1", "", "speed of the Sun's granulation clock (read once)"},
    SettingKey{"groundLevels", T::integer, "1", "", "0: no ground probe for the process"},
    SettingKey{"groundLevelsMax", T::number, "6 (2 on a low-end device)", "int", "extra ground levels; present: pinned"},
    SettingKey{"hazeGridLow", T::number, "none (on in the low-end class)", "", "present: the low haze sky grid is on when not 0 (read once)"},
    SettingKey{"hazeGridLowSize", T::text, "64,36", "two integers at least 4", "quads of the low haze sky grid, columns and rows (read once)"},
    SettingKey{"hazeLimb", T::integer, "1", "", "0: no limb sky above the haze (read once)"},
    SettingKey{"hazeSky", T::integer, "1", "", "0: the low haze sky grid is not drawn (read once a frame)"},
    SettingKey{"hazeSkyGridBelow", T::number, "none", "", "camera altitude below which every haze sky is drawn on the grid (read once)"},
    SettingKey{"hazeSkyTab", T::integer, "1", "", "low-end class: 0 keeps the haze sky grid from reading the haze table (read once)"},
    SettingKey{"hazeTabThreads", T::integer, "1", "", "low-end class: 0 computes the haze table with one thread per direction (read once)"},
    SettingKey{"hazeTable", T::integer, "1", "", "low-end class: 0 marches the haze over the ground instead of its table (read once)"},
    SettingKey{"hazeTerrainStepsLow", T::integer, "6", "at least 2", "low-end class: most haze terrain march steps (read once a frame)"},
    SettingKey{"headless", T::integer, "0", "", "non-zero: draw without a window"},
    SettingKey{"height", T::integer, "540", "90..4320", "the height of a headless saver host's views, in pixels"},
    SettingKey{"hideModels", T::boolean, "false", "", "draws no spacecraft models (read once)"},
    SettingKey{"hidePauseIcon", T::boolean, "false", "", "no pause icon while paused"},
    SettingKey{"hitchLog", T::boolean, "false", "", "prints the HITCH lines (read once)"},
    SettingKey{"hostScript", T::text, "\"start 0\" headless, else none", "", "the saver host's events of a headless run, such as \"start 0; wait 5; sleep; wake\""},
    SettingKey{"hostTest", T::text, "none", "", "test hook: host events, such as \"pause@12,resume@13\" (read once)"},
    SettingKey{"labelAnchor", T::text, "tick", "", "\"dot\": labels anchored by a dot (read once)"},
    SettingKey{"labelLayers", T::boolean, "false (true on a low-end device)", "", "labels drawn from cached images on layers (read once)"},
    SettingKey{"labelOcclusion", T::integer, "1", "", "0: the ground never hides labels (read once)"},
    SettingKey{"labelPlanLog", T::integer, "0", "", "non-zero: logs the space label plan in full and its labels coming and going (read once)"},
    SettingKey{"labelSync", T::integer, "1", "", "labels and frame in one presentation"},
    SettingKey{"labelsEnabled", T::boolean, "true", "", "shows place names and the title block"},
    SettingKey{"landers", T::integer, "1", "", "landers and rovers on the ground"},
    SettingKey{"lastPlanet", T::text, "none", "", "the world played last (written by the tour)"},
    SettingKey{"lastRandomStart", T::text, "none", "", "the scene the last random start chose (written by the tour)"},
    SettingKey{"launchCover", T::integer, "1", "", "the launch cover (read once)"},
    SettingKey{"lcacheBudget", T::number, "0.5", "0.05..", "low-end height cache: slices filled per frame (read once)"},
    SettingKey{"lcacheCheck", T::integer, "0", "", "non-zero: the low-end height cache checks its heights every 2 s (read once)"},
    SettingKey{"lcacheColorBits", T::integer, "none", "", "8: the low-end colour cache in 8-bit storage (read once)"},
    SettingKey{"lcacheColorBudget", T::integer, "49152", "", "low-end colour cache: texels filled per frame (read once)"},
    SettingKey{"lcacheColorForward", T::number, "0.25", "", "low-end colour cache: windows ahead of the camera, in cache widths (read once)"},
    SettingKey{"lcacheColorLevels", T::integer, "12", "2..23", "low-end colour cache: levels held (read once)"},
    SettingKey{"lcacheColorN", T::integer, "640", "64..", "low-end colour cache: texels a level's side (read once)"},
    SettingKey{"lcacheColorSharpen", T::number, "1", "", "low-end colour cache: finer levels by this many steps (read once)"},
    SettingKey{"lcacheColorT0", T::number, "0.5", "", "low-end colour cache: finest texel as a share of the finest colour texel (read once)"},
    SettingKey{"levelEdgePixels", T::number, "the clipmap's", "", "clipmap level edge in pixels"},
    SettingKey{"lightingStrength", T::number, "1", "", "lighting strength"},
    SettingKey{"logGPU", T::boolean, "false", "", "logs the GPU time every 120 frames (read once)"},
    SettingKey{"logGround", T::boolean, "false", "", "logs the clipmap's finest level changes and the ground probe's heights (read once)"},
    SettingKey{"logLabels", T::boolean, "false", "", "logs the placed labels every 60th frame (read once)"},
    SettingKey{"logModels", T::boolean, "false", "", "logs the models of a terrain frame every 120 frames and the space models every 60 (read once)"},
    SettingKey{"logSky", T::boolean, "false", "", "logs the sky's flags and photometry every 120 frames (read once)"},
    SettingKey{"lowEndBlindCalm", T::number, "infinite (60 on a capable device)", "", "quality: calm seconds before a blind step up"},
    SettingKey{"lowEndHitchGPU", T::number, "12 (0 on a capable device)", "", "quality: GPU ms of a hitch"},
    SettingKey{"lowEndOverlay", T::integer, "1", "", "with label layers: title, card and fade from bitmaps (read once)"},
    SettingKey{"lowEndSiteHold", T::number, "1", "", "quality: seconds held at a site start"},
    SettingKey{"lowEndSiteLevels2", T::list, "none", "", "the low-end site levels (written by the tour)"},
    SettingKey{"lowEndTerrain", T::integer, "0", "0..4294967295", "low-end terrain shader bits (read at every build)"},
    SettingKey{"lowPowerMode", T::boolean, "false", "", "the system asks to save power: 30 frames per second"},
    SettingKey{"mainStats", T::boolean, "false", "", "prints the MAIN lines"},
    SettingKey{"memoryStats", T::number, "0", "", "above 0: prints the MEM lines, the memory the process holds by cache, every so many seconds (read once)"},
    SettingKey{"meshComa", T::integer, "1", "", "draws the coma of comet nuclei (0: off)"},
    SettingKey{"meshLOD", T::number, "none", "", "pins a mesh body's level of detail (clamped to the loaded levels)"},
    SettingKey{"meshLODFade", T::number, "0.8", "", "seconds of a mesh body's level cross-fade (0 or less: none)"},
    SettingKey{"meshStats", T::integer, "0", "", "prints the MESH line every 120th mesh frame"},
    SettingKey{"meshTriBudget", T::integer, "1000000", "", "visible triangles of a mesh body's finest level in the enhanced mode"},
    SettingKey{"modelShadows", T::integer, "1", "", "0: the models cast no sun shadows (read at construction)"},
    SettingKey{"musicEnabled", T::boolean, "true", "", "plays the music"},
    SettingKey{"openCredits", T::boolean, "false", "", "opens the settings at launch"},
    SettingKey{"openSettings", T::boolean, "false", "", "opens the settings at launch"},
    SettingKey{"optionsCoverHitch", T::number, "14.5", "", "quality: GPU ms of a cover hitch"},
    SettingKey{"optionsHeadroom", T::integer, "1", "", "quality: headroom for the performance options"},
    SettingKey{"optionsIsolated", T::number, "30", "", "quality: isolated-frame threshold"},
    SettingKey{"optionsRatioPower", T::number, "0.5", "", "quality: power of the options' cost ratio"},
    SettingKey{"optionsStart", T::number, "none", "", "quality: options start"},
    SettingKey{"overlayStyle", T::text, "full (baked on a low-end device)", "", "\"full\", \"baked\" or \"flat\" overlay shadows (read once)"},
    SettingKey{"overloadRungs", T::integer, "4", "0..4", "quality: overload rungs below the scale steps"},
    SettingKey{"parallelPipelines", T::integer, "1", "", "builds pipelines side by side (read once)"},
    SettingKey{"passesOff", T::text, "none", "pass names, comma-separated", "measuring: the main-pass drawing of these passes is left out (read at each renderer construction)"},
    SettingKey{"pauseHidden", T::integer, "1", "", "holds the frames while the window cannot be seen (read once)"},
    SettingKey{"perf.<option>", T::boolean, "the option's", "", "a performance option"},
    SettingKey{"perfToggleTest", T::text, "none", "", "performance options toggled by a test"},
    SettingKey{"pipelineCensus", T::integer, "0", "", "non-zero: builds every pipeline once at launch"},
    SettingKey{"planetChoice", T::text, "\"both\"", "", "the worlds the tour plays"},
    SettingKey{"plumeCutoff", T::number, "9", "1..16", "the plume splats' cut-off (read once)"},
    SettingKey{"plumeScale", T::number, "0.5 (0.35 in the low-end class)", "0.05..1", "size of the plume splat target against the drawable (read once)"},
    SettingKey{"plumeSegments", T::integer, "1", "1..8", "splats per plume (read once)"},
    SettingKey{"plumeSplat", T::number, "none (automatic)", "", "present: plumes splatted when not 0, marched when 0; absent: splatted in the low-end class or with a curtain (read once)"},
    SettingKey{"polarTerrain", T::integer, "1", "", "polar terrain twins (read once)"},
    SettingKey{"preview", T::integer, "0", "", "non-zero: the saver host on a desktop adds a small preview window"},
    SettingKey{"quickReveal", T::integer, "1", "", "the short launch cover (read once)"},
    SettingKey{"renderScale", T::number, "0 (automatic)", "0 or less, or 0.4..1", "render scale; 0 or less: automatic"},
    SettingKey{"residualGain", T::number, "the world's", "", "residual height gain"},
    SettingKey{"ringDiskExposure", T::number, "1.15", "", "a ring flight's ceiling on the giant disc's brightness"},
    SettingKey{"ringParticlePixels", T::number, "2.5", "", "smallest ring particle radius drawn, pixels; at or below 0: 0.25 (read once)"},
    SettingKey{"ringParticles", T::integer, "1", "", "0: no ring particles (read once)"},
    SettingKey{"ringStats", T::integer, "0", "", "non-zero: logs the ring particle count every 60th particle pass (read once)"},
    SettingKey{"ringWakes", T::integer, "1", "", "0: no wake pattern in the rings (read once)"},
    SettingKey{"saverAppPath", T::text, "none", "", "the companion app with the data"},
    SettingKey{"saverIdleExit", T::number, "65 in XScreenSaver, else none", "", "seconds without a started view after which the saver host exits; 0 or less never"},
    SettingKey{"sceneDeck", T::list, "none", "", "the shuffle deck (written by the tour)"},
    SettingKey{"sceneDeckPos", T::integer, "-1", "", "the shuffle deck's current card (written by the tour)"},
    SettingKey{"sceneOrder", T::text, "\"inOrder\"", "\"inOrder\", \"randomStart\" or \"shuffle\"", "the order of the scenes"},
    SettingKey{"screenMeshPixels", T::number, "8", "", "screen-mesh cell in pixels (read once)"},
    SettingKey{"screenMeshSnap", T::number, "the clipmap's", "int", "screen-mesh snap"},
    SettingKey{"screens", T::integer, "1", "1..8", "views of a headless saver host"},
    SettingKey{"shadowCache", T::integer, "1", "", "0: the models' shadow map is drawn every frame (read at construction)"},
    SettingKey{"showStats", T::boolean, "false", "", "shows the statistics line"},
    SettingKey{"showWIP", T::boolean, "false", "", "shows unreleased worlds"},
    SettingKey{"siteLevels", T::integer, "1", "", "the low-end class remembers site levels (read once)"},
    SettingKey{"skyBodies", T::integer, "1", "", "0: nothing of the sky is drawn (stars, Sun, Earth, bodies; read once)"},
    SettingKey{"skyGrid", T::text, "\"96,54\"", "x 8..240, y 6..135", "low-end sky grid \"x,y\" (read once)"},
    SettingKey{"skyLow", T::integer, "0", "", "non-zero: the low-end sky outside the low-end class (read once)"},
    SettingKey{"skyLowMode", T::text, "none", "", "low-end sky without clouds: \"grid\" or the pixel sky; \"pixel\" also forbids the cloud-top grid (read once)"},
    SettingKey{"skyPlanets", T::integer, "1", "", "0: no planets or moons in a site's sky (read once)"},
    SettingKey{"skyPointCap", T::integer, "1", "", "0: sky bodies drawn as points of light have no brightness cap (read once)"},
    SettingKey{"skySamples", T::integer, "12", "", "sky samples"},
    SettingKey{"snapshotAt", T::text, "\"5\"", "", "snapshot times, seconds"},
    SettingKey{"snapshotPath", T::text, "none", "", "snapshot file"},
    SettingKey{"snapshotQuit", T::boolean, "false", "", "quits after the last snapshot"},
    SettingKey{"spaceCam", T::text, "none", "\"body, radii, azimuth, elevation[, fov]\"", "pins every space camera to a body, on its Sun side (read once)"},
    SettingKey{"spaceSun", T::integer, "1", "", "the Sun of space scenes"},
    SettingKey{"stallSkip", T::integer, "1", "", "quality: no decision during a GPU stall"},
    SettingKey{"starChannel", T::text, "none", "a channel id or \"white\"", "shows one channel of the Sun alone (read once)"},
    SettingKey{"starDebug", T::integer, "0", "", "non-zero: the Sun's debug view (read once)"},
    SettingKey{"starFloor", T::number, "0.012", "", "eye star model: strength of a star at threshold (read once)"},
    SettingKey{"starGain", T::number, "1", "", "star brightness factor (read once)"},
    SettingKey{"starGamma", T::number, "0.5", "", "eye star model: contrast exponent (read once)"},
    SettingKey{"starModel", T::text, "\"eye\"", "", "\"camera\": no eye model, stars as a camera sees them (read once)"},
    SettingKey{"starSequence", T::number, "none", "0..1", "holds the Sun's image sequences at this position (read once)"},
    SettingKey{"starSigma", T::number, "1", "", "eye star model: star blur in pixels at 1080 lines (read once)"},
    SettingKey{"starSpaceMinPixels", T::number, "3", "", "space scenes: the Sun's radius in pixels from which its images replace the sky's disc (read once)"},
    SettingKey{"starSpaceView", T::text, "none", "\"filter\", \"halpha\" or another word", "space scenes: pins the Sun's filtered view; another word shows white light (read once)"},
    SettingKey{"startPaused", T::boolean, "false", "", "starts with the site clock stopped"},
    SettingKey{"startPlanet", T::text, "none", "", "the first world"},
    SettingKey{"startSite", T::text, "none", "", "the first site"},
    SettingKey{"startTime", T::number, "0", "", "the first site's start time"},
    SettingKey{"sunAzimuth", T::number, "250", "", "sun azimuth of a site, degrees"},
    SettingKey{"sunElevation", T::number, "35", "", "sun elevation of a site, degrees"},
    SettingKey{"sunProceduralDetail", T::integer, "0", "", "non-zero: granulation and filaments on the Sun (read once)"},
    SettingKey{"sunVisCounting", T::integer, "1 where the GPU counts samples", "", "0: the Sun's visibility query only tests for any sample (read once)"},
    SettingKey{"surfaceDetail", T::integer, "1", "", "non-zero: enhanced surface detail"},
    SettingKey{"testGPUSeconds", T::number, "0", "", "test hook, command line only: seconds every command buffer's work takes longer on the GPU, one after another"},
    SettingKey{"testHangMain", T::number, "none", "", "test hook, command line only: the main thread hangs after this many seconds"},
    SettingKey{"testStall", T::number, "0", "", "low-end test stall period, seconds (read once)"},
    SettingKey{"testStallIters", T::integer, "20000000", "1..4294967295", "iterations of a test stall"},
    SettingKey{"testWatchdogGrace", T::number, "2", "", "test hook, command line only: seconds the main thread has to end after a termination signal"},
    SettingKey{"upscaleAtNative", T::integer, "0", "", "upscales at the native size"},
    SettingKey{"upscaleFilter", T::integer, "4", "0..4", "upscale filter"},
    SettingKey{"upscaleSharpness", T::number, "0 with pre-sharpening", "", "upscale sharpness"},
    SettingKey{"venusAerial", T::integer, "1", "", "0: no Venus aerial table (read once)"},
    SettingKey{"venusBelow", T::integer, "1", "", "below-deck terrain twins (read once)"},
    SettingKey{"venusInDeck", T::integer, "1", "", "0: the camera never counts as inside the cloud deck (read once)"},
    SettingKey{"virtualClock", T::integer, "0", "", "non-zero: the saver host runs on a virtual media clock"},
    SettingKey{"volumeEffects", T::integer, "1", "", "0: no haze or plumes on worlds other than the Earth (read once)"},
    SettingKey{"width", T::integer, "960", "160..7680", "the width of a headless saver host's views, in pixels"},
    SettingKey{"window", T::integer, "0", "", "non-zero: the saver host on a desktop plays in one window instead of covering every monitor"},
    SettingKey{"wireframe", T::boolean, "false", "", "draws the ground as lines"},
};

constexpr bool sorted() {
    for (std::size_t i = 1; i < keys.size(); ++i)
        if (!(keys[i - 1].key < keys[i].key)) return false;
    return true;
}
static_assert(sorted(), "the settings table is kept in key order");

const char* typeName(SettingType type) {
    switch (type) {
    case T::boolean: return "boolean";
    case T::integer: return "integer";
    case T::number: return "number";
    case T::text: return "text";
    case T::list: return "list";
    }
    return "?";
}

} // namespace

std::span<const SettingKey> settingKeys() { return keys; }

const SettingKey* findSettingKey(std::string_view key) {
    if (key.starts_with("perf.")) key = "perf.<option>";
    const auto found = std::lower_bound(keys.begin(), keys.end(), key,
                                        [](const SettingKey& entry, std::string_view k) { return entry.key < k; });
    return found != keys.end() && found->key == key ? &*found : nullptr;
}

std::string settingsReference() {
    std::string text;
    for (const SettingKey& k : keys) {
        text += std::string(k.key) + "  " + typeName(k.type) + "  " + std::string(k.defaultValue);
        if (!k.range.empty()) text += "  [" + std::string(k.range) + "]";
        text += "  " + std::string(k.meaning) + "\n";
    }
    return text;
}

} // namespace render
