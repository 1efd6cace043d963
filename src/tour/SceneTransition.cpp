/*
 * Drives scene changes through a black screen. `request` starts the fade-out and sets the time
 * from which a change may be carried out; `applyPending`, called once a tick, then takes one step
 * of it through the tour's moves, and `siteClock` does the same for a site that runs out of time.
 * The pending change and the fade are shared by them all, and a waiting change keeps the site
 * clock from moving the tour on.
 */
#include "tour/SceneTransition.hpp"

#include "render/frame/FrameRate.hpp"
#include "tour/WorldOnScreen.hpp"

#include <algorithm>
#include <variant>

namespace tour {

void SceneTransition::moveAtOnce(const Change& change) {
    if (const auto* steps = std::get_if<PendingSceneChange::Steps>(&change)) {
        if (steps->count >= 1) {
            moves_.advance();
        } else {
            moves_.retreat();
        }
    } else if (!moves_.loadWorld(std::get<PendingSceneChange::Planet>(change).id)) {
        moves_.nextSiteOfWorld();
    }
}

void SceneTransition::request(const Change& change, bool covered, double now) {
    if (covered || !world_.tour()) return moveAtOnce(change);
    fade_.cancelFadeIn();
    // On false, the fade and the time already set for the change are left as they are.
    if (!change_.request(change)) return;
    // Two drawn frames at 60 refreshes a second, but at least 0.1 s: at 1 refresh per frame 0.033
    // becomes 0.1, at 4 it is 0.133.
    const double settle = std::max(2 * render::FrameRate::refreshesPerFrame() / 60.0, 0.1);
    change_.blackFrom(fade_.fadeOutForChange(now) + settle);
}

bool SceneTransition::applyPending(double now) {
    if (!change_.waiting()) return false;
    if (!change_.due(now) || !fade_.isBlack(now)) return false;
    // Counted before the move, so that an equal count afterwards shows that no site was started.
    const int starts = world_.siteStarts();
    const auto step = change_.takeStep();
    if (const auto* planet = std::get_if<PendingSceneChange::Planet>(&step)) {
        if (!moves_.loadWorld(planet->id)) moves_.nextSiteOfWorld();
    } else {
        if (std::get<int>(step) > 0) moves_.advance();
        if (std::get<int>(step) < 0) moves_.retreat();
        change_.endStep();
    }
    // Steps that came to nothing (forward and back again) show the scene on screen again.
    if (!change_.waiting() && world_.siteStarts() == starts) fade_.set(0, 1.5, now);
    return true;
}

void SceneTransition::stepFades(std::int64_t framesSourced, double now, const std::function<bool()>& settled) {
    fade_.step(now);
    if (fade_.fadeInPending()) fade_.fadeInIfDue(framesSourced, now, settled());
}

bool SceneTransition::siteClock(const data::Tour::Site& site, double siteTime, double now) {
    if (change_.waiting()) return false;
    // Half the transition lies on either side of the end: with 3 s on a 20 s site, the fade-out
    // starts at 18.5 and the next scene at 21.5.
    const double f = site.transitionSeconds ? *site.transitionSeconds / 2 : 0.75;
    const double duration = site.duration();
    if (siteTime >= duration + f) {
        moves_.advance();
        return true;
    }
    // The target check keeps later ticks from starting the fade-out again.
    if (siteTime >= duration - f && fade_.target() == 0) fade_.fadeOut(f, now + f, now);
    return false;
}

void SceneTransition::siteStarts(bool covered, std::int64_t framesSourced, double now, double shownAt) {
    fade_.siteStarts(covered, change_.holdsBlack(), framesSourced, now, shownAt);
}

void SceneTransition::stop() {
    change_.clear();
    fade_.stop();
}

} // namespace tour
