/*
 * Lets a test read the log lines written during a scope, by swapping the log's sink and putting
 * the previous one back at the end.
 */
#pragma once

#include "platform/foundation/Log.hpp"

#include <string>
#include <vector>

namespace testing_data {

/// Captures the log lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        previous_ = platform::Log::setSink([this](platform::Log::Channel, const std::string& line) {
            lines_.push_back(line);
        });
    }
    ~LogCapture() { platform::Log::setSink(previous_); }
    // The installed sink holds this object's address, and a copy would put the old sink back a
    // second time.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }

private:
    platform::Log::Sink previous_;
    std::vector<std::string> lines_;
};

} // namespace testing_data
