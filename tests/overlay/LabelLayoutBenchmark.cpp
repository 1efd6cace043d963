// The main thread's cost of placing the labels of one frame (it should stay under 0.2 ms for 32
// labels), with the allocations per frame as a counter (0 in the steady state).

#include "LabelScene.hpp"
#include "data/AllocationCounter.hpp"

#include <benchmark/benchmark.h>

namespace {

void layout(benchmark::State& state) {
    overlay_test::LabelScene scene(int(state.range(0)));
    overlay::LabelLayoutEngine engine(overlay_test::LabelScene::measure);
    std::vector<overlay::LabelState> out;
    double t = 0;
    for (int i = 0; i < 60; ++i, t += 1.0 / 60) engine.layout(scene.inputs, scene.obstacles, t, out);
    const std::size_t before = allocations::count();
    std::int64_t frames = 0;
    for (auto _ : state) {
        t += 1.0 / 60;
        scene.drift(t);
        engine.layout(scene.inputs, scene.obstacles, t, out);
        benchmark::DoNotOptimize(out.data());
        ++frames;
    }
    state.counters["allocations/frame"] = double(allocations::count() - before) / double(std::max<std::int64_t>(frames, 1));
}
BENCHMARK(layout)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
