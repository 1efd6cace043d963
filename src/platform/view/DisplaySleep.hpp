#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// Keeping the displays awake while something plays that people watch. Holds are counted per process
/// and named for the diagnostics; while any is held the display may not sleep for want of input.
namespace platform::DisplaySleep {

/// Takes a hold named `name`; its id, or nullopt when the system refuses it.
std::optional<std::uint32_t> preventIdleSleep(const std::string& name);
/// Lets go of the hold `id` (unknown ids are ignored).
void allowIdleSleep(std::uint32_t id);
/// How many holds the process has (tests and diagnostics).
int holdCount();

} // namespace platform::DisplaySleep
