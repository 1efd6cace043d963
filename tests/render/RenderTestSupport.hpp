#pragma once

#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "render/SettingsStore.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace render_test {

/// Settings for one test: launch arguments ("-key value" pairs) and a stored domain in memory, read
/// through the program's settings readers; both are gone afterwards.
class Settings {
public:
    explicit Settings(std::vector<std::string> arguments = {}) : scoped_(store) {
        platform::Defaults::setArguments(arguments);
    }
    ~Settings() { platform::Defaults::setArguments({}); }

    platform::Defaults store{""};

private:
    render::testing::ScopedSettingsStore scoped_;
};

/// Captures the lines of the log channels while it lives.
class LogCapture {
public:
    LogCapture() {
        previous_ = platform::Log::setSink([this](platform::Log::Channel channel, const std::string& line) {
            std::lock_guard guard(lock_);
            (channel == platform::Log::Channel::standardOutput ? out_ : system_).push_back(line);
        });
    }
    ~LogCapture() { platform::Log::setSink(previous_); }

    /// Lines of the system log ("Nimbrel: ...") and of standard output.
    std::vector<std::string> system() const {
        std::lock_guard guard(lock_);
        return system_;
    }
    std::vector<std::string> out() const {
        std::lock_guard guard(lock_);
        return out_;
    }
    /// System-log lines that contain `text`.
    std::vector<std::string> systemContaining(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& line : system())
            if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    }
    void clear() {
        std::lock_guard guard(lock_);
        system_.clear();
        out_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> system_;
    std::vector<std::string> out_;
    platform::Log::Sink previous_;
};

} // namespace render_test
