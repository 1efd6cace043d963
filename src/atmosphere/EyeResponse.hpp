#pragma once

#include "data/decoders/PlanetManifest.hpp"

#include <optional>

namespace atmosphere {

/// The darkest luminance the eye adapts to and the background grid holds (cd/m²).
inline constexpr double minimumLuminance = 5e-5;

/// The eye model's settings (`starModel`, `eyeLightTau`, `eyeDarkTau`, `eyeGlobalWeight`,
/// `eyeDarkRate`, `eyeExposure`, `eyeStats`) with their defaults.
struct EyeSettings {
    /// The eye model is on (`starModel` is anything but "camera").
    bool eyeModel = true;
    /// Time constant of brightening, seconds.
    double lightTau = 0.7;
    /// Time constant of darkening, seconds.
    double darkTau = 6;
    /// Weight of the scene's mean luminance in the adaptation target.
    double globalWeight = 1;
    /// The fastest the adapted luminance may fall, decades per second.
    double darkRate = 0.15;
    /// Airless worlds get the exposure lift of their site reference.
    bool exposureLiftEnabled = true;
    /// Prints the EYE line every second and the site reference lines.
    bool stats = false;

    /// The settings as the model uses them: time constants at least 0.001 s, weight and rate at least 0.
    EyeSettings usable() const;
};

/// The site's reference ground luminance: being computed, known to have no value, or known (cd/m²).
struct LgRef {
    enum class State { pending, none, known };
    State state = State::none;
    double value = 0;
};

/// A world's night rule with the defaults of every absent field.
struct NightRuleTerms {
    double key = 0.035;
    double slope = 0.05;
    double maxLift = 1e8;
    double riseSeconds = 2;
    double fallSeconds = 0.5;
    double meanPower = 0.5;
    double highlight = 0.6;
    double darkKnee = 0.003;
    double darkSlope = 0.22;

    static NightRuleTerms of(const std::optional<data::PlanetManifest::NightRule>& rule);
};

/// Whether a world gets the exposure lift of its site reference: airless terrain worlds only (no giant
/// or star, no cloud deck, no haze exposure curve, no Earth), and only when the lift is enabled.
bool liftable(const data::PlanetManifest& manifest, const EyeSettings& settings);

/// The seconds since the previous update (0 for the first), at most 0.1, and 0 when the clock went
/// backwards or is not finite. Moves `lastTime` to `now`.
double eyeTimeStep(double now, double& lastTime);

/// ln of the adaptation target for a mean scene luminance (cd/m²), never below ln(5e-5).
double adaptationTarget(double Lmean, double globalWeight);

/// What the exposure lift heads for this frame.
struct LiftTarget {
    /// The target lift (at least 1).
    double liftT = 1;
    /// The site reference is still being computed: the lift keeps its current value.
    bool held = false;
};

/// What the lift target is worked out from.
struct LiftScene {
    /// The night rule's luminance (cd/m²); negative when the night rule does not apply (no probe).
    double Lrule = -1;
    /// cd/m² per render unit at the site.
    double unit = 40743.66543152521;
    /// The probe's largest light level.
    double peakLight = 0;
    /// Visible fraction of the Sun disc.
    double sunVisible = 0;
    bool liftable = false;
    /// Samples that see the ground, and their mean luminance (cd/m²).
    int groundCount = 0;
    double Lg = 0;
    LgRef lgRef;
};

/// The lift the night rule asks for at rule luminance `Lrule`: at least 1, 1 when it is not finite,
/// capped by `maxLift` and by the probe's highlight.
double nightRuleLift(double Lrule, double unit, double peakLight, const NightRuleTerms& rule);
/// The lift that brings a ground of mean luminance `Lg` halfway to the site reference `R`, in [1, 4].
double referenceLift(double R, double Lg);
/// The night rule where it applies, then the site reference of a liftable world whose Sun is hidden
/// and whose view is at least 15 % ground.
LiftTarget liftTarget(const LiftScene& scene, const NightRuleTerms& rule);

/// The adapted luminance and the exposure lift as they follow their targets over time, both kept as
/// natural logarithms.
struct EyeResponse {
    double logLa = 0;
    double logLift = 0;
    /// The next `follow` snaps to the targets instead of moving towards them.
    bool needsInit = true;

    /// Moves towards the targets over `dt` seconds: the adaptation with `lightTau` when brightening and
    /// `darkTau` when darkening but never falling faster than `darkRate`; the lift with the night
    /// rule's `riseSeconds` and `fallSeconds` when the rule applies, else with the eye's time constants.
    void follow(double targetLog, const LiftTarget& lift, bool nightRule, double dt, const NightRuleTerms& rule,
                const EyeSettings& settings);
    /// The adapted luminance, cd/m², at least 5e-5.
    double adaptation() const;
    /// The exposure lift, at least 1: up to 4 on liftable worlds, up to `maxLift` under the night rule,
    /// else 1.
    double exposureLift(bool liftable, bool nightRule, double maxLift) const;
};

} // namespace atmosphere
