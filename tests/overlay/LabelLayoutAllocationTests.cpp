// A steady frame of the layout engine allocates nothing: it runs on the main thread every frame.

#include "LabelScene.hpp"
#include "data/AllocationCounter.hpp"

#include <gtest/gtest.h>

namespace {

TEST(LabelLayoutAllocations, ASteadyFrameOf32LabelsAllocatesNothing) {
    overlay_test::LabelScene scene(32);
    overlay::LabelLayoutEngine engine(overlay_test::LabelScene::measure);
    std::vector<overlay::LabelState> out;
    double t = 0;
    for (int i = 0; i < 120; ++i, t += 1.0 / 60) {
        scene.drift(t);
        engine.layout(scene.inputs, scene.obstacles, t, out);
    }
    ASSERT_FALSE(out.empty());
    const std::size_t before = allocations::count();
    for (int i = 0; i < 60; ++i, t += 1.0 / 60) {
        scene.drift(t);
        engine.layout(scene.inputs, scene.obstacles, t, out);
    }
    EXPECT_EQ(allocations::count() - before, 0u);
}

} // namespace
