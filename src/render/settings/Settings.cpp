/*
 * Reads settings by key from the shared store, checks given values against a table of known keys,
 * and prints that table as a reference. The plain readers go through a reader made afresh for each
 * call, while `checkedIntSetting` takes the raw value so that it can also report what it had to
 * change. `tellUnusableArguments` looks each command-line key up in the table, parses the entry's
 * range text into `Bounds` and words the problem. Both reporting paths end in `tellOnce`, whose
 * process-wide set of lines drops repeats. The table must stay in key order, because the lookup is
 * a binary search; a compile-time check enforces this.
 */
#include "render/settings/Settings.hpp"

#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "render/settings/SettingsSource.hpp"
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

namespace {

/// The store read at every call, converted as every subsystem's reader converts it.
SettingsReader<ReadWhen::use> atEachUse() { return SettingsReader<ReadWhen::use>(storeSettings()); }

} // namespace

// The optional result leaves the choice of a default to the caller. No range is applied here, so a
// caller that needs limits has to clamp the number itself.
std::optional<double> doubleSetting(std::string_view key) { return atEachUse().number(key); }

// `defaultValue` goes straight to the reader, and the result is not clamped. Use
// `checkedIntSetting` where a range must hold and a value outside it should be logged.
std::int64_t intSetting(std::string_view key, std::int64_t defaultValue) {
    return atEachUse().integer(key, defaultValue);
}

// A plain bool has no room for "not set". A caller whose default is true must therefore ask
// `hasSetting` first, or it cannot tell a missing key from a stored false.
bool boolSetting(std::string_view key) { return atEachUse().flag(key); }

// Returned as an optional string of its own, so the caller can keep the text after the reader made
// for this call is gone.
std::optional<std::string> textSetting(std::string_view key) { return atEachUse().text(key); }

// Asks the store directly instead of going through a reader, because only the presence of the key
// matters here. It suits settings whose mere presence has a meaning, such as the table's "present:
// pinned" ones.
bool hasSetting(std::string_view key) { return settingsStore().has(key); }

namespace {

/// Logs `line` unless this process has logged it already.
void tellOnce(const std::string& line) {
    // Guards `told`. Both are function statics, so all callers in the process share one memory of
    // the lines already logged.
    static std::mutex lock;
    static auto* told = new std::set<std::string>; // never destroyed: any thread may tell at exit
    {
        // The insert is both the test and the mark, made in one step under the lock. If two
        // threads bring the same line together, only one sees `second` as true and goes on to log
        // it. The whole text is the key, so the same setting with another value is told again.
        std::lock_guard guard(lock);
        if (!told->insert(line).second) return;
    }
    // Logged after the inner block has released the lock, so a slow log does not hold up other
    // threads, and a log call that led back into this function would not deadlock on the mutex.
    platform::Log::system(line);
}

/// A value as the person gave it: a text in quotes, an array or a dictionary as JSON.
std::string shownAsGiven(const platform::DefaultsValue& value) {
    // The quotes let a reader of the log tell the text "12" from the number 12. Quotes inside the
    // text are not escaped, so the result is for display and not for parsing back.
    if (const auto* text = value.ifString()) return "\"" + *text + "\"";
    // Containers are handled before the general string conversion, so that a list given where a
    // number belongs shows its contents in the log line.
    if (value.ifArray() || value.ifDictionary()) return value.toJson();
    // A value with no string form is shown as nothing rather than failing. The log line still
    // names the key.
    return value.asString().value_or("");
}

/// The values a range of the reference admits: `lowest`..`highest`, and every value at or below
/// `alsoAtMost` when the range starts with "c or less, or ".
struct Bounds {
    // The infinite starting values mean "no limit on this side". A range such as "at least 2" sets
    // only `lowest` and leaves `highest` infinite, so the comparisons need no special case for an
    // open end.
    double lowest = -std::numeric_limits<double>::infinity();
    double highest = std::numeric_limits<double>::infinity();
    // Empty for ordinary ranges. For "0 or less, or 0.4..1" it holds 0, which splits the admitted
    // values in two: everything up to 0, and 0.4 to 1.
    std::optional<double> alsoAtMost;
    // Both ends are inclusive. With "0 or less, or 0.4..1", -3 and 0 pass through the second test,
    // 0.4 and 1 through the first, and 0.2 fails both.
    bool admits(double value) const {
        return (value >= lowest && value <= highest) || (alsoAtMost && value <= *alsoAtMost);
    }
    // An admitted value must be returned before the clamp: in "0 or less, or 0.4..1" a plain clamp
    // would turn -3 into 0.4 and lose its separate meaning. Values in the gap go up to `lowest`,
    // so 0.2 becomes 0.4, and 1.7 becomes 1. `std::clamp` needs `lowest` not to exceed `highest`;
    // the parser does not check that, so range texts must be written in ascending order.
    double taken(double value) const { return admits(value) ? value : std::clamp(value, lowest, highest); }
};

// Parses a text that is a finite number from its first to its last character, and gives nothing
// otherwise. `boundsOf` relies on this strictness to tell real limits from prose that happens to
// contain "..".
std::optional<double> numberIn(std::string_view text) {
    double value = 0;
    // `std::from_chars` ignores the locale, so the decimal point in the table's ranges is read the
    // same way on every system. It also skips no leading spaces, so " 4" is refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing `end` with the end of the text refuses trailing characters: "240, y 6" would
    // otherwise be taken as 240. The finite test is needed because `from_chars` accepts "inf" and
    // "nan", which would make useless limits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

/// The bounds of a range text of the reference, none when it is not one of the forms the readers clamp.
std::optional<Bounds> boundsOf(std::string_view range) {
    // Starts with no limits at all. On each successful return `lowest` has been replaced by a
    // finite number, while `highest` may stay infinite.
    Bounds bounds;
    // This form is a prefix in front of an ordinary range, so it is taken off first and the rest
    // goes through the same parsing. "0 or less, or 0.4..1" gives `alsoAtMost` 0 and leaves
    // "0.4..1".
    if (const auto orLess = range.find(" or less, or "); orLess != std::string_view::npos) {
        bounds.alsoAtMost = numberIn(range.substr(0, orLess));
        // A prefix that is not a number makes the whole range unreadable. Going on without it
        // would report values as out of range that the reference text admits.
        if (!bounds.alsoAtMost) return std::nullopt;
        // The length is taken from the same phrase that was searched for, so the two literals must
        // be changed together. Any difference would leave stray characters in front of the lower
        // limit, and the parse would then fail.
        range.remove_prefix(orLess + std::string_view(" or less, or ").size());
    }
    // Only a text that begins with this phrase counts. "two integers at least 4" describes the
    // parts of a text setting, does not match here, and falls through to the search for dots.
    if (range.starts_with("at least ")) {
        // 9 is the length of "at least " with its final space. The space has to go too, since
        // `numberIn` refuses leading blanks. "at least 0.001" leaves "0.001".
        const auto lowest = numberIn(range.substr(9));
        if (!lowest) return std::nullopt;
        bounds.lowest = *lowest;
        return bounds;
    }
    // A decimal point does not disturb the search, because two dots in a row are needed: "0.05..1"
    // splits into "0.05" and "1".
    const auto dots = range.find("..");
    // Descriptive ranges such as "1, 2, 4 or 0", "two numbers" and the empty text end here. Having
    // no bounds means the value is not checked against a range, not that it is refused.
    if (dots == std::string_view::npos) return std::nullopt;
    const auto lowest = numberIn(range.substr(0, dots));
    const std::string_view upper = range.substr(dots + 2);
    // Nothing after the dots means no upper limit, so "32.." keeps the infinite `highest`. The
    // empty case is tested here because `numberIn` would report an empty text as a failure.
    const auto highest = upper.empty() ? std::optional<double>(bounds.highest) : numberIn(upper);
    // Also drops prose that contains dots. "x 8..240, y 6..135" gives "x 8" as its lower part,
    // which is not a number, so the range is treated as not checkable.
    if (!lowest || !highest) return std::nullopt;
    bounds.lowest = *lowest;
    bounds.highest = *highest;
    return bounds;
}

// Whole numbers are printed through `%lld` because `%g` keeps six significant digits: 4294967295
// would appear as 4.29497e+09. The cast needs a finite value within the range of `long long`.
std::string numberText(double value, bool integer) {
    return integer ? platform::stringf("%lld", static_cast<long long>(value)) : platform::stringf("%g", value);
}

/// What is wrong with `value` for the reference entry `entry`, as a log line; none when nothing is.
std::optional<std::string> problemWith(std::string_view key, const SettingKey& entry,
                                       const platform::DefaultsValue& value) {
    // `%.*s` takes its length as an int, and the explicit length is needed because a string view
    // need not end in a zero byte. The name printed is the key as given, so a performance option
    // appears under its own name and not as "perf.<option>".
    const auto name = static_cast<int>(key.size());
    // Kept in a local string because the format calls below use its `c_str()`, which must stay
    // valid until they return.
    const std::string given = shownAsGiven(value);
    // Booleans are settled here by the kind of value alone and never reach the range code, so a
    // range text on a boolean entry would have no effect.
    if (entry.type == SettingType::boolean) {
        if (value.holdsBool()) return std::nullopt;
        return platform::stringf("the setting %.*s %s is neither a number nor yes, no, true or false, so it reads as false",
                                 name, key.data(), given.c_str());
    }
    // Text and list settings are not judged, so whatever is given for them passes without a line.
    if (entry.type != SettingType::integer && entry.type != SettingType::number) return std::nullopt;
    const bool integer = entry.type == SettingType::integer;
    // Empty when the range text is not in a form that can be parsed. The tests below then still
    // catch a value that is not a number, but nothing is called out of range.
    const auto bounds = boundsOf(entry.range);
    // Both kinds are brought to double so that one `Bounds` serves them. An integer setting is
    // converted to an integer first, so the range is tested on the value after that conversion.
    // Integers beyond 2^53 may be rounded here.
    const double read = integer ? double(value.asInteger()) : value.asDouble();
    // Tested before the range, since a text is first of all the wrong kind of value. Reporting it
    // only as outside the range would hide the cause, and where 0 is admitted nothing would be
    // told.
    if (!value.holdsNumber()) {
        // When 0 is admitted, or no limits are known, the reading of 0 stands and no replacement
        // is named. A text given for `upscaleFilter`, with range 0..4, ends here.
        if (!bounds || bounds->admits(0))
            return platform::stringf("the setting %.*s %s is not a number, so it reads as 0", name, key.data(),
                                     given.c_str());
        // Here 0 itself lies outside the range, so the line also names the limit that replaces it.
        // A text given for `anisoColor`, with range 1..16, is reported with 1 as the value taken.
        return platform::stringf("the setting %.*s %s is not a number, so it reads as 0: %s is taken (%.*s)", name,
                                 key.data(), given.c_str(), numberText(bounds->taken(0), integer).c_str(),
                                 static_cast<int>(entry.range.size()), entry.range.data());
    }
    // From here on the value is a number. It is accepted when it is admitted, or when the entry
    // has no limits to hold it against.
    if (!bounds || bounds->admits(read)) return std::nullopt;
    // Quotes the range as the table words it and names the nearest limit: `detailTier` 9 with 0..2
    // gives 2, and `renderScale` 0.2 gives 0.4. The wording matches that of `checkedIntSetting`,
    // so when the range texts agree as well, `tellOnce` sees one line and logs it once.
    return platform::stringf("the setting %.*s %s lies outside %.*s: %s is taken", name, key.data(), given.c_str(),
                             static_cast<int>(entry.range.size()), entry.range.data(),
                             numberText(bounds->taken(read), integer).c_str());
}

} // namespace

// Reads an integer, forces it into `min`..`max`, and logs when the value given was not usable as
// it stood. The limits come from the caller and not from the table, so the two have to be kept in
// step by hand. `min` must not exceed `max`, as `std::clamp` requires.
std::int64_t checkedIntSetting(std::string_view key, std::int64_t defaultValue, std::int64_t min, std::int64_t max) {
    // The raw value is fetched instead of using `intSetting`, because the checks below need its
    // kind and its original form, which a converted integer no longer shows.
    const auto value = settingsStore().object(key);
    // A missing key returns the default as it is, without clamping or logging. A caller may
    // therefore pass a default outside `min`..`max`, for instance as a mark for "not set".
    if (!value) return defaultValue;
    const std::int64_t read = value->asInteger();
    // Clamped as 64-bit integers, with no detour through double, so large limits stay exact. With
    // 1..8, a reading of 0 becomes 1 and 12 becomes 8.
    const std::int64_t taken = std::clamp(read, min, max);
    const std::string given = shownAsGiven(*value);
    const auto name = static_cast<int>(key.size());
    // Written in the table's own "low..high" form, so that a message from here can equal the one
    // `problemWith` makes for the same key and value.
    const auto range = platform::stringf("%lld..%lld", static_cast<long long>(min), static_cast<long long>(max));
    // The kind of value is tested first, because a text may convert to a number inside the range.
    // `read` would then equal `taken`, and the second test alone would let it pass in silence.
    if (!value->holdsNumber())
        tellOnce(platform::stringf("the setting %.*s %s is not a number, so it reads as 0: %lld is taken (%s)", name,
                                   key.data(), given.c_str(), static_cast<long long>(taken), range.c_str()));
    else if (read != taken)
        tellOnce(platform::stringf("the setting %.*s %s lies outside %s: %lld is taken", name, key.data(),
                                   given.c_str(), range.c_str(), static_cast<long long>(taken)));
    // Logging never changes the outcome: the clamped value is returned whether or not a line was
    // written, and also on later calls when `tellOnce` stays quiet.
    return taken;
}

// Checks only what was given as command-line arguments, not the rest of the store. It changes no
// setting; its whole effect is the log lines.
void tellUnusableArguments() {
    for (const std::string& key : platform::Defaults::argumentKeys()) {
        // Goes through the same lookup as other users of the table, so an argument such as
        // "perf.x" is judged by the shared boolean entry for performance options.
        const SettingKey* entry = findSettingKey(key);
        const auto value = platform::Defaults::argument(key);
        // Keys the table does not know are passed over without a message, since there is no type
        // or range to judge them by. This test must come before `*entry` and `*value` are used
        // below.
        if (!entry || !value) continue;
        // A setting also read through `checkedIntSetting` may produce the same line there. Sending
        // it through `tellOnce` keeps the second one out of the log.
        if (const auto line = problemWith(key, *entry, *value)) tellOnce(*line);
    }
}

std::uint32_t lowEndTerrain() {
    // The clamp must come before the narrowing cast, which would otherwise wrap: -1 would turn
    // into 4294967295 and set every bit, and 4294967296 would turn into 0. As written, -1 gives 0
    // and 4294967296 gives 4294967295. The explicit `std::int64_t` is needed because the arguments
    // have different types.
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(intSetting("lowEndTerrain", 0), 0, std::numeric_limits<std::uint32_t>::max()));
}

namespace {

using T = SettingType;
using W = ReadWhen;

// Sorted by key; `findSettingKey` searches it by halves.
constexpr std::array keys{
    SettingKey{"anisoColor", T::integer, W::renderer, "4 (1 on a low-end device)", "1..16", "anisotropy of the colour sampler"},
    SettingKey{"anisoDetail", T::integer, W::renderer, "2", "1..16", "anisotropy of the detail sampler"},
    SettingKey{"aurora", T::integer, W::process, "1", "", "0: no aurora at aurora sites"},
    SettingKey{"auroraAniso", T::integer, W::process, "4", "1, 2, 4 or 0", "low-end class: anisotropy of the aurora's noise"},
    SettingKey{"auroraBlend", T::number, W::process, "0.35", "0.05..1", "weight of a new aurora march over the kept pixels"},
    SettingKey{"auroraGain", T::number, W::process, "1", "", "factor on the aurora's brightness"},
    SettingKey{"auroraInterleave", T::integer, W::process, "4", "1, 2, 4 or 8 (8 low-end only)", "pixel blocks the aurora marches one pixel of per frame"},
    SettingKey{"auroraMaxRows", T::integer, W::process, "432", "32..", "largest height of the aurora's march target"},
    SettingKey{"auroraReference", T::integer, W::process, "0", "", "non-zero: every aurora frame marched in full with the fragment march"},
    SettingKey{"auroraScale", T::number, W::process, "0.5 (0.33 on a low-end device)", "0.1..1", "size of the aurora's march target against the drawable"},
    SettingKey{"auroraSegmentKm", T::number, W::process, "60", "1..", "longest step of the aurora's march, kilometres"},
    SettingKey{"auroraStats", T::integer, W::process, "0", "", "non-zero: prints the AURORA line once a second"},
    SettingKey{"auroraSteps", T::integer, W::process, "20 (56 in reference mode)", "4..256", "steps of the aurora's march"},
    SettingKey{"autoSettings", T::text, W::tour, "none", "", "test hook: seconds after the reveal to open and close the settings"},
    SettingKey{"autoSwitch", T::text, W::tour, "none", "", "test hook: scene switches, such as \"4n,9p\" (seconds and n or p)"},
    SettingKey{"canvasScale", T::number, W::process, "0", "", "above 0: window points per canvas point of the overlay"},
    SettingKey{"canyonBlur", T::number, W::renderer, "1.5", "", "blur width of the canyon strata"},
    SettingKey{"canyonDebug", T::integer, W::renderer, "0", "", "non-zero: the strata's debug view"},
    SettingKey{"canyonPipelines", T::integer, W::renderer, "1", "", "0: the canyon twin of the Earth's terrain on every Earth frame"},
    SettingKey{"canyonStrata", T::integer, W::renderer, "1", "", "0: no canyon strata"},
    SettingKey{"canyonWall", T::text, W::renderer, "\"0.9,1.9\"", "two numbers", "the strata's two wall settings"},
    SettingKey{"cellPerAltitude", T::number, W::renderer, "the world's, else 0.02", "", "finest ground cell per metre of altitude; present: pinned"},
    SettingKey{"cgShadowBlur", T::number, W::process, "2", "", "low-end bitmaps: shadow blur per point of shadow radius"},
    SettingKey{"clipmapIndexBand", T::number, W::renderer, "8", "", "columns per band of the block index list"},
    SettingKey{"closeups", T::integer, W::renderer, "1", "", "0: sky bodies never use close-up textures"},
    SettingKey{"cloudStructure", T::number, W::process, "1", "", "cloud structure factor"},
    SettingKey{"cme", T::integer, W::process, "1", "", "0: no coronal mass ejections"},
    SettingKey{"cmeBaked", T::integer, W::process, "1", "", "0: CME shells use analytic profiles, none baked"},
    SettingKey{"cmeGain", T::number, W::process, "1", "", "factor on the CMEs' radiance"},
    SettingKey{"cmeGradeInner", T::text, W::process, "\"3,6\"", "two numbers", "inner ramp of the CMEs' radial grading, solar radii"},
    SettingKey{"cmeLog", T::integer, W::process, "0", "", "non-zero: a CME diagnostic line every second"},
    SettingKey{"cmeMaxRows", T::integer, W::process, "360", "32..", "row limit of the CME march; present: beats a site's marchRows"},
    SettingKey{"cmeReference", T::integer, W::process, "0", "", "non-zero: the CME reference march, four times the steps"},
    SettingKey{"cmeScale", T::number, W::process, "0.5 (0.33 on a low-end device)", "0.1..1", "CME march resolution as a fraction of the drawable"},
    SettingKey{"cmeSmooth", T::integer, W::process, "1", "", "0: the CME composite reads its image bilinearly"},
    SettingKey{"cmeSteps", T::integer, W::process, "40", "8..256", "CME ray-march steps"},
    SettingKey{"cmeTime", T::text, W::process, "none", "", "an ISO 8601 date-time every CME view draws instead of its scene date"},
    SettingKey{"comet", T::integer, W::process, "1", "", "0: no comet in the sky of terrain sites"},
    SettingKey{"cometDebug", T::integer, W::process, "0", "", "non-zero: the comet shows its image rectangles"},
    SettingKey{"cometGain", T::number, W::process, "1", "", "factor on a comet's brightness scale"},
    SettingKey{"cometRod", T::integer, W::process, "1", "", "0: a comet keeps its colours in a dark-adapted eye"},
    SettingKey{"cometSaturation", T::number, W::process, "the comet's (1)", "0..1.5", "a comet's colour saturation"},
    SettingKey{"cometTest", T::text, W::process, "none", "a file name", "test comet earth/comets/<name>.json for sites without one"},
    SettingKey{"coronaGain", T::number, W::process, "1", "", "factor on the corona's display gain at Sun sites"},
    SettingKey{"coverTier", T::integer, W::tour, "1", "", "2: the launch cover keeps the detail tier"},
    SettingKey{"cpuPaths", T::integer, W::use, "1", "", "0: a CPU rasteriser takes none of the path table's cheaper paths"},
    SettingKey{"dataRoot", T::text, W::process, "the app's resources", "", "folder of the planet data"},
    SettingKey{"debugAblate", T::integer, W::process, "0", "", "non-zero: ablation debug view"},
    SettingKey{"debugCam", T::text, W::use, "none", "", "a fixed debug camera"},
    SettingKey{"debugCamSpin", T::number, W::use, "none", "", "degrees per second the debug camera turns"},
    SettingKey{"debugDetail", T::boolean, W::process, "false", "", "detail debug view"},
    SettingKey{"debugEarth", T::integer, W::process, "0", "", "debug value passed to the sky shaders"},
    SettingKey{"debugGiantLayers", T::boolean, W::process, "false", "", "tints a giant's disc by its map layers"},
    SettingKey{"debugLevels", T::boolean, W::process, "false", "", "clipmap level debug view"},
    SettingKey{"debugModels", T::integer, W::renderer, "0", "", "non-zero: tints the spacecraft models"},
    SettingKey{"debugSky", T::boolean, W::process, "false", "", "sky debug view"},
    SettingKey{"deckHidesTerrain", T::number, W::process, "6", "", "low-end sky: cloud-deck optical depth that hides the ground; 0 or less never"},
    SettingKey{"descriptionsEnabled", T::boolean, W::tour, "true", "", "shows label blurbs and the description card"},
    SettingKey{"detailTier", T::integer, W::process, "2 (0 at a low-end site start)", "0..2", "surface detail tier; present: pinned"},
    SettingKey{"deviceClass", T::text, W::process, "automatic", "\"low\" or \"high\"", "forces the device class"},
    SettingKey{"earthAerial", T::integer, W::renderer, "1", "", "0: no aerial-perspective volume (off on a low-end device)"},
    SettingKey{"earthAerialBands", T::integer, W::renderer, "4", "1..96", "frames of an aerial-perspective rebuild"},
    SettingKey{"earthAerialLog", T::integer, W::renderer, "0", "", "non-zero: logs aerial-perspective builds"},
    SettingKey{"earthAerialMaxAlt", T::number, W::renderer, "none", "", "metres from which the aerial-perspective volume is off"},
    SettingKey{"earthEffects", T::integer, W::renderer, "1", "", "0: the Earth without its atmosphere and effects"},
    SettingKey{"earthEyeProbe", T::integer, W::renderer, "1", "", "0: no Earth eye probe"},
    SettingKey{"earthOff", T::integer, W::renderer, "0", "negative: 0", "Earth feature bits switched off"},
    SettingKey{"earthProbeLog", T::integer, W::renderer, "0", "", "non-zero: prints the EARTH probe line once a second"},
    SettingKey{"earthSkySteps", T::integer, W::renderer, "0", "", "above 0: the Earth sky's march steps"},
    SettingKey{"earthSkyView", T::integer, W::renderer, "1", "", "0: the Earth sky never reads its sky-view table"},
    SettingKey{"earthSkyViewBands", T::integer, W::renderer, "4", "1..192", "frames of a sky-view rebuild"},
    SettingKey{"earthSkyViewDirTol", T::number, W::renderer, "2e-4", "", "direction tolerance of the sky-view key"},
    SettingKey{"earthSkyViewLog", T::integer, W::renderer, "0", "", "non-zero: logs sky-view builds"},
    SettingKey{"earthSpectral", T::integer, W::renderer, "1", "0..2", "0 never, 1 automatic, 2 always spectral"},
    SettingKey{"earthSpectralSky", T::integer, W::renderer, "1", "", "0: no spectral sky on a low-end device"},
    SettingKey{"earthTerrainSteps", T::integer, W::renderer, "0", "", "above 0: the Earth ground's march steps"},
    SettingKey{"excludedScenes", T::list, W::tour, "empty", "", "scene keys that do not play"},
    SettingKey{"exposureMul", T::number, W::frame, "1", "", "exposure multiplier"},
    SettingKey{"eyeDarkRate", T::number, W::process, "0.15", "at least 0", "eye: fastest darkening, decades per second"},
    SettingKey{"eyeDarkTau", T::number, W::process, "6", "at least 0.001", "eye: darkening time constant, seconds"},
    SettingKey{"eyeExposure", T::integer, W::process, "1", "", "eye: non-zero lifts the exposure of airless worlds"},
    SettingKey{"eyeGlobalWeight", T::number, W::process, "1", "at least 0", "eye: weight of the scene's mean luminance"},
    SettingKey{"eyeLightTau", T::number, W::process, "0.7", "at least 0.001", "eye: brightening time constant, seconds"},
    SettingKey{"eyeStats", T::boolean, W::process, "false", "", "prints the EYE lines and the site reference lines"},
    SettingKey{"finestCellMetres", T::number, W::renderer, "1 (2 without surface detail)", "", "finest clipmap cell"},
    SettingKey{"fr30PresentAt", T::integer, W::process, "1", "", "30 fps: present at a target time"},
    SettingKey{"fr30PresentSlot", T::integer, W::process, "3", "", "30 fps: refresh slot of the presentation"},
    SettingKey{"fr30Roomy", T::number, W::tour, "30.5", "", "30 fps: ms of GPU time that count as roomy"},
    SettingKey{"fr30Start", T::number, W::tour, "2/3", "nearest scale step", "30 fps: start render scale"},
    SettingKey{"frameCapture", T::text, W::process, "\"\"", "", "frames to capture"},
    SettingKey{"frameRate", T::integer, W::use, "60", "", "30: thirty frames per second"},
    SettingKey{"giantAniso", T::integer, W::renderer, "4", "1..16", "low-end class: anisotropy of a giant's cloud maps"},
    SettingKey{"giantDetail", T::number, W::frame, "the world's (0.25)", "", "strength of a giant's fine detail"},
    SettingKey{"giantFlow", T::integer, W::frame, "1", "", "0: a giant's bands and vortices stand still"},
    SettingKey{"giantTimeLapse", T::number, W::frame, "the world's (1500)", "", "time-lapse factor of a giant's cloud flow"},
    SettingKey{"gpuCounters", T::boolean, W::process, "false", "", "prints each frame's GPU command counters"},
    SettingKey{"granulationTimeLapse", T::number, W::process, "1", "", "speed of the Sun's granulation clock"},
    SettingKey{"groundLevels", T::integer, W::renderer, "1", "", "0: no ground probe for the process"},
    SettingKey{"groundLevelsMax", T::number, W::renderer, "6 (2 on a low-end device)", "int", "extra ground levels; present: pinned"},
    SettingKey{"hazeGridLow", T::number, W::process, "none (on in the low-end class)", "", "present: the low haze sky grid is on when not 0"},
    SettingKey{"hazeGridLowSize", T::text, W::process, "64,36", "two integers at least 4", "quads of the low haze sky grid, columns and rows"},
    SettingKey{"hazeLimb", T::integer, W::process, "1", "", "0: no limb sky above the haze"},
    SettingKey{"hazeSky", T::integer, W::frame, "1", "", "0: the low haze sky grid is not drawn"},
    SettingKey{"hazeSkyGridBelow", T::number, W::process, "none", "", "camera altitude below which every haze sky is drawn on the grid"},
    SettingKey{"hazeSkyTab", T::integer, W::process, "1", "", "low-end class: 0 keeps the haze sky grid from reading the haze table"},
    SettingKey{"hazeTabThreads", T::integer, W::process, "1", "", "low-end class: 0 computes the haze table with one thread per direction"},
    SettingKey{"hazeTable", T::integer, W::process, "1", "", "low-end class: 0 marches the haze over the ground instead of its table"},
    SettingKey{"hazeTerrainStepsLow", T::integer, W::frame, "6", "at least 2", "low-end class: most haze terrain march steps"},
    SettingKey{"headless", T::integer, W::process, "0", "", "non-zero: draw without a window"},
    SettingKey{"height", T::integer, W::process, "540", "90..4320", "the height of a headless saver host's views, in pixels"},
    SettingKey{"hideModels", T::boolean, W::process, "false", "", "draws no spacecraft models"},
    SettingKey{"hidePauseIcon", T::boolean, W::tour, "false", "", "no pause icon while paused"},
    SettingKey{"hitchLog", T::boolean, W::process, "false", "", "prints the HITCH lines"},
    SettingKey{"hostScript", T::text, W::process, "\"start 0\" headless, else none", "", "the saver host's events of a headless run, such as \"start 0; wait 5; sleep; wake\""},
    SettingKey{"hostTest", T::text, W::tour, "none", "", "test hook: host events, such as \"pause@12,resume@13\""},
    SettingKey{"labelAnchor", T::text, W::process, "tick", "", "\"dot\": labels anchored by a dot"},
    SettingKey{"labelLayers", T::boolean, W::process, "false (true on a low-end device)", "", "labels drawn from cached images on layers"},
    SettingKey{"labelOcclusion", T::integer, W::process, "1", "", "0: the ground never hides labels"},
    SettingKey{"labelPlanLog", T::integer, W::process, "0", "", "non-zero: logs the space label plan in full and its labels coming and going"},
    SettingKey{"labelSync", T::integer, W::tour, "1", "", "labels and frame in one presentation"},
    SettingKey{"labelsEnabled", T::boolean, W::tour, "true", "", "shows place names and the title block"},
    SettingKey{"landers", T::integer, W::tour, "1", "", "landers and rovers on the ground"},
    SettingKey{"lastPlanet", T::text, W::tour, "none", "", "the world played last (written by the tour)"},
    SettingKey{"lastRandomStart", T::text, W::tour, "none", "", "the scene the last random start chose (written by the tour)"},
    SettingKey{"launchCover", T::integer, W::process, "1", "", "the launch cover"},
    SettingKey{"lcacheBudget", T::number, W::process, "0.5", "0.05..", "low-end height cache: slices filled per frame"},
    SettingKey{"lcacheCheck", T::integer, W::process, "0", "", "non-zero: the low-end height cache checks its heights every 2 s"},
    SettingKey{"lcacheColorBits", T::integer, W::renderer, "none", "", "8: the low-end colour cache in 8-bit storage"},
    SettingKey{"lcacheColorBudget", T::integer, W::renderer, "49152", "", "low-end colour cache: texels filled per frame"},
    SettingKey{"lcacheColorForward", T::number, W::renderer, "0.25", "", "low-end colour cache: windows ahead of the camera, in cache widths"},
    SettingKey{"lcacheColorLevels", T::integer, W::renderer, "12", "2..23", "low-end colour cache: levels held"},
    SettingKey{"lcacheColorN", T::integer, W::renderer, "640", "64..", "low-end colour cache: texels a level's side"},
    SettingKey{"lcacheColorSharpen", T::number, W::renderer, "1", "", "low-end colour cache: finer levels by this many steps"},
    SettingKey{"lcacheColorT0", T::number, W::renderer, "0.5", "", "low-end colour cache: finest texel as a share of the finest colour texel"},
    SettingKey{"levelEdgePixels", T::number, W::renderer, "the clipmap's", "", "clipmap level edge in pixels"},
    SettingKey{"lightingStrength", T::number, W::frame, "1", "", "lighting strength"},
    SettingKey{"logGPU", T::boolean, W::process, "false", "", "logs the GPU time every 120 frames"},
    SettingKey{"logGround", T::boolean, W::process, "false", "", "logs the clipmap's finest level changes and the ground probe's heights"},
    SettingKey{"logLabels", T::boolean, W::process, "false", "", "logs the placed labels every 60th frame"},
    SettingKey{"logModels", T::boolean, W::process, "false", "", "logs the models of a terrain frame every 120 frames and the space models every 60"},
    SettingKey{"logSky", T::boolean, W::process, "false", "", "logs the sky's flags and photometry every 120 frames"},
    SettingKey{"lowEndBlindCalm", T::number, W::tour, "infinite (60 on a capable device)", "", "quality: calm seconds before a blind step up"},
    SettingKey{"lowEndHitchGPU", T::number, W::tour, "12 (0 on a capable device)", "", "quality: GPU ms of a hitch"},
    SettingKey{"lowEndOverlay", T::integer, W::process, "1", "", "with label layers: title, card and fade from bitmaps"},
    SettingKey{"lowEndSiteHold", T::number, W::use, "1", "", "quality: seconds held at a site start"},
    SettingKey{"lowEndSiteLevels2", T::list, W::tour, "none", "", "the low-end site levels (written by the tour)"},
    SettingKey{"lowEndTerrain", T::integer, W::use, "0", "0..4294967295", "low-end terrain shader bits"},
    SettingKey{"lowPowerMode", T::boolean, W::use, "false", "", "the system asks to save power: 30 frames per second"},
    SettingKey{"mainStats", T::boolean, W::tour, "false", "", "prints the MAIN lines"},
    SettingKey{"memoryStats", T::number, W::process, "0", "", "above 0: prints the MEM lines, the memory the process holds by cache, every so many seconds"},
    SettingKey{"meshComa", T::integer, W::process, "1", "", "draws the coma of comet nuclei (0: off)"},
    SettingKey{"meshLOD", T::number, W::process, "none", "", "pins a mesh body's level of detail (clamped to the loaded levels)"},
    SettingKey{"meshLODFade", T::number, W::process, "0.8", "", "seconds of a mesh body's level cross-fade (0 or less: none)"},
    SettingKey{"meshStats", T::integer, W::process, "0", "", "prints the MESH line every 120th mesh frame"},
    SettingKey{"meshTriBudget", T::integer, W::process, "1000000", "", "visible triangles of a mesh body's finest level in the enhanced mode"},
    SettingKey{"modelShadows", T::integer, W::renderer, "1", "", "0: the models cast no sun shadows"},
    SettingKey{"musicEnabled", T::boolean, W::tour, "true", "", "plays the music"},
    SettingKey{"openCredits", T::boolean, W::tour, "false", "", "opens the settings at launch"},
    SettingKey{"openSettings", T::boolean, W::tour, "false", "", "opens the settings at launch"},
    SettingKey{"optionsCoverHitch", T::number, W::tour, "14.5", "", "quality: GPU ms of a cover hitch"},
    SettingKey{"optionsHeadroom", T::integer, W::tour, "1", "", "quality: headroom for the performance options"},
    SettingKey{"optionsIsolated", T::number, W::tour, "30", "", "quality: isolated-frame threshold"},
    SettingKey{"optionsRatioPower", T::number, W::tour, "0.5", "", "quality: power of the options' cost ratio"},
    SettingKey{"optionsStart", T::number, W::use, "none", "", "quality: options start"},
    SettingKey{"overlayStyle", T::text, W::process, "full (baked on a low-end device)", "", "\"full\", \"baked\" or \"flat\" overlay shadows"},
    SettingKey{"overloadRungs", T::integer, W::tour, "4", "0..4", "quality: overload rungs below the scale steps"},
    SettingKey{"parallelPipelines", T::integer, W::process, "1", "", "builds pipelines side by side"},
    SettingKey{"passesOff", T::text, W::renderer, "none", "pass names, comma-separated", "measuring: the main-pass drawing of these passes is left out"},
    SettingKey{"pauseHidden", T::integer, W::tour, "1", "", "holds the frames while the window cannot be seen"},
    SettingKey{"perf.<option>", T::boolean, W::use, "the option's", "", "a performance option"},
    SettingKey{"perfToggleTest", T::text, W::use, "none", "", "performance options toggled by a test"},
    SettingKey{"pipelineCensus", T::integer, W::process, "0", "", "non-zero: builds every pipeline once at launch"},
    SettingKey{"planetChoice", T::text, W::tour, "\"both\"", "", "the worlds the tour plays"},
    SettingKey{"plumeCutoff", T::number, W::process, "9", "1..16", "the plume splats' cut-off"},
    SettingKey{"plumeScale", T::number, W::process, "0.5 (0.35 in the low-end class)", "0.05..1", "size of the plume splat target against the drawable"},
    SettingKey{"plumeSegments", T::integer, W::process, "1", "1..8", "splats per plume"},
    SettingKey{"plumeSplat", T::number, W::process, "none (automatic)", "", "present: plumes splatted when not 0, marched when 0; absent: splatted in the low-end class or with a curtain"},
    SettingKey{"polarTerrain", T::integer, W::process, "1", "", "polar terrain twins"},
    SettingKey{"preview", T::integer, W::process, "0", "", "non-zero: the saver host on a desktop adds a small preview window"},
    SettingKey{"quickReveal", T::integer, W::process, "1", "", "the short launch cover"},
    SettingKey{"renderScale", T::number, W::tour, "0 (automatic)", "0 or less, or 0.4..1", "render scale; 0 or less: automatic"},
    SettingKey{"residualGain", T::number, W::renderer, "the world's", "", "residual height gain"},
    SettingKey{"ringDiskExposure", T::number, W::frame, "1.15", "", "a ring flight's ceiling on the giant disc's brightness"},
    SettingKey{"ringParticlePixels", T::number, W::process, "2.5", "", "smallest ring particle radius drawn, pixels; at or below 0: 0.25"},
    SettingKey{"ringParticles", T::integer, W::process, "1", "", "0: no ring particles"},
    SettingKey{"ringStats", T::integer, W::process, "0", "", "non-zero: logs the ring particle count every 60th particle pass"},
    SettingKey{"ringWakes", T::integer, W::process, "1", "", "0: no wake pattern in the rings"},
    SettingKey{"saverAppPath", T::text, W::process, "none", "", "the companion app with the data"},
    SettingKey{"saverIdleExit", T::number, W::use, "65 in XScreenSaver, else none", "", "seconds without a started view after which the saver host exits; 0 or less never"},
    SettingKey{"sceneDeck", T::list, W::tour, "none", "", "the shuffle deck (written by the tour)"},
    SettingKey{"sceneDeckPos", T::integer, W::tour, "-1", "", "the shuffle deck's current card (written by the tour)"},
    SettingKey{"sceneOrder", T::text, W::tour, "\"inOrder\"", "\"inOrder\", \"randomStart\" or \"shuffle\"", "the order of the scenes"},
    SettingKey{"screenMeshPixels", T::number, W::process, "8", "", "screen-mesh cell in pixels"},
    SettingKey{"screenMeshSnap", T::number, W::renderer, "the clipmap's", "int", "screen-mesh snap"},
    SettingKey{"screens", T::integer, W::process, "1", "1..8", "views of a headless saver host"},
    SettingKey{"shadowCache", T::integer, W::renderer, "1", "", "0: the models' shadow map is drawn every frame"},
    SettingKey{"showStats", T::boolean, W::tour, "false", "", "shows the statistics line"},
    SettingKey{"showWIP", T::boolean, W::use, "false", "", "shows unreleased worlds"},
    SettingKey{"siteLevels", T::integer, W::process, "1", "", "the low-end class remembers site levels"},
    SettingKey{"skyBodies", T::integer, W::process, "1", "", "0: nothing of the sky is drawn (stars, Sun, Earth, bodies)"},
    SettingKey{"skyGrid", T::text, W::process, "\"96,54\"", "x 8..240, y 6..135", "low-end sky grid \"x,y\""},
    SettingKey{"skyLow", T::integer, W::process, "0", "", "non-zero: the low-end sky outside the low-end class"},
    SettingKey{"skyLowMode", T::text, W::process, "none", "", "low-end sky without clouds: \"grid\" or the pixel sky; \"pixel\" also forbids the cloud-top grid"},
    SettingKey{"skyPlanets", T::integer, W::renderer, "1", "", "0: no planets or moons in a site's sky"},
    SettingKey{"skyPointCap", T::integer, W::renderer, "1", "", "0: sky bodies drawn as points of light have no brightness cap"},
    SettingKey{"skySamples", T::integer, W::renderer, "12", "", "sky samples"},
    SettingKey{"snapshotAt", T::text, W::process, "\"5\"", "", "snapshot times, seconds"},
    SettingKey{"snapshotPath", T::text, W::process, "none", "", "snapshot file"},
    SettingKey{"snapshotQuit", T::boolean, W::process, "false", "", "quits after the last snapshot"},
    SettingKey{"spaceCam", T::text, W::process, "none", "\"body, radii, azimuth, elevation[, fov]\"", "pins every space camera to a body, on its Sun side"},
    SettingKey{"spaceSun", T::integer, W::renderer, "1", "", "the Sun of space scenes"},
    SettingKey{"stallSkip", T::integer, W::use, "1", "", "quality: no decision during a GPU stall"},
    SettingKey{"starChannel", T::text, W::process, "none", "a channel id or \"white\"", "shows one channel of the Sun alone"},
    SettingKey{"starDebug", T::integer, W::process, "0", "", "non-zero: the Sun's debug view"},
    SettingKey{"starFloor", T::number, W::process, "0.012", "", "eye star model: strength of a star at threshold"},
    SettingKey{"starGain", T::number, W::process, "1", "", "star brightness factor"},
    SettingKey{"starGamma", T::number, W::process, "0.5", "", "eye star model: contrast exponent"},
    SettingKey{"starModel", T::text, W::process, "\"eye\"", "", "\"camera\": no eye model, stars as a camera sees them"},
    SettingKey{"starSequence", T::number, W::process, "none", "0..1", "holds the Sun's image sequences at this position"},
    SettingKey{"starSigma", T::number, W::process, "1", "", "eye star model: star blur in pixels at 1080 lines"},
    SettingKey{"starSpaceMinPixels", T::number, W::process, "3", "", "space scenes: the Sun's radius in pixels from which its images replace the sky's disc"},
    SettingKey{"starSpaceView", T::text, W::process, "none", "\"filter\", \"halpha\" or another word", "space scenes: pins the Sun's filtered view; another word shows white light"},
    SettingKey{"startPaused", T::boolean, W::process, "false", "", "starts with the site clock stopped"},
    SettingKey{"startPlanet", T::text, W::tour, "none", "", "the first world"},
    SettingKey{"startSite", T::text, W::tour, "none", "", "the first site"},
    SettingKey{"startTime", T::number, W::tour, "0", "", "the first site's start time"},
    SettingKey{"sunAzimuth", T::number, W::use, "250", "", "sun azimuth of a site, degrees"},
    SettingKey{"sunElevation", T::number, W::use, "35", "", "sun elevation of a site, degrees"},
    SettingKey{"sunProceduralDetail", T::integer, W::process, "0", "", "non-zero: granulation and filaments on the Sun"},
    SettingKey{"sunVisCounting", T::integer, W::process, "1 where the GPU counts samples", "", "0: the Sun's visibility query only tests for any sample"},
    SettingKey{"surfaceDetail", T::integer, W::tour, "1", "", "non-zero: enhanced surface detail"},
    SettingKey{"testGPUSeconds", T::number, W::process, "0", "", "test hook, command line only: seconds every command buffer's work takes longer on the GPU, one after another"},
    SettingKey{"testHangMain", T::number, W::process, "none", "", "test hook, command line only: the main thread hangs after this many seconds"},
    SettingKey{"testStall", T::number, W::process, "0", "", "low-end test stall period, seconds"},
    SettingKey{"testStallIters", T::integer, W::process, "20000000", "1..4294967295", "iterations of a test stall"},
    SettingKey{"testThermal", T::integer, W::use, "none", "0..3", "test hook: the thermal state the system reports, 0 nominal to 3 critical"},
    SettingKey{"testWatchdogGrace", T::number, W::process, "2", "", "test hook, command line only: seconds the main thread has to end after a termination signal"},
    SettingKey{"upscaleAtNative", T::integer, W::process, "0", "", "upscales at the native size"},
    SettingKey{"upscaleFilter", T::integer, W::process, "4", "0..4", "upscale filter"},
    SettingKey{"upscaleSharpness", T::number, W::process, "0 with pre-sharpening", "", "upscale sharpness"},
    SettingKey{"venusAerial", T::integer, W::process, "1", "", "0: no Venus aerial table"},
    SettingKey{"venusBelow", T::integer, W::process, "1", "", "below-deck terrain twins"},
    SettingKey{"venusInDeck", T::integer, W::process, "1", "", "0: the camera never counts as inside the cloud deck"},
    SettingKey{"virtualClock", T::integer, W::process, "0", "", "non-zero: the saver host runs on a virtual media clock"},
    SettingKey{"volumeEffects", T::integer, W::process, "1", "", "0: no haze or plumes on worlds other than the Earth"},
    SettingKey{"width", T::integer, W::process, "960", "160..7680", "the width of a headless saver host's views, in pixels"},
    SettingKey{"window", T::integer, W::process, "0", "", "non-zero: the saver host on a desktop plays in one window instead of covering every monitor"},
    SettingKey{"wireframe", T::boolean, W::tour, "false", "", "draws the ground as lines"},
};

// Compares each key with the one before it, at compile time. The test is strict, so a key entered
// twice fails as well as one out of place.
constexpr bool sorted() {
    // Starts at 1 because each step looks back at `i - 1`. The order is by character code, in
    // which capitals come before small letters: "hazeTabThreads" stands before "hazeTable", since
    // T sorts before l.
    for (std::size_t i = 1; i < keys.size(); ++i)
        if (!(keys[i - 1].key < keys[i].key)) return false;
    return true;
}
// A new entry in the wrong place stops the build. Without this check the binary search in
// `findSettingKey` could miss keys that are in the table, and their arguments would go unchecked
// without any sign.
static_assert(sorted(), "the settings table is kept in key order");

// Gives the words used in the printed reference. They are string literals, so the returned pointer
// stays valid for the life of the process.
const char* typeName(SettingType type) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a type is added.
    switch (type) {
    case T::boolean: return "boolean";
    case T::integer: return "integer";
    case T::number: return "number";
    case T::text: return "text";
    case T::list: return "list";
    }
    // Reached only by a value that matches none of the cases. It keeps the function from running
    // off its end without a result.
    return "?";
}

} // namespace

// The span refers to the constant table itself, so nothing is copied and it stays valid for the
// life of the process. Entries come in key order.
std::span<const SettingKey> settingKeys() { return keys; }

// Returns a pointer into the constant table, which the caller must not free, or nullptr for an
// unknown key. The search needs the strict key order asserted above.
const SettingKey* findSettingKey(std::string_view key) {
    // Performance options share one entry, so any key with this prefix is replaced by the
    // placeholder key before the search. The name after the dot is not checked: a misspelt option
    // still finds the entry.
    if (key.starts_with("perf.")) key = "perf.<option>";
    // Finds the first entry whose key is not less than `key`, which need not be a match. For
    // "canyonFoo" it stops at "canyonPipelines", the next key in order.
    const auto found = std::lower_bound(keys.begin(), keys.end(), key,
                                        [](const SettingKey& entry, std::string_view k) { return entry.key < k; });
    // The end test must come first, because a key that sorts after the last entry gives
    // `keys.end()`, which must not be dereferenced. The equality test then turns a mere neighbour
    // into nullptr. `&*found` makes a plain pointer from the array's iterator.
    return found != keys.end() && found->key == key ? &*found : nullptr;
}

// Builds one line of text per setting, in the table's order, with two spaces between the columns.
// Columns are not padded, because defaults and meanings themselves contain single spaces and vary
// widely in length.
std::string settingsReference() {
    std::string text;
    for (const SettingKey& k : keys) {
        // The key is made a `std::string` first so that the whole chain of `+` joins strings. The
        // other string views are converted for the same reason.
        text += std::string(k.key) + "  " + typeName(k.type) + "  " + std::string(readWhenName(k.readWhen)) + "  " +
                std::string(k.defaultValue);
        // The range column is left out when empty, so lines do not all have the same number of
        // columns. `upscaleFilter` shows "4  [0..4]  upscale filter", while `aurora` goes from its
        // default 1 straight to its meaning.
        if (!k.range.empty()) text += "  [" + std::string(k.range) + "]";
        text += "  " + std::string(k.meaning) + "\n";
    }
    return text;
}

} // namespace render
