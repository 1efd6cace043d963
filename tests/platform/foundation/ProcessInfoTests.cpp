/*
 * Compares the figures the program reports about its machine, process and user with what the
 * system or a prepared text says. Live readings get broad bounds, since their exact values differ
 * between machines, while the parsers in the detail namespace get fixed kernel texts and exact
 * results. Environment variables are replaced through scoped objects. Launch arguments and the low
 * power override are shared by the whole process, so the tests that set them put them back.
 */
#include "platform/foundation/ProcessInfo.hpp"

#include "platform/foundation/Defaults.hpp"

#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace ProcessInfo = platform::ProcessInfo;
using platform::Defaults;
using testing_support::ScopedEnvironment;

namespace {

// Seconds since the epoch on the real-time clock, the scale on which the process start time is
// compared.
double wallClock() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace

TEST(ProcessInfo, ReportsPlausibleMachineAndProcessFigures) {
    EXPECT_GT(ProcessInfo::physicalMemory(), 64ull << 20);
    EXPECT_GE(ProcessInfo::processorCount(), 1u);
    EXPECT_GE(ProcessInfo::activeProcessorCount(), 1u);

    // An absent reading ends the test here, before the optional is dereferenced.
    const auto resident = ProcessInfo::residentMemory();
    ASSERT_TRUE(resident.has_value());
    EXPECT_GT(*resident, 1ull << 20);
    EXPECT_LT(*resident, ProcessInfo::physicalMemory());

    const auto load = ProcessInfo::hostCPULoad();
    ASSERT_TRUE(load.has_value());
    // The sum is checked rather than its parts, as a single counter may well be zero.
    EXPECT_GT(load->user + load->system + load->idle, 0u);
    const auto vm = ProcessInfo::vmStatistics();
    ASSERT_TRUE(vm.has_value());
    EXPECT_GT(vm->faults, 0u);

    // CPU time grows with work done.
    const auto before = ProcessInfo::cpuTimes();
    volatile double sink = 0;
    // The loop spins instead of sleeping because a sleeping thread uses no CPU time; the volatile
    // sink keeps the square roots from being optimised away.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < until) sink = sink + std::sqrt(sink + 2.0);
    const auto after = ProcessInfo::cpuTimes();
    EXPECT_GT(after.user + after.system, before.user + before.system);
}

TEST(ProcessInfo, StartTimeIsTheProcessesNotTheCurrentTime) {
    const double first = ProcessInfo::processStartTime();
    const double now = wallClock();
    EXPECT_LE(first, now);
    EXPECT_GT(first, now - 3600); // this test process started moments ago
    // The pause is three times the tolerance below: a function that returned the current time
    // would be off by at least 0.3 seconds and fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A fixed instant, measured to the kernel's clock tick (not "now" at each call); the slack beyond
    // the tick covers a busy machine pausing the test between its two clock readings.
    EXPECT_NEAR(ProcessInfo::processStartTime(), first, 0.1);
}

TEST(ProcessInfo, HomeFolderComesFromTheUserDatabaseBeforeHome) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // HOME is pointed elsewhere so that the two sources differ and the result shows which one was
    // used.
    const ScopedEnvironment home("HOME", "/somewhere/else");
    EXPECT_EQ(ProcessInfo::homeDirectory(), std::filesystem::path(entry->pw_dir));
}

TEST(ProcessInfo, CachesFolderFollowsXdgCacheHomeOnlyWhenAbsolute) {
    // HOME is fixed too, since the fallback path is built from it.
    const ScopedEnvironment home("HOME", "/home/someone"), cache("XDG_CACHE_HOME", "/var/cache/someone");
    EXPECT_EQ(ProcessInfo::userCachesFolder(), std::filesystem::path("/var/cache/someone"));
    // The XDG rules tell programs to ignore a relative path, so this counts as unset.
    cache.set("relative/cache");
    EXPECT_EQ(ProcessInfo::userCachesFolder(), std::filesystem::path("/home/someone/.cache"));
    cache.set(nullptr);
    EXPECT_EQ(ProcessInfo::userCachesFolder(), std::filesystem::path("/home/someone/.cache"));
}

TEST(ProcessInfo, ParsesTheKernelsTexts) {
    // The command name may hold blanks and parentheses; the start time is field 22.
    const std::string fields = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 123456 20 21\n";
    // Counting has to resume after the last closing parenthesis: there S is field 3, the numbers 1
    // to 18 are fields 4 to 21, and 123456 is field 22.
    EXPECT_EQ(ProcessInfo::detail::startTicks("42 (nimbrel) (a b)" + fields), 123456u);
    EXPECT_EQ(ProcessInfo::detail::startTicks("42 (plain)" + fields), 123456u);
    // The text ends at field 5, so there is no start time to return.
    EXPECT_EQ(ProcessInfo::detail::startTicks("42 (short) S 1 2"), std::nullopt);
    EXPECT_EQ(ProcessInfo::detail::startTicks("no parenthesis"), std::nullopt);
    // Field 22 is present but negative, which is no valid tick count.
    EXPECT_EQ(ProcessInfo::detail::startTicks("42 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -5 1"), std::nullopt);

    // The columns are user, nice, system, idle, I/O wait, interrupts and soft interrupts. System
    // becomes 40 + 2 + 3 = 45 and idle 1000 + 10 = 1010; the cpu0 line must not be added.
    const auto load = ProcessInfo::detail::hostCPULoad("cpu  100 5 40 1000 10 2 3 0 0 0\ncpu0 50 2 20 500 5 1 1 0 0 0\n");
    ASSERT_TRUE(load.has_value());
    EXPECT_EQ(load->user, 100u);
    EXPECT_EQ(load->nice, 5u);
    EXPECT_EQ(load->system, 45u); // interrupts count as system time
    EXPECT_EQ(load->idle, 1010u); // waiting for I/O counts as idle
    // A single core's line does not stand in for the missing total, and a total with too few
    // columns is refused.
    EXPECT_EQ(ProcessInfo::detail::hostCPULoad("cpu0 1 2 3 4\n"), std::nullopt);
    EXPECT_EQ(ProcessInfo::detail::hostCPULoad("cpu 1 2\n"), std::nullopt);

    // Major faults, those that need a read from disk, are what is reported as page-ins.
    const auto vm = ProcessInfo::detail::vmStatistics("nr_free_pages 10\npgfault 900\npgmajfault 7\npswpin 3\n");
    ASSERT_TRUE(vm.has_value());
    EXPECT_EQ(vm->faults, 900u);
    EXPECT_EQ(vm->pageins, 7u);
    EXPECT_EQ(vm->swapins, 3u);
    EXPECT_EQ(vm->compressions, 0u); // no compressed swap cache on this kernel
    EXPECT_EQ(ProcessInfo::detail::vmStatistics("nr_free_pages 10\n"), std::nullopt);
}

TEST(ProcessInfo, ThermalStateIsNominalUnlessTheTestSettingForcesIt) {
    struct Case {
        std::vector<std::string> args;
        ProcessInfo::ThermalState expected;
    };
    // Numbers outside the range are clamped: 9 ends at critical like 3, and -1 at nominal. Text
    // that is no number counts as nominal.
    const Case cases[] = {
        {{}, ProcessInfo::ThermalState::nominal},
        {{"-testThermal", "2"}, ProcessInfo::ThermalState::serious},
        {{"-testThermal", "3"}, ProcessInfo::ThermalState::critical},
        {{"-testThermal", "9"}, ProcessInfo::ThermalState::critical},
        {{"-testThermal", "-1"}, ProcessInfo::ThermalState::nominal},
        {{"-testThermal", "hot"}, ProcessInfo::ThermalState::nominal},
    };
    Defaults settings{std::filesystem::path()};
    for (const auto& c : cases) {
        Defaults::setArguments(c.args);
        EXPECT_EQ(ProcessInfo::thermalState(settings), c.expected) << (c.args.empty() ? "absent" : c.args[1]);
    }
    // The arguments are static state, so the last case would otherwise carry over into later
    // tests.
    Defaults::setArguments({});
}

TEST(ProcessInfo, LowPowerModeIsOffUnlessForced) {
    EXPECT_FALSE(ProcessInfo::lowPowerMode());
    ProcessInfo::overrideLowPowerMode(true);
    EXPECT_TRUE(ProcessInfo::lowPowerMode());
    // An empty optional removes the override, which is different from forcing the mode off.
    ProcessInfo::overrideLowPowerMode(std::nullopt);
    EXPECT_FALSE(ProcessInfo::lowPowerMode());
}
