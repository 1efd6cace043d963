/*
 * Reacts to what the host does to the view and the machine: resizing, power mode, display sleep
 * and a scripted test of pausing and detaching. Resizes and power changes stop or delay the
 * quality ladder, so that their uneven frames do not count. The test script is read once, split
 * into timed events and played through the same hold, detach and attach calls the controller uses
 * elsewhere.
 */
#include "tour/TourController.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/view/View.hpp"
#include "render/FrameRate.hpp"
#include "render/Settings.hpp"
#include "tour/TourSettings.hpp"


namespace tour {

void TourController::hostViewResizing(bool active, platform::View* /*view*/) {
    // The ladder rests for as long as the resize lasts. Its end adds 1 s of hold and a fresh
    // pacer, as the first frames at the new size are uneven.
    ladder_.suspended = active;
    if (active) return;
    ladder_.holdUntil = platform::mediaTime() + 1;
    ladder_.pacer.reset();
}

void TourController::powerStateChanged() {
    const bool at30 = 60 / render::FrameRate::refreshesPerFrame() < 45;
    // A notification that does not change the rate leaves the ladder alone.
    if (at30 == platform::ProcessInfo::lowPowerMode()) return;
    applyFrameRate();
    ladder_.quality.resetSite();
    ladder_.holdUntil = platform::mediaTime() + 1;
}

// Each condition must hold; a pause, open settings or a single host hold is enough to withdraw the
// request.
void TourController::updateDisplayAwake() {
    // This program has no application that could be in front: a tour that plays counts as watched
    // while its view can be seen, which the held frames already tell.
    const bool wanted = preventsDisplaySleep && displayLink_ && host_.holds().empty() && !isPaused && !showSettings_;
    host_.keepDisplayAwake(wanted);
}

void TourController::scheduleHostTest(platform::View& view) {
    // The mark is shared through HostWatch, so a second attach, which the script itself can cause,
    // does not schedule the events again. It is set only once a script is found.
    if (HostWatch::hostTestScheduled()) return;
    const auto script = render::textSetting("hostTest");
    if (!script) return;
    HostWatch::markHostTestScheduled();
    const std::weak_ptr<platform::View> weakView = view.weak_from_this();
    for (const auto piece : settings::listItems(*script, false)) {
        const auto at = piece.find('@');
        // An item needs exactly one "@": "pause@5" runs pause after 5 s, while "pause" and
        // "pause@5@6" are skipped.
        if (at == std::string_view::npos || piece.find('@', at + 1) != std::string_view::npos) continue;
        const auto delay = settings::number(piece.substr(at + 1));
        if (!delay) continue;
        platform::DispatchQueue::main().asyncAfter(
            *delay, platform::weakly(weak_from_this(),
                                     [event = std::string(piece.substr(0, at)), weakView](TourController& self) {
                                         self.hostTestEvent(event, weakView);
                                     }));
    }
}

void TourController::hostTestEvent(const std::string& event, const std::weak_ptr<platform::View>& view) {
    const auto resident = platform::ProcessInfo::residentMemory();
    platform::Log::system(platform::stringf("hostTest %s (footprint %d MB)", event.c_str(),
                                            resident ? static_cast<int>(*resident >> 20) : -1));
    if (event == "pause") {
        // updateFrames reads the set of holds, so it must follow each hold or release to take
        // effect.
        host_.hold("host");
        updateFrames();
    } else if (event == "resume") {
        host_.release("host");
        updateFrames();
    } else if (event == "detach") {
        detach();
    } else if (event == "teardown") {
        teardown();
    } else if (event == "attach") {
        if (const auto shown = view.lock()) attach(shown);
    }
}

} // namespace tour
