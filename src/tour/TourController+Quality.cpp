/*
 * Adjusts render scale, mesh coarseness, detail tier and ground levels to the measured GPU time,
 * and remembers across runs what level a site needed. adaptPerformance builds the current level
 * from the renderer and autoScale_, asks quality_ for a better one and applies the differences,
 * then in the low-end class passes the change to noteSiteLevel. lowEndSiteLevelStart has to run
 * first for a site: it sets the key without which noting and saving do nothing, and the start rank
 * that later drops are compared with. A rank is an index into the scale steps, or negative for a
 * coarser mesh.
 */
#include "tour/TourController.hpp"
#include "render/Settings.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/view/View.hpp"
#include "render/DeviceClass.hpp"
#include "render/FrameRate.hpp"
#include "render/HitchLog.hpp"
#include "render/PerfOptions.hpp"
#include "render/Renderer.hpp"
#include "render/SettingsStore.hpp"
#include "tour/TourSettings.hpp"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <climits>

namespace tour {

using Level = render::AdaptiveQuality::Level;
using platform::DefaultsValue;

namespace {

// As the largest int it needs no special case in std::min against a start rank; a stored entry
// writes it as 99.
constexpr int unblocked = std::numeric_limits<int>::max();
constexpr const char* siteLevelsKey = "lowEndSiteLevels2";

/// The index of the first entry within 0.01 of `scale`.
std::optional<int> stepIndex(const std::vector<double>& steps, double scale) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (std::abs(steps[i] - scale) <= 0.01) return static_cast<int>(i);
    }
    return std::nullopt;
}

/// The stored site memory: lists of integers by key; anything of another shape reads as empty.
std::map<std::string, std::vector<std::int64_t>> readSiteLevels() {
    std::map<std::string, std::vector<std::int64_t>> levels;
    const auto stored = render::settingsStore().dictionary(siteLevelsKey);
    if (!stored) return levels;
    for (const auto& [key, value] : *stored) {
        const auto* list = value.ifArray();
        // One malformed entry discards the whole dictionary, not just its own site.
        if (!list) return {};
        std::vector<std::int64_t> numbers;
        for (const auto& element : *list) {
            const auto* integer = element.ifInteger();
            const auto* real = element.ifReal();
            if (integer) {
                numbers.push_back(*integer);
            } else if (real && std::isfinite(*real) && std::trunc(*real) == *real && std::abs(*real) < 1e15) {
                // Whole reals pass, so 3.0 reads as 3 while 3.5 discards everything; below 1e15 a
                // double holds integers exactly and the cast cannot overflow.
                numbers.push_back(static_cast<std::int64_t>(*real));
            } else {
                return {};
            }
        }
        levels.emplace(key, std::move(numbers));
    }
    return levels;
}

/// The shortest decimal text that reads back as `value`.
std::string shortest(double value) {
    // The shortest form of a double takes at most 24 characters, so to_chars cannot run out of
    // room.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

} // namespace

double TourController::siteStartScale() const {
    const bool terrain = !manifest_ || !manifest_->isGiant();
    double start = quality_.startScale(terrain);
    const data::Tour::Site* site = currentSite();
    if (!render::DeviceClass::lowEnd() && site && site->maxRenderScale && start > *site->maxRenderScale) {
        const auto& steps = quality_.tunables().scaleSteps;
        std::optional<double> best;
        for (const double step : steps) {
            // The last step that fits wins, which relies on ascending steps: with 0.5, 0.75 and 1
            // and a limit of 0.8, a start of 1 becomes 0.75. When the limit lies below all steps,
            // the first step is used all the same.
            if (step <= *site->maxRenderScale + 0.001) best = step;
        }
        start = best ? *best : (steps.empty() ? start : steps.front());
    }
    return start;
}

render::FrameStatistics TourController::frameStatistics() const {
    return renderer_ ? renderer_->frameStatistics() : render::FrameStatistics{};
}

int TourController::currentRank() const {
    // A coarser mesh reads as -1 however coarse it is, and a scale that matches no step, such as
    // an overload scale, reads as rank 0.
    if (renderer_ && renderer_->qualityLevel().coarseness > 2) return -1;
    return stepIndex(quality_.tunables().scaleSteps, autoScale_).value_or(0);
}

void TourController::adaptPerformance(double now) {
    const auto view = view_.lock();
    if (!renderer_ || !view || adaptFrames_ < 3) return;
    const bool lowEnd = render::DeviceClass::lowEnd();
    double gpuTime = adaptGPUSum_ / adaptFrames_;
    if (lowEnd && !adaptGPUs_.empty()) {
        // The median (the upper one of an even count), found in place: the tick empties the list after
        // this step, so its order does not matter and no copy is made.
        const auto middle = adaptGPUs_.begin() + static_cast<std::ptrdiff_t>(adaptGPUs_.size() / 2);
        std::nth_element(adaptGPUs_.begin(), middle, adaptGPUs_.end());
        gpuTime = *middle;
    }
    // Emptied before the returns below, so that counts from a suspended or stalled stretch do not
    // reach a later decision.
    const render::FramePacer::Counts counts = pacer_.take();
    int late = 0;
    if (lowEnd) {
        if (render::FrameRate::refreshesPerFrame() >= 2) late = renderer_->readyIntervals.takeLateControl();
        if (adaptSuspended_) return;
        if (renderer_->stalled(platform::mediaTime(), 0.4) &&
            render::intSetting("stallSkip", 1) != 0) {
            return;
        }
    } else if (adaptSuspended_) {
        return;
    }
    const double gpuMs = gpuTime * 1000;
    if (gpuMs <= 0 || now < adaptHoldUntil_) return;

    const auto& tunables = quality_.tunables();
    const auto& steps = tunables.scaleSteps;
    // A renderScale_ above 0 is a fixed scale and takes the scale out of automatic control. In the
    // low-end class tier and ground levels are not automatic either, which leaves scale and mesh.
    quality_.scaleAuto = renderScale_ <= 0;
    quality_.tierAuto = !detailTierPinned_ && renderer_->surfaceDetail != 0 && !lowEnd;
    quality_.groundAuto = !lowEnd && !groundLevelsPinned_;

    render::QualityLevel applied = renderer_->qualityLevel();
    Level current;
    current.tier = applied.detailTier;
    current.ground = applied.groundLevels;
    current.mesh = applied.coarseness > 2 ? 1 : 0;
    // Below the first step the scale sits on an overload rung, numbered from 1 in the order of
    // overloadScales; a scale that matches none of them counts as rung 1.
    if (tunables.overMax >= 1 && !steps.empty() && autoScale_ < steps.front() - 0.01) {
        current.over = 1;
        for (std::size_t i = 0; i < render::AdaptiveQuality::overloadScales.size(); ++i) {
            if (std::abs(render::AdaptiveQuality::overloadScales[i] - autoScale_) <= 0.01) {
                current.over = static_cast<int>(i) + 1;
                break;
            }
        }
        current.scaleIdx = 0;
    } else {
        // A scale that matches no step falls back to the step of the site's start scale, then to
        // index 2.
        current.scaleIdx = stepIndex(steps, autoScale_).value_or(stepIndex(steps, siteStartScale()).value_or(2));
    }

    int thermal = 0;
    // Without overload rungs the state stays 0, so thermalHot is false whatever the device
    // reports.
    if (tunables.overMax >= 1) thermal = static_cast<int>(platform::ProcessInfo::thermalState());
    quality_.thermalHot = thermal > 1;

    // A running average in which a new reading weighs one fifth: 10 ms followed by 15 ms gives 11
    // ms.
    if (current.tier == 0 && gpuMs < 16) tier0Cost_ = tier0Cost_ ? 0.2 * gpuMs + 0.8 * *tier0Cost_ : gpuMs;

    const std::optional<double> ground = renderer_->frameStatistics().groundHeight;
    std::optional<double> agl;
    // The floor of 5 keeps the height positive even where the camera path meets the ground; the
    // look-ahead divides by heights limited the same way.
    if (ground) agl = std::max(5.0, interpolator_.pose(siteTime_).altitude - *ground);
    // Taken before any change below, because noteSiteLevel compares it with the rank in force
    // afterwards.
    const int rankBefore = current.mesh == 1 ? -1 : current.scaleIdx;
    const auto restartWarming = [&] {
        if (coverPhase_ == CoverPhase::warming && coverSince_ > 0) {
            // A change while the cover is warming rewinds the site clock, so that the warming runs
            // again from its start at the new level.
            siteTime_ = coverSiteTime_;
            coverOnTime_ = 0;
        }
    };

    // Look ahead: a camera about to sink towards the ground costs more at the same detail tier.
    if (quality_.tierAuto && current.tier > 0 && !isPaused && ground) {
        const double a0 = std::max(5.0, interpolator_.pose(siteTime_).altitude - *ground);
        double aMin = a0;
        for (const double d : {0.5, 1.0, 1.5, 2.0, 2.5, 3.0}) {
            aMin = std::min(aMin, std::max(5.0, interpolator_.pose(siteTime_ + d).altitude - *ground));
        }
        if (aMin < 0.8 * a0 && aMin < 300 && gpuMs >= 12 && gpuMs < 16) {
            // With no tier 0 cost measured, the part that grows is taken as 15% of the frame but
            // at most 1 ms: at 14 ms the base is 13 ms.
            const double base = tier0Cost_ ? *tier0Cost_ : gpuMs - std::min(0.15 * gpuMs, 1.0);
            const double b = std::min(gpuMs, base);
            // The cost above the base grows with the height ratio to the power 1.5. At 14 ms over
            // a base of 12 ms, sinking from 200 m to 100 m predicts 12 + 2.83 * 2 = 17.7 ms, which
            // is over 15.5, so the tier drops before the camera gets there.
            const double predicted = b + std::pow(a0 / aMin, 1.5) * (gpuMs - b);
            if (predicted > 15.5) {
                const std::string reason =
                    platform::stringf("ahead: %.0f m -> %.0f m, predicted %.1f ms", a0, aMin, predicted);
                tierFailAGL_[static_cast<std::size_t>(current.tier)] = agl;
                changeQuality([&](render::QualityLevel& level) { level.detailTier = current.tier - 1; });
                platform::Log::system(platform::stringf("adaptive detail tier -> %d (%s)", current.tier - 1,
                                                        reason.c_str()));
                adaptHoldUntil_ = now + 0.3;
                if (lowEnd) noteSiteLevel(rankBefore, gpuMs);
                restartWarming();
                quality_.cancelProbe();
                return;
            }
        }
    }

    const bool eager = coverPhase_ == CoverPhase::warming && coverSince_ > 0 &&
                       now - coverSince_ > settings::coverMinWarm();
    const bool revealed = coverPhase_ == CoverPhase::off;
    int missed = counts.missed;
    // Two long gaps count as at least 4 missed frames before the late ones are added: 1 missed and
    // 2 late then make 6.
    if (adaptLongGaps_ >= 2) missed = std::max(missed, 4);
    missed += late;

    const data::Tour::Site* site = currentSite();
    const std::optional<double> maxScale = !lowEnd && site ? site->maxRenderScale : std::nullopt;
    const auto allowed = [&](const Level& candidate) {
        if (maxScale && quality_.renderScale(candidate) > *maxScale + 0.001) return false;
        if (candidate.tier > current.tier && candidate.tier >= 0 && candidate.tier < 3) {
            if (const auto failedAt = tierFailAGL_[static_cast<std::size_t>(candidate.tier)]) {
                // A tier that failed at 100 m may return above 140 m, and not while the height is
                // unknown; the margin stops it from flipping back and forth around one height.
                return agl && *agl > 1.4 * *failedAt;
            }
        }
        return true;
    };
    const auto outcome = quality_.update(now, current, gpuMs, missed, counts.presented, eager, revealed, allowed);
    if (!outcome) return;
    const Level& level = outcome->level;
    const char* reason = outcome->reason.c_str();

    if (level.tier != current.tier) {
        if (level.tier < current.tier && current.tier >= 0 && current.tier < 3) {
            tierFailAGL_[static_cast<std::size_t>(current.tier)] = agl;
        }
        // `applied` gathers the changes, so a later applyQualityLevel call keeps those made before
        // it.
        applied.detailTier = level.tier;
        renderer_->applyQualityLevel(applied);
        platform::Log::system(platform::stringf("adaptive detail tier -> %d (%s)", level.tier, reason));
    }
    if (level.mesh != current.mesh) {
        // Mesh 0 gives coarseness 2 and mesh 1 gives 4, in line with the test for more than 2 that
        // reads the mesh back.
        applied.coarseness = 2.0 * std::pow(2.0, level.mesh);
        renderer_->applyQualityLevel(applied);
        platform::Log::system(platform::stringf("adaptive clipmap coarseness -> %.0f (%s)", applied.coarseness, reason));
    }
    if (level.ground != applied.groundLevels) {
        applied.groundLevels = level.ground;
        renderer_->applyQualityLevel(applied);
        platform::Log::system(platform::stringf("adaptive ground levels -> %d (%s)", level.ground, reason));
    }
    if (level.scaleIdx != current.scaleIdx || level.over != current.over) {
        autoScale_ = quality_.renderScale(level);
        applyRenderScale(*view);
        // The tier 0 average was measured at the old scale and does not hold for the new one.
        tier0Cost_.reset();
        if (render::HitchLog::enabled()) {
            render::HitchLog::note("adaptive -> " + shortest(autoScale_) + " (" + outcome->reason + ")");
        }
        if (current.over == 0 && level.over == 0) {
            platform::Log::system(platform::stringf("adaptive resolution -> %.0f%% (%s)", autoScale_ * 100, reason));
        } else {
            platform::Log::system(platform::stringf("adaptive resolution -> %.0f%% (overload rung %d, thermal %d; %s)",
                                                    autoScale_ * 100, level.over, thermal, reason));
        }
    }
    adaptHoldUntil_ = now + 0.3;
    if (lowEnd) noteSiteLevel(rankBefore, gpuMs);
    restartWarming();
}

std::string TourController::siteLevelKey(const std::string& siteKey) const {
    // For site key "p/s" with surface detail on and a mask of 5 the key is "p/s/enh/perf5", so
    // what one combination needed does not affect another.
    std::string key = siteKey + (surfaceDetail_ != 0 ? "/enh" : "/real");
    if (const auto mask = render::PerfOptions::mask(); mask != 0) key += "/perf" + std::to_string(mask);
    return key;
}

void TourController::lowEndSiteLevelStart(const std::string& siteKey) {
    if (renderScale_ > 0) {
        // With a fixed scale there is no level to learn; without a key, noting and saving return
        // at once.
        levelSiteKey_.reset();
        return;
    }
    const auto stored = readSiteLevels();
    const std::string key = siteLevelKey(siteKey);
    levelSiteKey_ = key;
    levelNeed_.reset();
    levelWindowStart_.reset();
    levelWindowRank_.reset();
    levelStartFailed_ = false;
    levelBlocked_ = unblocked;
    levelCleanStarts_ = 0;

    const auto& tunables = quality_.tunables();
    const auto& steps = tunables.scaleSteps;
    // The rank of the site's own start scale, which also caps the remembered rank below.
    const int v = stepIndex(steps, siteStartScale()).value_or(0);
    std::optional<std::vector<std::int64_t>> entry;
    if (const auto found = stored.find(key); found != stored.end()) {
        entry = found->second;
    } else if (const auto bare = stored.find(siteKey); render::PerfOptions::mask() == 0 && bare != stored.end()) {
        // An entry under the bare site key contributes just its first number: 99 marks it as
        // unblocked, and the missing third number reads as no clean starts.
        entry = std::vector<std::int64_t>{bare->second.empty() ? v : bare->second.front(), 99};
    }
    const auto view = view_.lock();
    if (settings::useSiteLevels() && entry && entry->size() >= 2 && view && !steps.empty()) {
        const auto& e = *entry;
        levelBlocked_ = e[1] < 99 ? static_cast<int>(std::max<std::int64_t>(e[1], INT_MIN)) : unblocked;
        levelCleanStarts_ = e.size() >= 3 ? static_cast<int>(std::clamp<std::int64_t>(e[2], 0, INT_MAX)) : 0;
        // Memory can lower the start but not raise it: a stored 5 with a start rank of 3 gives 3.
        // A negative rank takes the first scale step and puts the rest into the mesh, so -1 gives
        // coarseness 4.
        const int r = static_cast<int>(std::clamp<std::int64_t>(e[0], -tunables.meshMax, v));
        const double scale = steps[static_cast<std::size_t>(std::clamp(r, 0, static_cast<int>(steps.size()) - 1))];
        if (std::abs(scale - autoScale_) > 0.001) {
            autoScale_ = scale;
            applyRenderScale(*view);
        }
        const int m = r < 0 ? -r : 0;
        changeQuality([&](render::QualityLevel& level) { level.coarseness = 2.0 * std::pow(2.0, m); });
        platform::Log::system(platform::stringf("adaptive level -> %.0f%% mesh %d (site start, remembered for %s)",
                                                autoScale_ * 100, m, key.c_str()));
    }
    // Read back after the level is applied, so that drops are judged against the rank in force at
    // the start, remembered or not.
    levelStartRank_ = currentRank();
}

void TourController::noteSiteLevel(int from, double gpuMs) {
    if (!levelSiteKey_ || !renderer_) return;
    const int b = currentRank();
    if (!(b < from) || (levelNeed_ && b >= *levelNeed_)) return;
    // A drop during a stall, or on a reading of 100 ms or more, does not become the site's need.
    if (renderer_->stalled(platform::mediaTime(), 1) || gpuMs >= 100) return;
    if (coverPhase_ != CoverPhase::off) return;
    levelNeed_ = b;
    // A drop below the start rank before the window opens, or in its first 10 s, marks the start
    // as failed; saveSiteLevel turns that into a block.
    if ((!levelWindowStart_ || siteTime_ - *levelWindowStart_ < 10) && b < levelStartRank_) levelStartFailed_ = true;
    saveSiteLevel();
}

void TourController::lowEndSiteLevelAt10() {
    if (!levelSiteKey_ || levelWindowRank_) return;
    if (!levelWindowStart_) {
        levelWindowStart_ = siteTime_;
        return;
    }
    // While quality_ is probing the note is put off to a later call, so that a rank on trial is
    // not stored as the one the site holds.
    if (siteTime_ - *levelWindowStart_ < 20 || quality_.probing()) return;
    levelWindowRank_ = currentRank();
    saveSiteLevel();
}

void TourController::saveSiteLevel() {
    if (!levelSiteKey_ || (!levelNeed_ && !levelWindowRank_)) return;
    // `blocked` and `clean` come from the stored entry and may hold any integer: the steps below never
    // step past the ends of `int`.
    int blocked = levelBlocked_;
    // Works on copies and leaves the members alone: a visit may save more than once, and starting
    // from the same loaded count it adds one clean start at most.
    int clean = levelCleanStarts_;
    if (levelStartFailed_) {
        // A failed start at rank 3 blocks 3, and the entry then holds 2 at most. An earlier, lower
        // block stays.
        blocked = std::min(blocked, levelStartRank_);
        clean = 0;
    } else if (levelWindowRank_ && blocked != unblocked) {
        // Three clean starts are counted, and the fourth lifts the block.
        if (clean < 3) {
            ++clean;
        } else {
            blocked = unblocked;
            clean = 0;
        }
    }
    // The check at the top ensures that at least one of the two is set; with both, the lower rank
    // is stored.
    int rank = levelWindowRank_ && levelNeed_ ? std::min(*levelWindowRank_, *levelNeed_)
                                              : (levelWindowRank_ ? *levelWindowRank_ : *levelNeed_);
    std::int64_t limited = rank;
    if (blocked != unblocked) limited = std::min<std::int64_t>(rank, std::int64_t{blocked} - 1);
    const std::vector<std::int64_t> entry = {std::max<std::int64_t>(limited, -quality_.tunables().meshMax),
                                             blocked == unblocked ? 99 : blocked, clean};
    // Read again because the dictionary is written back whole and has to keep the entries of other
    // sites. An unchanged entry skips the write.
    auto stored = readSiteLevels();
    if (const auto found = stored.find(*levelSiteKey_); found != stored.end() && found->second == entry) return;
    stored[*levelSiteKey_] = entry;
    DefaultsValue::Dictionary dictionary;
    for (const auto& [key, numbers] : stored) {
        DefaultsValue::Array list;
        for (const auto n : numbers) list.emplace_back(n);
        dictionary.emplace(key, std::move(list));
    }
    render::settingsStore().set(siteLevelsKey, std::move(dictionary));
}

void TourController::resetForPerfOptions(const std::string& reason) {
    const data::Tour::Site* site = currentSite();
    if (!site || coverPhase_ != CoverPhase::off) return;
    quality_.resetSite();
    pacer_.reset();
    tierFailAGL_ = {};
    // Holds the controller for a second by default, so that it does not act at once on readings
    // from around the reset.
    adaptHoldUntil_ = platform::mediaTime() + render::doubleSetting("lowEndSiteHold").value_or(1);
    const auto view = view_.lock();
    const double start = siteStartScale();
    if (renderScale_ <= 0 && view && std::abs(autoScale_ - start) > 0.001) {
        autoScale_ = start;
        applyRenderScale(*view);
    }
    changeQuality([&](render::QualityLevel& level) {
        level.coarseness = 2;
        if (!detailTierPinned_) level.detailTier = 0;
    });
    // Comes after the scale and mesh are back at the site start: it compares the remembered scale
    // with autoScale_ and reads the start rank back, and with nothing remembered that level simply
    // stays.
    lowEndSiteLevelStart(currentPlanetId_ + "/" + site->id);
    platform::Log::system(platform::stringf("PERFOPT controller reset to the site start (%s): scale %.0f%% (%s)",
                                            reason.c_str(), autoScale_ * 100, render::PerfOptions::summary().c_str()));
}

std::string TourController::lowEndPacingFields() {
    const auto ticks = tickIntervals_.take();
    std::string ready = "-";
    int late = 0;
    if (renderer_) {
        // Taken at any frame rate so that the intervals start again; the bins are shown from two
        // refreshes per frame on, which is 30 Hz or less.
        const auto taken = renderer_->readyIntervals.take();
        if (render::FrameRate::refreshesPerFrame() >= 2) ready = taken.bins;
        late = taken.late;
    }
    return platform::stringf(" hz=%d ticks=%s ready=%s late=%d", 60 / render::FrameRate::refreshesPerFrame(),
                             ticks.bins.c_str(), ready.c_str(), late);
}

} // namespace tour
