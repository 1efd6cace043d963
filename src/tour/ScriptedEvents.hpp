#pragma once

#include "tour/PendingSceneChange.hpp"

#include <memory>
#include <string>

namespace platform {
class View;
}

namespace tour {

/// The events that test settings script, each scheduled on the main queue at its delay in seconds:
/// scene changes (`autoSwitch`, e.g. "12n,20p"), the settings panel opened then closed
/// (`autoSettings`, two times) and host events (`hostTest`, e.g. "pause@3,resume@5", once per
/// process). Malformed items are skipped. Each event is logged and acted out on its `Target`, held
/// weakly: an event due after the target went does nothing. Main thread.
class ScriptedEvents {
public:
    /// What the events act on: the tour that scheduled them.
    class Target {
    public:
        virtual void requestChange(const PendingSceneChange::Change& change) = 0;
        virtual void setShowSettings(bool show) = 0;
        /// The host holds the frames (`held`) or lets them run again.
        virtual void hostHoldsFrames(bool held) = 0;
        virtual void detach() = 0;
        virtual void teardown() = 0;
        virtual void attach(const std::shared_ptr<platform::View>& view) = 0;

    protected:
        ~Target() = default;
    };

    /// The next scene ('n') or the previous one ('p') at each time of `autoSwitch`.
    static void scheduleAutoSwitch(const std::weak_ptr<Target>& target);
    /// The settings panel shown at the first time of `autoSettings` and hidden at the second.
    static void scheduleAutoSettings(const std::weak_ptr<Target>& target);
    /// Each event of `hostTest` at its time, unless this process scheduled them already: "pause" and
    /// "resume" hold and release the frames for the host, "detach", "teardown" and "attach" (again to
    /// `view`, while it lives) do what they say; each is logged with the process's footprint.
    static void scheduleHostTest(const std::weak_ptr<Target>& target, const std::weak_ptr<platform::View>& view);

private:
    static void hostTestEvent(Target& target, const std::string& event, const std::weak_ptr<platform::View>& view);
};

} // namespace tour
