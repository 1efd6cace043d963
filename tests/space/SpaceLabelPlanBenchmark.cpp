// The background builds of a space site's camera and labels, and the per-frame label step: the grand
// tour's flight on one thread, the label plan of the sample world's 60-second inner-planets site, and
// the planned labels of one frame (its "allocations" counter shows what a frame still allocates once
// the plan is built).

#include "../data/AllocationCounter.hpp"

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/GrandTourBuild.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/astronomy/SpaceFrameInput.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "platform/foundation/Json.hpp"
#include "space/SpaceLabelPlan.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

const std::filesystem::path planRoot = std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData/solar_system";

std::string planText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The sample world's ephemeris and its inner-planets site.
struct InnerSite {
    // Members are initialised in this order: the ephemeris takes the moons, so they come first.
    // The scene is declared last and so is destroyed before the ephemeris it was built with.
    data::MoonOrbits moons{planRoot / "ephem/moon_orbits.json"};
    data::Ephemeris ephemeris{planRoot / "ephem", moons};
    data::PlanetManifest manifest = platform::json::decode<data::PlanetManifest>(planText(planRoot / "planet.json"));
    data::Tour tour = platform::json::decode<data::Tour>(planText(planRoot / "tour.json"));
    // Points into this object's own tour, so it is good only while that object lives. Null when
    // the tour has no such site.
    const data::Tour::Site* site = nullptr;
    std::shared_ptr<data::SpaceScene> scene;

    // The scene stays null unless the site, its space part and the manifest's space part all
    // exist. A non-null scene therefore also means a non-null site, which the benchmarks rely on.
    InnerSite() {
        for (const auto& s : tour.sites)
            if (s.id == "inner") site = &s;
        if (site && site->space && manifest.space)
            scene = std::make_shared<data::SpaceScene>(site->id, *site->space, *manifest.space, site->pois,
                                                       1715299200.0, ephemeris);
    }
};

void grandTourBuild(benchmark::State& state) {
    const data::MoonOrbits moons(planRoot / "ephem/moon_orbits.json");
    data::Ephemeris ephemeris(planRoot / "ephem", moons);
    // Gives the flight builder a body's position, or nothing when the ephemeris has no state for
    // it. It refers to the local ephemeris, which outlives the loop.
    const auto locate = [&](std::string_view body, double tdb) -> std::optional<glm::dvec3> {
        if (const auto s = ephemeris.state(body, tdb, 0)) return s->p;
        return std::nullopt;
    };
    for (auto _ : state) {
        const data::GrandTourBuild flight(7.68571269e8, locate);
        benchmark::DoNotOptimize(flight.naturalDuration());
        // Overwritten on every pass, so the report shows the last build's value and not a sum.
        state.counters["natural s"] = flight.naturalDuration();
    }
}
BENCHMARK(grandTourBuild)->Unit(benchmark::kMillisecond);

void spaceLabelPlanBuild(benchmark::State& state) {
    InnerSite inner;
    if (!inner.scene) {
        state.SkipWithError("the sample space world is missing");
        // SkipWithError only marks the run as failed. Without the return the code below would
        // dereference a null scene.
        return;
    }
    for (auto _ : state) {
        // A new plan each time, so its construction and destruction are timed together with the
        // build.
        space::SpaceLabelPlan plan(inner.scene, inner.site->pois, {});
        plan.build();
        state.counters["segments"] = static_cast<double>(plan.segments().size());
    }
}
BENCHMARK(spaceLabelPlanBuild)->Unit(benchmark::kMillisecond);

void spaceLabelStates(benchmark::State& state) {
    InnerSite inner;
    if (!inner.scene) {
        state.SkipWithError("the sample space world is missing");
        return;
    }
    space::SpaceLabelPlan plan(inner.scene, inner.site->pois, {});
    plan.build();
    // The frames' inputs are made ahead: only the label step is timed.
    std::vector<data::SpaceFrameInput> inputs;
    // Steps of 0.1 seconds from 0 to 59.9, which stay inside the 60-second site.
    for (int k = 0; k < 600; ++k) inputs.push_back(inner.scene->frameInput(k * 0.1, 16.0 / 9.0, 1, 1, false).space);
    // Runs every input once before the count starts, so that allocations made only on first use
    // aren't charged to the measured frames.
    for (const auto& input : inputs) benchmark::DoNotOptimize(plan.states(input, true).size());
    std::size_t k = 0, shown = 0;
    const std::size_t before = allocations::count();
    for (auto _ : state) {
        shown += plan.states(inputs[k], true).size();
        // Wraps from 599 back to 0, as the benchmark may run more iterations than there are
        // inputs.
        k = (k + 1) % inputs.size();
    }
    // kAvgIterations divides by the number of iterations: 1200 allocations in 600 iterations are
    // shown as 2.
    state.counters["allocations"] =
        benchmark::Counter(double(allocations::count() - before), benchmark::Counter::kAvgIterations);
    state.counters["labels"] = benchmark::Counter(double(shown), benchmark::Counter::kAvgIterations);
}
BENCHMARK(spaceLabelStates)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
