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

/// A tour with a site on screen at a fixed render scale, counting what the control asks of it.
class CountingOwner final : public QualityControl::Owner {
public:
    QualityControl::Situation qualitySituation() override {
        QualityControl::Situation s;
        s.target = &renderer;
        s.hasView = true;
        s.renderScale = 1;
        s.site = &site;
        s.siteKey = "world/site";
        return s;
    }
    double altitudeAt(double) const override { return 0; }
    void applyAutoScale() override { ++autoScales; }
    double scaleInEffect() const override { return 1; }
    void restartWarming() override {}
    int takeLateFrames() override { return 0; }
    void applyFrameRate() override { ++frameRates; }

    FakeRenderer renderer;
    data::Tour::Site site;
    int autoScales = 0;
    int frameRates = 0;
};

TEST(QualityControl, APerformanceOptionResetsToTheSiteStartAfterWhatItChanges) {
    struct Case {
        std::optional<render::PerfOption> option;
        bool reset;
        int autoScales;
        int frameRates;
    };
    const Case cases[] = {
        {std::nullopt, true, 0, 0},                     // the rebuilt pipelines are in
        {render::PerfOption::screenMesh, true, 0, 0},   // the mesh changes at once
        {render::PerfOption::sharpUpscale, true, 1, 0}, // the view is sized again first
        {render::PerfOption::frameRate30, true, 0, 1},  // the frame rate is chosen again first
        {render::PerfOption::layerCache, false, 0, 0},  // waits for its rebuilt pipelines
        {render::PerfOption::vertexLighting, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option ? static_cast<int>(*c.option) : -1);
        CountingOwner owner;
        QualityControl control(capableDevice(), owner);
        owner.renderer.level.coarseness = 5;
        control.perfOptionChanged(c.option);
        EXPECT_EQ(owner.renderer.level.coarseness, c.reset ? 2 : 5);
        EXPECT_EQ(owner.autoScales, c.autoScales);
        EXPECT_EQ(owner.frameRates, c.frameRates);
    }
}

} // namespace
} // namespace tour
