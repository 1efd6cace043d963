// Costs of the per-frame astronomy and camera work: body states for every planet and the Moon at one
// instant (its "allocations" counter must stay 0), the camera path's pose and the Moon series.

#include "AllocationCounter.hpp"

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/astronomy/PathInterpolator.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

using namespace data;

namespace {

constexpr const char* kBodies[] = {"sun", "mercury", "venus", "earth", "moon", "mars",
                                   "jupiter", "saturn", "uranus", "neptune", "pluto"};

void stateOfEveryBody(benchmark::State& state) {
    const MoonOrbits moons;
    // No table is ever loaded here, so the states come from the models alone.
    Ephemeris ephemeris(std::filesystem::temp_directory_path() / "nimbrel-no-tables", moons);
    const double tdb = 7.5e8;
    // Read after the setup, so that building the ephemeris does not count as allocation.
    const size_t before = allocations::count();
    for (auto _ : state) {
        for (const char* body : kBodies) benchmark::DoNotOptimize(ephemeris.state(body, tdb));
    }
    // The average is per pass of the loop, which is eleven body states, not one.
    state.counters["allocations"] =
        benchmark::Counter(double(allocations::count() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(stateOfEveryBody);

void pathPose(benchmark::State& state) {
    std::vector<Tour::Keyframe> keys(12);
    // Twelve keys five apart, so the path ends at t = 55.
    for (size_t k = 0; k < keys.size(); ++k) {
        keys[k].t = 5.0 * double(k);
        keys[k].lon = 10 + 0.01 * double(k);
        keys[k].alt = 3000 - 100.0 * double(k);
        keys[k].heading = 30.0 * double(k);
    }
    const PathInterpolator path(keys);
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(path.pose(t));
        // Runs on past the last key before starting again, so the timing also includes times after
        // the end of the path.
        t = t > 60 ? 0 : t + 0.016;
    }
}
BENCHMARK(pathPose);

void moonSeries(benchmark::State& state) {
    double tdb = 7.5e8;
    // The time moves on with each call, so no pass repeats the same input.
    for (auto _ : state) benchmark::DoNotOptimize(Ephemeris::moonGeocentric(tdb += 1));
}
BENCHMARK(moonSeries);

} // namespace

BENCHMARK_MAIN();
