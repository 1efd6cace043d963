#include "render/frame/AdaptiveQuality.hpp"

#include "platform/foundation/Log.hpp"
#include "render/device/PerfOptions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace render {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
// Above this share of the full cost the options leave too little headroom to start higher.
constexpr double optionsModeCost = 0.85;
// The ladder never adds more ground levels than this, whatever the site allows.
constexpr int groundCeiling = 6;
// Two extra ground levels are the floor of a step down.
constexpr int groundFloor = 2;
// Seconds of calm frames after which an overload rung tries the rung above without proven headroom.
constexpr double overloadCalm = 2;

const std::vector<double>& baseScaleSteps() {
    static const std::vector<double> steps = {0.5, 0.583, 2.0 / 3.0, 0.75, 0.833, 0.917, 1.0};
    return steps;
}

// Share of the frame cost that each performance option leaves, multiplied in this order; frameRate30
// has none (its saving is the slower pacing itself).
struct CostFactor {
    PerfOption option;
    double factor;
};
constexpr std::array<CostFactor, 6> costFactors = {{
    {PerfOption::vertexLighting, 0.88},
    {PerfOption::halfPrecision, 0.9},
    {PerfOption::screenMesh, 0.95},
    {PerfOption::layerCache, 0.96},
    {PerfOption::colorCache, 0.8},
    {PerfOption::sharpUpscale, 1.04},
}};

bool maskHas(std::uint32_t mask, PerfOption option) { return (mask >> static_cast<unsigned>(option)) & 1u; }

template <class Map, class T>
T valueOr(const Map& map, const AdaptiveQuality::Level& level, T fallback) {
    const auto found = map.find(level);
    return found == map.end() ? fallback : found->second;
}

std::size_t clampedIndex(int index, std::size_t count) {
    if (count == 0) return 0;
    return static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(count) - 1));
}

} // namespace

std::size_t AdaptiveQuality::LevelHash::operator()(const Level& level) const noexcept {
    std::size_t h = 0;
    for (int field : {level.scaleIdx, level.tier, level.ground, level.mesh, level.over})
        h = h * 31 + std::hash<int>{}(field);
    return h;
}

AdaptiveQuality::Tunables AdaptiveQuality::Tunables::defaults(bool lowEnd) {
    Tunables t;
    t.lowEnd = lowEnd;
    t.scaleSteps = baseScaleSteps();
    if (lowEnd) t.scaleSteps.insert(t.scaleSteps.begin(), {0.4, 0.45});
    t.overMax = lowEnd ? 0 : 4;
    t.meshMax = lowEnd ? 1 : 0;
    t.blindCalm = lowEnd ? infinity : 60;
    t.lowEndHitchGPU = lowEnd ? 12 : 0;
    t.doubleStep = !lowEnd;
    return t;
}

AdaptiveQuality::Tunables AdaptiveQuality::Tunables::read(bool lowEnd, TourReads settings) {
    Tunables t = defaults(lowEnd);
    const auto number = [&](std::string_view key, double fallback) { return settings.number(key).value_or(fallback); };
    // The start scale at 30 fps is always one of the steps: the nearest, the lower of two equally near.
    const double wantedStart = number("fr30Start", 2.0 / 3.0);
    t.fr30Start = 2.0 / 3.0;
    double bestDistance = infinity;
    for (double step : t.scaleSteps) {
        const double distance = std::abs(step - wantedStart);
        if (distance < bestDistance) {
            bestDistance = distance;
            t.fr30Start = step;
        }
    }
    t.fr30Roomy = number("fr30Roomy", t.fr30Roomy);
    t.optionsHeadroomOn = settings.integer("optionsHeadroom", 1) != 0;
    t.optionsRatioPower = number("optionsRatioPower", t.optionsRatioPower);
    t.optionsIsolated = number("optionsIsolated", t.optionsIsolated);
    t.optionsCoverHitch = number("optionsCoverHitch", t.optionsCoverHitch);
    if (!lowEnd) t.overMax = static_cast<int>(std::clamp<std::int64_t>(settings.integer("overloadRungs", 4), 0, 4));
    t.blindCalm = number("lowEndBlindCalm", t.blindCalm);
    t.lowEndHitchGPU = number("lowEndHitchGPU", t.lowEndHitchGPU);
    return t;
}

AdaptiveQuality::AdaptiveQuality(Environment environment) : env_(std::move(environment)) {}

int AdaptiveQuality::refreshesPerFrame() const { return env_.refreshesPerFrame(); }

double AdaptiveQuality::optionsCost(bool lowEnd, int refreshesPerFrame, std::uint32_t optionMask) {
    if (!lowEnd || refreshesPerFrame != 1) return 1;
    double cost = 1;
    for (const auto& [option, factor] : costFactors)
        if (maskHas(optionMask, option)) cost *= factor;
    return cost;
}

double AdaptiveQuality::optionsCost() const {
    return optionsCost(env_.tunables.lowEnd, refreshesPerFrame(), env_.optionMask ? env_.optionMask() : 0);
}

double AdaptiveQuality::renderScale(const Level& level) const {
    // Levels come from the tables; an index outside them is clamped rather than read out of bounds.
    if (level.over >= 1) return overloadScales[clampedIndex(level.over - 1, overloadScales.size())];
    const auto& steps = env_.tunables.scaleSteps;
    return steps.empty() ? 1.0 : steps[clampedIndex(level.scaleIdx, steps.size())];
}

int AdaptiveQuality::lowestScaleStep() const {
    const auto& steps = env_.tunables.scaleSteps;
    int lowest = 0;
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i] <= scaleFloor + 0.01) lowest = static_cast<int>(i);
    return lowest;
}

double AdaptiveQuality::baseStartScale() const {
    if (!env_.tunables.lowEnd) return 2.0 / 3.0;
    return refreshesPerFrame() < 2 ? 0.5 : env_.tunables.fr30Start;
}

double AdaptiveQuality::startScale(bool terrain) const {
    const double base = baseStartScale();
    const double cost = optionsCost();
    if (!terrain || !env_.tunables.optionsHeadroomOn || cost > optionsModeCost) return base;
    const std::optional<double> configured = env_.optionsStart ? env_.optionsStart() : std::nullopt;
    const double wanted = configured.value_or(base / std::sqrt(cost));
    const auto& steps = env_.tunables.scaleSteps;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        if (*step <= wanted + 0.001) return std::max(*step, base);
    return base;
}

std::optional<AdaptiveQuality::Level> AdaptiveQuality::previous(const Level& level) const {
    Level down = level;
    if (scaleAuto && level.scaleIdx > lowestScaleStep()) {
        --down.scaleIdx;
    } else if (tierAuto && level.tier >= 1) {
        --down.tier;
    } else if (groundAuto && level.ground > groundFloor) {
        --down.ground;
    } else if (level.mesh < env_.tunables.meshMax) {
        ++down.mesh;
    } else if (scaleAuto && level.over < env_.tunables.overMax && (level.over >= 1 || overloadOK_)) {
        ++down.over;
    } else {
        return std::nullopt;
    }
    return down;
}

std::optional<AdaptiveQuality::Level> AdaptiveQuality::next(const Level& level) const {
    Level up = level;
    if (level.over >= 1) {
        --up.over;
    } else if (level.mesh >= 1) {
        --up.mesh;
    } else if (groundAuto && level.ground < std::min(groundCap, groundCeiling)) {
        ++up.ground;
    } else if (tierAuto && level.tier < 2) {
        ++up.tier;
    } else if (scaleAuto && level.scaleIdx < static_cast<int>(env_.tunables.scaleSteps.size()) - 1) {
        ++up.scaleIdx;
    } else {
        return std::nullopt;
    }
    return up;
}

void AdaptiveQuality::resetSite() {
    const double now = env_.now();
    waits_.clear();
    lateFailures_.clear();
    probeFailures_.clear();
    blindWaits_.clear();
    banned_.clear();
    floorMisses_.clear();
    probe_.reset();
    accepted_.reset();
    calmSince_ = 0;
    roomySince_ = 0;
    hotWindows_ = 0;
    missWindows_ = 0;
    lastMiss_ = -1000;
    lastSmallMiss_ = -1000;
    lastChange_ = now;
    siteStart_ = now;
}

void AdaptiveQuality::cancelProbe() {
    const double now = env_.now();
    probe_.reset();
    calmSince_ = now;
    lastChange_ = now;
}

void AdaptiveQuality::noteProbeFailure(const Level& level, double now) {
    const Tunables& t = env_.tunables;
    if (blindProbe_) {
        double& wait = blindWaits_.try_emplace(level, t.blindCalm).first->second;
        wait = wait <= t.blindCalm ? 4 * t.blindCalm : infinity;
    }
    const int n = probeFailures_[level]++;
    const auto raiseWait = [&](double seconds) {
        double& wait = waits_.try_emplace(level, 0.0).first->second;
        wait = std::max(wait, seconds);
    };
    if (!t.lowEnd) {
        if (n == 0) raiseWait(30);
        else if (n == 1) raiseWait(120);
        else banned_.insert(level);
    } else {
        if (n == 0) raiseWait(60);
        else banned_.insert(level);
    }
    lastProbeFail_ = now;
    calmSince_ = now;
    lastChange_ = now;
}

void AdaptiveQuality::noteStepDownFailure(const Level& level, bool optionsMode, double now) {
    if (optionsMode && accepted_ && accepted_->level == level && now - accepted_->at < 30) {
        // A probe that held only to fail soon after counts as a failed probe.
        const int n = probeFailures_[level]++;
        if (n == 0) {
            double& wait = waits_.try_emplace(level, 0.0).first->second;
            wait = std::max(wait, 60.0);
        } else {
            banned_.insert(level);
        }
        lastProbeFail_ = now;
    } else if (now - lastChange_ >= 20) {
        // The level held a while before it failed: the load changed, so it may be tried again later.
        const int n = lateFailures_[level]++;
        if (n == 0) waits_[level] = std::max(valueOr(waits_, level, 5.0), 120.0);
        else banned_.insert(level);
    } else {
        waits_[level] = std::max(valueOr(waits_, level, 5.0), 15.0);
    }
}

std::optional<AdaptiveQuality::Outcome> AdaptiveQuality::update(double now, const Level& current, double gpuMs,
                                                                  int missed, int presented, bool eager,
                                                                  bool revealed,
                                                                  const std::function<bool(const Level&)>& probeAllowed) {
    const Tunables& t = env_.tunables;
    const int rpf = refreshesPerFrame();

    // Classify the window.
    const bool usable = gpuMs > 0 && gpuMs < 16.0 * rpf;
    if (missed > 0) lastMiss_ = now;
    const bool hot = usable && gpuMs > 15.5 * rpf;
    if (usable && gpuMs < t.lowEndHitchGPU * rpf) missed = 0;

    // Window counters, with the options mode's forgiveness of isolated misses.
    const bool optionsMode = t.optionsHeadroomOn && optionsCost() <= optionsModeCost;
    bool forgiven = false;
    if (optionsMode && usable && missed > 0 && !hot && !probe_) {
        if (!revealed && gpuMs < t.optionsCoverHitch) {
            forgiven = true;
        } else if (revealed && missed < 3) {
            forgiven = now - lastSmallMiss_ > t.optionsIsolated;
            lastSmallMiss_ = now;
        }
    }
    bool windowMissed = false;
    if (forgiven) {
        missed = 0;
        hotWindows_ = 0;
        missWindows_ = 0;
    } else {
        hotWindows_ = hot ? hotWindows_ + 1 : 0;
        windowMissed = missed >= 1;
        missWindows_ = windowMissed ? missWindows_ + 1 : 0;
    }

    // Overload gate: at the bottom of the normal ladder, enough misses in the last 4 s open the
    // overload rungs for the next step down.
    if (t.overMax > 0) {
        overloadOK_ = false;
        if (current.over == 0 && !previous(current)) {
            if (revealed) floorMisses_.push_back({now, missed});
            std::erase_if(floorMisses_, [&](const FloorMiss& m) { return now - m.t > 4; });
            if (!floorMisses_.empty()) {
                const int total = std::accumulate(floorMisses_.begin(), floorMisses_.end(), 0,
                                                  [](int sum, const FloorMiss& m) { return sum + m.n; });
                overloadOK_ = total >= (thermalHot ? 8 : 16);
                if (overloadOK_) floorMisses_.clear();
            }
        } else {
            floorMisses_.clear();
        }
    }

    // A running probe fails, goes on, or holds.
    if (probe_) {
        const Probe probe = *probe_;
        if (missed > 1 || (now - probe.since > 0.5 && windowMissed) || hotWindows_ > 1) {
            probe_.reset();
            noteProbeFailure(probe.level, now);
            return Outcome{probe.from, platform::stringf("probe failed (%d missed, gpu %.1f ms)", missed, gpuMs)};
        }
        if (now - probe.since < 3) return std::nullopt;
        probe_.reset();
        accepted_ = Accepted{probe.level, now};
    }

    const bool stepDown = missed > 1 || missWindows_ > 1 || hotWindows_ > 2 || (eager && hot) ||
                          (windowMissed && hot) || (windowMissed && gpuMs >= 16 && !t.lowEnd);
    if (!stepDown)
        return stepUp(now, current, gpuMs, presented, usable, hot, windowMissed, optionsMode, rpf, probeAllowed);

    std::optional<Level> target = previous(current);
    if (!target) return std::nullopt;
    if (missed > 2 && (t.doubleStep || (t.lowEnd && now - siteStart_ < 4 && !usable && gpuMs > 0))) {
        if (auto further = previous(*target)) target = further;
    }
    noteStepDownFailure(current, optionsMode, now);
    calmSince_ = now;
    lastChange_ = now;
    hotWindows_ = 0;
    missWindows_ = 0;
    const char* what = missed > 3 ? "overrun" : windowMissed ? "missed frames" : "gpu at max clock";
    return Outcome{*target, platform::stringf("%s%s (%d missed, gpu %.1f ms)", eager ? "cover: " : "", what, missed, gpuMs)};
}

std::optional<double> AdaptiveQuality::blindCalmNeeded(const Level& current, const Level& candidate,
                                                      double minimumWait) const {
    // The overload rungs are an emergency, entered on a flood of missed frames that a few heavy frames
    // (the launch's pipeline builds and texture loads) cause as readily as a level that costs too much.
    // A rung's GPU time proves little of the next one's: the pixel ratio between rungs is large (up to
    // five times from the last rung to a small screen's floor), and frames this small cost the GPU
    // mostly what does not scale with pixels. So a rung tries the one above after a short calm, whatever
    // waits the descent left; a failed try is remembered as any blind probe's.
    const bool emergency = current.over >= 1;
    const double blindWait = valueOr(blindWaits_, candidate, emergency ? overloadCalm : env_.tunables.blindCalm);
    if (std::isinf(blindWait)) return std::nullopt;
    if (emergency) return std::max(minimumWait, blindWait);
    const auto wait = waits_.find(candidate);
    return std::max({minimumWait, wait == waits_.end() ? env_.tunables.blindCalm : wait->second, blindWait});
}

std::optional<AdaptiveQuality::Outcome> AdaptiveQuality::stepUp(double now, const Level& current, double gpuMs,
                                                                  int presented, bool usable, bool hot,
                                                                  bool windowMissed, bool optionsMode, int rpf,
                                                                  const std::function<bool(const Level&)>& probeAllowed) {
    const Tunables& t = env_.tunables;
    const auto restartStretches = [&] {
        calmSince_ = now;
        roomySince_ = now;
    };
    const std::optional<Level> candidate = next(current);
    if (!candidate || banned_.contains(*candidate) || (probeAllowed && !probeAllowed(*candidate))) {
        restartStretches();
        return std::nullopt;
    }

    // What the step up would cost relative to now: a finer tier, ground or mesh about 15 %, a larger
    // render scale its pixel count.
    double ratio = 1.15;
    if (candidate->scaleIdx != current.scaleIdx || candidate->over != current.over) {
        const double scaleRatio = renderScale(*candidate) / renderScale(current);
        ratio = scaleRatio * scaleRatio;
    }
    if (optionsMode) ratio = std::pow(ratio, t.optionsRatioPower);

    // Headroom: only a window that presented frames without a miss and without the GPU at its limit
    // keeps the calm stretch; the roomy stretch also needs the GPU time to prove the step fits.
    if (presented == 0 || windowMissed || hot) {
        restartStretches();
        return std::nullopt;
    }
    const double roomyLimit = rpf < 2 ? 13.5 : t.fr30Roomy;
    if (!usable || gpuMs * ratio >= roomyLimit) roomySince_ = now;
    if (calmSince_ == 0) calmSince_ = now;
    if (roomySince_ == 0) roomySince_ = now;

    const double minimumWait = now - lastProbeFail_ < 10 ? 10 : 0;
    const auto wait = waits_.find(*candidate);
    const double neededRoomy = std::max(minimumWait, wait == waits_.end() ? 5.0 : wait->second);
    const bool provenHeadroom = now - roomySince_ >= neededRoomy && now - lastMiss_ >= 10;

    bool blind = false;
    if (!provenHeadroom) {
        const std::optional<double> neededCalm = blindCalmNeeded(current, *candidate, minimumWait);
        if (!neededCalm || now - calmSince_ < *neededCalm) return std::nullopt;
        blind = true;
    }

    blindProbe_ = blind;
    probe_ = Probe{*candidate, current, now};
    calmSince_ = now;
    roomySince_ = now;
    lastChange_ = now;
    hotWindows_ = 0;
    const double calmNamed = current.over >= 1 ? overloadCalm : t.blindCalm;
    const std::string after = blind ? platform::stringf("%.0f+ s calm, blind", calmNamed) : std::string("headroom");
    return Outcome{*candidate, platform::stringf("probe after %s (gpu %.1f ms)", after.c_str(), gpuMs)};
}

} // namespace render
