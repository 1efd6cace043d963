/*
 * Gathers pacing numbers tick by tick and prints them as PERF lines. countTick takes the gap that
 * gapTo returns, countFrame and addTickTime add GPU and CPU seconds, and printPerfLine turns the
 * sums into averages and opens the next window. Printing is destructive: the gap histogram, tick
 * intervals, ready intervals and late frames are emptied as their fields are built. The live
 * counters run beside this on windows of about a second and are not reset by a PERF line.
 */
#include "tour/TickMeter.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "render/diagnostics/HitchLog.hpp"
#include "render/diagnostics/MemoryTable.hpp"
#include "render/frame/FrameRate.hpp"
#include "renderer/Renderer.hpp"
#include "tour/TourSettings.hpp"

#include <algorithm>
#include <cmath>

namespace tour {

namespace {

/// Rounded to the nearest integer, halves away from zero.
int rounded(double x) { return static_cast<int>(std::lround(x)); }

// Seconds a frame should last on a 60 Hz display: 1/60 s at one refresh per frame, 1/30 s at two.
double framePeriod() { return render::FrameRate::refreshesPerFrame() / 60.0; }

} // namespace

double TickMeter::gapTo(double ts) {
    // A stored time of 0 stands for no earlier tick, so after forgetLastTick the next gap is 0 and
    // not the length of the pause.
    const double gap = lastTick_ == 0 ? 0 : ts - lastTick_;
    lastTick_ = ts;
    return gap;
}

void TickMeter::countTick(double ts, double gap, double dt, bool lowEnd) {
    if (lowEnd) tickIntervals_.add(ts);
    // Bin i holds gaps near i/120 s: 16.7 ms falls in bin 2, and the last bin takes 7/120 s and
    // longer. A first tick (gap 0) and gaps of 0.25 s or more are left out.
    if (gap > 0 && gap < 0.25) ++tick120_[static_cast<std::size_t>(std::min(rounded(gap * 120), 7))];
    const double period = framePeriod();
    // At 60 fps a step of 50 ms spans three periods and counts two missed frames; up to 1.5
    // periods passes as jitter.
    if (dt > 1.5 * period) window_.missed += rounded(dt / period) - 1;
    if (lowEnd) liveTick(ts, dt);
}

void TickMeter::liveTick(double now, double dt) {
    ++live_.frames;
    const double period = framePeriod();
    if (dt > 1.5 * period) live_.missed += rounded(dt / period) - 1;
    if (live_.start == 0) live_.start = now;
    const double elapsed = now - live_.start;
    if (elapsed < 1) return;
    liveFPS_ = live_.frames / elapsed;
    liveMissed_ = live_.missed;
    live_ = Live{now, 0, 0};
}

void TickMeter::countFrame(double ts, std::optional<double> gpuSeconds) {
    ++window_.frames;
    if (gpuSeconds) {
        window_.gpuMax = std::max(window_.gpuMax, *gpuSeconds);
        window_.gpuSum += *gpuSeconds;
    }
    if (window_.start == 0) window_.start = ts;
}

void TickMeter::printPerfLine(double ts, const std::string& siteId, double siteTime, renderer::Renderer* renderer) {
    const int n = window_.frames;
    const double w = ts - window_.start;
    double cpu = n >= 1 ? window_.cpuSum / n : 0;
    int width = 0;
    int height = 0;
    int blocks = 0;
    int tier = 2;
    int ground = 6;
    if (renderer) {
        const render::FrameStatistics stats = renderer->frameStatistics();
        const render::QualityLevel level = renderer->qualityLevel();
        width = int(stats.drawableSize.width);
        height = int(stats.drawableSize.height);
        blocks = stats.blocks;
        tier = level.detailTier;
        ground = level.groundLevels;
        cpu += renderer->takeCPUEncodeAverage();
    }
    const auto resident = platform::ProcessInfo::residentMemory();
    const int mem = resident ? int(*resident >> 20) : -1;
    std::string line = platform::stringf(
        "PERF %s t=%.0fs fps=%.1f gpu_avg=%.2fms gpu_max=%.2fms res=%dx%d blocks=%d tier=%d missed=%d ground=%d "
        "cpu=%.2fms mem=%d therm=%d",
        siteId.c_str(), siteTime, w > 0 ? n / w : 0.0, n >= 1 ? window_.gpuSum / n * 1000 : 0.0,
        window_.gpuMax * 1000, width, height, blocks, tier, window_.missed, ground, cpu * 1000, mem,
        static_cast<int>(platform::ProcessInfo::thermalState()));
    if (settings::lowEnd()) line += lowEndPacingFields(renderer);
    line += macPacingField();
    platform::Log::out(line);
    render::HitchLog::window(siteId);
    printMemoryTable(ts);
    startWindow(ts);
}

void TickMeter::printMemoryTable(double ts) {
    static const double every = settings::reads().number("memoryStats").value_or(0);
    if (!(every > 0) || (lastMemoryTable_ > 0 && ts - lastMemoryTable_ < every)) return;
    lastMemoryTable_ = ts;
    const double uptime = platform::wallClock() - platform::ProcessInfo::processStartTime();
    for (const auto& line : render::MemoryTable::now().lines(uptime)) platform::Log::out(line);
}

void TickMeter::startWindow(double start) { window_ = Window{start, 0, 0, 0, 0, 0}; }

std::string TickMeter::macPacingField() {
    std::string field = " t120=";
    for (std::size_t i = 0; i < tick120_.size(); ++i) field += (i ? "/" : "") + std::to_string(tick120_[i]);
    tick120_.fill(0);
    return field;
}

std::string TickMeter::lowEndPacingFields(renderer::Renderer* renderer) {
    const auto ticks = tickIntervals_.take();
    std::string ready = "-";
    int late = 0;
    if (renderer) {
        // Taken even at one refresh per frame, where the bins print as "-", so that old intervals
        // do not pile up.
        const auto taken = renderer->takeReadyIntervals();
        if (render::FrameRate::refreshesPerFrame() >= 2) ready = taken.bins;
        late = taken.late;
    }
    return platform::stringf(" hz=%d ticks=%s ready=%s late=%d", 60 / render::FrameRate::refreshesPerFrame(),
                             ticks.bins.c_str(), ready.c_str(), late);
}

} // namespace tour
