// Costs of the per-frame astronomy: body states for every planet and the Moon at one instant. The
// "allocations" counter must stay 0.

#include "AllocationCounter.hpp"

#include "data/Ephemeris.hpp"
#include "data/MoonOrbits.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

using namespace data;

namespace {

constexpr const char* kBodies[] = {"sun", "mercury", "venus", "earth", "moon", "mars",
                                   "jupiter", "saturn", "uranus", "neptune", "pluto"};

void stateOfEveryBody(benchmark::State& state) {
    const MoonOrbits moons;
    Ephemeris ephemeris(std::filesystem::temp_directory_path() / "nimbrel-no-tables", moons);
    const double tdb = 7.5e8;
    const size_t before = allocations::count();
    for (auto _ : state) {
        for (const char* body : kBodies) benchmark::DoNotOptimize(ephemeris.state(body, tdb));
    }
    state.counters["allocations"] =
        benchmark::Counter(double(allocations::count() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(stateOfEveryBody);

void moonSeries(benchmark::State& state) {
    double tdb = 7.5e8;
    for (auto _ : state) benchmark::DoNotOptimize(Ephemeris::moonGeocentric(tdb += 1));
}
BENCHMARK(moonSeries);

} // namespace

BENCHMARK_MAIN();
