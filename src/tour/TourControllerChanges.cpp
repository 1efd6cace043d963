/*
 * Carries a change of site or planet from the request to the new scene. A request under the cover
 * runs at once; otherwise it is stored while the screen fades out, and applyPendingChange carries
 * it out once the screen is black. The scheduled switches take the same path as any other request.
 */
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
    // Under the cover, or with no tour loaded, there is no visible scene to fade out.
    if (cover_.covers() || !tour_) {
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
    // When the request is not newly taken up, the fade-out and black time already set stay as they
    // are.
    if (!change_.request(change)) return;
    const double now = platform::mediaTime();
    // Two frames take 0.033 s at 60 fps and 0.067 s at 30 fps, so at both rates the floor of 0.1 s
    // decides.
    const double settle = std::max(2 * render::FrameRate::refreshesPerFrame() / 60.0, 0.1);
    change_.blackFrom(fade_.fadeOutForChange(now) + settle);
}

bool TourController::applyPendingChange() {
    const double now = platform::mediaTime();
    if (!change_.due(now) || !screenIsBlack(now)) return false;
    // Remembered to tell below whether the step really started a site.
    const int starts = siteStarts_;
    const auto step = change_.takeStep();
    if (const auto* planet = std::get_if<PendingSceneChange::Planet>(&step)) {
        if (!loadPlanetOrNext(planet->id, false)) startNextSiteOfWorld();
    } else {
        if (std::get<int>(step) > 0) advanceSite();
        if (std::get<int>(step) < 0) retreatSite();
        change_.endStep();
    }
    // With no step left and no site started, nothing else here would lift the black, so the fade
    // goes back to 0 over 1.5 s.
    if (!change_.waiting() && siteStarts_ == starts) setFade(0, 1.5);
    return true;
}

void TourController::scheduleAutoSwitch() {
    const auto value = render::textSetting("autoSwitch");
    if (!value) return;
    for (const auto item : settings::listItems(*value)) {
        const char letter = item.back();
        // The last character is the direction and the rest the delay: "12n" goes forward after 12
        // s. Items with another letter or no valid number are skipped.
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
