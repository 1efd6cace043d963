#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

class Defaults;

/// What the system tells about this process and the machine: memory, start time, home folder, power
/// and thermal state, and the counters the diagnostics sample. Every function may be called from any
/// thread and reads the kernel anew (nothing is cached).
namespace ProcessInfo {

/// The machine's physical memory in bytes (0 when unknown).
std::uint64_t physicalMemory();

/// Processors configured in the machine and processors online now (each at least 1).
unsigned processorCount();
unsigned activeProcessorCount();

/// When this process started, in seconds since 1970 (microsecond scale, from the kernel's start time
/// of the process); the current time when the kernel does not tell, and never later than now.
double processStartTime();

/// The home folder of the process's real user from the user database; $HOME when the database has
/// no entry or no home folder for the user; empty when neither is known.
std::filesystem::path homeDirectory();

/// The user's caches folder: $XDG_CACHE_HOME when that holds an absolute path, else ".cache" in the
/// home folder ($HOME first, then `homeDirectory()`); empty when there is no home folder at all.
std::filesystem::path userCachesFolder();

/// The thermal pressure on the machine (the raw values are what the diagnostic lines print).
enum class ThermalState { nominal = 0, fair = 1, serious = 2, critical = 3 };

/// Linux offers no portable thermal-pressure signal, so the state is nominal unless the setting
/// "testThermal" forces another (its integer value clamped to 0..3). The first form reads the
/// standard defaults.
ThermalState thermalState();
ThermalState thermalState(const Defaults& settings);

/// Whether the system asks programs to save power: the answer forced with `overrideLowPowerMode`
/// (tests), else yes while the system's power profile saves power (`setSystemPowerSaver`) or the
/// setting "lowPowerMode" of the standard defaults is on (false when absent).
bool lowPowerMode();
/// Forces the answer of `lowPowerMode()`; nullopt returns to the system's answer.
void overrideLowPowerMode(std::optional<bool> on);
/// Records whether the system's power profile saves power (its follower sets it).
void setSystemPowerSaver(bool on);

/// The process's resident memory in bytes (its physical footprint on this platform); nullopt when the
/// kernel does not tell.
std::optional<std::uint64_t> residentMemory();

/// CPU seconds this process spent in user and in system mode (microseconds included).
struct CPUTimes {
    double user = 0;
    double system = 0;
};
CPUTimes cpuTimes();

/// The machine's CPU time in clock ticks since boot, summed over all processors: time spent on user
/// code, on niced user code, in the kernel (interrupts included) and idle (waiting for I/O included).
struct HostCPULoad {
    std::uint64_t user = 0;
    std::uint64_t nice = 0;
    std::uint64_t system = 0;
    std::uint64_t idle = 0;
};
std::optional<HostCPULoad> hostCPULoad();

/// The machine's paging counters since boot: pages decompressed from and compressed into the
/// compressed swap cache (0 when the kernel has none), major faults (page-ins from disk), all page
/// faults, and pages swapped in.
struct VMStatistics {
    std::uint64_t decompressions = 0;
    std::uint64_t compressions = 0;
    std::uint64_t pageins = 0;
    std::uint64_t faults = 0;
    std::uint64_t swapins = 0;
};
std::optional<VMStatistics> vmStatistics();

/// Parsers of the kernel's texts, exposed for the tests.
namespace detail {
/// The start time field (clock ticks after boot) of a /proc/<pid>/stat line.
std::optional<std::uint64_t> startTicks(std::string_view procPidStat);
/// The summed "cpu" line of /proc/stat.
std::optional<HostCPULoad> hostCPULoad(std::string_view procStat);
/// The counters of /proc/vmstat; nullopt when the text has none of them.
std::optional<VMStatistics> vmStatistics(std::string_view procVmstat);
} // namespace detail

} // namespace ProcessInfo
} // namespace platform
