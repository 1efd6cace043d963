// Whether the colour cache's coarsest window holds all the ground a view can show: only then may the
// ground draw without the colour layers.

#include "terrain/ColorCacheCover.hpp"
#include "terrain/LayerCachePlan.hpp"

#include "MoonColorCacheInputs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace terrain {
namespace {

using terrain_test::moonColorCacheInputs;

/// The plan after `frames` updates at `in` (0: until every level is ready).
ColorCachePlan plannedFor(const ColorCachePlan::Inputs& in, int frames = 0) {
    ColorCachePlan plan;
    plan.reset();
    ColorCachePlan::Frame out = plan.plan(in);
    // The first update has already run above, so frames = 1 skips the loop and frames = 3 adds two
    // more. With frames = 0 it repeats until the ready count reaches the level count, which
    // requires inputs whose levels all become ready.
    for (int i = 1; frames == 0 ? out.ready < out.levels : i < frames; ++i) out = plan.plan(in);
    return plan;
}

// Places the camera at the plan's own longitude and latitude, with the same radius and height
// range, so cases differ only in heading, pitch and altitude.
ColorCacheView viewFrom(const ColorCachePlan::Inputs& in, double heading, double pitch, double altitude) {
    ColorCacheView view;
    view.camera.lonDeg = in.longitude;
    view.camera.latDeg = in.latitude;
    view.camera.altitude = altitude;
    view.camera.headingDeg = heading;
    view.camera.pitchDeg = pitch;
    view.camera.fovYDeg = 50;
    // Half of the 50 degree field of view set above; the two must change together.
    view.tanHalfFovY = std::tan(25.0 * std::numbers::pi / 180);
    view.aspect = 16.0 / 9.0;
    view.radius = in.radius;
    view.minHeight = in.minHeight;
    view.maxHeight = in.maxHeight;
    return view;
}

TEST(ColorCacheCover, TheCoarsestWindowMustHoldTheGroundOutToTheFarthestTerrainInView) {
    const auto in = moonColorCacheInputs(0);
    const ColorCachePlan settled = plannedFor(in);
    ASSERT_LE(settled.table.kMin, settled.table.kMax);
    struct Case {
        const char* what;
        double heading, pitch, altitude;
        bool covered;
    };
    // The first row is the baseline: the third changes only its heading, the fifth only its
    // altitude and the last only its pitch, and each of these loses the cover.
    const Case cases[] = {
        {"looking along the plan's heading, a little down", 0, -15, 3000, true},
        {"turned a little, the horizon in view", 5, -5, 3000, true},
        {"looking back, where the window reaches least", 180, -15, 3000, false},
        {"looking aside at the horizon", 90, 0, 3000, false},
        {"from 60 km up, whose horizon lies beyond the window", 0, -15, 60000, false},
        {"straight down: every bearing", 0, -90, 3000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(colorCacheCoversView(settled.table, viewFrom(in, c.heading, c.pitch, c.altitude)), c.covered)
            << c.what;
}

TEST(ColorCacheCover, ACacheWhoseCoarsestLevelIsNotReadyCoversNothing) {
    const auto in = moonColorCacheInputs(0);
    // The baseline view that a settled plan covers, so each refusal below comes from the table and
    // not from the camera.
    const auto view = viewFrom(in, 0, -15, 3000);
    EXPECT_FALSE(colorCacheCoversView(plannedFor(in, 1).table, view)) << "the first frame's fills";
    EXPECT_FALSE(colorCacheCoversView(ColorCachePlan().emptyTable(), view)) << "an empty table";
    auto broken = plannedFor(in).table;
    // Only the coarsest level is cleared; whatever finer levels are ready must not make up for it.
    broken.levels[broken.kMax].ready = 0;
    EXPECT_FALSE(colorCacheCoversView(broken, view)) << "the coarsest level dropped";
    auto aside = plannedFor(in).table;
    // One step past the largest centre the table allows, while the level still counts as ready.
    aside.levels[aside.kMax].center.x = aside.centerMax + 1;
    EXPECT_FALSE(colorCacheCoversView(aside, view)) << "a window the fragments would not read";
}

} // namespace
} // namespace terrain
