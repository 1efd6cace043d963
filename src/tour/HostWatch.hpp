#pragma once

#include "platform/dispatch/NotificationCenter.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {
class View;
}

namespace tour {

/// What the tour hears from its host and the system: the view resized or moved to another screen,
/// hidden or shown, live resizes and full-screen changes, the application's activity, the power
/// state and the screens' sleep. It keeps the reasons the frames are held ("hidden", "asleep",
/// "host") and the assertion that keeps the display awake; its listener reacts. Main thread.
class HostWatch {
public:
    /// What reacts to the host's events (held weakly: the events are dropped once it is gone).
    class Listener {
    public:
        virtual ~Listener() = default;
        /// The view's size, backing or screen changed.
        virtual void hostViewResized(platform::View& view) = 0;
        /// A live resize or a full-screen change begins (`active`) or ends, with the view if any.
        virtual void hostViewResizing(bool active, platform::View* view) = 0;
        /// The reasons the frames are held changed.
        virtual void framesHoldChanged() = 0;
        /// The application became active or resigned, or the view entered or left full screen.
        virtual void hostActivityChanged() = 0;
        /// The system's power state changed.
        virtual void powerStateChanged() = 0;
    };

    HostWatch() = default;
    ~HostWatch();
    HostWatch(const HostWatch&) = delete;
    HostWatch& operator=(const HostWatch&) = delete;

    /// Observes the events of `view` and of the system for `listener`, instead of any observed
    /// before. A hidden view holds the frames only when `pausesWhenHidden`.
    void observe(platform::View& view, std::weak_ptr<Listener> listener, bool pausesWhenHidden);
    void stopObserving();
    /// The view is let go: no more events, the holds of a hidden or sleeping view go with it (others
    /// stay), and the display may sleep.
    void letGoOfView();

    /// The frames are held for `reason` (or no longer); the listener is not told.
    void hold(const std::string& reason) { holds_.insert(reason); }
    void release(const std::string& reason) { holds_.erase(reason); }
    void releaseAll() { holds_.clear(); }
    const std::set<std::string>& holds() const { return holds_; }

    /// Keeping the display awake is allowed (the companion app); the screen saver leaves it off.
    void setPreventsDisplaySleep(bool allowed) { preventsDisplaySleep_ = allowed; }
    /// Keeps the display awake where allowed while the tour is `watched` and no frames are held.
    void updateDisplayAwake(bool watched) { keepDisplayAwake(preventsDisplaySleep_ && watched && holds_.empty()); }
    /// Keeps the display from sleeping while `on`.
    void keepDisplayAwake(bool on);
    bool holdsDisplayAwake() const { return displaySleepAssertion_.has_value(); }

    /// The `hostTest` script of host events is scheduled once per process.
    static bool hostTestScheduled();
    static void markHostTestScheduled();
    /// Lets a later tour of this process schedule it again (tests).
    static void forgetHostTest();

private:
    struct Observer {
        platform::NotificationCenter* centre;
        platform::NotificationCenter::Token token;
    };
    std::vector<Observer> observers_;
    std::set<std::string> holds_;
    std::optional<std::uint32_t> displaySleepAssertion_;
    bool preventsDisplaySleep_ = false;
};

} // namespace tour
