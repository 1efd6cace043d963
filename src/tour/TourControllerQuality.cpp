#include "tour/TourController.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/view/View.hpp"
#include "render/DeviceClass.hpp"
#include "render/FrameRate.hpp"
#include "render/HitchLog.hpp"
#include "render/PerfOptions.hpp"
#include "render/Settings.hpp"
#include "render/SettingsStore.hpp"
#include "renderer/Renderer.hpp"
#include "tour/TourSettings.hpp"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <climits>

namespace tour {

using platform::DefaultsValue;

namespace {

constexpr int unblocked = std::numeric_limits<int>::max();
constexpr const char* siteLevelsKey = "lowEndSiteLevels2";

/// The stored site memory: lists of integers by key; anything of another shape reads as empty.
std::map<std::string, std::vector<std::int64_t>> readSiteLevels() {
    std::map<std::string, std::vector<std::int64_t>> levels;
    const auto stored = render::settingsStore().dictionary(siteLevelsKey);
    if (!stored) return levels;
    for (const auto& [key, value] : *stored) {
        const auto* list = value.ifArray();
        if (!list) return {};
        std::vector<std::int64_t> numbers;
        for (const auto& element : *list) {
            const auto* integer = element.ifInteger();
            const auto* real = element.ifReal();
            if (integer) {
                numbers.push_back(*integer);
            } else if (real && std::isfinite(*real) && std::trunc(*real) == *real && std::abs(*real) < 1e15) {
                numbers.push_back(static_cast<std::int64_t>(*real));
            } else {
                return {};
            }
        }
        levels.emplace(key, std::move(numbers));
    }
    return levels;
}

} // namespace

double TourController::siteStartScale() const {
    const bool terrain = !manifest_ || !manifest_->isGiant();
    double start = ladder_.quality.startScale(terrain);
    const data::Tour::Site* site = currentSite();
    if (!render::DeviceClass::lowEnd() && site && site->maxRenderScale && start > *site->maxRenderScale) {
        const auto& steps = ladder_.quality.tunables().scaleSteps;
        std::optional<double> best;
        for (const double step : steps) {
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
    if (renderer_ && renderer_->qualityLevel().coarseness > 2) return -1;
    return QualityLadder::stepIndex(ladder_.quality.tunables().scaleSteps, ladder_.autoScale).value_or(0);
}

void TourController::adaptPerformance(double now) {
    const auto view = view_.lock();
    if (!renderer_ || !view) return;
    const bool lowEnd = render::DeviceClass::lowEnd();
    QualityLadder::Moment moment;
    moment.now = now;
    moment.lowEnd = lowEnd;
    moment.scaleAuto = renderScale_ <= 0;
    moment.tierAuto = !detailTierPinned_ && surfaceDetail_ != 0 && !lowEnd;
    moment.groundAuto = !lowEnd && !groundLevelsPinned_;
    moment.paused = isPaused;
    moment.eager = coverPhase_ == CoverPhase::warming && coverSince_ > 0 && now - coverSince_ > settings::coverMinWarm();
    moment.revealed = coverPhase_ == CoverPhase::off;
    const data::Tour::Site* site = currentSite();
    moment.maxScale = !lowEnd && site ? site->maxRenderScale : std::nullopt;
    moment.startScale = siteStartScale();
    moment.altitudeAt = [this](double dt) { return interpolator_.pose(siteTime_ + dt).altitude; };

    QualityLadder::Hooks hooks;
    hooks.applyScale = [&] { applyRenderScale(*view); };
    hooks.restartWarming = [this] {
        if (coverPhase_ == CoverPhase::warming && coverSince_ > 0) {
            siteTime_ = coverSiteTime_;
            coverOnTime_ = 0;
        }
    };
    hooks.takeLate = [this] { return renderer_->takeLateControl(); };
    hooks.noteSiteLevel = [this](int rankBefore, double gpuMs) { noteSiteLevel(rankBefore, gpuMs); };
    ladder_.decide(*renderer_, moment, hooks);
}

std::string TourController::siteLevelKey(const std::string& siteKey) const {
    std::string key = siteKey + (surfaceDetail_ != 0 ? "/enh" : "/real");
    if (const auto mask = render::PerfOptions::mask(); mask != 0) key += "/perf" + std::to_string(mask);
    return key;
}

void TourController::lowEndSiteLevelStart(const std::string& siteKey) {
    if (renderScale_ > 0) {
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

    const auto& tunables = ladder_.quality.tunables();
    const auto& steps = tunables.scaleSteps;
    const int v = QualityLadder::stepIndex(steps, siteStartScale()).value_or(0);
    std::optional<std::vector<std::int64_t>> entry;
    if (const auto found = stored.find(key); found != stored.end()) {
        entry = found->second;
    } else if (const auto bare = stored.find(siteKey); render::PerfOptions::mask() == 0 && bare != stored.end()) {
        entry = std::vector<std::int64_t>{bare->second.empty() ? v : bare->second.front(), 99};
    }
    const auto view = view_.lock();
    if (settings::useSiteLevels() && entry && entry->size() >= 2 && view && !steps.empty()) {
        const auto& e = *entry;
        levelBlocked_ = e[1] < 99 ? static_cast<int>(std::max<std::int64_t>(e[1], INT_MIN)) : unblocked;
        levelCleanStarts_ = e.size() >= 3 ? static_cast<int>(std::clamp<std::int64_t>(e[2], 0, INT_MAX)) : 0;
        const int r = static_cast<int>(std::clamp<std::int64_t>(e[0], -tunables.meshMax, v));
        const double scale = steps[static_cast<std::size_t>(std::clamp(r, 0, static_cast<int>(steps.size()) - 1))];
        if (std::abs(scale - ladder_.autoScale) > 0.001) {
            ladder_.autoScale = scale;
            applyRenderScale(*view);
        }
        const int m = r < 0 ? -r : 0;
        changeQuality([&](render::QualityLevel& level) { level.coarseness = 2.0 * std::pow(2.0, m); });
        platform::Log::system(platform::stringf("adaptive level -> %.0f%% mesh %d (site start, remembered for %s)",
                                                renderScaleInEffect() * 100, m, key.c_str()));
    }
    levelStartRank_ = currentRank();
}

void TourController::noteSiteLevel(int from, double gpuMs) {
    if (!levelSiteKey_ || !renderer_) return;
    const int b = currentRank();
    if (!(b < from) || (levelNeed_ && b >= *levelNeed_)) return;
    if (renderer_->stalled(platform::mediaTime(), 1) || gpuMs >= 100) return;
    if (coverPhase_ != CoverPhase::off) return;
    levelNeed_ = b;
    if ((!levelWindowStart_ || siteTime_ - *levelWindowStart_ < 10) && b < levelStartRank_) levelStartFailed_ = true;
    saveSiteLevel();
}

void TourController::lowEndSiteLevelAt10() {
    if (!levelSiteKey_ || levelWindowRank_) return;
    if (!levelWindowStart_) {
        levelWindowStart_ = siteTime_;
        return;
    }
    if (siteTime_ - *levelWindowStart_ < 20 || ladder_.quality.probing()) return;
    levelWindowRank_ = currentRank();
    saveSiteLevel();
}

void TourController::saveSiteLevel() {
    if (!levelSiteKey_ || (!levelNeed_ && !levelWindowRank_)) return;
    // `blocked` and `clean` come from the stored entry and may hold any integer: the steps below never
    // step past the ends of `int`.
    int blocked = levelBlocked_;
    int clean = levelCleanStarts_;
    if (levelStartFailed_) {
        blocked = std::min(blocked, levelStartRank_);
        clean = 0;
    } else if (levelWindowRank_ && blocked != unblocked) {
        if (clean < 3) {
            ++clean;
        } else {
            blocked = unblocked;
            clean = 0;
        }
    }
    int rank = levelWindowRank_ && levelNeed_ ? std::min(*levelWindowRank_, *levelNeed_)
                                              : (levelWindowRank_ ? *levelWindowRank_ : *levelNeed_);
    std::int64_t limited = rank;
    if (blocked != unblocked) limited = std::min<std::int64_t>(rank, std::int64_t{blocked} - 1);
    const std::vector<std::int64_t> entry = {std::max<std::int64_t>(limited, -ladder_.quality.tunables().meshMax),
                                             blocked == unblocked ? 99 : blocked, clean};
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
    ladder_.quality.resetSite();
    ladder_.pacer.reset();
    ladder_.tierFailAGL = {};
    ladder_.holdUntil = platform::mediaTime() + render::doubleSetting("lowEndSiteHold").value_or(1);
    const auto view = view_.lock();
    const double start = siteStartScale();
    if (renderScale_ <= 0 && view && std::abs(ladder_.autoScale - start) > 0.001) {
        ladder_.autoScale = start;
        applyRenderScale(*view);
    }
    changeQuality([&](render::QualityLevel& level) {
        level.coarseness = 2;
        if (!detailTierPinned_) level.detailTier = 0;
    });
    lowEndSiteLevelStart(currentPlanetId_ + "/" + site->id);
    platform::Log::system(platform::stringf("PERFOPT controller reset to the site start (%s): scale %.0f%% (%s)",
                                            reason.c_str(), renderScaleInEffect() * 100,
                                            render::PerfOptions::summary().c_str()));
}

} // namespace tour
