/*
 * Turns three test settings into delayed callbacks on the main queue that act on the tour. The
 * schedulers share one pattern: split the text, parse the delays, drop what does not parse and
 * post weakly bound callbacks. Host events pass through `hostTestEvent`, which logs the memory
 * footprint before it acts, and a mark in `HostWatch` keeps a second call from scheduling them
 * again.
 */
#include "tour/ScriptedEvents.hpp"

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "tour/HostWatch.hpp"
#include "tour/TourSettings.hpp"

#include <string_view>
#include <vector>

namespace tour {

void ScriptedEvents::scheduleAutoSwitch(const std::weak_ptr<Target>& target) {
    const auto value = settings::reads().text("autoSwitch");
    if (!value) return;
    for (const auto item : settings::listItems(*value)) {
        // The last character is the direction and the rest the delay: "12n" is 'n' after 12
        // seconds. An item must hold at least one character here.
        const char letter = item.back();
        const auto delay = settings::number(item.substr(0, item.size() - 1));
        if ((letter != 'n' && letter != 'p') || !delay) continue;
        // Delays count from the scheduling, not from the previous item: "12n,20p" acts at 12 and
        // 20 seconds, 8 apart.
        platform::DispatchQueue::main().asyncAfter(*delay, platform::weakly(target, [letter](Target& self) {
            platform::Log::system(platform::stringf("autoSwitch %c", letter));
            self.requestChange(PendingSceneChange::Steps{letter == 'n' ? 1 : -1});
        }));
    }
}

void ScriptedEvents::scheduleAutoSettings(const std::weak_ptr<Target>& target) {
    const auto value = settings::reads().text("autoSettings");
    if (!value) return;
    std::vector<double> times;
    for (const auto entry : settings::listItems(*value)) {
        if (const auto time = settings::number(entry)) times.push_back(*time);
    }
    // Entries that are not numbers are already gone, so "5,x,9" opens at 5 and closes at 9. Times
    // after the second are ignored.
    if (times.size() < 2) return;
    const auto show = [target](bool open) {
        return platform::weakly(target, [open](Target& self) {
            platform::Log::system(open ? "LAUNCH autoSettings open" : "LAUNCH autoSettings close");
            self.setShowSettings(open);
        });
    };
    const auto main = platform::DispatchQueue::main();
    main.asyncAfter(times[0], show(true));
    main.asyncAfter(times[1], show(false));
}

void ScriptedEvents::scheduleHostTest(const std::weak_ptr<Target>& target, const std::weak_ptr<platform::View>& view) {
    if (HostWatch::hostTestScheduled()) return;
    const auto script = settings::reads().text("hostTest");
    if (!script) return;
    // Set only once a script was found, so a call without one leaves the test open to a later
    // call. A script whose items are all malformed still uses it up.
    HostWatch::markHostTestScheduled();
    for (const auto entry : settings::listItems(*script, false)) {
        const auto at = entry.find('@');
        // Exactly one '@' is accepted: "pause@3" passes, "pause" and "pause@3@4" are skipped.
        if (at == std::string_view::npos || entry.find('@', at + 1) != std::string_view::npos) continue;
        const auto delay = settings::number(entry.substr(at + 1));
        if (!delay) continue;
        // The name is copied into a string because `entry` is a view into text that may be gone
        // when the callback runs.
        platform::DispatchQueue::main().asyncAfter(
            *delay, platform::weakly(target, [view, name = std::string(entry.substr(0, at))](Target& self) {
                hostTestEvent(self, name, view);
            }));
    }
}

void ScriptedEvents::hostTestEvent(Target& target, const std::string& event, const std::weak_ptr<platform::View>& view) {
    // The shift by 20 turns bytes into whole megabytes; -1 is logged when the footprint is not
    // known.
    const auto resident = platform::ProcessInfo::residentMemory();
    platform::Log::system(platform::stringf("hostTest %s (footprint %d MB)", event.c_str(),
                                            resident ? static_cast<int>(*resident >> 20) : -1));
    // A name that matches no branch is logged and otherwise has no effect.
    if (event == "pause") {
        target.hostHoldsFrames(true);
    } else if (event == "resume") {
        target.hostHoldsFrames(false);
    } else if (event == "detach") {
        target.detach();
    } else if (event == "teardown") {
        target.teardown();
    } else if (event == "attach") {
        if (const auto shown = view.lock()) target.attach(shown);
    }
}

} // namespace tour
