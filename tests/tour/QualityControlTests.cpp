// The tour's quality control on a fake renderer: where a site starts, which step the frames are at,
// and that a level change without a renderer is dropped.

#include "tour/QualityControl.hpp"

#include "QualityControlProbe.hpp"
#include "QualityFakes.hpp"
#include "render/device/DeviceClass.hpp"

#include <gtest/gtest.h>

namespace tour {
namespace {

using tour::testing::capableDevice;
using tour::testing::FakeRenderer;
using tour::testing::QualityOwner;

TEST(QualityControl, ASiteStartsAtTheLargestStepWithinItsOwnMost) {
    const render::DeviceClass::testing::ScopedTraits high(
        render::DeviceClass::classify(render::DeviceClass::Override::high, static_cast<const gpu::Device*>(nullptr)));
    QualityOwner owner;
    QualityControl control(capableDevice(), owner);
    const auto& steps = QualityControlProbe::ladder(control).tunables().scaleSteps;
    ASSERT_GE(steps.size(), 2u);
    const double start = QualityControlProbe::ladder(control).startScale(true);
    data::Tour::Site site;
    EXPECT_DOUBLE_EQ(control.startScale(nullptr, true), start);
    EXPECT_DOUBLE_EQ(control.startScale(&site, true), start) << "no most of its own";

    struct Case {
        const char* name;
        double most;
        double expected;
    };
    const Case cases[] = {
        {"above the start: the start", start + 1, start},
        {"on a step below the start", steps.front(), steps.front()},
        {"between steps: the step below", (steps[0] + steps[1]) / 2, steps[0]},
        {"below every step: the first", steps.front() / 2, steps.front()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site.maxRenderScale = c.most;
        const double expected = std::min(c.expected, start);
        EXPECT_DOUBLE_EQ(control.startScale(&site, true), expected);
    }
}

TEST(QualityControl, TheRankIsTheScaleStepUnlessTheMeshIsCoarsened) {
    QualityOwner owner;
    QualityControl control(capableDevice(), owner);
    const auto& steps = QualityControlProbe::ladder(control).tunables().scaleSteps;
    ASSERT_GE(steps.size(), 2u);
    QualityControlProbe::ladder(control).setAutoScale(steps[1]);
    FakeRenderer renderer;
    EXPECT_EQ(control.rank(nullptr), 1);
    EXPECT_EQ(control.rank(&renderer), 1);

    QualityControl::change(&renderer, [](render::QualityLevel& level) { level.coarseness = 4; });
    EXPECT_EQ(renderer.level.coarseness, 4);
    EXPECT_EQ(control.rank(&renderer), -1);
    // Without a renderer there is nothing to change.
    bool called = false;
    QualityControl::change(nullptr, [&](render::QualityLevel&) { called = true; });
    EXPECT_FALSE(called);
}

} // namespace
} // namespace tour
