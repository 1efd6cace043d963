#include "tour/ScriptedEvents.hpp"

#include "platform/dispatch/DispatchQueue.hpp"
#include "tour/HostWatch.hpp"
#include "tour/TourSettings.hpp"

#include <string_view>
#include <vector>

namespace tour {

void ScriptedEvents::scheduleAutoSwitch(const std::function<void(char letter)>& change) {
    const auto value = settings::reads().text("autoSwitch");
    if (!value) return;
    for (const auto item : settings::listItems(*value)) {
        const char letter = item.back();
        const auto delay = settings::number(item.substr(0, item.size() - 1));
        if ((letter != 'n' && letter != 'p') || !delay) continue;
        platform::DispatchQueue::main().asyncAfter(*delay, [change, letter] { change(letter); });
    }
}

void ScriptedEvents::scheduleAutoSettings(const std::function<void(bool open)>& show) {
    const auto value = settings::reads().text("autoSettings");
    if (!value) return;
    std::vector<double> times;
    for (const auto piece : settings::listItems(*value)) {
        if (const auto time = settings::number(piece)) times.push_back(*time);
    }
    if (times.size() < 2) return;
    const auto main = platform::DispatchQueue::main();
    main.asyncAfter(times[0], [show] { show(true); });
    main.asyncAfter(times[1], [show] { show(false); });
}

void ScriptedEvents::scheduleHostTest(const std::function<void(const std::string& event)>& event) {
    if (HostWatch::hostTestScheduled()) return;
    const auto script = settings::reads().text("hostTest");
    if (!script) return;
    HostWatch::markHostTestScheduled();
    for (const auto piece : settings::listItems(*script, false)) {
        const auto at = piece.find('@');
        if (at == std::string_view::npos || piece.find('@', at + 1) != std::string_view::npos) continue;
        const auto delay = settings::number(piece.substr(at + 1));
        if (!delay) continue;
        platform::DispatchQueue::main().asyncAfter(*delay,
                                                   [event, name = std::string(piece.substr(0, at))] { event(name); });
    }
}

} // namespace tour
