/*
 * Models how the eye adapts and how much the exposure is lifted. A frame turns its clock into a
 * time step, its luminances into a target for the adaptation and another for the lift, and then
 * moves the stored state towards both. The state is kept in logarithms, so equal steps are equal
 * ratios of brightness, and it is turned back into luminance and lift when read.
 */
#include "atmosphere/EyeResponse.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace atmosphere {

EyeSettings EyeSettings::usable() const {
    EyeSettings s = *this;
    // fmax returns its other operand when one is NaN, so a NaN setting falls back to the floor
    // too.
    s.lightTau = std::fmax(lightTau, 0.001);
    s.darkTau = std::fmax(darkTau, 0.001);
    s.globalWeight = std::fmax(globalWeight, 0.0);
    s.darkRate = std::fmax(darkRate, 0.0);
    return s;
}

NightRuleTerms NightRuleTerms::of(const std::optional<data::PlanetManifest::NightRule>& rule) {
    NightRuleTerms t;
    if (!rule) {
        return t;
    }
    t.key = rule->key.value_or(t.key);
    t.slope = rule->slope.value_or(t.slope);
    t.maxLift = rule->maxLift.value_or(t.maxLift);
    t.riseSeconds = rule->riseSeconds.value_or(t.riseSeconds);
    t.fallSeconds = rule->fallSeconds.value_or(t.fallSeconds);
    t.meanPower = rule->meanPower.value_or(t.meanPower);
    t.highlight = rule->highlight.value_or(t.highlight);
    t.darkKnee = rule->darkKnee.value_or(t.darkKnee);
    t.darkSlope = rule->darkSlope.value_or(t.darkSlope);
    return t;
}

bool liftable(const data::PlanetManifest& manifest, const EyeSettings& settings) {
    const bool exposureCurve = manifest.haze && manifest.haze->exposureCurve;
    return settings.exposureLiftEnabled && !manifest.isGiant() && !manifest.isStar() && !manifest.clouds &&
           !exposureCurve && !manifest.earth;
}

double eyeTimeStep(double now, double& lastTime) {
    // A lastTime of 0 stands for no earlier update.
    const double dt = lastTime != 0 ? now - lastTime : 0;
    lastTime = now;
    return std::isfinite(dt) && dt >= 0 ? std::min(dt, 0.1) : 0;
}

double adaptationTarget(double Lmean, double globalWeight) {
    const double target = std::max(Lmean * globalWeight, minimumLuminance);
    return std::isfinite(target) ? std::log(target) : std::log(minimumLuminance);
}

double nightRuleLift(double Lrule, double unit, double peakLight, const NightRuleTerms& rule) {
    const double Lm = std::max(Lrule, 1e-9);
    // The lift falls as Lrule rises: with the default slope of 0.05 it goes as Lm to the power
    // -0.95. Below darkKnee the extra factor slows its growth; at a tenth of the knee, 0.1^0.22
    // cuts it to about 0.6.
    double raw = unit * rule.key * std::pow(Lm, rule.slope) / Lm;
    if (Lm < rule.darkKnee) {
        raw *= std::pow(Lm / rule.darkKnee, rule.darkSlope);
    }
    // With highlight 0.6, a peak light of 0.1 caps the lift at 6, and a peak of 0.6 or more caps
    // it at 1.
    const double cap = peakLight > 0 ? std::min(rule.maxLift, std::max(rule.highlight / peakLight, 1.0)) : rule.maxLift;
    return std::isfinite(raw) ? std::min(std::max(raw, 1.0), cap) : 1.0;
}

double referenceLift(double R, double Lg) {
    // A ground at R / 8 gets sqrt(4) = 2; from R / 2 upwards the lift is 1, and from R / 32
    // downwards it is 4.
    const double lift = std::sqrt(0.5 * R / std::max(Lg, 1e-12));
    return std::isfinite(lift) ? std::clamp(lift, 1.0, 4.0) : 1.0;
}

LiftTarget liftTarget(const LiftScene& scene, const NightRuleTerms& rule) {
    LiftTarget target;
    if (scene.Lrule >= 0) {
        target.liftT = nightRuleLift(scene.Lrule, scene.unit, scene.peakLight, rule);
    }
    const double v = std::isfinite(scene.sunVisible) ? std::clamp(scene.sunVisible, 0.0, 1.0) : 0.0;
    // A known reference replaces the night rule's lift instead of combining with it; with state
    // none the night rule's value stands.
    if (v < 0.05 && scene.liftable && scene.groundCount > 86) {
        if (scene.lgRef.state == LgRef::State::pending) {
            target.held = true;
        } else if (scene.lgRef.state == LgRef::State::known) {
            target.liftT = referenceLift(scene.lgRef.value, scene.Lg);
        }
    }
    return target;
}

void EyeResponse::follow(double targetLog, const LiftTarget& lift, bool nightRule, double dt,
                         const NightRuleTerms& rule, const EyeSettings& settings) {
    // A held lift keeps its value, unless there is no usable value to keep; a rule whose terms give no
    // usable lift asks for none.
    const bool usableLift = std::isfinite(lift.liftT) && lift.liftT > 0;
    // Holding makes the target equal to the current value, so the step at the end of this method
    // leaves the lift where it is.
    const double targetLift = lift.held && std::isfinite(logLift) ? logLift : usableLift ? std::log(lift.liftT) : 0.0;
    if (needsInit || !std::isfinite(logLa) || !std::isfinite(logLift)) {
        logLa = targetLog;
        logLift = targetLift;
        needsInit = false;
        return;
    }
    if (!(dt > 0)) {
        return;
    }
    const double tau = targetLog <= logLa ? settings.darkTau : settings.lightTau;
    // The exponential form cannot overshoot, whatever dt is: 0.1 s at a time constant of 0.7 s
    // covers 13 % of the gap.
    const double newLog = logLa + (targetLog - logLa) * (1 - std::exp(-dt / tau));
    // ln 10 converts decades to natural logarithms. With the defaults the limit takes over once
    // the target is more than about 0.9 decades below (0.15 per second times 6 s). A rise is
    // unaffected.
    logLa = std::max(newLog, logLa - dt * settings.darkRate * std::numbers::ln10);
    // A falling lift goes with a brightening scene, hence lightTau for the fall and darkTau for
    // the rise.
    const bool falls = targetLift <= logLift;
    // The rule's time constants come from the world's manifest; like the eye's own they are at least 1 ms.
    const double tauL = nightRule ? std::fmax(falls ? rule.fallSeconds : rule.riseSeconds, 0.001)
                                  : (falls ? settings.lightTau : settings.darkTau);
    logLift += (targetLift - logLift) * (1 - std::exp(-dt / tauL));
}

double EyeResponse::adaptation() const { return std::fmax(std::exp(logLa), minimumLuminance); }

double EyeResponse::exposureLift(bool liftable, bool nightRule, double maxLift) const {
    const double lift = std::exp(logLift);
    // Only NaN needs catching here: an infinite lift is brought into range by the limits below.
    if (std::isnan(lift)) {
        return 1;
    }
    if (liftable) {
        return std::clamp(lift, 1.0, 4.0);
    }
    if (!nightRule) {
        return 1;
    }
    // A rule whose cap is below 1 cannot darken the frame.
    const double capped = std::min(std::max(lift, 1.0), maxLift);
    return capped >= 1 ? capped : 1.0;
}

} // namespace atmosphere
