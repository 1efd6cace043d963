// CPU cost of the frame-quality bookkeeping: what every tick and every completed frame pay, and one
// window of the quality ladder that keeps its level (the common case four times a second).
#include "render/diagnostics/GPUStallDetector.hpp"
#include "render/diagnostics/IntervalHistogram.hpp"
#include "render/frame/AdaptiveQuality.hpp"
#include "tour/FramePacer.hpp"

#include <benchmark/benchmark.h>

namespace {

void pacerTick(benchmark::State& state) {
    tour::FramePacer pacer;
    render::IntervalHistogram ticks;
    double t = 1;
    for (auto _ : state) {
        t += 1.0 / 60;
        pacer.presented(t);
        ticks.add(t);
        if (t > 100) {
            t = 1;
            pacer.reset();
            ticks.reset();
        }
    }
}
BENCHMARK(pacerTick);

void stallFrame(benchmark::State& state) {
    render::GPUStallDetector detector([] { return 1.0; });
    for (auto _ : state) detector.frame(0.008);
}
BENCHMARK(stallFrame);

void ladderWindow(benchmark::State& state) {
    double now = 1000;
    // The low-end class, which never probes blind: busy windows without misses keep the level.
    render::AdaptiveQuality quality({render::AdaptiveQuality::Tunables::defaults(true), [&] { return now; },
                                     [] { return 1; }, [] { return 0u; }, {}});
    quality.tierAuto = quality.groundAuto = false;
    quality.resetSite();
    const render::AdaptiveQuality::Level level{5, 0, 2, 0, 0};
    for (auto _ : state) {
        now += 0.25;
        benchmark::DoNotOptimize(quality.update(now, level, 14, 0, 15, false, true));
    }
}
BENCHMARK(ladderWindow);

} // namespace

BENCHMARK_MAIN();
