#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

/// printf-style formatting into a std::string. The format must be a literal written in the code;
/// names, paths and error texts from anywhere else are passed as "%s" arguments, never as the format.
std::string stringf(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// The program's three output channels:
/// - the system log: status and failure lines, written as "Nimbrel: " + message;
/// - the saver's log: the screen-saver lifecycle, written as "Nimbrel saver: " + message;
/// - standard output: machine-readable diagnostic lines ("PERF ", "HITCH ", ...) written as given.
/// Log lines go to standard error, and also to syslog once `setUseSyslog(true)` was called (the host
/// does that when it runs as a screen saver). Every call writes one whole line and is thread-safe.
namespace Log {

enum class Channel { system, saver, standardOutput };

void system(std::string_view message);
void saver(std::string_view message);
void out(std::string_view line);

void setUseSyslog(bool on);

/// Tests capture the lines: while a sink is set, lines go to it (with their prefix) instead of the
/// process's streams. Returns the previous sink.
using Sink = std::function<void(Channel, const std::string& line)>;
Sink setSink(Sink sink);

} // namespace Log
} // namespace platform
