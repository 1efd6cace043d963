/*
 * Checks the parts of the space renderer that are plain arithmetic, through static functions, so
 * no GPU device is needed. They give the order of a frame's drawing steps, the share of the Sun in
 * view, the sky uniforms adjusted to the camera's place, and the labels' screen positions. The Sun
 * and sky tests take hand-made inputs from looking(), with the Sun at the origin and lengths in
 * metres, while the label test runs a whole scene through frameInput() first. Expected values
 * follow from angles and distance ratios, worked out beside each check.
 */
#include "SpaceTestSupport.hpp"

#include "render/device/DeviceClass.hpp"
#include "space/SpaceRenderer.hpp"

#include <glm/geometric.hpp>

#include <cmath>

namespace space {
namespace {

using space_test::au;
using Step = SpaceRenderer::Step;

/// A frame input with the camera at `position` looking along `forward`, and the given bodies.
data::SpaceFrameInput looking(glm::dvec3 position, glm::dvec3 forward, std::vector<data::SpaceBodyState> bodies = {}) {
    data::SpaceFrameInput input;
    input.camera.position = position;
    input.camera.forward = forward;
    // Up must not be parallel to the view direction, so a unit forward within about 26 degrees of
    // the z axis (z of 0.9 or more) takes y instead. Forward (0, 1, 0) has z = 0 and keeps z as
    // up.
    input.camera.up = std::abs(forward.z) < 0.9 ? glm::dvec3(0, 0, 1) : glm::dvec3(0, 1, 0);
    input.camera.fovY = 50;
    input.bodies = std::move(bodies);
    return input;
}

TEST(SpaceRendererPlan, StepsInTheirFixedOrderForEachFlagCombination) {
    namespace F = gpu::NBSkyFlags;
    const std::uint32_t all = F::stars | F::sunDisc | F::earthDisc | F::sunGlare | F::skyPlanets;
    // The four booleans go to plan() in this order. Without sky the flags add no steps, covered
    // removes the Sun's disc but not its glare, and earthOver only swaps the Earth with the sky
    // bodies. The two pass steps stand in every expected list, even with no flags at all.
    struct Case {
        const char* name;
        std::uint32_t flags;
        bool sky, lines, covered, earthOver;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"everything", all, true, true, false, false,
         {Step::stars, Step::lines, Step::passesBack, Step::sunDisc, Step::earth, Step::skyBodies, Step::passesFront,
          Step::glare}},
        {"the Earth over farther bodies", all, true, true, false, true,
         {Step::stars, Step::lines, Step::passesBack, Step::sunDisc, Step::skyBodies, Step::earth, Step::passesFront,
          Step::glare}},
        {"a Sun pass covering the Sun keeps the glare", all, true, false, true, false,
         {Step::stars, Step::passesBack, Step::earth, Step::skyBodies, Step::passesFront, Step::glare}},
        {"no sky: lines and passes only", all, false, true, false, false,
         {Step::lines, Step::passesBack, Step::passesFront}},
        {"no flags, no lines", 0, true, false, false, false, {Step::passesBack, Step::passesFront}},
        {"stars and glare", F::stars | F::sunGlare, true, false, false, true,
         {Step::stars, Step::passesBack, Step::passesFront, Step::glare}},
    };
    for (const Case& c : cases) {
        const auto plan = SpaceRenderer::plan(c.flags, c.sky, c.lines, c.covered, c.earthOver);
        // Only the first count entries of the plan's steps belong to it, so the comparison stops
        // there.
        const std::vector<Step> steps(plan.steps.begin(), plan.steps.begin() + plan.count);
        EXPECT_EQ(steps, c.steps) << c.name;
    }
}

TEST(SpaceRendererSun, VisibleFraction) {
    const glm::dvec3 camera{0, -au, 0};
    const auto forward = looking(camera, {0, 1, 0});
    const double aspect = 2;
    const platform::Size drawable{1000, 500};
    const glm::dmat4 viewProj = space_test::viewProjOf(forward.camera, aspect);
    // Moves clip-space x by k w: the Sun's centre lands k half-widths right of the middle.
    const auto shifted = [&](double k) {
        glm::dmat4 shear(1.0);
        shear[3][0] = k;
        return shear * viewProj;
    };
    // The Sun's angular radius from 1 AU, about 0.00465 rad. The moon of the quarter case stands
    // 0.5 AU from the camera with angular radius a / 2, so it hides (1/2)^2 = 1/4 of the disc and
    // leaves 0.75.
    const double a = std::asin(6.957e8 / au);
    struct Case {
        const char* name;
        data::SpaceFrameInput input;
        glm::dmat4 viewProj;
        platform::Size drawable;
        double expected;
    };
    // The covering cases separate size from distance: the moon of 1e9 m at 0.5 AU spans about
    // 0.0134 rad and hides the Sun, while Mars spans even more, about 0.033 rad, but lies 2 AU
    // away, behind it. The Sun's own entry in the bodies must not count as a cover either.
    const Case cases[] = {
        {"in the middle", forward, viewProj, drawable, 1},
        {"half off the right edge", forward, shifted(1), drawable, 0.5},
        {"off screen", forward, shifted(3), drawable, 0},
        {"no drawable", forward, viewProj, {0, 500}, 0},
        {"behind the camera", looking(camera, {0, -1, 0}),
         space_test::viewProjOf(looking(camera, {0, -1, 0}).camera, aspect), drawable, 0},
        {"inside the Sun", looking({0, -6e8, 0}, {0, 1, 0}), viewProj, drawable, 0},
        {"a nearer disc covers it", looking(camera, {0, 1, 0}, {{"moon", {0, -0.5 * au, 0}, 1e9}}), viewProj, drawable,
         0},
        {"a quarter of it covered", looking(camera, {0, 1, 0}, {{"moon", {0, -0.5 * au, 0}, 0.5 * au * std::sin(a / 2)}}),
         viewProj, drawable, 0.75},
        {"the Sun itself covers nothing", looking(camera, {0, 1, 0}, {{"sun", {0, 0, 0}, 6.957e8}}), viewProj, drawable,
         1},
        {"a body beyond the Sun covers nothing", looking(camera, {0, 1, 0}, {{"mars", {0, au, 0}, 1e10}}), viewProj,
         drawable, 1},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(SpaceRenderer::sunVisibility(c.input, c.viewProj, c.drawable, 50), c.expected, 1e-6) << c.name;
}

TEST(SpaceRendererSky, GlareAndEarthTermsFollowTheCamera) {
    gpu::NBFrameUniforms u;
    u.sun = {0.004f, 0, 2, 1};
    u.earthSun = {0, 0, 1, 3};
    u.earthMoonTerm = 2;
    u.drawable = {0, 0, 0, 5};
    // At or beyond 1 AU and without an Earth nothing changes.
    gpu::NBFrameUniforms same = u;
    // adjustSky() changes its argument in place, so a copy is compared with u. The Sun's 0.004
    // here is below the 0.00465 it has at 1 AU, which must not raise the glare above its given 2.
    SpaceRenderer::adjustSky(same, looking({2 * au, 0, 0}, {-1, 0, 0}));
    EXPECT_EQ(same.sun, u.sun);
    EXPECT_EQ(same.earthSun, u.earthSun);
    EXPECT_EQ(same.earthMoonTerm, u.earthMoonTerm);
    EXPECT_EQ(same.drawable, u.drawable);

    // A Sun twice as large as at 1 AU: half the glare. The camera twice as far out as the Earth.
    gpu::NBFrameUniforms near = u;
    // 0.0093 / 0.00465 = 2, so the glare term falls from 2 to 1.
    near.sun[0] = 0.0093f;
    // The distance ratio is 2 AU / 1 AU = 2, and its square the 4 in the checks below: drawable[3]
    // goes from 5 to 20, earthSun[3] from 3 to 6 and earthMoonTerm from 2 to 4.
    SpaceRenderer::adjustSky(near, looking({2 * au, 0, 0}, {-1, 0, 0}, {{"earth", {au, 0, 0}, 6.4e6}}));
    EXPECT_NEAR(near.sun[2], 1.0, 1e-6);
    EXPECT_NEAR(near.earthSun[3], 3 * 4 / 2.0, 1e-5);
    EXPECT_NEAR(near.earthMoonTerm, 4, 1e-6);
    EXPECT_NEAR(near.drawable[3], 5 * 4, 1e-4);
}

TEST(SpaceRendererLabels, ProjectionOcclusionAndShift) {
    space_test::Bodies b;
    b.place("mars", {0, 0.5 * au, 0});
    b.place("blocker", {0, 0, 0});
    std::vector<data::Tour::POI> pois(5);
    pois[0].id = "ahead", pois[0].direction = std::vector<double>{0, 2, 0};
    pois[1].id = "behind", pois[1].direction = std::vector<double>{0, -1, 0};
    pois[2].id = "mars", pois[2].body = "mars";
    pois[3].id = "blocker", pois[3].body = "blocker";
    // Same body as the entry before, but with an instant. The blocker stands still, so both
    // anchors are the same point and only the sideways shift can tell the labels apart.
    pois[4].id = "pinned", pois[4].body = "blocker", pois[4].at = "100";
    const auto s = space_test::scene(b.ephemeris,
                                     R"({"camera": [{"t": 0, "centre": [0, 0, 0], "distanceAU": 1, "azimuth": -90,
                                         "elevation": 0}]})",
                                     R"({"bodies": [{"id": "mars", "name": "Mars", "radiusKm": 3396},
                                        {"id": "blocker", "name": "Blocker", "radiusKm": 1e7}]})",
                                     pois);
    const auto input = s->frameInput(0, 16.0 / 9.0, 1, 1, false).space;
    ASSERT_EQ(input.bodies.size(), 2u);
    // A drawable without size projects on 1920 x 1080.
    const auto labels =
        SpaceRenderer::projectLabels(input, space_test::viewProjOf(input.camera, 16.0 / 9.0), platform::Size{0, 0});
    std::map<std::string, overlay::LabelProbe::Projected> byId;
    for (const auto& label : labels) byId.emplace(label.id, label);
    // The count is checked before the lookups below, because operator[] on a map inserts an empty
    // entry for an absent id.
    ASSERT_EQ(byId.size(), 4u) << "the anchor behind the camera is dropped";
    EXPECT_EQ(byId.count("behind"), 0u);

    // A label given by direction alone counts as endlessly far. It stays unoccluded (-1) although
    // the blocker lies on the same line of sight.
    EXPECT_EQ(byId["ahead"].distance, 1e20);
    EXPECT_EQ(byId["ahead"].occlusionMetres, -1);
    EXPECT_NEAR(byId["ahead"].point.x, 0.5, 1e-9);
    EXPECT_NEAR(byId["ahead"].point.y, 0.5, 1e-9);

    // Mars lies behind the blocker's disc; the blocker's own label moves right of its large disc.
    EXPECT_EQ(byId["mars"].occlusionMetres, 1);
    EXPECT_NEAR(byId["mars"].distance, 1.5 * au, 1);
    EXPECT_EQ(byId["blocker"].occlusionMetres, -1);
    const double pixel = 2 * std::tan(25 * M_PI / 180) / 1080;
    // The radius of 1e7 km is 1e10 m, seen from 1 AU as about 0.0669 rad or 77.5 pixels. With the
    // 15 pixel margin the label lands at x = 0.5 + 92.5 / 1920, about 0.548.
    const double disc = std::asin(1e10 / au) / pixel;
    EXPECT_NEAR(byId["blocker"].point.x, 0.5 + (15 + disc) / 1920, 1e-9);
    // A label pinned to an instant stays on its point.
    EXPECT_NEAR(byId["pinned"].point.x, 0.5, 1e-9);
}

} // namespace
} // namespace space
