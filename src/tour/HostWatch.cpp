/*
 * Turns notifications about one view and about the system into calls on a weakly held listener and
 * into named holds on the frames. `observe` registers its handlers on the main queue and keeps
 * each token with the centre that issued it, so that `stopObserving` can undo them all. Handlers
 * that change a hold do so before they call the listener, which therefore reads the new set. The
 * display-sleep assertion is kept apart from the observers, and `letGoOfView` gives up both.
 */
#include "tour/HostWatch.hpp"

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/view/DisplaySleep.hpp"
#include "platform/view/HostEvents.hpp"
#include "platform/view/View.hpp"

#include <functional>

namespace tour {

namespace {

namespace events = platform::HostEvents;

// One flag for the whole process, outside the class, so that a later tour with its own HostWatch
// still sees that the script was scheduled.
bool scheduled = false;

/// The notification's object is `view`.
bool concerns(const platform::Notification& note, const platform::View* view) {
    // The pointer form of any_cast gives null for an empty object or one of another type instead
    // of throwing. The type has to match exactly: a stored `const platform::View*` would not
    // count.
    const auto* object = std::any_cast<platform::View*>(&note.object);
    return object && *object == view;
}

} // namespace

// Some handlers capture `this` to change the holds, so they have to be off the centres before the
// members go.
HostWatch::~HostWatch() { stopObserving(); }

void HostWatch::stopObserving() {
    // Tokens come from two centres, the default one and the workspace's, and each goes back to its
    // own.
    for (const auto& observer : observers_) observer.centre->removeObserver(observer.token);
    observers_.clear();
}

void HostWatch::letGoOfView() {
    stopObserving();
    // With the observers gone, no event would report the view shown or the screens awake again,
    // and these two holds would stay. A hold for another reason, such as "host", is left alone.
    release("hidden");
    release("asleep");
    keepDisplayAwake(false);
}

void HostWatch::observe(platform::View& view, std::weak_ptr<Listener> listener, bool pausesWhenHidden) {
    // Without this a second call would leave the old handlers in place beside the new ones, and
    // the listener would hear each event twice.
    stopObserving();
    view.setPostsFrameChangedNotifications(true);
    // The handlers hold the view weakly, so observing does not keep it alive. The raw pointer is
    // only an identity to compare with and is not dereferenced.
    const std::weak_ptr<platform::View> weakView = view.weak_from_this();
    const platform::View* const object = &view;
    auto& centre = platform::NotificationCenter::defaultCenter();
    const auto observe = [&](platform::NotificationCenter& in, const char* name, bool ofView,
                             std::function<void(Listener&, platform::View*)> reaction) {
        // The stored handler copies what it needs, because the locals of the enclosing call are
        // gone by the time an event arrives.
        observers_.push_back({&in, in.addObserver(name, platform::DispatchQueue::main(),
                                                  platform::weakly(listener, [=](Listener& self, const auto& note) {
                                                      // The lock keeps the view alive during the reaction.
                                                      // It gives null once the view is gone, and system
                                                      // events still go through then, so a reaction has to
                                                      // test its view pointer.
                                                      const auto shown = weakView.lock();
                                                      if (ofView && !concerns(note, object)) return;
                                                      reaction(self, shown.get());
                                                  }))});
    };
    // An empty view is not reported: a frame of 0 by 600, for example, is dropped, so the listener
    // gets only positive sizes.
    const auto rescale = [](Listener& self, platform::View* v) {
        if (v && v->bounds().width > 0 && v->bounds().height > 0) self.hostViewResized(*v);
    };
    for (const char* name : {events::viewFrameDidChange, events::windowDidChangeBackingProperties,
                             events::windowDidChangeScreen}) {
        observe(centre, name, true, rescale);
    }
    // Any case but a hidden view that should pause ends in a release, including a view that is
    // already gone. The listener is told even if the set of holds stays the same.
    observe(centre, events::windowDidChangeOcclusionState, true, [this, pausesWhenHidden](Listener& self, platform::View* v) {
        if (pausesWhenHidden && v && !v->occlusionVisible()) {
            hold("hidden");
        } else {
            release("hidden");
        }
        self.framesHoldChanged();
    });
    for (const char* name : {events::windowWillEnterFullScreen, events::windowWillExitFullScreen,
                             events::windowWillStartLiveResize}) {
        observe(centre, name, true, [](Listener& self, platform::View* v) { self.hostViewResizing(true, v); });
    }
    for (const char* name :
         {events::windowDidEnterFullScreen, events::windowDidExitFullScreen, events::windowDidEndLiveResize}) {
        observe(centre, name, true, [rescale](Listener& self, platform::View* v) {
            // The resize is ended first, so that the listener gets the final size when it is no
            // longer in the resizing state.
            self.hostViewResizing(false, v);
            rescale(self, v);
        });
    }
    const auto awake = [](Listener& self, platform::View*) { self.hostActivityChanged(); };
    observe(centre, events::applicationDidBecomeActive, false, awake);
    observe(centre, events::applicationDidResignActive, false, awake);
    observe(centre, events::windowDidEnterFullScreen, true, awake);
    observe(centre, events::windowDidExitFullScreen, true, awake);
    observe(centre, events::powerStateDidChange, false, [](Listener& self, platform::View*) { self.powerStateChanged(); });
    auto& workspace = platform::NotificationCenter::workspaceCenter();
    // Both events set the same reason, and the holds are a set: two sleep events leave one
    // "asleep", the first wake event of either kind removes it, and a second one changes nothing.
    for (const char* name : {events::screensDidSleep, events::willSleep}) {
        observe(workspace, name, false, [this](Listener& self, platform::View*) {
            hold("asleep");
            self.framesHoldChanged();
        });
    }
    for (const char* name : {events::screensDidWake, events::didWake}) {
        observe(workspace, name, false, [this](Listener& self, platform::View*) {
            release("asleep");
            self.framesHoldChanged();
        });
    }
}

void HostWatch::keepDisplayAwake(bool on) {
    // Acts only on a change, so repeated calls with the same value neither stack assertions nor
    // release one twice.
    if (on && !displaySleepAssertion_) {
        displaySleepAssertion_ = platform::DisplaySleep::preventIdleSleep("Nimbrel tour");
    } else if (!on && displaySleepAssertion_) {
        platform::DisplaySleep::allowIdleSleep(*displaySleepAssertion_);
        displaySleepAssertion_.reset();
    }
}

bool HostWatch::hostTestScheduled() { return scheduled; }

void HostWatch::markHostTestScheduled() { scheduled = true; }

void HostWatch::forgetHostTest() { scheduled = false; }

} // namespace tour
