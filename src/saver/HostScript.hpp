#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace saver {

/// The host events of a headless run, written as steps separated by ";": "start <view>",
/// "stop <view>", "hide <view>", "show <view>", "sleep", "wake", "screens" (the screen layout
/// changed), "willstop" (the host stops the saver), "wait <seconds>" and "quit".
struct HostScript {
    enum class Kind { start, stop, hide, show, sleep, wake, screens, willStop, wait, quit };
    struct Step {
        Kind kind;
        int view = 0;
        double seconds = 0;
        bool operator==(const Step&) const = default;
    };

    /// The steps of `text`; none, with `failure` naming the bad step, when a step is not understood.
    static std::optional<HostScript> parse(std::string_view text, std::string* failure = nullptr);

    std::vector<Step> steps;
};

} // namespace saver
