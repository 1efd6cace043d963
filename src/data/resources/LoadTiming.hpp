#pragma once

#include "platform/dispatch/Clock.hpp"

#include <string>
#include <type_traits>
#include <utility>

namespace data {

/// How the loaders tell the program's hitch diagnostics what their reads cost. The diagnostics sit
/// above the data floor and install their timer here; without one, or while it is off, the loaders
/// only run. Installed before `main`; read from any thread.
struct LoadTimer {
    /// Whether events are noted at all.
    bool (*enabled)() = nullptr;
    /// Notes an event's text.
    void (*note)(const std::string& message) = nullptr;
    /// Notes "<label> <ms>ms".
    void (*noteTimed)(const std::string& label, double ms) = nullptr;
};

void installLoadTimer(const LoadTimer& timer);
const LoadTimer& loadTimer();

/// Whether the installed timer is on.
inline bool loadTimingEnabled() {
    const LoadTimer& timer = loadTimer();
    return timer.enabled && timer.enabled();
}

/// Notes `message` when the timer is on.
inline void noteLoad(const std::string& message) {
    if (loadTimingEnabled()) loadTimer().note(message);
}

/// Runs `body` and, when the timer is on and the body took at least `minMs` milliseconds, notes it
/// under `label()` (called only then). An exception from the body passes on and notes nothing.
template <class Label, class Body>
decltype(auto) timedLoad(Label&& label, double minMs, Body&& body) {
    if (!loadTimingEnabled()) return std::forward<Body>(body)();
    const double t0 = platform::mediaTime();
    const auto noteIfLong = [&] {
        const double ms = (platform::mediaTime() - t0) * 1000.0;
        if (ms >= minMs) loadTimer().noteTimed(std::string(label()), ms);
    };
    if constexpr (std::is_void_v<decltype(std::forward<Body>(body)())>) {
        std::forward<Body>(body)();
        noteIfLong();
    } else {
        decltype(auto) result = std::forward<Body>(body)();
        noteIfLong();
        return result;
    }
}

} // namespace data
