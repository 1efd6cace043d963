/*
 * Collects timed events, GPU frame times and counter samples in bounded queues, and turns them
 * into text when a hitch or a load window is printed. Notes and GPU times arrive from any thread
 * under one lock, while the counter rings and wake times stay on the main thread without it. The
 * system counters are running totals, so a report subtracts an earlier sample from a fresh
 * reading. The run-loop observer feeds the same event queue with wakes that took too long.
 */
#include "render/diagnostics/HitchLog.hpp"

#include "data/resources/LoadTiming.hpp"

#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/TimeOfDay.hpp"
#include "render/settings/Settings.hpp"
#include "render/settings/SettingsStore.hpp"

#include <algorithm>
#include <cinttypes>
#include <deque>
#include <mutex>
#include <optional>

namespace render::HitchLog {

namespace {

constexpr std::size_t maxEvents = 64;
constexpr std::size_t maxGpu = 12;
constexpr std::size_t maxSamples = 40;
constexpr double reportWindow = 1.5;
// In seconds. A base sample this old keeps the differences from covering just the last moments
// before the report.
constexpr double baseAge = 0.3;

struct Event {
    double t;
    std::string s;
};
struct GpuTime {
    double t;
    double ms;
};
template <class T>
struct Sample {
    // Media time of the reading; `v` is empty when the counters could not be read, and readers
    // check its size before indexing.
    double t;
    std::vector<T> v;
};

// `events` and `gpu` are guarded by the lock; the rest belongs to the main thread.
struct State {
    std::mutex lock;
    std::deque<Event> events;
    std::deque<GpuTime> gpu;

    std::deque<Sample<std::uint64_t>> vmRing;
    std::deque<Sample<double>> cpuRing;
    // Counters at the previous report, the base for the next one when the ring holds no sample.
    std::vector<std::uint64_t> lastVM;
    std::optional<Sample<double>> winCPU;
    bool observerInstalled = false;
    double wakeStart = 0;
};

State& state() {
    static auto* s = new State; // never destroyed: background threads may note while the process exits
    return *s;
}

double ncpu() {
    static const double n = platform::ProcessInfo::activeProcessorCount();
    return n;
}

template <class T>
void keepLast(std::deque<T>& ring, std::size_t count) {
    while (ring.size() > count) ring.pop_front();
}

/// [decompressions, compressions, pageins, faults, swapins]; empty when the kernel does not tell.
std::vector<std::uint64_t> vmCounters() {
    const auto vm = platform::ProcessInfo::vmStatistics();
    if (!vm) return {};
    // `report` prints the differences by position, so this order must match its format string.
    return {vm->decompressions, vm->compressions, vm->pageins, vm->faults, vm->swapins};
}

/// [busy ticks, total ticks, own CPU seconds]; empty when the host's load is unknown.
std::vector<double> cpuCounters() {
    const auto load = platform::ProcessInfo::hostCPULoad();
    if (!load) return {};
    const auto own = platform::ProcessInfo::cpuTimes();
    const double busy = double(load->user + load->system + load->nice);
    return {busy, busy + double(load->idle), own.user + own.system};
}

// System load is the busy share of the ticks between two readings; the program's own is its CPU
// seconds over the wall time of all cores. With 300 busy of 600 ticks, and 1 CPU second in 0.5 s
// on 8 cores, that gives sys 50, own 25 and other 25. Missing counters, or no progress in ticks or
// time, give "cpu(-)" instead of a division by zero.
std::string cpuText(const std::vector<double>& a, const std::vector<double>& b, double dt) {
    if (a.size() != 3 || b.size() != 3 || !(b[1] > a[1]) || !(dt > 0)) return "cpu(-)";
    const double sys = (b[0] - a[0]) / (b[1] - a[1]) * 100.0;
    const double own = (b[2] - a[2]) / (dt * ncpu()) * 100.0;
    // The two figures come from different counters, so own can come out slightly above sys; the
    // clamp keeps the rest from going negative.
    const double other = std::max(0.0, sys - own);
    return platform::stringf("cpu(sys %.0f%% own %.0f%% other %.0f%%)", sys, own, other);
}

int thermal() { return static_cast<int>(platform::ProcessInfo::thermalState(settingsStore())); }

/// The newest sample at least `baseAge` old, else the oldest; null for an empty ring.
template <class T>
const Sample<T>* baseSample(const std::deque<Sample<T>>& ring, double now) {
    if (ring.empty()) return nullptr;
    // Newest samples sit at the back: with ages of 0.1, 0.2, 0.35 and 0.6 s this picks 0.35. The
    // pointer refers into the ring and holds only until that sample is dropped.
    for (auto it = ring.rbegin(); it != ring.rend(); ++it)
        if (now - it->t >= baseAge) return &*it;
    return &ring.front();
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

} // namespace

namespace detail {

bool readEnabled() {
    const int value = render::boolSetting("hitchLog") ? 1 : 0;
    int expected = -1;
    // Stores the setting only while the state is still -1, so when threads race, or a test has
    // already switched the log, the first value stays and every caller returns it.
    enabledState.compare_exchange_strong(expected, value, std::memory_order_relaxed);
    return enabledState.load(std::memory_order_relaxed) != 0;
}

std::string timedText(const std::string& label, double ms) { return platform::stringf("%s %.1fms", label.c_str(), ms); }

} // namespace detail

namespace {

// The loaders of the data floor note their reads through this timer.
const bool loadTimerInstalled = [] {
    // Runs during static initialisation, as the constant's initialiser. It hands over function
    // pointers without calling `enabled`, so the setting is not read here.
    data::installLoadTimer({&enabled, &note, [](const std::string& label, double ms) {
                                note(detail::timedText(label, ms));
                            }});
    return true;
}();

} // namespace

void note(const std::string& message) {
    if (!enabled()) return;
    // The time and text are made before the lock is taken, which keeps the locked part short; two
    // threads noting at once may therefore be stored slightly out of time order.
    Event event{platform::mediaTime(), (platform::isMainThread() ? "m " : "b ") + message};
    State& s = state();
    std::lock_guard guard(s.lock);
    s.events.push_back(std::move(event));
    keepLast(s.events, maxEvents);
}

void start() {
    NIMBREL_ASSERT_MAIN_THREAD();
    State& s = state();
    // A call while the log is off installs nothing and leaves the flag clear, so a later call can
    // still install the observer.
    if (!enabled() || s.observerInstalled) return;
    s.observerInstalled = true;
    platform::RunLoop::main().addObserver(platform::RunLoop::beforeWaiting | platform::RunLoop::afterWaiting,
                                          [](platform::RunLoop::Activity activity) { testing::observe(activity); });
}

void gpuFrame(double ms) {
    if (!enabled()) return;
    {
        State& s = state();
        std::lock_guard guard(s.lock);
        s.gpu.push_back({platform::mediaTime(), ms});
        keepLast(s.gpu, maxGpu);
    }
    // Outside the block above because `note` takes the same lock, which is not recursive; calling
    // it while holding the lock would deadlock.
    if (ms > 25) note(platform::stringf("gpu frame %.1fms", ms));
}

void sampleVM() {
    if (!enabled()) return;
    State& s = state();
    const double now = platform::mediaTime();
    s.vmRing.push_back({now, vmCounters()});
    keepLast(s.vmRing, maxSamples);
    s.cpuRing.push_back({now, cpuCounters()});
    keepLast(s.cpuRing, maxSamples);
}

void window(const std::string& site) {
    if (!enabled()) return;
    State& s = state();
    const double now = platform::mediaTime();
    Sample<double> current{now, cpuCounters()};
    // Covers the time since the previous call; the first call has nothing to compare with and
    // prints "cpu(-)".
    const std::string cpu = s.winCPU ? cpuText(s.winCPU->v, current.v, now - s.winCPU->t) : "cpu(-)";
    s.winCPU = std::move(current);
    platform::Log::out(platform::stringf("SYSW %s %s therm=%d", site.c_str(), cpu.c_str(), thermal()));
}

void report(const std::string& site, double siteTime, double gap, const std::string& extra) {
    if (!enabled()) return;
    State& s = state();
    const double now = platform::mediaTime();

    const std::vector<std::uint64_t> vmNow = vmCounters();
    // Prefers a ring sample; with an empty ring the counters kept from the previous report serve
    // as the base.
    if (const auto* base = baseSample(s.vmRing, now)) s.lastVM = base->v;
    std::string vm = "vm(-)";
    if (!vmNow.empty() && vmNow.size() == s.lastVM.size() && vmNow.size() == 5) {
        std::uint64_t d[5];
        for (int i = 0; i < 5; ++i) d[i] = vmNow[i] - s.lastVM[i];
        vm = platform::stringf("vm(decomp %" PRIu64 " comp %" PRIu64 " pagein %" PRIu64 " faults %" PRIu64
                               " swapin %" PRIu64 ")",
                               d[0], d[1], d[2], d[3], d[4]);
    }
    s.lastVM = vmNow;

    std::string cpu = "cpu(-)";
    if (const auto* base = baseSample(s.cpuRing, now)) cpu = cpuText(base->v, cpuCounters(), now - base->t);
    cpu += platform::stringf(" therm=%d", thermal());

    std::vector<std::string> events;
    std::vector<std::string> gpu;
    {
        std::lock_guard guard(s.lock);
        // Offsets are in milliseconds before now: an event noted 0.25 s ago prints as -250.
        for (const Event& e : s.events)
            if (now - e.t < reportWindow) events.push_back(platform::stringf("[%+.0f %s]", (e.t - now) * 1000.0, e.s.c_str()));
        // Drops the events too old to print as well, so no event appears in two reports. The GPU
        // times stay and may be printed again by the next one.
        s.events.clear();
        // Prints at most the newest 8 times, oldest first: with 12 stored it starts at index 4.
        const std::size_t first = s.gpu.size() > 8 ? s.gpu.size() - 8 : 0;
        for (std::size_t i = first; i < s.gpu.size(); ++i) gpu.push_back(platform::stringf("%.1f", s.gpu[i].ms));
    }

    platform::Log::out(platform::stringf("HITCH %s t=%.2f at=%s gap=%.0fms %s %s %s gpu=[%s] %s", site.c_str(), siteTime,
                                         platform::localTimeOfDay(platform::wallClock()).c_str(), gap * 1000.0, extra.c_str(), vm.c_str(), cpu.c_str(),
                                         joined(gpu).c_str(), joined(events).c_str()));
}

namespace testing {

void reset(bool on) {
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        s.events.clear();
        s.gpu.clear();
    }
    s.vmRing.clear();
    s.cpuRing.clear();
    s.lastVM.clear();
    s.winCPU.reset();
    s.wakeStart = 0;
    wakeTick = 0;
    wakeDraw = 0;
    // Overwrites the cached state directly, so the setting is not consulted afterwards.
    detail::enabledState.store(on ? 1 : 0, std::memory_order_relaxed);
}

std::vector<std::string> events() {
    State& s = state();
    std::lock_guard guard(s.lock);
    std::vector<std::string> out;
    for (const Event& e : s.events) out.push_back(e.s);
    return out;
}

// A wake lasts from `afterWaiting` to the next `beforeWaiting`. Tick and draw seconds are cleared
// at its start, and what they leave unexplained is noted as other: a 20 ms wake with 12 ms of tick
// and 5 ms of draw leaves 3 ms.
void observe(unsigned activity) {
    State& s = state();
    const double now = platform::mediaTime();
    if (activity == platform::RunLoop::afterWaiting) {
        s.wakeStart = now;
        wakeTick = 0;
        wakeDraw = 0;
    } else if (activity == platform::RunLoop::beforeWaiting) {
        // Zero means no start was seen, as when the observer is installed in the middle of a wake;
        // that wake is not measured.
        if (s.wakeStart > 0) {
            const double ms = (now - s.wakeStart) * 1000.0;
            if (ms > 8 && enabled())
                note(platform::stringf("runloop wake %.1fms (tick %.1f draw %.1f other %.1f)", ms, wakeTick * 1000.0,
                                       wakeDraw * 1000.0, ms - (wakeTick + wakeDraw) * 1000.0));
        }
        s.wakeStart = 0;
    }
}

bool observerInstalled() { return state().observerInstalled; }

} // namespace testing
} // namespace render::HitchLog
