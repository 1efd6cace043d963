// The per-frame operations allocate nothing once their data are loaded.

#include "AllocationCounter.hpp"
#include "support/TempFolder.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/astronomy/PathInterpolator.hpp"
#include "data/decoders/ExposureCurve.hpp"
#include "data/decoders/PlanetManifest.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace data;

// Files, moons and the probe table are loaded before the first counter reading, so only the state
// lookups are measured. The probe's segments have three different centres: the sun, the earth and
// a model body.
TEST(Allocations, EphemerisStates) {
    testing_support::TempFolder folder;
    folder.write("moon_orbits.json", R"({"moons":{"io":{"t0":0,"a":421700000,"e":0.004,"i":0.001,"di":0,"node":0,
        "dnode":0,"varpi":0,"dvarpi":0,"lambda":0,"n":4.1e-5,"parent":"jupiter","massRatio":4.7e-5}}})");
    folder.write("probe.json", R"({"id":"probe","segments":[
        {"center":"sun","t":[0,100,200,300],"p":[1e11,0,0,1e11,1e6,0,1e11,2e6,0,1e11,3e6,0],"v":[0,1e4,0,0,1e4,0,0,1e4,0,0,1e4,0]},
        {"center":"earth","t":[50,250],"p":[1e7,0,0,1e7,0,0],"v":[0,0,0,0,0,0]},
        {"center":"model","body":"mars","t":[-1e9,1e9],"p":[0,0,0,0,0,0],"v":[0,0,0,0,0,0]}]})");
    const MoonOrbits moons(folder.path() / "moon_orbits.json");
    Ephemeris ephemeris(folder.path(), moons);
    ASSERT_TRUE(ephemeris.loadTable("probe"));

    const char* bodies[] = {"sun", "mercury", "venus", "earth", "moon", "mars", "jupiter", "saturn",
                            "uranus", "neptune", "pluto", "emb", "io", "probe", "vesta"};
    const size_t before = allocations::count();
    double sum = 0;
    // The instants 60, 150 and 240 lie inside the time ranges of all three probe segments, 1e8
    // only inside that of the third. A body without a state is skipped, so the sum takes just the
    // values that exist.
    for (double tdb : {60.0, 150.0, 240.0, 1e8})
        for (const char* body : bodies)
            if (auto state = ephemeris.state(body, tdb)) sum += state->p.x + state->v.y;
    // The counter is read while the macro's arguments are evaluated, before gtest could allocate
    // for a failure message.
    EXPECT_EQ(allocations::count() - before, 0u);
    EXPECT_TRUE(std::isfinite(sum));
}

TEST(Allocations, CameraPath) {
    std::vector<Tour::Keyframe> keys(5);
    for (size_t k = 0; k < keys.size(); ++k) {
        keys[k].t = 10.0 * double(k);
        // Longitudes run 170, 175, 180, 185, 190, so the path crosses the 180-degree meridian.
        keys[k].lon = 170 + 5.0 * double(k);
        keys[k].alt = 1000;
        keys[k].heading = 90.0 * double(k);
        // The y component stays 1, so this forward vector is never zero or parallel to the up
        // vector (1, 0, 0).
        keys[k].f = std::vector<double>{0, 1, double(k)};
        keys[k].u = std::vector<double>{1, 0, 0};
    }
    const PathInterpolator path(keys);
    const size_t before = allocations::count();
    double sum = 0;
    // The keys span 0 to 40 seconds, so this range also asks for poses before the first key and
    // after the last.
    for (double t = -5; t < 50; t += 0.37) {
        const CameraPose pose = path.pose(t);
        sum += pose.lonDeg + (pose.bodyFrame ? pose.bodyFrame->forward.z : 0);
        sum += CameraMath::viewMatrix(pose)[0][0] + CameraMath::projection(pose.fovYDeg, 1.5, 0.5)[1][1];
    }
    EXPECT_EQ(allocations::count() - before, 0u);
    EXPECT_TRUE(std::isfinite(sum));
}

TEST(Allocations, CurveLookups) {
    PlanetManifest::Clouds clouds;
    // The rows are out of order, repeat the abscissa 47500 and end with a row too short to hold a
    // factor, so a lookup has to cope with all three without the heap. The second Clouds value
    // keeps its defaults.
    clouds.exposureCurve = Rows{{70000, 0.85}, {0, 1.6}, {47500, 1.6}, {47500, 1.2}, {9}};
    PlanetManifest::Clouds deck;
    const std::optional<Rows> gain = Rows{{0, 1}, {30, 5000}};
    const size_t before = allocations::count();
    double sum = 0;
    // Heights run from -1000 to 99697, past both ends of the cloud rows; divided by 1000 they also
    // pass both ends of the gain rows, 0 and 30.
    for (double h = -1000; h < 1e5; h += 997) sum += clouds.exposure(h) + deck.exposure(h) + exposureCurve(gain, h / 1000);
    EXPECT_EQ(allocations::count() - before, 0u);
    EXPECT_TRUE(std::isfinite(sum));
}
