/*
 * Decodes a world's manifest into nested records and derives a few values from them. The top-level
 * `decode` reads the world's own keys and leaves each block to its own type. Many numbers for the
 * globe, atmosphere, layers and ground detail pass through range helpers that refuse the file at
 * the offending key, while the cloud, night and Earth blocks are read without range checks. After
 * decoding, a layer is resolved for one of two picture modes before its colour file and luma
 * switch are final, and the cloud block turns its optional levels into one exposure for an
 * altitude.
 */
#include "data/decoders/PlanetManifest.hpp"

#include "data/decoders/ExposureCurve.hpp"
#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

namespace data {

using platform::json::Value;

namespace {

/// The values a physical number may take: from `lowest` (excluded when `above`) to `highest`. A value
/// outside draws a wrong picture (a black or a flat frame, a checkered ground) that would pass for a
/// world shown, so the file is refused at that key as it is for a wrong type.
struct Range {
    double lowest;
    double highest;
    bool above = false;

    // Both comparisons are false for NaN, so NaN is refused without a test of its own.
    bool admits(double value) const {
        return (above ? value > lowest : value >= lowest) && value <= highest;
    }
    std::string problem() const {
        return platform::stringf("expected a number %s %g and at most %g", above ? "above" : "of at least", lowest,
                                 highest);
    }
};

constexpr Range kShare{0, 1};
constexpr Range kColour{0, 1000};

// The failure is raised on `v`, so callers must pass the number's own value and not the object
// around it; otherwise the problem is reported at the wrong place.
double checked(const Value& v, double value, Range range) {
    if (!range.admits(value)) v.fail(range.problem());
    return value;
}

double requiredIn(const Value& v, std::string_view key, Range range) {
    return checked(v.at(key), v.required<double>(key), range);
}

// An absent key skips the range check and stays absent, which leaves the default to whoever reads
// the field. A key that is found must hold a number within the range.
std::optional<double> optionalIn(const Value& v, std::string_view key, Range range) {
    const auto found = v.find(key);
    if (!found) return std::nullopt;
    return checked(*found, found->as<double>(), range);
}

// `count` is a minimum: a longer array is accepted and returned whole, including the numbers past
// `count`.
std::vector<double> atLeast(const Value& v, std::string_view key, std::size_t count, const char* problem) {
    auto numbers = v.required<std::vector<double>>(key);
    if (numbers.size() < count) v.at(key).fail(problem);
    return numbers;
}

/// `atLeast`, each of the first numbers within its range (the others are not read).
std::vector<double> atLeastIn(const Value& v, std::string_view key, const char* problem,
                              std::initializer_list<Range> ranges) {
    // The length check has to come first, because the loop below indexes one number for each
    // range.
    auto numbers = atLeast(v, key, ranges.size(), problem);
    const Value list = v.at(key);
    std::size_t i = 0;
    for (const Range& range : ranges) {
        // Failing on the element and not on the list points the problem at the one number that is
        // out of range.
        checked(list[i], numbers[i], range);
        ++i;
    }
    return numbers;
}

constexpr const char* kColourProblem = "expected at least three numbers [r, g, b]";
constexpr const char* kDegreesProblem = "expected at least two numbers [longitude, latitude]";

} // namespace

// The values for a world without an atmosphere. Fog density is 0, while both heights are 1 and so
// stay above 0, as `decode` demands of a file. The object is static, so the reference stays valid
// after the call.
const PlanetManifest::Atmosphere& PlanetManifest::Atmosphere::none() {
    static const Atmosphere value{1.0, 1.0, 0.0, {0.0, 0.0, 0.0}, {1.0, 0.98, 0.95}};
    return value;
}

PlanetManifest::Atmosphere PlanetManifest::Atmosphere::decode(const Value& v) {
    Atmosphere a;
    // The `true` excludes the lower bound: a height of exactly 0 is refused, while 1e7 itself
    // still passes. The same holds for the scale height.
    a.height = requiredIn(v, "height", {0, 1e7, true});
    a.scaleHeight = requiredIn(v, "scaleHeight", {0, 1e7, true});
    a.fogDensity = requiredIn(v, "fogDensity", kShare);
    a.fogColor = atLeastIn(v, "fogColor", kColourProblem, {kColour, kColour, kColour});
    a.sunColor = atLeastIn(v, "sunColor", kColourProblem, {kColour, kColour, kColour});
    return a;
}

PlanetManifest::Layer::ModeOverride PlanetManifest::Layer::ModeOverride::decode(const Value& v) {
    return {v.optional<std::string>("color"), v.optional<bool>("luma")};
}

PlanetManifest::Layer PlanetManifest::Layer::decode(const Value& v) {
    Layer l;
    l.id = v.required<std::string>("id");
    // The ranges follow the order of the array, longitude first. An origin of [10, 95] is refused
    // at its second number, since latitude ends at 90.
    l.originDeg = atLeastIn(v, "originDeg", kDegreesProblem, {{-360, 360}, {-90, 90}});
    // A size of 0 in either direction is refused, so the layer covers some area and dividing by
    // its size is defined.
    l.sizeDeg = atLeastIn(v, "sizeDeg", kDegreesProblem, {{0, 360, true}, {0, 180, true}});
    l.height = v.optional<std::string>("height");
    l.color = v.optional<std::string>("color");
    l.heightScale = v.optional<double>("heightScale");
    l.heightOffset = v.optional<double>("heightOffset");
    l.global = v.optional<bool>("global");
    l.blendMargin = optionalIn(v, "blendMargin", kShare);
    // At or below 0 it means no residual.
    l.residualScale = optionalIn(v, "residualScale", {-1e3, 1e3});
    l.hurst = optionalIn(v, "hurst", kShare);
    l.anchorMetres = optionalIn(v, "anchorMetres", {0, 1e7});
    l.anchorAmplitude = optionalIn(v, "anchorAmplitude", {0, 1e5});
    l.luma = v.optional<bool>("luma");
    l.residual = v.optional<std::string>("residual");
    l.real = v.optional<ModeOverride>("real");
    l.enhanced = v.optional<ModeOverride>("enhanced");
    return l;
}

// Returns a copy with the chosen mode's override applied, field by field: a layer with colour "a"
// and an override that sets only `luma` keeps "a" and takes the new `luma`. Both overrides are
// then cleared, so resolving the result again, in either mode, changes nothing.
PlanetManifest::Layer PlanetManifest::Layer::resolved(bool enhancedMode) const {
    Layer out = *this;
    const std::optional<ModeOverride>& o = enhancedMode ? enhanced : real;
    if (o && o->color) out.color = o->color;
    if (o && o->luma) out.luma = o->luma;
    out.real.reset();
    out.enhanced.reset();
    return out;
}

// Lists the files of both modes when called on an unresolved layer, but only those of the chosen
// mode on a resolved one. Absent names are skipped; a name used twice appears twice, so a caller
// that needs unique files must remove duplicates.
std::vector<std::string> PlanetManifest::Layer::textureFiles() const {
    std::vector<std::string> files;
    // Taking addresses avoids copying the three optional strings.
    for (const auto* name : {&height, &color, &residual}) {
        if (*name) files.push_back(**name);
    }
    if (real && real->color) files.push_back(*real->color);
    if (enhanced && enhanced->color) files.push_back(*enhanced->color);
    return files;
}

PlanetManifest::Detail PlanetManifest::Detail::decode(const Value& v) {
    Detail d;
    d.terrainHeight = v.required<std::string>("terrainHeight");
    d.terrainAlbedo = v.required<std::string>("terrainAlbedo");
    d.regolithHeight = v.required<std::string>("regolithHeight");
    d.regolithAlbedo = v.required<std::string>("regolithAlbedo");
    // Tile sizes, the anchor distance and the finest size must lie above 0 here, whereas
    // amplitudes, RMS heights and the residual gain may be 0.
    d.terrainTileMetres = optionalIn(v, "terrainTileMetres", {0, 1e5, true});
    d.regolithTileMetres = optionalIn(v, "regolithTileMetres", {0, 1e4, true});
    d.hurst = optionalIn(v, "hurst", kShare);
    d.anchorMetres = optionalIn(v, "anchorMetres", {0, 1e5, true});
    d.anchorAmplitude = optionalIn(v, "anchorAmplitude", {0, 1e4});
    d.finestMetres = optionalIn(v, "finestMetres", {0, 1e3, true});
    d.rockiness = optionalIn(v, "rockiness", kShare);
    // The albedo tiles scale the ground's colour by 1 - s + 2 s a: above 1 it turns negative where a
    // tile is dark, a black and white checker over the near ground.
    d.albedoStrength = optionalIn(v, "albedoStrength", kShare);
    d.terrainRmsMetres = optionalIn(v, "terrainRmsMetres", {0, 1e4});
    d.regolithRmsMetres = optionalIn(v, "regolithRmsMetres", {0, 1e3});
    d.residualGain = optionalIn(v, "residualGain", {0, 100});
    return d;
}

PlanetManifest::Eye PlanetManifest::Eye::decode(const Value& v) {
    return {optionalIn(v, "groundAlbedo", kShare), v.optional<std::string>("source")};
}

PlanetManifest PlanetManifest::decode(const Value& v) {
    PlanetManifest m;
    m.id = v.required<std::string>("id");
    m.name = v.required<std::string>("name");
    // Metres, up to a large star's; a radius of 0 or below, or beyond, leaves nothing to draw.
    m.radius = requiredIn(v, "radius", {0, 1e10, true});
    m.flattening = requiredIn(v, "flattening", {0, 0.5});
    // The ground lies between the centre and twice the radius out, its lowest below its highest.
    m.minHeight = requiredIn(v, "minHeight", {-m.radius, m.radius, true});
    // This range uses the minimum just read, so the two lines must keep their order. With a radius
    // of 1000 and a minimum of -50, the maximum may lie from -50 to 1000; equal heights pass.
    m.maxHeight = requiredIn(v, "maxHeight", {m.minHeight, m.radius});
    m.atmosphere = v.optional<Atmosphere>("atmosphere");
    m.lightingStrength = optionalIn(v, "lightingStrength", {0, 10});
    m.albedoLinear = v.optional<bool>("albedoLinear");
    m.ambient = optionalIn(v, "ambient", kShare);
    m.exposure = optionalIn(v, "exposure", {0, 1e3, true});
    m.layers = v.required<std::vector<Layer>>("layers");
    m.detail = v.optional<Detail>("detail");
    m.clouds = v.optional<Clouds>("clouds");
    m.haze = v.optional<Haze>("haze");
    m.plumes = v.optional<Plumes>("plumes");
    m.earth = v.optional<Earth>("earth");
    m.tour = v.required<std::string>("tour");
    m.kind = v.optional<std::string>("kind");
    m.system = v.optional<std::string>("system");
    m.order = v.optional<double>("order");
    m.space = v.optional<SpaceManifest>("space");
    m.irregular = v.optional<bool>("irregular");
    m.cellPerAltitude = optionalIn(v, "cellPerAltitude", {0, 1, true});
    m.eye = v.optional<Eye>("eye");
    return m;
}

// Numbers and array lengths are taken as given here. `exposure` and `colour` therefore deal with
// absent, short or unusual values when the fields are used.
PlanetManifest::Clouds PlanetManifest::Clouds::decode(const Value& v) {
    Clouds c;
    c.texture = v.optional<std::string>("texture");
    c.topAltitude = v.optional<double>("topAltitude");
    c.baseAltitude = v.optional<double>("baseAltitude");
    c.hazeBaseAltitude = v.optional<double>("hazeBaseAltitude");
    c.cloudExtinction = v.optional<double>("cloudExtinction");
    c.hazeExtinction = v.optional<double>("hazeExtinction");
    c.clearExtinction = v.optional<ScalarOrVec3>("clearExtinction");
    c.clearGain = v.optional<double>("clearGain");
    c.clearGainAltitude = v.optional<double>("clearGainAltitude");
    c.clearGainGround = v.optional<double>("clearGainGround");
    c.cloudColor = v.optional<std::vector<double>>("cloudColor");
    c.markingStrength = v.optional<double>("markingStrength");
    c.minnaertK = v.optional<double>("minnaertK");
    c.insideColor = v.optional<std::vector<double>>("insideColor");
    c.belowColor = v.optional<std::vector<double>>("belowColor");
    c.lightFalloff = v.optional<ScalarOrVec3>("lightFalloff");
    c.exposureAbove = v.optional<double>("exposureAbove");
    c.exposureBelow = v.optional<double>("exposureBelow");
    c.exposureGround = v.optional<double>("exposureGround");
    c.limbExtinction = v.optional<double>("limbExtinction");
    c.limbScaleHeight = v.optional<double>("limbScaleHeight");
    c.sunVisibleAltitude = v.optional<double>("sunVisibleAltitude");
    c.sunHiddenAltitude = v.optional<double>("sunHiddenAltitude");
    c.bands = v.optional<Rows>("bands");
    c.markDark = v.optional<std::vector<double>>("markDark");
    c.markBright = v.optional<std::vector<double>>("markBright");
    c.noiseTexture = v.optional<std::string>("noiseTexture");
    c.noisePeriod = v.optional<double>("noisePeriod");
    c.noisePeriodVertical = v.optional<double>("noisePeriodVertical");
    c.coveragePeriod = v.optional<double>("coveragePeriod");
    c.holeStrength = v.optional<double>("holeStrength");
    c.shadowStrength = v.optional<double>("shadowStrength");
    c.lobeStrength = v.optional<double>("lobeStrength");
    c.nearSteps = v.optional<std::int64_t>("nearSteps");
    c.densityBrightness = v.optional<double>("densityBrightness");
    c.windSpeed = v.optional<double>("windSpeed");
    c.structureAltitudes = v.optional<std::vector<double>>("structureAltitudes");
    c.exposureCurve = v.optional<Rows>("exposureCurve");
    return c;
}

// Uses the exposure curve when it has a usable row, otherwise three levels: from the ground to the
// cloud base the logarithm of the exposure is blended, and from the base to the top a smooth step
// leads from the lower level to the upper. With positive levels and a base above 1, both branches
// meet at the `below` level at the base.
double PlanetManifest::Clouds::exposure(double altitude) const {
    const double h = altitude;
    if (exposureCurve) {
        // A curve whose rows are all unusable gives nullopt and falls through to the levels, as if
        // it were absent.
        if (const auto factor = curveFactor(*exposureCurve, h)) return *factor;
    }
    const double above = exposureAbove.value_or(0.85);
    const double below = exposureBelow.value_or(1.6);
    // Without a ground level the exposure stays at the `below` level all the way down.
    const double ground = exposureGround.value_or(below);
    const double base = baseAltitude.value_or(47500.0);
    const double top = topAltitude.value_or(70000.0);
    if (h >= base) {
        double t = h - base;
        // The division is skipped for a layer no thicker than 1, or with its top under its base.
        // The clamp then completes the step within one unit above the base.
        if (top - base > 1) t /= top - base;
        t = std::clamp(t, 0.0, 1.0);
        // With the defaults, an altitude of 58750 is halfway between 47500 and 70000: t is 0.5,
        // the smooth step is 0.5 as well, and the result is 1.6 - 0.75 × 0.5 = 1.225.
        return below + (above - below) * t * t * (3 - 2 * t);
    }
    double t = h;
    if (base > 1) t /= base;
    t = std::clamp(t, 0.0, 1.0);
    // The logarithm needs a positive number, so a level of 0 or below is raised to 1e-6.
    const double g = ground <= 1e-6 ? 1e-6 : ground;
    const double b = below <= 1e-6 ? 1e-6 : below;
    // Blending logarithms gives equal ratios for equal climbs: from 0.4 at the ground to 1.6 at
    // the base, the halfway value is 0.8 and not 1.0.
    return std::exp(std::log(g) + (std::log(b) - std::log(g)) * t);
}

// An array with fewer than three numbers is ignored as a whole, so the result never mixes file
// values with the fallback. Numbers past the third are not read.
glm::dvec3 PlanetManifest::Clouds::colour(const std::optional<std::vector<double>>& value, glm::dvec3 fallback) {
    if (!value || value->size() < 3) return fallback;
    return {(*value)[0], (*value)[1], (*value)[2]};
}

// No default is filled in and no range applied, so code that uses an absent field has to supply
// its own value.
PlanetManifest::NightRule PlanetManifest::NightRule::decode(const Value& v) {
    NightRule r;
    r.key = v.optional<double>("key");
    r.slope = v.optional<double>("slope");
    r.maxLift = v.optional<double>("maxLift");
    r.riseSeconds = v.optional<double>("riseSeconds");
    r.fallSeconds = v.optional<double>("fallSeconds");
    r.mesopic = v.optional<double>("mesopic");
    r.groundLux = v.optional<double>("groundLux");
    r.skyGlow = v.optional<double>("skyGlow");
    r.meanPower = v.optional<double>("meanPower");
    r.highlight = v.optional<double>("highlight");
    r.darkKnee = v.optional<double>("darkKnee");
    r.darkSlope = v.optional<double>("darkSlope");
    return r;
}

// Like the cloud block, this one keeps numbers and array lengths as the file gives them, and
// absent keys stay absent. Only the night rule is an object of its own, decoded by its own type.
PlanetManifest::Earth PlanetManifest::Earth::decode(const Value& v) {
    Earth e;
    e.clouds = v.optional<std::string>("clouds");
    e.nightLights = v.optional<std::string>("nightLights");
    e.cloudAltitude = v.optional<double>("cloudAltitude");
    e.cloudAlbedo = v.optional<double>("cloudAlbedo");
    e.cloudOpacity = v.optional<double>("cloudOpacity");
    e.cloudShadow = v.optional<double>("cloudShadow");
    e.windSpeed = v.optional<double>("windSpeed");
    e.nightRadiance = v.optional<std::vector<double>>("nightRadiance");
    e.nightDecode = v.optional<double>("nightDecode");
    e.waterAlbedoScale = v.optional<double>("waterAlbedoScale");
    e.skyReflection = v.optional<double>("skyReflection");
    e.groundAlbedo = v.optional<double>("groundAlbedo");
    e.rayleigh = v.optional<std::vector<double>>("rayleigh");
    e.rayleighScaleHeight = v.optional<double>("rayleighScaleHeight");
    e.mieScattering = v.optional<double>("mieScattering");
    e.mieExtinction = v.optional<double>("mieExtinction");
    e.mieScaleHeight = v.optional<double>("mieScaleHeight");
    e.mieG = v.optional<double>("mieG");
    e.ozone = v.optional<std::vector<double>>("ozone");
    e.top = v.optional<double>("top");
    e.sunColor = v.optional<std::vector<double>>("sunColor");
    e.skySteps = v.optional<std::int64_t>("skySteps");
    e.terrainSteps = v.optional<std::int64_t>("terrainSteps");
    e.airglow = v.optional<bool>("airglow");
    e.airglowRadiance = v.optional<std::vector<double>>("airglowRadiance");
    e.airglowRadiance2 = v.optional<std::vector<double>>("airglowRadiance2");
    e.cloudDetail = v.optional<double>("cloudDetail");
    e.oceanVariation = v.optional<double>("oceanVariation");
    e.night = v.optional<NightRule>("night");
    return e;
}

// The fallback is widened to double for `colourTriple`, which picks the numbers, and the result is
// narrowed to float.
glm::vec3 PlanetManifest::Earth::triple(const std::optional<std::vector<double>>& value, glm::vec3 fallback) {
    return glm::vec3(colourTriple(value, glm::dvec3(fallback)));
}

} // namespace data
