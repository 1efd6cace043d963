/*
 * Times the warm-up behind the launch cover and decides on which tick the tour may be shown.
 * `startWarming` arms the clock, the first `warmingTick` starts it, and later ticks count on-time
 * frames and ask for readiness until a reason to reveal comes back. The sweep functions only
 * compute site times and leave moving the site clock to the caller. `reveal` ends the phase and
 * returns the figures that `logReveal` prints.
 */
#include "tour/LaunchCover.hpp"

#include "data/LaunchClock.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Log.hpp"
#include "render/frame/FrameRate.hpp"
#include "render/frame/Snapshot.hpp"
#include "tour/TourSettings.hpp"

#include <algorithm>
#include <limits>

namespace tour {

void LaunchCover::startWarming(double siteTime) {
    phase_ = Phase::warming;
    // Zero means that the warming clock has not started; the first tick sets it, so time spent
    // before that tick does not count as warm-up.
    since_ = 0;
    onTime_ = 0;
    warmSiteTime_ = siteTime;
}

std::optional<std::string> LaunchCover::warmingTick(double now, double gap, double period,
                                                    const std::function<Readiness()>& ready) {
    if (since_ == 0) {
        since_ = now;
        return std::nullopt;
    }
    // Counts frames in a row. At a period of 16 ms a gap of 20 ms counts, while one of 24 ms or
    // more, or of zero, starts the count again.
    if (gap > 0 && gap < 1.5 * period) {
        ++onTime_;
    } else {
        onTime_ = 0;
    }
    const Readiness r = ready();
    const double elapsed = now - since_;
    // Built only for the one tick that reveals: the warming ticks allocate nothing.
    const auto timeout = [&] {
        return platform::stringf("timeout: onTime %d settled %d warm %d", onTime_, r.settled ? 1 : 0, r.warm ? 1 : 0);
    };
    const bool timedOut = elapsed >= settings::coverTimeout();
    // The setting is divided by the refreshes each frame lasts: 60 at 2 refreshes per frame asks
    // for 30 frames in a row.
    const bool onTime = onTime_ >= settings::coverOnTimeFrames() / render::FrameRate::refreshesPerFrame();
    if (elapsed >= settings::coverMinWarm() && r.settled && r.warm && onTime && r.swept) {
        return timedOut ? timeout() : "on time";
    }
    // The timeout overrides every unmet condition, so a scene that never settles is still
    // revealed.
    if (timedOut) return timeout();
    return std::nullopt;
}

double LaunchCover::sweepTarget(const data::Tour::Site* site) const {
    // With warming begun at 10 s, a sweep of 8 s and a site of 15 s, the target is min(13, 18) =
    // 13 s. Begun at 14 s, it stays at 14 s. Without a site there is no end to respect.
    const double limit = site ? site->duration() - 2 : std::numeric_limits<double>::infinity();
    return std::max(warmSiteTime_, std::min(limit, warmSiteTime_ + settings::coverSweepSeconds()));
}

double LaunchCover::sweepStep(double dt, double siteTime, const data::Tour::Site* site) const {
    if (since_ <= 0) return 0;
    // For a `dt` of 0.02 s the step is at most 0.1 s; with 0.03 s left it is 0.03 s and lands on
    // the target.
    const double step = std::min(sweepTarget(site) - siteTime, 5 * dt);
    return step > 0 ? step : 0;
}

bool LaunchCover::eager(double now) const {
    return phase_ == Phase::warming && since_ > 0 && now - since_ > settings::coverMinWarm();
}

std::optional<double> LaunchCover::restartWarming() {
    if (phase_ != Phase::warming || since_ <= 0) return std::nullopt;
    // `since_` is kept, so repeated quality changes cannot put off the timeout.
    onTime_ = 0;
    return warmSiteTime_;
}

LaunchCover::Reveal LaunchCover::reveal(double now, double siteTime) {
    phase_ = Phase::off;
    return {now - since_, siteTime - warmSiteTime_, warmSiteTime_};
}

void LaunchCover::logReveal(const std::string& why, const Reveal& shown, const render::QualityTarget* frames,
                            double attachedAt) {
    const auto size = frames ? frames->frameStatistics().drawableSize : platform::Size{};
    const int tier = frames ? frames->qualityLevel().detailTier : 2;
    const int ground = frames ? frames->qualityLevel().groundLevels : 6;
    const double since = data::LaunchClock::secondsSinceStart();
    platform::Log::out(platform::stringf(
        "LAUNCH reveal at %.2f s after process start: %s, warm-up %.2f s (swept %.1f s), res=%dx%d tier=%d ground=%d",
        since, why.c_str(), shown.warmUp, shown.swept, int(size.width), int(size.height), tier, ground));
    platform::Log::system(platform::stringf(
        "LAUNCH reveal %.2f s after the attach (%s, warm-up %.2f s, fade %.1f s, quick %d)", since - attachedAt,
        why.c_str(), shown.warmUp, settings::coverRevealSeconds(), settings::quickReveal() ? 1 : 0));
}

void LaunchCover::markRevealed() {
    auto& snapshot = render::Snapshot::shared();
    // The first reveal in the process sets the time; later ones leave it as it is.
    if (!snapshot.revealedAt()) snapshot.setRevealedAt(platform::mediaTime());
}

} // namespace tour
