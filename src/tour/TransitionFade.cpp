/*
 * Turns requests for black or clear into one opacity, using only the times its callers pass in.
 * `set` jumps there or stores a ramp, which moves only when `step` is called; both publish through
 * `show`. A site start leaves a pending fade-in that `fadeInIfDue` must be polled for.
 */
#include "tour/TransitionFade.hpp"

#include "render/frame/FrameRate.hpp"

#include <algorithm>

namespace tour {

namespace {

/// The transition curve: a cubic Bezier from (0, 0) to (1, 1) with control x values `x1` and `x2`
/// and control y values 0 and 1, evaluated at the time fraction `p`.
double easedLevel(double p, double x1, double x2) {
    const auto x = [&](double u) {
        const double v = 1 - u;
        return 3 * u * v * v * x1 + 3 * u * u * v * x2 + u * u * u;
    };
    // Bisection for the curve parameter whose x is `p`: x rises with u, so 24 halvings suffice.
    // With x1 = 0.42 and x2 = 1, u = 0.5 lies at x = 0.6575, where the level is 0.5.
    double low = 0;
    double high = 1;
    for (int i = 0; i < 24; ++i) {
        const double mid = (low + high) / 2;
        if (x(mid) < p) {
            low = mid;
        } else {
            high = mid;
        }
    }
    const double u = (low + high) / 2;
    return 3 * u * u * (1 - u) + u * u * u;
}

} // namespace

void TransitionFade::show(double opacity) {
    if (changing_) changing_();
    opacity_ = opacity;
}

void TransitionFade::set(double level, double duration, double now) {
    target_ = level;
    const double value = level * 0.998;
    if (duration > 0 && value != opacity_) {
        // Starting from the shown opacity lets a fade reversed midway turn round without a jump.
        ramp_ = Ramp{opacity_, value, now, duration};
        return;
    }
    ramp_.reset();
    if (opacity_ != value) {
        show(value);
        if (level == 1) blackSince_ = now;
    }
}

void TransitionFade::step(double now) {
    if (!ramp_) return;
    // A copy, because `ramp_` is reset below before `to` is read.
    const Ramp ramp = *ramp_;
    double p = ramp.duration > 0 ? (now - ramp.start) / ramp.duration : 0;
    p = std::clamp(p, 0.0, 1.0);
    double opacity;
    if (p >= 1) {
        ramp_.reset();
        opacity = ramp.to;
        // Ramps end at 0 or 0.998, so 0.5 separates them. Black counts from the step that showed
        // it, not from the planned end.
        if (opacity > 0.5) blackSince_ = now;
    } else {
        // Towards black the fade eases in, towards clear it eases out.
        const bool towardsBlack = ramp.from < ramp.to;
        opacity = ramp.from + (ramp.to - ramp.from) * easedLevel(p, towardsBlack ? 0.42 : 0.0,
                                                                   towardsBlack ? 1.0 : 0.58);
    }
    if (opacity != opacity_) show(opacity);
}

bool TransitionFade::isBlack(double now) const {
    // At one refresh per frame the wait is 1.5 / 60 s, or 25 ms; at two, 50 ms.
    const double framePeriod = render::FrameRate::refreshesPerFrame() / 60.0;
    return target_ == 1 && !ramp_ && now - blackSince_ >= 1.5 * framePeriod;
}

void TransitionFade::fadeOut(double seconds, double end, double now) {
    outEnd_ = end;
    set(1, seconds, now);
}

double TransitionFade::fadeOutForChange(double now) {
    if (target_ == 1) return std::max(now, outEnd_);
    fadeOut(0.45, now + 0.45, now);
    return outEnd_;
}

void TransitionFade::siteStarts(bool covered, bool hold, std::int64_t frames, double now, double shownAt) {
    if (covered) {
        set(0, 0, shownAt);
        fadeInPending_ = false;
        return;
    }
    set(1, 0, shownAt);
    fadeInPending_ = !hold;
    fadeInAfterFrame_ = frames;
    fadeInSince_ = now;
}

void TransitionFade::fadeInIfDue(std::int64_t frames, double now, bool settled) {
    // With `frames` 10 at the start, 13 still waits and 14 goes on, unless over a second has
    // passed.
    if (!fadeInPending_ || (frames - fadeInAfterFrame_ <= 3 && now - fadeInSince_ <= 1)) return;
    if (!settled && now - fadeInSince_ <= longestSettle) return;
    fadeInPending_ = false;
    set(0, 1.5, now);
}

void TransitionFade::stop() {
    ramp_.reset();
    fadeInPending_ = false;
}

} // namespace tour
