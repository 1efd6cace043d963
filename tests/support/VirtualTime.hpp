#pragma once

#include "platform/dispatch/Clock.hpp"

#include <chrono>

namespace testing_support {

/// Installs the virtual clock for one test.
struct VirtualTime {
    explicit VirtualTime(double start = 1000.0) { platform::VirtualClock::install(start); }
    ~VirtualTime() { platform::VirtualClock::uninstall(); }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;
};

/// Real seconds since construction, whatever clock is installed.
class Stopwatch {
public:
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace testing_support
