#pragma once

#include "platform/foundation/Log.hpp"

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

/// Routes the log lines to `sink` while it lives and puts the previous sink back afterwards, so that
/// a failing assertion in between cannot leave a test's sink behind for the next test.
class ScopedLogSink {
public:
    explicit ScopedLogSink(platform::Log::Sink sink) : previous_(platform::Log::setSink(std::move(sink))) {}
    ~ScopedLogSink() { platform::Log::setSink(std::move(previous_)); }
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    platform::Log::Sink previous_;
};

/// Captures the log lines written while it lives, from any thread (loaders and completion handlers
/// log from their own threads). Reads return copies taken under the lock.
class LogCapture {
public:
    LogCapture()
        : sink_([this](platform::Log::Channel channel, const std::string& line) {
              std::lock_guard guard(lock_);
              all_.push_back(line);
              (channel == platform::Log::Channel::standardOutput ? out_ : system_).push_back(line);
          }) {}
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Every line, of every channel, in the order written.
    std::vector<std::string> lines() const {
        std::lock_guard guard(lock_);
        return all_;
    }
    /// Lines of the system and saver logs ("Nimbrel: ...", "Nimbrel saver: ...").
    std::vector<std::string> system() const {
        std::lock_guard guard(lock_);
        return system_;
    }
    /// Lines of standard output.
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
    /// How many lines of any channel contain `fragment`.
    std::size_t count(const std::string& fragment) const {
        std::size_t n = 0;
        for (const auto& line : lines())
            if (line.find(fragment) != std::string::npos) ++n;
        return n;
    }
    void clear() {
        std::lock_guard guard(lock_);
        all_.clear();
        system_.clear();
        out_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> all_;
    std::vector<std::string> system_;
    std::vector<std::string> out_;
    // Last, so that the sink is set once the lists exist and removed before they go.
    ScopedLogSink sink_;
};

} // namespace testing_support
