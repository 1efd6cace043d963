#include "tour/TourController.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/view/DisplaySleep.hpp"
#include "platform/view/HostEvents.hpp"
#include "platform/view/View.hpp"
#include "render/FrameRate.hpp"
#include "render/Settings.hpp"
#include "tour/TourSettings.hpp"


namespace tour {

namespace {

namespace events = platform::HostEvents;

bool hostTestScheduled = false;

/// The notification's object is `view`.
bool concerns(const platform::Notification& note, const platform::View* view) {
    const auto* object = std::any_cast<platform::View*>(&note.object);
    return object && *object == view;
}

} // namespace

void TourController::removeHostObservers() {
    for (const auto& observer : hostObservers_) observer.centre->removeObserver(observer.token);
    hostObservers_.clear();
}

void TourController::observeHost(platform::View& view) {
    removeHostObservers();
    view.setPostsFrameChangedNotifications(true);
    const std::weak_ptr<platform::View> weakView = view.weak_from_this();
    const platform::View* const object = &view;
    auto& centre = platform::NotificationCenter::defaultCenter();
    const auto observe = [&](platform::NotificationCenter& in, const char* name, bool ofView,
                             std::function<void(TourController&, platform::View*)> reaction) {
        hostObservers_.push_back({&in, in.addObserver(name, platform::DispatchQueue::main(),
                                                      platform::weakly(weak_from_this(), [=](TourController& self,
                                                                                             const auto& note) {
                                                          const auto shown = weakView.lock();
                                                          if (ofView && !concerns(note, object)) return;
                                                          reaction(self, shown.get());
                                                      }))});
    };
    const auto rescale = [](TourController& self, platform::View* v) {
        if (v && v->bounds().width > 0 && v->bounds().height > 0) self.applyRenderScale(*v);
    };
    for (const char* name : {events::viewFrameDidChange, events::windowDidChangeBackingProperties,
                             events::windowDidChangeScreen}) {
        observe(centre, name, true, rescale);
    }
    observe(centre, events::windowDidChangeOcclusionState, true, [](TourController& self, platform::View* v) {
        if (self.pausesWhenHidden_ && v && !v->occlusionVisible()) {
            self.framesHeld_.insert("hidden");
        } else {
            self.framesHeld_.erase("hidden");
        }
        self.updateFrames();
    });
    for (const char* name : {events::windowWillEnterFullScreen, events::windowWillExitFullScreen,
                             events::windowWillStartLiveResize}) {
        observe(centre, name, true, [](TourController& self, platform::View*) { self.ladder_.suspended = true; });
    }
    for (const char* name :
         {events::windowDidEnterFullScreen, events::windowDidExitFullScreen, events::windowDidEndLiveResize}) {
        observe(centre, name, true, [rescale](TourController& self, platform::View* v) {
            self.ladder_.suspended = false;
            self.ladder_.holdUntil = platform::mediaTime() + 1;
            self.ladder_.pacer.reset();
            rescale(self, v);
        });
    }
    const auto awake = [](TourController& self, platform::View*) { self.updateDisplayAwake(); };
    observe(centre, events::applicationDidBecomeActive, false, awake);
    observe(centre, events::applicationDidResignActive, false, awake);
    observe(centre, events::windowDidEnterFullScreen, true, awake);
    observe(centre, events::windowDidExitFullScreen, true, awake);
    observe(centre, events::powerStateDidChange, false, [](TourController& self, platform::View*) {
        const bool at30 = 60 / render::FrameRate::refreshesPerFrame() < 45;
        if (at30 == platform::ProcessInfo::lowPowerMode()) return;
        self.applyFrameRate();
        self.ladder_.quality.resetSite();
        self.ladder_.holdUntil = platform::mediaTime() + 1;
    });
    auto& workspace = platform::NotificationCenter::workspaceCenter();
    for (const char* name : {events::screensDidSleep, events::willSleep}) {
        observe(workspace, name, false, [](TourController& self, platform::View*) {
            self.framesHeld_.insert("asleep");
            self.updateFrames();
        });
    }
    for (const char* name : {events::screensDidWake, events::didWake}) {
        observe(workspace, name, false, [](TourController& self, platform::View*) {
            self.framesHeld_.erase("asleep");
            self.updateFrames();
        });
    }
}

void TourController::updateDisplayAwake() {
    // This program has no application that could be in front: a tour that plays counts as watched
    // while its view can be seen, which the held frames already tell.
    const bool wanted = preventsDisplaySleep && displayLink_ && framesHeld_.empty() && !isPaused && !showSettings_;
    keepDisplayAwake(wanted);
}

void TourController::keepDisplayAwake(bool on) {
    if (on && !displaySleepAssertion_) {
        displaySleepAssertion_ = platform::DisplaySleep::preventIdleSleep("Nimbrel tour");
    } else if (!on && displaySleepAssertion_) {
        platform::DisplaySleep::allowIdleSleep(*displaySleepAssertion_);
        displaySleepAssertion_.reset();
    }
}

void TourController::forgetHostTest() { hostTestScheduled = false; }

void TourController::scheduleHostTest(platform::View& view) {
    if (hostTestScheduled) return;
    const auto script = render::textSetting("hostTest");
    if (!script) return;
    hostTestScheduled = true;
    const std::weak_ptr<platform::View> weakView = view.weak_from_this();
    for (const auto piece : settings::listItems(*script, false)) {
        const auto at = piece.find('@');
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
        framesHeld_.insert("host");
        updateFrames();
    } else if (event == "resume") {
        framesHeld_.erase("host");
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
