/*
 * Answers questions about the process and the machine from system calls and from text files under
 * /proc. Such a text comes from readProcFile, is cut into views by words and, where it has several
 * lines, by lines, and its numbers go through parseCount. A failed step travels upward as nullopt,
 * though processStartTime falls back to the current time. The parsers in detail take text rather
 * than open files, so they work on any sample. The power answer combines two process-wide atomics
 * with the stored defaults.
 */
#include "platform/foundation/ProcessInfo.hpp"

#include "platform/foundation/Defaults.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace platform::ProcessInfo {

namespace {

/// A whole file of /proc (whose sizes read as 0, so it is read to the end).
std::optional<std::string> readProcFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal can interrupt the read before any data arrives; that is no failure, so it
            // is tried again.
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::optional<std::uint64_t> parseCount(std::string_view text) {
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "12x" is refused although from_chars would accept its
    // first two digits, and so is an empty text.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// The views point into the given text, which must outlive them. Runs of blanks count as one gap. A
// newline does not split words, so it stays attached to the last one.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// A last line without a newline is still returned, and a final newline adds no empty line: "a\nb"
// and "a\nb\n" both give two lines.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        out.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

double secondsOf(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9; }

double secondsOf(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

double now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return secondsOf(t);
}

// -1 none, 0 off, 1 on.
std::atomic<int> lowPowerOverride{-1};
std::atomic<bool> systemPowerSaver{false};

} // namespace

namespace detail {

std::optional<std::uint64_t> startTicks(std::string_view procPidStat) {
    // The second field is the command name in parentheses, which may itself hold blanks and
    // parentheses: the fields resume after the last ')'. The start time is field 22, the 20th after it.
    const auto close = procPidStat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // For "7 (a) b) S 1" the search from the end finds the second parenthesis, so the fields begin
    // with "S".
    const auto fields = words(procPidStat.substr(close + 1));
    if (fields.size() < 20) return std::nullopt;
    // Index 0 here is field 3 of the line, so field 22 is index 19.
    std::string_view field = fields[19];
    while (!field.empty() && (field.back() == '\n' || field.back() == '\r')) field.remove_suffix(1);
    return parseCount(field);
}

std::optional<HostCPULoad> hostCPULoad(std::string_view procStat) {
    for (const auto line : lines(procStat)) {
        const auto fields = words(line);
        // The whole word is compared, so the per-processor lines such as "cpu0" are skipped and
        // just the summed line counts.
        if (fields.empty() || fields[0] != "cpu") continue;
        // user nice system idle iowait irq softirq ...
        std::uint64_t ticks[7] = {};
        // The label is not a value, hence the minus one. Columns after the seventh are ignored,
        // and absent ones stay 0.
        const std::size_t n = std::min<std::size_t>(fields.size() - 1, 7);
        // Without the fourth value there is no idle time, and the load would be meaningless.
        if (n < 4) return std::nullopt;
        for (std::size_t i = 0; i < n; ++i) {
            const auto value = parseCount(fields[i + 1]);
            if (!value) return std::nullopt;
            ticks[i] = *value;
        }
        // "cpu 10 1 5 80 4 2 3" gives user 10, nice 1, system 5 + 2 + 3 = 10 and idle 80 + 4 = 84.
        return HostCPULoad{ticks[0], ticks[1], ticks[2] + ticks[5] + ticks[6], ticks[3] + ticks[4]};
    }
    return std::nullopt;
}

std::optional<VMStatistics> vmStatistics(std::string_view procVmstat) {
    VMStatistics stats;
    bool found = false;
    for (const auto line : lines(procVmstat)) {
        const auto fields = words(line);
        if (fields.size() != 2) continue;
        std::uint64_t* target = nullptr;
        if (fields[0] == "zswpin") target = &stats.decompressions;
        else if (fields[0] == "zswpout") target = &stats.compressions;
        else if (fields[0] == "pgmajfault") target = &stats.pageins;
        else if (fields[0] == "pgfault") target = &stats.faults;
        else if (fields[0] == "pswpin") target = &stats.swapins;
        if (!target) continue;
        // A value that does not parse leaves its counter at 0 and does not count as found.
        if (const auto value = parseCount(fields[1])) {
            *target = *value;
            found = true;
        }
    }
    if (!found) return std::nullopt;
    return stats;
}

} // namespace detail

std::uint64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 when it cannot tell, which must not reach the unsigned product.
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

unsigned processorCount() { return static_cast<unsigned>(std::max(1L, ::sysconf(_SC_NPROCESSORS_CONF))); }

unsigned activeProcessorCount() { return static_cast<unsigned>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN))); }

double processStartTime() {
    const double current = now();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const auto stat = readProcFile("/proc/self/stat");
    const auto ticks = stat ? detail::startTicks(*stat) : std::nullopt;
    timespec sinceBoot{};
    if (!ticks || ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0) return current;
    // The kernel counts the start on the boot-time clock; its distance to that clock's reading now is
    // the process's age. (Adding the age to /proc/stat's "btime" would lose up to a second: btime is
    // given in whole seconds.)
    const double age = secondsOf(sinceBoot) - static_cast<double>(*ticks) / static_cast<double>(ticksPerSecond);
    // A negative age would put the start in the future, so it is taken as 0.
    return current - std::max(0.0, age);
}

std::filesystem::path homeDirectory() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // The record did not fit, so the buffer doubles and the lookup repeats. Growth stops once
        // the buffer has reached 1 MiB, and $HOME is tried instead.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // The folder name lies inside the local buffer; the returned path copies it before the
        // buffer goes away.
        if (error == 0 && found && found->pw_dir && found->pw_dir[0] != '\0') return found->pw_dir;
        break;
    }
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return home;
    return {};
}

std::filesystem::path userCachesFolder() {
    // A relative or empty value is passed over, as the result would depend on the working
    // directory.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') return cache;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / ".cache";
    if (const auto home = homeDirectory(); !home.empty()) return home / ".cache";
    return {};
}

ThermalState thermalState() { return thermalState(Defaults::standard()); }

ThermalState thermalState(const Defaults& settings) {
    if (!settings.has("testThermal")) return ThermalState::nominal;
    // Clamping comes before the cast, so the result is one of the named states: 7 becomes critical
    // and -2 nominal.
    return static_cast<ThermalState>(std::clamp<std::int64_t>(settings.integer("testThermal"), 0, 3));
}

bool lowPowerMode() {
    const int forced = lowPowerOverride.load();
    // A forced answer wins in both directions, so a forced "off" hides the power profile and the
    // setting.
    if (forced >= 0) return forced == 1;
    return systemPowerSaver.load() || Defaults::standard().boolean("lowPowerMode");
}

void overrideLowPowerMode(std::optional<bool> on) { lowPowerOverride.store(on ? (*on ? 1 : 0) : -1); }

void setSystemPowerSaver(bool on) { systemPowerSaver.store(on); }

std::optional<std::uint64_t> residentMemory() {
    const auto statm = readProcFile("/proc/self/statm");
    if (!statm) return std::nullopt;
    const auto fields = words(*statm);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (fields.size() < 2 || pageSize <= 0) return std::nullopt;
    // The second field is the resident size in pages: 500 pages of 4096 bytes are 2048000 bytes.
    const auto pages = parseCount(fields[1]);
    if (!pages) return std::nullopt;
    return *pages * static_cast<std::uint64_t>(pageSize);
}

CPUTimes cpuTimes() {
    rusage usage{};
    // A failed call yields zero for both times, which the caller cannot tell from a process that
    // has used none.
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return {};
    return {secondsOf(usage.ru_utime), secondsOf(usage.ru_stime)};
}

std::optional<HostCPULoad> hostCPULoad() {
    const auto text = readProcFile("/proc/stat");
    return text ? detail::hostCPULoad(*text) : std::nullopt;
}

std::optional<VMStatistics> vmStatistics() {
    const auto text = readProcFile("/proc/vmstat");
    return text ? detail::vmStatistics(*text) : std::nullopt;
}

} // namespace platform::ProcessInfo
