/*
 * Checks a space site's labels stage by stage: which points of interest become specs, how their
 * geometry, nearness and slot rectangles come out, which time windows the build picks, and what a
 * frame's states hold. The tests share World, which makes a scene from JSON text and plans it with
 * fixed text sizes, so that the expected numbers don't depend on fonts. The scene has to be made
 * before a plan or an input is taken from it, and build() has to run before segments or states are
 * read. The last test covers the end camera that StarSpacePass takes from a scene.
 */
#include "space/SpaceLabelPlan.hpp"

#include "space/SpaceTestSupport.hpp"
#include "space/StarRenderer.hpp"
#include "space/StarSpacePass.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace space {
namespace {

using Plan = SpaceLabelPlan;
using platform::Rect;
using space_test::au;

/// Fixed text sizes: 10 points a character and 20 high for a name; a blurb adds 30 in height and
/// widens the box to 10 points a character of the blurb.
overlay::LabelLayoutEngine::Measured fixedSize(const std::string& name, const std::optional<std::string>& blurb) {
    const double w = 10.0 * static_cast<double>(name.size());
    // An empty blurb counts as none, so it adds no height.
    if (!blurb || blurb->empty()) return {{w, 20}, 20};
    // "mars" with the 14-character blurb "The red planet" gives max(40, 140) = 140 by 50, a size
    // the states test expects. The last value stays 20 with or without a blurb.
    return {{std::max(w, 10.0 * static_cast<double>(blurb->size())), 50}, 20};
}

/// The canvas a test plans on, put back afterwards.
struct Canvas {
    // The layout engine's size and insets are static, shared by all tests in the process. These
    // initialisers run before the constructor's body, so they save the old values before it
    // replaces them.
    platform::Size previous = overlay::LabelLayoutEngine::size();
    platform::EdgeInsets previousInsets = overlay::LabelLayoutEngine::insets();
    Canvas() {
        overlay::LabelLayoutEngine::setSize({1920, 1080});
        overlay::LabelLayoutEngine::setInsets({});
    }
    // Worlds can nest, as in the swaying test: the inner one puts back what the outer one set,
    // because they are destroyed in reverse order.
    ~Canvas() {
        overlay::LabelLayoutEngine::setSize(previous);
        overlay::LabelLayoutEngine::setInsets(previousInsets);
    }
};

// The id doubles as the name, so its length decides the measured width, and an empty id makes a
// point of interest without a name.
data::Tour::POI poi(const std::string& id, std::optional<std::string> body, std::optional<std::vector<double>> direction = {}) {
    data::Tour::POI p;
    p.id = id;
    p.name = id;
    p.body = std::move(body);
    p.direction = std::move(direction);
    return p;
}

/// A camera 1 AU from the origin on -y, looking along +y, for `duration` seconds; a grand-tour
/// site hands its camera to `provider`.
struct World {
    // Declared first, so the canvas is set before the other members exist and restored after they
    // are gone.
    Canvas canvas;
    space_test::Bodies b;
    std::shared_ptr<data::SpaceScene> scene;

    // Builds the scene anew. The points of interest given here go to the scene, while plan() takes
    // its own list, so a test that needs both passes them twice.
    void make(const std::vector<data::Tour::POI>& pois, const std::string& bodiesJson, double duration,
              std::shared_ptr<data::SpaceCameraProvider> provider = {}) {
        // A single camera key holds the pose for the whole site. The grand-tour path is written
        // only when there is a provider to answer for it.
        const std::string site = std::string(R"({"camera": [{"t": 0, "centre": [0, 0, 0], "distanceAU": 1,
                              "azimuth": -90, "elevation": 0}], "epoch": "2024-05-10T00:00:00Z", "duration": )") +
                                 std::to_string(duration) + (provider ? R"(, "cameraPath": "grandTour"})" : "}");
        // The last argument ignores the times it is called with and hands out the provider, which
        // is null for a plain site.
        scene = std::make_shared<data::SpaceScene>(
            "site", platform::json::decode<data::SpaceSite>(site),
            platform::json::decode<data::SpaceManifest>(R"({"bodies": [)" + bodiesJson + "]}"), pois, 1715299200.0,
            b.ephemeris, [provider](double, std::optional<double>) { return provider; });
    }
    std::unique_ptr<Plan> plan(const std::vector<data::Tour::POI>& pois, std::vector<Rect> panels = {}) const {
        return std::make_unique<Plan>(scene, pois, std::move(panels), fixedSize);
    }
    // The aspect is that of the 1920 x 1080 canvas set above.
    data::SpaceFrameInput input(double t) const { return scene->frameInput(t, 16.0 / 9.0, 1, 1, false).space; }
};

/// A camera that sways about the ecliptic pole by `degrees` either way every two seconds, around +y.
struct SwayingCamera final : data::SpaceCameraProvider {
    double degrees = 0;
    data::SpaceScene::Camera camera(double siteTime, double) override {
        // The angle is 0 at whole seconds, +degrees at 0.5 and -degrees at 1.5. With 5 degrees the
        // view sweeps 20 degrees in two seconds, 10 a second on average.
        const double a = std::sin(M_PI * siteTime) * degrees * M_PI / 180;
        data::SpaceScene::Camera c;
        c.position = {0, -au, 0};
        // Turns in the x-y plane and keeps unit length, so it stays at right angles to the up
        // vector.
        c.forward = {-std::sin(a), std::cos(a), 0};
        c.up = {0, 0, 1};
        c.fovY = 50;
        return c;
    }
    bool isReady() const override { return true; }
};

// Mars names no parent here and the Sun no kind. The specs test still expects the Sun as the
// parent of Mars, and none for the Sun itself.
const char* marsAndMoons = R"({"id": "mars", "name": "Mars", "radiusKm": 3396, "kind": "planet"},
    {"id": "phobos", "name": "Phobos", "radiusKm": 11, "kind": "moon", "parent": "mars"},
    {"id": "sun", "name": "Sun", "radiusKm": 695700})";
// For the tests in which Mars should be the only body, and so the nearest.
const char* marsAlone = R"({"id": "mars", "name": "Mars", "radiusKm": 3396, "kind": "planet"})";

// Of the 11 points of interest 8 become specs. A body with a valid time is a marker, one whose
// time can't be parsed stays a body, a body wins over a direction, and an id not in the manifest
// becomes a craft.
TEST(SpaceLabelSpecs, KindsParentsAndSkippedPointsOfInterest) {
    World w;
    w.b.place("mars", {0, 0.5 * au, 0});
    std::vector<data::Tour::POI> pois{poi("mars", "mars"),
                                      poi("phobos", "phobos"),
                                      poi("sun", "sun"),
                                      poi("probe", "probe"),
                                      poi("landing", "mars"),
                                      poi("vega", std::nullopt, std::vector<double>{0, 1, 0}),
                                      poi("flat", std::nullopt, std::vector<double>{0, 1}),
                                      poi("marsDir", "mars", std::vector<double>{0, 1, 0}),
                                      poi("badTime", "mars"),
                                      poi("", "mars"),
                                      poi("nanDir", std::nullopt, std::vector<double>{NAN, 1, 0})};
    // Indices 4 and 8 are "landing" and "badTime"; a new entry earlier in the list would shift
    // them.
    pois[4].at = "2024-05-10T00:00:00Z";
    pois[8].at = "not a time";
    w.make(pois, marsAndMoons, 10);
    const auto plan = w.plan(pois);
    struct Expect {
        const char* id;
        Plan::Kind kind;
        std::optional<std::string> parent;
        double separation;
    };
    // Expected in the order of the input, with the skipped points leaving no gap. Only the moon
    // has a separation of 34, the others 50.
    const std::vector<Expect> expected{{"mars", Plan::Kind::body, "sun", 50},     {"phobos", Plan::Kind::body, "mars", 34},
                                       {"sun", Plan::Kind::body, std::nullopt, 50}, {"probe", Plan::Kind::craft, std::nullopt, 50},
                                       {"landing", Plan::Kind::marker, std::nullopt, 50}, {"vega", Plan::Kind::sky, std::nullopt, 50},
                                       {"marsDir", Plan::Kind::body, "sun", 50},  {"badTime", Plan::Kind::body, "sun", 50}};
    // Has to stop the test on a mismatch, because the loop below indexes the specs by the expected
    // count.
    ASSERT_EQ(plan->specs().size(), expected.size()) << "2-number direction, empty name and NaN direction skipped";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& s = plan->specs()[i];
        EXPECT_EQ(s.id, expected[i].id);
        EXPECT_EQ(s.kind, expected[i].kind) << s.id;
        EXPECT_EQ(s.parent, expected[i].parent) << s.id;
        EXPECT_EQ(s.separation, expected[i].separation) << s.id;
    }
    EXPECT_EQ(plan->specs()[0].nameSize, (platform::Size{40, 20}));
    // False for a site with its own camera keys; the swaying test expects true once a provider
    // drives the camera.
    EXPECT_FALSE(plan->blurbNeedsDisc());
    EXPECT_EQ(plan->dRef(3), 1.495978707e11) << "1 AU before the build";
}

TEST(SpaceLabelGeometry, ShapesNearnessAndSlotRectangles) {
    // Ring intersection: the disc alone misses, the ring's filled ellipse or its outline catch.
    const Plan::Shape ringed{{0, 0}, 5, {100, 0}, {0, 20}};
    Plan::Shape bare = ringed;
    bare.A = bare.B = glm::dvec2(0.0);
    // The corner (90, 5) gives 0.9² + 0.25² = 0.8725, below 1 and so inside the ellipse with
    // half-axes 100 and 20.
    EXPECT_TRUE(ringed.intersects({90, -5, 5, 10}, 0)) << "a corner inside the ellipse";
    EXPECT_FALSE(bare.intersects({90, -5, 5, 10}, 0));
    // The rectangle starts at y = 30 and the outline ends at 20, so the gap is 10: too far for a
    // pad of 0, within one of 12.
    EXPECT_FALSE(ringed.intersects({-5, 30, 10, 5}, 0));
    EXPECT_TRUE(ringed.intersects({-5, 30, 10, 5}, 12)) << "the outline within the pad";
    // The disc ends at x = 5 and the rectangle begins at 8, a gap of 3 that the pad of 3.5 covers.
    EXPECT_TRUE(bare.intersects({8, -2, 4, 4}, 3.5)) << "the disc within the pad";
    // The largest of the disc's radius and the two axes: 5, 100 and 20.
    EXPECT_EQ(ringed.extent(), 100);
    EXPECT_NEAR(ringed.extentAlong({0, 1}), 20, 1e-12);

    World w;
    w.make({}, marsAndMoons, 10);
    std::vector<data::Tour::POI> pois{poi("mars", "mars"), poi("vega", std::nullopt, std::vector<double>{0, 1, 0}),
                                      poi("landing", "mars")};
    pois[2].at = "2024-05-10T00:00:00Z";
    w.b.place("mars", {0, 0.5 * au, 0});
    const auto plan = w.plan(pois);
    // Nearness: 1 up to 1.8 reference distances, 0 from 12, unless the disc is large.
    struct Near {
        int spec;
        double distance, r, expected;
    };
    // The fade is even in the ratio of distances, so its half-way point is the geometric mean:
    // sqrt(1.8 * 12), about 4.65, and not the plain average of 6.9.
    const double mid = 1.8 * std::sqrt(20.0 / 3.0);
    // Spec 1 is a sky label, which has a nearness of 0.35. At 12 reference distances the disc
    // alone decides: a radius of 16 lifts 0 to 1, and 9.5 lifts it to 0.5.
    for (const Near n : {Near{1, 5, 0, 0.35}, Near{0, 1, 0, 1}, Near{0, 1.8, 0, 1}, Near{0, mid, 0, 0.5},
                         Near{0, 12, 0, 0}, Near{0, 12, 16, 1}, Near{0, 12, 9.5, 0.5}}) {
        Plan::Geom g;
        g.distance = n.distance * au;
        g.shape.r = n.r;
        EXPECT_NEAR(plan->nearness(n.spec, g, au), n.expected, 1e-9) << n.distance << " " << n.r;
    }
    // Slot rectangles of a 40 x 20 name at (500, 400): a dot-sized body keeps 8 points, a marker 12,
    // a disc of 10 its radius plus 12.4; left and right centre the name line on the anchor.
    struct Slot {
        int spec, slot;
        double r;
        Rect expected;
    };
    // The diagonal slots move 8 points along the diagonal, about 5.66 on each axis.
    const double d8 = 0.7071 * 8;
    // Worked for slot 6, above the anchor: x = 500 - 40 / 2 = 480 and y = 400 - 8 - 20 = 372. For
    // the disc of 10, x = 500 + 10 + 12.4 = 522.4. The marker's name has 7 characters, hence its
    // width of 70.
    for (const Slot s : {Slot{0, 0, 0, {508, 390, 40, 20}}, Slot{0, 1, 0, {452, 390, 40, 20}},
                         Slot{0, 2, 0, {500 + d8, 400 - d8 - 20, 40, 20}}, Slot{0, 5, 0, {500 - d8 - 40, 400 + d8, 40, 20}},
                         Slot{0, 6, 0, {480, 372, 40, 20}}, Slot{0, 7, 0, {480, 408, 40, 20}},
                         Slot{0, 8, 0, {480, 390, 40, 20}}, Slot{2, 0, 0, {512, 390, 70, 20}},
                         Slot{0, 0, 10, {522.4, 390, 40, 20}}}) {
        Plan::Geom g;
        g.point = {500, 400};
        // The empty axes mean no ring, so only the disc's radius sets the gap.
        g.shape = {{500, 400}, s.r, {}, {}};
        const Rect r = plan->rect(s.spec, g, s.slot, 1, false);
        EXPECT_NEAR(r.x, s.expected.x, 1e-9) << s.spec << "/" << s.slot;
        EXPECT_NEAR(r.y, s.expected.y, 1e-9) << s.spec << "/" << s.slot;
        EXPECT_EQ(r.size(), s.expected.size()) << s.spec << "/" << s.slot;
    }
}

TEST(SpaceLabelGeometry, VisibilityOcclusionAndTheSunsRadius) {
    World w;
    std::vector<data::Tour::POI> pois{poi("vega", std::nullopt, std::vector<double>{0, 1, 0}), poi("sun", "sun"),
                                      poi("phobos", "phobos")};
    w.make(pois, marsAndMoons, 10);
    const auto plan = w.plan(pois);
    data::SpaceScene::Camera camera;
    camera.position = {0, -au, 0};
    camera.forward = {0, 1, 0};
    camera.up = {0, 0, 1};
    camera.fovY = 50;
    // The angle one point covers at the middle of the view, about 0.000864 radians; dividing an
    // angular radius by it gives points.
    const double pixel = 2 * std::tan(25 * M_PI / 180) / 1080;
    // A far, small Sun: its disc is never under 10 points, and hides the sky label behind it.
    std::vector<data::SpaceBodyState> bodies{{"sun", {0, 0, 0}, 1e5}};
    // From 1 AU a radius of 1e5 metres covers less than a thousandth of a point, so the minimum of
    // 10 has to apply.
    auto g = plan->frame(0, camera, bodies, nullptr, nullptr);
    ASSERT_TRUE(g[0] && g[1]);
    EXPECT_EQ(g[1]->shape.r, 10);
    // A hidden label keeps its geometry and only loses its visible flag, unlike the last case of
    // this test.
    EXPECT_FALSE(g[0]->visible) << "the sky label lies under the Sun's disc";
    bodies[0].radius = 7e9;
    g = plan->frame(0, camera, bodies, nullptr, nullptr);
    // The drawn shape is 1.15 times the true disc: about 62.3 points against 54.2 for discPx,
    // which stays unscaled.
    EXPECT_NEAR(g[1]->shape.r, 1.15 * std::asin(7e9 / au) / pixel, 1e-9);
    EXPECT_NEAR(g[1]->discPx, std::asin(7e9 / au) / pixel, 1e-9);
    // A moon keeps 34 points from its planet's disc edge.
    const glm::dvec3 mars{0, 0, 0};
    const double marsPx = std::asin(3.396e6 / au) / pixel;
    for (const double gap : {30.0, 40.0}) {
        // Turns points back into metres at a distance of 1 AU, so that the moon lands the wanted
        // gap beyond the edge of the planet's disc.
        const double off = (marsPx + gap) * pixel * au;
        bodies = {{"mars", mars, 3.396e6}, {"phobos", {off, 0, 0}, 1.1e4}};
        g = plan->frame(0, camera, bodies, nullptr, nullptr);
        ASSERT_TRUE(g[2]);
        EXPECT_EQ(g[2]->visible, gap > 34) << gap;
    }
    // An anchor off the canvas is not visible; behind the camera it has no geometry.
    camera.forward = {1, 0, 0};
    // The sky label's direction, +y, is now at right angles to the view. Its depth is 0, and that
    // is already enough to give no geometry.
    g = plan->frame(0, camera, bodies, nullptr, nullptr);
    EXPECT_FALSE(g[0]);
}

TEST(SpaceLabelBuild, WindowsSlotsAndTheBlurb) {
    World w;
    w.b.place("mars", {0, 0, 0});
    std::vector<data::Tour::POI> pois{poi("mars", "mars"), poi("vega", std::nullopt, std::vector<double>{0.3, 1, 0}),
                                      poi("brief", std::nullopt, std::vector<double>{-0.3, 1, 0.1}),
                                      poi("faint", std::nullopt, std::vector<double>{-0.3, 1, -0.1}),
                                      poi("wide", std::nullopt, std::vector<double>{0.3, 1, -0.1})};
    pois[0].blurb = "The red planet";
    // At ten samples a second with both ends counted, 2 to 4.4 seconds gives 25. The next line's 2
    // to 5.4 gives 35, so there it is the low nearness that drops the label.
    pois[2].showFrom = 2, pois[2].showUntil = 4.4;  // 25 samples: no window
    pois[3].showFrom = 2, pois[3].showUntil = 5.4;  // 35 samples at nearness 0.35: dropped
    // 300 characters measure 3000 points, wider than the 1920-point canvas. The label is still
    // expected, but without its blurb.
    pois[4].blurb = std::string(300, 'x');          // no blurb box fits the canvas
    w.make(pois, marsAlone, 20);
    const auto plan = w.plan(pois);
    plan->build();
    // Mars is the nearest body, so it sets the reference distance: nearness 1, blurb on.
    const auto& seg = plan->segments();
    // One list per spec, kept even when it is empty, so the indices still match the points of
    // interest.
    ASSERT_EQ(seg.size(), 5u);
    ASSERT_EQ(seg[0].size(), 1u);
    EXPECT_EQ(seg[0][0].t0, 0);
    EXPECT_EQ(seg[0][0].t1, 20);
    EXPECT_EQ(seg[0][0].slot, 0) << "right comes first";
    EXPECT_TRUE(seg[0][0].blurb);
    ASSERT_EQ(seg[1].size(), 1u);
    EXPECT_EQ(seg[1][0].slot, 8) << "sky labels try the centre first";
    EXPECT_TRUE(seg[2].empty());
    EXPECT_TRUE(seg[3].empty());
    ASSERT_EQ(seg[4].size(), 1u);
    EXPECT_FALSE(seg[4][0].blurb);
    // The three windows belong to mars, vega and wide; over 20 seconds that is 3 * 60 / 20 = 9 a
    // minute.
    EXPECT_NE(plan->summary().find("site site: 5 labels, 3 windows (9.0/min), 0 slot changes"), std::string::npos)
        << plan->summary();
    EXPECT_NE(plan->describe().find("\n  mars: 0.0-20.0 right blurb 0.0-20.0"), std::string::npos) << plan->describe();
    EXPECT_NEAR(plan->dRef(100), plan->dRef(20), 1e-3) << "beyond the plan the last sample's";
}

TEST(SpaceLabelBuild, AZeroSecondSiteSamplesTwiceAndAFastCameraShowsNoSmallLabels) {
    World w;
    w.b.place("mars", {0, 0, 0});
    std::vector<data::Tour::POI> pois{poi("mars", "mars")};
    // A duration of 0 must still build without failing, though no window comes out of it.
    w.make(pois, marsAlone, 0);
    auto plan = w.plan(pois);
    plan->build();
    EXPECT_NE(plan->summary().find("0 windows"), std::string::npos) << plan->summary();

    // Grand-tour sites drop a small label that streaks across the view faster than 110 points a
    // second: swaying 0.2° it moves some 8 points a second, swaying 5° some 200.
    for (const double sway : {0.2, 5.0}) {
        // At about 0.000864 radians a point, the 10 degrees a second of the wide sway are some 202
        // points, and the 0.4 of the narrow one some 8. Only the first is over the limit.
        auto camera = std::make_shared<SwayingCamera>();
        camera->degrees = sway;
        World g;
        g.b.place("mars", {0, 0, 0});
        g.make(pois, marsAlone, 20, camera);
        plan = g.plan(pois);
        EXPECT_TRUE(plan->blurbNeedsDisc());
        plan->build();
        // Sway is either 0.2 or 5, so the comparison expects no windows for the fast camera and at
        // least one for the slow one.
        EXPECT_EQ(plan->segments()[0].empty(), sway > 1) << sway;
    }
}

TEST(SpaceLabelStates, FadesScaleOpacityAndTheChangeLog) {
    World w;
    w.b.place("mars", {0, 0, 0});
    std::vector<data::Tour::POI> pois{poi("mars", "mars"), poi("landing", "mars")};
    pois[0].blurb = "The red planet";
    pois[1].at = "2024-05-10T00:00:00Z";
    pois[1].showFrom = 5;
    w.make(pois, marsAlone, 20);
    const auto plan = w.plan(pois);
    plan->build();
    ASSERT_EQ(plan->segments()[0].size(), 1u);
    ASSERT_EQ(plan->segments()[1].size(), 1u);
    // The window's real start is read from the plan, so the fade cases don't assume that it opens
    // exactly at showFrom.
    const auto& landing = plan->segments()[1][0];
    struct Case {
        double t;
        std::size_t count;
        double markerOpacity;
    };
    // The marker fades in over 0.6 seconds, so 0.3 after the start it is at 0.5. At either end of
    // its window it is still listed, with opacity 0. The -1 is never compared, as that case has
    // one label only.
    for (const Case c : {Case{0, 1, -1}, Case{landing.t0, 2, 0}, Case{landing.t0 + 0.3, 2, 0.5},
                         Case{landing.t0 + 0.6, 2, 1}, Case{10, 2, 1}, Case{20, 2, 0}}) {
        const auto& states = plan->states(w.input(c.t), true);
        ASSERT_EQ(states.size(), c.count) << c.t;
        EXPECT_EQ(states[0].id, "mars");
        EXPECT_EQ(states[0].anchorStyle, overlay::LabelState::AnchorStyle::none);
        // Before the marker's window there is no second state to look at.
        if (c.count < 2) continue;
        EXPECT_NEAR(states[1].anchorOpacity, c.markerOpacity, 1e-9) << c.t;
        EXPECT_EQ(states[1].anchorStyle, overlay::LabelState::AnchorStyle::marker);
        // The marker sits on Mars at full nearness: scale 1 and opacity 0.85.
        EXPECT_NEAR(states[1].textScale, 1, 1e-9);
        EXPECT_NEAR(states[1].textOpacity, 0.85, 1e-9);
    }
    // A reference into the returned list, so its checks are finished before the next call of
    // states().
    const auto& mars = plan->states(w.input(10), true)[0];
    EXPECT_EQ(mars.blurb, "The red planet");
    EXPECT_TRUE(mars.split);
    EXPECT_EQ(mars.blurbOpacity, 1);
    EXPECT_EQ(mars.textSize, (platform::Size{140, 50}));
    // Turning descriptions off hides the blurb through its opacity; the label itself stays in the
    // list.
    EXPECT_EQ(plan->states(w.input(10), false)[0].blurbOpacity, 0) << "descriptions off";
    // One second past the end of the 20-second site no window covers the time, so nothing is
    // listed.
    EXPECT_EQ(plan->states(w.input(21), true).size(), 0u);
}

TEST(SpaceSunEndCamera, WaitsForTheGrandTourThenTakesItsLastPose) {
    struct Held final : data::SpaceCameraProvider {
        bool ready = false;
        data::SpaceScene::Camera camera(double siteTime, double) override {
            data::SpaceScene::Camera c;
            // Puts the requested time into the position, so the test can tell which moment the end
            // camera was taken from.
            c.position = {siteTime, 0, 0};
            return c;
        }
        bool isReady() const override { return ready; }
    };
    auto provider = std::make_shared<Held>();
    World w;
    w.make({}, marsAndMoons, 40, provider);
    // A provider that isn't ready gives no pose, even though its camera() would answer.
    EXPECT_FALSE(StarSpacePass::endCamera(*w.scene));
    provider->ready = true;
    const auto end = StarSpacePass::endCamera(*w.scene);
    ASSERT_TRUE(end);
    // The site lasts 40 seconds, so x = 40 shows that the pose was asked for at its very end. The
    // second value is the same moment as the scene's tdb.
    EXPECT_EQ(end->first, glm::dvec3(40, 0, 0));
    EXPECT_EQ(end->second, w.scene->tdb(40));
}

} // namespace
} // namespace space
