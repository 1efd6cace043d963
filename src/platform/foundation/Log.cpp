/*
 * Formats text and sends whole lines to a sink, standard output, standard error or syslog. The
 * public logging calls pass their channel and prefix to write, which builds the line first and
 * then holds the one shared lock while it picks the destination. An installed sink takes the line
 * and ends the path there.
 */
#include "platform/foundation/Log.hpp"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace platform {

std::string stringf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so the second pass needs one of its own.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string result;
    if (needed > 0) {
        // vsnprintf also writes a terminating zero: "abc" needs 3, gets 4 bytes, and is cut back
        // to 3.
        result.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(result.data(), result.size(), format, args);
        result.resize(static_cast<size_t>(needed));
    }
    va_end(args);
    return result;
}

namespace Log {
namespace {

struct State {
    std::mutex lock;
    Sink sink;
    bool syslogOpen = false;
    bool useSyslog = false;
};

// Never destroyed, so that code running while the process exits (static destructors, exit handlers,
// threads still at work) can still log.
State& state() {
    static auto* s = new State;
    return *s;
}

void write(Channel channel, std::string_view prefix, std::string_view message) {
    std::string line;
    line.reserve(prefix.size() + message.size() + 1);
    line.append(prefix).append(message);
    State& s = state();
    std::lock_guard guard(s.lock);
    if (s.sink) {
        // The sink runs under the lock, so it must not log or call setSink itself.
        s.sink(channel, line);
        return;
    }
    if (channel == Channel::standardOutput) {
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return;
    }
    if (s.useSyslog) {
        if (!s.syslogOpen) {
            openlog("nimbrel", LOG_PID, LOG_USER);
            s.syslogOpen = true;
        }
        // The line goes in as an argument, so percent signs in a message are not read as a format.
        syslog(LOG_NOTICE, "%s", line.c_str());
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

void system(std::string_view message) { write(Channel::system, "Nimbrel: ", message); }
void saver(std::string_view message) { write(Channel::saver, "Nimbrel saver: ", message); }
void out(std::string_view line) { write(Channel::standardOutput, "", line); }

void setUseSyslog(bool on) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.useSyslog = on;
}

// An empty sink sends lines back to the streams.
Sink setSink(Sink sink) {
    State& s = state();
    std::lock_guard guard(s.lock);
    std::swap(s.sink, sink);
    return sink;
}

} // namespace Log
} // namespace platform
