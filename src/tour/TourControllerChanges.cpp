#include "tour/TourController.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/foundation/Log.hpp"
#include "render/FrameRate.hpp"
#include "render/Settings.hpp"
#include "tour/TourSettings.hpp"

#include <algorithm>

namespace tour {

void TourController::requestChange(const PendingChange& change) {
    if (coverPhase_ != CoverPhase::off || !tour_) {
        if (const auto* steps = std::get_if<Steps>(&change)) {
            if (steps->count >= 1) {
                advanceSite();
            } else {
                retreatSite();
            }
        } else if (!loadPlanetOrNext(std::get<Planet>(change).id, false)) {
            startNextSiteOfWorld();
        }
        return;
    }
    fade_.cancelFadeIn();
    const bool wasPending = pendingChange_.has_value();
    if (!pendingChange_ || std::holds_alternative<Planet>(change)) {
        pendingChange_ = change;
    } else if (auto* pending = std::get_if<Steps>(&*pendingChange_)) {
        pending->count += std::get<Steps>(change).count;
    }
    if (wasPending) return;
    const double now = platform::mediaTime();
    const double settle = std::max(2 * render::FrameRate::refreshesPerFrame() / 60.0, 0.1);
    pendingBlackAt_ = fade_.fadeOutForChange(now) + settle;
}

bool TourController::applyPendingChange() {
    const double now = platform::mediaTime();
    if (!pendingChange_ || now < pendingBlackAt_ || !screenIsBlack(now)) return false;
    const int starts = siteStarts_;
    if (const auto* planet = std::get_if<Planet>(&*pendingChange_)) {
        const std::string id = planet->id;
        pendingChange_.reset();
        if (!loadPlanetOrNext(id, false)) startNextSiteOfWorld();
    } else {
        const int n = std::get<Steps>(*pendingChange_).count;
        if (n >= 2 || n <= -2) {
            pendingChange_ = Steps{n > 0 ? n - 1 : n + 1};
        } else {
            pendingChange_.reset();
        }
        holdBlack_ = pendingChange_.has_value();
        if (n > 0) advanceSite();
        if (n < 0) retreatSite();
        holdBlack_ = false;
    }
    if (!pendingChange_ && siteStarts_ == starts) setFade(0, 1.5);
    return true;
}

void TourController::scheduleAutoSwitch() {
    const auto value = render::textSetting("autoSwitch");
    if (!value) return;
    for (const auto item : settings::listItems(*value)) {
        const char letter = item.back();
        const auto delay = settings::number(item.substr(0, item.size() - 1));
        if ((letter != 'n' && letter != 'p') || !delay) continue;
        platform::DispatchQueue::main().asyncAfter(
            *delay, platform::weakly(weak_from_this(), [letter](TourController& self) {
                platform::Log::system(platform::stringf("autoSwitch %c", letter));
                self.requestChange(Steps{letter == 'n' ? 1 : -1});
            }));
    }
}

} // namespace tour
