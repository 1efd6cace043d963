#pragma once

#include <functional>
#include <string>

namespace tour {

/// The events that test settings script, each scheduled on the main queue at its delay in seconds:
/// scene changes (`autoSwitch`, e.g. "12n,20p"), the settings panel opened then closed
/// (`autoSettings`, two times) and host events (`hostTest`, e.g. "pause@3,resume@5", once per
/// process). Malformed items are skipped. Main thread.
class ScriptedEvents {
public:
    /// Calls `change` with 'n' (next) or 'p' (previous) at each time of `autoSwitch`.
    static void scheduleAutoSwitch(const std::function<void(char letter)>& change);
    /// Calls `show` with true at the first time of `autoSettings` and with false at the second.
    static void scheduleAutoSettings(const std::function<void(bool open)>& show);
    /// Calls `event` with each event of `hostTest` at its time, unless this process scheduled them
    /// already.
    static void scheduleHostTest(const std::function<void(const std::string& event)>& event);
};

} // namespace tour
