/*
 * Turns the cloud block of a world file into a record and derives two things from it: an exposure
 * factor for a camera altitude and a usable colour from a raw list. Decoding stores what the file
 * says and leaves absent keys empty. The defaults for exposure therefore sit in the exposure
 * method, and a colour's default comes from the caller.
 */
#include "data/decoders/PlanetManifest.hpp"

#include "data/decoders/ExposureCurve.hpp"

#include <algorithm>
#include <cmath>

namespace data {

using platform::json::Value;

// List lengths are not checked here, so a colour list that is too short decodes and only falls
// back when read through colour(). The two ScalarOrVec3 keys are stricter: an array of fewer than
// three numbers fails the decoding.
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

double PlanetManifest::Clouds::exposure(double altitude) const {
    const double h = altitude;
    if (exposureCurve) {
        // A curve that yields no factor is not an error; the deck formula below then takes over.
        if (const auto factor = curveFactor(*exposureCurve, h)) return *factor;
    }
    const double above = exposureAbove.value_or(0.85);
    const double below = exposureBelow.value_or(1.6);
    // Without a ground value the rise below the deck is flat at the below value.
    const double ground = exposureGround.value_or(below);
    const double base = baseAltitude.value_or(47500.0);
    const double top = topAltitude.value_or(70000.0);
    if (h >= base) {
        double t = h - base;
        // For a deck at most one metre thick, or a top under the base, t stays in metres and the
        // clamp ends the blend within one metre, which avoids a zero or negative divisor.
        if (top - base > 1) t /= top - base;
        t = std::clamp(t, 0.0, 1.0);
        // With the defaults, altitude 58750 gives t = 0.5 and 1.6 - 0.75 * 0.5 = 1.225.
        return below + (above - below) * t * t * (3 - 2 * t);
    }
    double t = h;
    if (base > 1) t /= base;
    t = std::clamp(t, 0.0, 1.0);
    // The floor keeps both logarithms finite when the file gives zero or a negative exposure.
    const double g = ground <= 1e-6 ? 1e-6 : ground;
    const double b = below <= 1e-6 ? 1e-6 : below;
    // With ground 0.4, below 1.6 and half the base altitude, this gives 0.8, the geometric mean.
    return std::exp(std::log(g) + (std::log(b) - std::log(g)) * t);
}

glm::dvec3 PlanetManifest::Clouds::colour(const std::optional<std::vector<double>>& value, glm::dvec3 fallback) {
    // One or two numbers are not spread over the channels: [0.5] gives the fallback here, while
    // Earth::triple makes it (0.5, 0.5, 0.5).
    if (!value || value->size() < 3) return fallback;
    return {(*value)[0], (*value)[1], (*value)[2]};
}

} // namespace data
