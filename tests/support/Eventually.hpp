#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

/// How long a test waits for an event (a background build or load, a frame back from the GPU, a file
/// written) before it counts as hung. Only a bound on a hang, never a measure of speed: on a busy
/// two-core machine running the whole suite, or under a sanitizer, a world's pipelines take minutes to
/// build with a cold shader cache. It ends a wait a minute before ctest ends the test (at 300 s), so that
/// a hang fails with the test's own message rather than a bare timeout.
constexpr double hangBoundSeconds = 240;

/// Polls `done` until it holds, for at most `seconds` of real time; whether it held.
template <class Done>
bool eventually(Done done, double seconds = hangBoundSeconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace testing_support
