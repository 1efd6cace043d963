#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/astronomy/SpaceFrameInput.hpp"
#include "data/astronomy/SpaceKeyedCamera.hpp"
#include "data/astronomy/SpaceScene.hpp"
#include "data/astronomy/SpaceTime.hpp"

#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"
#include "support/VectorExpectations.hpp"

#include <glm/geometric.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace data;

namespace {

constexpr double au = 1.495978707e11;
// 2024-05-10T00:00:00Z as Unix seconds.
constexpr double may2024 = 1715299200;

/// An ephemeris over a fresh folder in which named bodies stand still, heliocentric, for all time.
struct Bodies {
    testing_support::TempFolder folder;
    MoonOrbits noMoons;
    Ephemeris ephemeris{folder.path() / "ephem", noMoons};

    /// Writes a table of one body at rest at `p` and loads it.
    void place(const std::string& id, glm::dvec3 p) {
        char json[512];
        std::snprintf(json, sizeof json,
                      R"({"id":"%s","segments":[{"center":"sun","t":[-1e12,1e12],)"
                      R"("p":[%.17g,%.17g,%.17g,%.17g,%.17g,%.17g],"v":[0,0,0,0,0,0]}]})",
                      id.c_str(), p.x, p.y, p.z, p.x, p.y, p.z);
        folder.write("ephem/" + id + ".json", json);
        ASSERT_TRUE(ephemeris.loadTable(id));
    }
};

std::shared_ptr<SpaceScene> scene(Ephemeris& ephemeris, const std::string& siteJson,
                                  const std::string& manifestJson = R"({"bodies": []})",
                                  const std::vector<Tour::POI>& pois = {}, double now = may2024,
                                  const SpaceScene::ProviderFactory& grandTour = {}) {
    return std::make_shared<SpaceScene>("site", platform::json::decode<SpaceSite>(siteJson),
                                        platform::json::decode<SpaceManifest>(manifestJson), pois, now, ephemeris,
                                        grandTour);
}

using testing_support::expectNear;

} // namespace

// ---- The time map ----------------------------------------------------------------------------------

TEST(SpaceSceneTime, EachRuleOfTheMap) {
    Bodies b;
    const double nowTDB = SpaceTime::tdb(may2024);
    const double epoch = *SpaceTime::parse("2024-05-10T00:00:00Z");
    struct Case {
        const char* site;
        double siteTime;
        double expected;
    };
    const Case cases[] = {
        // The plain clock from the moment the scene is built.
        {R"({"camera": []})", 7, nowTDB + 7},
        {R"({"camera": [], "epoch": "not a time"})", 7, nowTDB + 7},
        {R"({"camera": [], "epoch": "1e13"})", 7, nowTDB + 7}, // beyond the ephemeris' range
        {R"({"camera": [], "epoch": "2024-05-10T00:00:00Z", "timeRate": 3600})", 10, epoch + 36000},
        // A timeline, with linear extrapolation past both ends.
        {R"({"camera": [], "timeline": [[0, 100], [10, 200]]})", 5, 150},
        {R"({"camera": [], "timeline": [[0, 100], [10, 200]]})", -5, 50},
        {R"({"camera": [], "timeline": [[10, 200], [0, 100]]})", 20, 300},
        // It takes precedence over time keys, which count from the epoch.
        {R"({"camera": [], "epoch": "100", "timeline": [[0, 5], [10, 15]], "timeKeys": [[0, 0], [10, 50]]})", 5, 10},
        {R"({"camera": [], "epoch": "100", "timeKeys": [[0, 0], [10, 50]]})", 5, 125},
        // One usable row is not a timeline: the next rule applies.
        {R"({"camera": [], "epoch": "100", "timeline": [[0, 5], [10]], "timeKeys": [[0, 0], [10, 50]]})", 5, 125},
        {R"({"camera": [], "epoch": "100", "timeRate": 2, "timeKeys": [[0, 0], [3]]})", 5, 110},
    };
    for (const Case& c : cases) {
        const auto s = scene(b.ephemeris, c.site);
        EXPECT_NEAR(s->tdb(c.siteTime), c.expected, 1e-6) << c.site << " at " << c.siteTime;
    }
}

TEST(SpaceSceneTime, MonotoneCurveIsFlatWhereSlopesChangeSign) {
    const Rows rows{{0, 0}, {1, 1}, {2, 1}, {3, 2}};
    for (double x : {1.0, 2.0}) {
        EXPECT_DOUBLE_EQ(SpaceScene::monotone(rows, x), 1);
        // A zero tangent: the curve leaves the row with no first-order change.
        EXPECT_NEAR(SpaceScene::monotone(rows, x - 1e-4), 1, 1e-7);
        EXPECT_NEAR(SpaceScene::monotone(rows, x + 1e-4), 1, 1e-7);
    }
    // Never overshoots between the rows.
    for (double x = 0; x <= 3; x += 0.01) EXPECT_LE(SpaceScene::monotone(rows, x), 2 + 1e-12);
    // Rows with equal x divide by a tiny step instead of zero.
    const double same = SpaceScene::monotone({{0, 0}, {0, 1}, {1, 2}}, 0.5);
    EXPECT_TRUE(std::isfinite(same));
}

TEST(SpaceSceneTime, LiveTimelineAnchorsToTheMomentOfCreation) {
    Bodies b;
    const double n = SpaceTime::tdb(may2024);
    const auto live = scene(b.ephemeris, R"({"camera": [], "timelineFromNow": [[0, -3600], [30, 0]]})");
    EXPECT_NEAR(live->tdb(0), n - 3600, 1e-6);
    EXPECT_NEAR(live->tdb(30), n + 30, 1e-6);
    EXPECT_NEAR(live->tdb(1000), n + 1000, 1e-6);
    EXPECT_EQ(live->liveFrom(), 30);
    EXPECT_DOUBLE_EQ(live->liveNow0(), n);

    // Only the site timeline's rows before the first live row precede the live rows.
    const auto mixed = scene(b.ephemeris, R"({"camera": [], "timeline": [[-20, 5], [-10, 7], [5, 9], [40, 11]],
        "timelineFromNow": [[0, -60], [30, 0], [10, -20]]})");
    const Rows expected{{-20, 5}, {-10, 7}, {0, n - 60}, {30, n + 30}, {10, n - 10}};
    EXPECT_EQ(mixed->liveTimeline(), expected);
    EXPECT_EQ(mixed->liveFrom(), 30);
    EXPECT_NEAR(mixed->tdb(-20), 5, 1e-6);
    EXPECT_NEAR(mixed->tdb(10), n - 10, 1e-3);
}

// ---- The scene's build -----------------------------------------------------------------------------

TEST(SpaceSceneBuild, BodiesKeysAnchorsAndTables) {
    Bodies b;
    b.folder.write("ephem/shared.json", R"({"id":"shared","segments":[{"center":"sun","body":"a","t":[0,10],
        "p":[1,0,0,1,0,0],"v":[0,0,0,0,0,0]}]})");
    b.folder.write("ephem/probe.json", R"({"id":"probe","segments":[{"center":"sun","t":[0,20],
        "p":[2,0,0,2,0,0],"v":[0,0,0,0,0,0]}]})");
    b.folder.write("ephem/craft.json", R"({"id":"craft","segments":[{"center":"sun","t":[0,30],
        "p":[3,0,0,3,0,0],"v":[0,0,0,0,0,0]}]})");
    const auto s = scene(b.ephemeris, R"({"camera": [{"t": 10, "fov": 1}, {"t": 0}, {"t": 10, "fov": 2}],
        "bodies": ["earth", "nothing"], "trajectories": [{"id": "craft"}]})",
                         R"({"bodies": [
            {"id": "earth", "name": "Earth", "radiusKm": 6371},
            {"id": "moon", "name": "Moon", "radiusKm": 1737},
            {"id": "probe", "name": "Probe", "radiusKm": 0.001, "ephemeris": "table:probe"},
            {"id": "earth", "name": "Second Earth", "radiusKm": 1}],
          "tables": ["shared"]})",
                         [] {
                             std::vector<Tour::POI> pois(5);
                             pois[0].id = "p0", pois[0].body = "moon", pois[0].at = "2024-05-10T00:00:00Z";
                             pois[1].id = "p1", pois[1].at = "yesterday";
                             pois[2].id = "p2", pois[2].direction = std::vector<double>{0, 3, 4, 99};
                             pois[3].id = "p3", pois[3].direction = std::vector<double>{0, 0, 0};
                             pois[4].id = "p4", pois[4].body = "earth";
                             return pois;
                         }());
    // Only the listed bodies show (a repeated id lists both), yet every manifest body is found.
    ASSERT_EQ(s->bodies().size(), 2u);
    EXPECT_EQ(s->bodies()[0].name, "Earth");
    ASSERT_TRUE(s->body("moon"));
    EXPECT_EQ(s->body("earth")->name, "Earth");
    EXPECT_EQ(s->body("nothing"), nullptr);
    // Keys sorted by time; equal times keep their file order.
    ASSERT_EQ(s->keys().size(), 3u);
    EXPECT_EQ(s->keys()[1].fov, 1);
    EXPECT_EQ(s->keys()[2].fov, 2);
    EXPECT_DOUBLE_EQ(s->duration(), 10);
    // Anchors of bodies in order, parsed instants only, unit directions only.
    const std::vector<std::pair<std::string, std::string>> anchors{{"p0", "moon"}, {"p4", "earth"}};
    EXPECT_EQ(s->anchors(), anchors);
    EXPECT_EQ(s->anchorTimes().size(), 1u);
    EXPECT_EQ(s->anchorTimes().count("p0"), 1u);
    ASSERT_EQ(s->anchorDirections().size(), 1u);
    expectNear(s->anchorDirections().at("p2"), {0, 0.6, 0.8}, 1e-15);
    // The manifest's tables, the bodies' "table:" tables and the trajectories' tables are loaded.
    EXPECT_TRUE(b.ephemeris.tableSpan("a"));
    EXPECT_TRUE(b.ephemeris.tableSpan("probe"));
    EXPECT_TRUE(b.ephemeris.tableSpan("craft"));

    const auto empty = scene(b.ephemeris, R"({"camera": [], "bodies": []})",
                             R"({"bodies": [{"id": "earth", "name": "Earth", "radiusKm": 6371}]})");
    EXPECT_TRUE(empty->bodies().empty());
    EXPECT_DOUBLE_EQ(empty->duration(), 0);
    EXPECT_DOUBLE_EQ(scene(b.ephemeris, R"({"camera": [{"t": 5}], "duration": 42})")->duration(), 42);
}

TEST(SpaceSceneBuild, GrandTourSitesTakeTheProvidedCamera) {
    struct Fixed final : SpaceCameraProvider {
        SpaceScene::Camera camera(double siteTime, double) override { return {{siteTime, 0, 0}, {0, 1, 0}, {0, 0, 1}, 33}; }
        bool isReady() const override { return true; }
    };
    Bodies b;
    double epochSeen = 0;
    std::optional<double> durationSeen;
    const SpaceScene::ProviderFactory factory = [&](double epochTDB, std::optional<double> duration) {
        epochSeen = epochTDB;
        durationSeen = duration;
        return std::make_shared<Fixed>();
    };
    const auto s = scene(b.ephemeris, R"({"camera": [{"t": 0}], "epoch": "500", "duration": 60,
        "cameraPath": "grandTour"})", R"({"bodies": []})", {}, may2024, factory);
    EXPECT_EQ(epochSeen, 500);
    EXPECT_EQ(durationSeen, 60);
    EXPECT_EQ(s->camera(7, 0, 1).position, glm::dvec3(7, 0, 0));
    // Another path word keeps the keys.
    const auto keyed = scene(b.ephemeris, R"({"camera": [], "cameraPath": "other"})", R"({"bodies": []})", {},
                             may2024, factory);
    EXPECT_FALSE(keyed->cameraProvider());
}

// ---- The camera ------------------------------------------------------------------------------------

namespace {

SpaceScene::Camera cameraAt(const SpaceScene& s, double siteTime, double aspect = 16.0 / 9.0) {
    return s.camera(siteTime, s.tdb(siteTime), aspect);
}

} // namespace

TEST(SpaceSceneCamera, DefaultsAndSingleKeys) {
    Bodies b;
    const auto none = cameraAt(*scene(b.ephemeris, R"({"camera": []})"), 3);
    EXPECT_EQ(none.position, glm::dvec3(0, 0, 1e11));
    EXPECT_EQ(none.forward, glm::dvec3(0, 0, -1));
    EXPECT_EQ(none.up, glm::dvec3(0, 1, 0));
    EXPECT_EQ(none.fovY, 50);

    // One key rules at every time; without a centre it looks at the Sun from 1e10 m, 30 degrees up.
    const auto one = scene(b.ephemeris, R"({"camera": [{"t": 10}]})");
    for (double t : {0.0, 10.0, 100.0}) {
        const auto c = cameraAt(*one, t);
        expectNear(c.position, 1e10 * glm::dvec3(std::cos(M_PI / 6), 0, 0.5), 1e-3);
        expectNear(c.forward, -glm::normalize(c.position), 1e-12);
        EXPECT_NEAR(glm::dot(c.up, c.forward), 0, 1e-12);
        EXPECT_EQ(c.fovY, 50);
    }

    // Looking straight down onto the ecliptic, the reference up (0, 0, 1) is useless: up becomes +y.
    const auto top = cameraAt(*scene(b.ephemeris, R"({"camera": [{"t": 0, "elevation": 90, "up": [0, 0, 1]}]})"), 0);
    expectNear(top.forward, {0, 0, -1}, 1e-12);
    expectNear(top.up, {0, 1, 0}, 1e-12);
}

TEST(SpaceSceneCamera, KeyResolution) {
    Bodies b;
    b.place("earth", {au, 0, 0});
    const char* manifest = R"({"bodies": [{"id": "earth", "name": "Earth", "radiusKm": 6371}]})";
    struct Case {
        const char* key;
        glm::dvec3 centre;
        double distance;
    };
    const Case cases[] = {
        {R"({"t": 0, "centre": "earth", "distanceRadii": 3})", {au, 0, 0}, 3 * 6371e3},
        {R"({"t": 0, "centre": "earth", "distanceAU": 0.5, "distanceRadii": 3})", {au, 0, 0}, 0.5 * au},
        {R"({"t": 0, "centre": "earth", "distance": 7e6, "distanceAU": 0.5})", {au, 0, 0}, 7e6},
        {R"({"t": 0, "centre": [1, 2, 3], "distanceRadii": 4e6})", {1, 2, 3}, 4e6},
        {R"({"t": 0, "centre": "unknown body", "distanceRadii": 5})", {0, 0, 0}, 1},
        {R"({"t": 0, "distance": 0.25})", {0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        const auto s = scene(b.ephemeris, std::string(R"({"camera": [)") + c.key + "]}", manifest);
        const auto cam = cameraAt(*s, 0);
        EXPECT_NEAR(glm::length(cam.position - c.centre), c.distance, c.distance * 1e-9) << c.key;
        expectNear(cam.forward, glm::normalize(c.centre - cam.position), 1e-9);
    }

    // Azimuth from the Sun's direction: the camera stands on the Sun's side of the centre, 30 degrees up.
    const auto sun = cameraAt(*scene(b.ephemeris, R"({"camera": [{"t": 0, "centre": [1e11, 0, 0], "distance": 1e9,
        "azFrame": "sun"}]})"), 0);
    EXPECT_LT(sun.position.x, 1e11);
    EXPECT_NEAR(sun.position.z, 1e9 * 0.5, 1);
    EXPECT_NEAR(sun.position.y, 0, 1e-3);

    // Yaw turns the view right, pitch up, roll turns up toward the left.
    const auto turned = cameraAt(*scene(b.ephemeris, R"({"camera": [{"t": 0, "elevation": 0, "distance": 10,
        "yaw": 90}]})"), 0);
    expectNear(turned.forward, {0, 1, 0}, 1e-12);
}

TEST(SpaceSceneCamera, CurvesBetweenKeys) {
    Bodies b;
    const std::string keys = R"({"t": 0, "centre": [0, 0, 0], "distance": 1e9, "fov": 40},
        {"t": 10, "centre": [1e10, 0, 0], "distance": 4e9, "fov": 60, "curve": ")";
    const auto at = [&](const char* curve, double t) {
        return cameraAt(*scene(b.ephemeris, R"({"camera": [)" + keys + curve + R"("}]})"), t);
    };
    // Linear: every numeric field at its midpoint, the distance at the geometric mean.
    const auto linear = at("linear", 5);
    EXPECT_DOUBLE_EQ(linear.fovY, 50);
    const glm::dvec3 centre{5e9, 0, 0};
    EXPECT_NEAR(glm::length(linear.position - centre), 2e9, 1);
    // Smooth: the smootherstep weight.
    EXPECT_NEAR(at("smooth", 2.5).fovY, 40 + 20 * 0.103515625, 1e-9);
    // Zoom: the distance follows the profile, the centre follows the distance covered.
    const auto zoom = at("zoom", 5);
    const double z = SpaceScene::zoomProfile(0.5, 5, 3);
    const double d = std::exp(std::log(1e9) + z * (std::log(4e9) - std::log(1e9)));
    const glm::dvec3 zoomCentre{1e10 * (d - 1e9) / 3e9, 0, 0};
    EXPECT_NEAR(glm::length(zoom.position - zoomCentre), d, 1);
    // Every curve starts and ends on its keys.
    for (const char* curve : {"linear", "smooth", "zoom", "spline"}) {
        EXPECT_EQ(at(curve, 0).fovY, 40) << curve;
        EXPECT_NEAR(at(curve, 10).fovY, 60, 1e-9) << curve;
        EXPECT_NEAR(at(curve, 10).position.x, 1e10 + 4e9 * std::cos(M_PI / 6), 1e-3) << curve;
    }
    EXPECT_DOUBLE_EQ(SpaceScene::zoomProfile(0.5, 5, 3), 0.2265625);
    for (double x : {0.0, 0.3, 0.9, 1.0}) EXPECT_NEAR(SpaceScene::zoomProfile(x, 1, 1), x, 1e-15);
    EXPECT_DOUBLE_EQ(SpaceScene::zoomProfile(2, 1, 1), 1);
}

TEST(SpaceSceneCamera, SplineArrivesAtRestBeforeAnEasedKey) {
    Bodies b;
    const auto s = scene(b.ephemeris, R"({"camera": [
        {"t": 0, "centre": [0, 0, 0], "distance": 1e9},
        {"t": 10, "centre": [1e10, 0, 0], "distance": 1e9},
        {"t": 20, "centre": [3e10, 0, 0], "distance": 1e9, "curve": "smooth"}]})");
    const double eps = 1e-3;
    const double before = cameraAt(*s, 10 - eps).position.x, at10 = cameraAt(*s, 10).position.x;
    // Speed into key 1 is zero: the step shrinks quadratically with eps.
    EXPECT_LT(std::abs(at10 - before), 1e10 * 1e-4);
    // Between the first two keys the spline really moves (not at rest mid-way).
    EXPECT_GT(cameraAt(*s, 5).position.x - cameraAt(*s, 4).position.x, 1e8);
    // Smooth segment starts from rest too.
    EXPECT_LT(std::abs(cameraAt(*s, 10 + eps).position.x - at10), 1e10 * 1e-4);
}

TEST(SpaceSceneCamera, FitFramesEveryFoundBody) {
    Bodies b;
    b.place("venus", {0.7 * au, 0.1 * au, 0});
    b.place("earth", {-0.3 * au, 0.95 * au, 0});
    const auto check = [&](const char* margin, double aspect, double viewAspect = 0) {
        if (viewAspect == 0) viewAspect = aspect;
        const auto s = scene(b.ephemeris, std::string(R"({"camera": [{"t": 0, "fit": ["venus", "earth", "nowhere"],
            "elevation": 60, "fov": 40, "fitMargin": )") + margin + "}]}");
        const auto c = s->camera(0, s->tdb(0), aspect);
        const glm::dvec3 right = glm::cross(c.forward, c.up);
        const double th = std::tan(20 * M_PI / 180);
        double widest = 0;
        for (glm::dvec3 p : {glm::dvec3(0.7 * au, 0.1 * au, 0), glm::dvec3(-0.3 * au, 0.95 * au, 0)}) {
            const glm::dvec3 q = p - c.position;
            const double depth = glm::dot(q, c.forward);
            const double x = glm::dot(q, right) / (depth * th * viewAspect), y = glm::dot(q, c.up) / (depth * th);
            EXPECT_LE(std::abs(x), 1 + 1e-9);
            EXPECT_LE(std::abs(y), 1 + 1e-9);
            widest = std::max({widest, std::abs(x), std::abs(y)});
        }
        return widest;
    };
    EXPECT_NEAR(check("0.12", 1.5), 0.88, 0.03);
    // The margin is clamped to [0, 0.9].
    EXPECT_NEAR(check("2", 1.5), check("0.9", 1.5), 1e-9);
    EXPECT_NEAR(check("-1", 1.5), check("0", 1.5), 1e-9);
    // An empty drawable frames as the design canvas does.
    EXPECT_NEAR(check("0.12", 0, 16.0 / 9.0), check("0.12", 16.0 / 9.0), 1e-9);
}

TEST(SpaceSceneCamera, SpaceCamSetting) {
    struct Case {
        const char* text;
        bool on;
        double fov;
    };
    const Case cases[] = {
        {"earth, 3, 0, 20", true, 30},
        {" earth ,3,,0, 20 ", true, 30}, // empty fields are dropped
        {"earth, 3, 0, 20, 12", true, 12},
        {"earth, 3, 0, 20, wide", true, 50},
        {"earth, 3, 0, 20, 12, 99", true, 12},
        {"earth, 3, 0", false, 0},
        {"earth, three, 0, 20", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        const auto key = parseSpaceCam(c.text);
        ASSERT_EQ(key.has_value(), c.on) << c.text;
        if (!key) continue;
        EXPECT_EQ(*key->centre->id(), "earth");
        EXPECT_EQ(key->distanceRadii, 3);
        EXPECT_EQ(key->azimuth, 0);
        EXPECT_EQ(key->elevation, 20);
        EXPECT_EQ(key->azFrame, "sun");
        EXPECT_EQ(key->fov, c.fov) << c.text;
    }
}

// ---- The frame input -------------------------------------------------------------------------------

TEST(SpaceSceneFrame, BodyStatesAndSkyBodies) {
    Bodies b;
    b.place("sun", {0, 0, 0});
    b.place("earth", {au, 0, 0});
    b.place("mars", {0, 1.5 * au, 0});
    const auto s = scene(b.ephemeris, R"({"camera": [{"t": 0, "centre": [0, -1.4959787070e11, 0], "distance": 1,
        "elevation": 0}]})",
                         R"({"bodies": [
        {"id": "sun", "name": "Sun", "radiusKm": 695700},
        {"id": "earth", "name": "Earth", "radiusKm": 6371, "sky": "earth", "albedo": 0.5, "colour": [1, 2, 3]},
        {"id": "mars", "name": "Mars", "radiusKm": 3390, "rings": true,
         "rotation": {"ra": [90], "dec": [90], "pm": [0]}},
        {"id": "nowhere", "name": "Nowhere", "radiusKm": 1}]})");
    const auto frame = s->frameInput(0, 1.5, 2.5, 0.75, false);
    const SpaceFrameInput& space = frame.space;
    EXPECT_EQ(space.scene.get(), s.get());
    // States of the bodies the ephemeris places, at their ephemeris positions.
    ASSERT_EQ(space.bodies.size(), 3u);
    EXPECT_EQ(space.bodies[1].id, "earth");
    EXPECT_EQ(space.bodies[1].position, b.ephemeris.state("earth", space.tdb)->p);
    EXPECT_DOUBLE_EQ(space.bodies[2].radius, 3390e3);
    EXPECT_EQ(space.diagramAlpha, 0.75);
    EXPECT_FALSE(space.earthOverBodies);

    // The camera 1 AU from the Sun: the Sun's size, and albedos scaled by the camera's distance.
    const Tour::Sky& sky = *frame.sky;
    EXPECT_NEAR(sky.sunDistanceAU, 1, 1e-9);
    EXPECT_NEAR(sky.sunAngularRadiusDeg, 0.2664, 1e-4);
    EXPECT_EQ(sky.epoch, "site");
    ASSERT_EQ(sky.sunDir.size(), 3u);
    EXPECT_NEAR(sky.sunDir[1], 1, 1e-9);
    ASSERT_EQ(sky.bodies->size(), 2u); // the Sun is no sky body
    const auto& earth = (*sky.bodies)[0];
    const auto& mars = (*sky.bodies)[1];
    EXPECT_EQ(earth.name, "earth");
    EXPECT_NEAR(*earth.albedo, 0.5, 1e-9);
    EXPECT_EQ(mars.name, "mars");
    EXPECT_NEAR(*mars.albedo, 0.3 / (1.5 * 1.5), 1e-9);
    EXPECT_EQ(*mars.rings, true);
    EXPECT_NEAR(mars.positionM[1], 2.5 * au - 1, 1e-3 * au);
    EXPECT_NEAR(mars.positionM[2], 1e12, 1);
    EXPECT_NEAR(mars.sunDir[1], -1, 1e-12);
    // Body frame to ecliptic: the identity without rotation; with one, eclipticFromICRF * icrfToBody^T.
    EXPECT_EQ((*earth.bodyToFrame)[0], (std::vector<double>{1, 0, 0}));
    const glm::dmat3 m = Ephemeris::eclipticFromICRF * glm::transpose(s->body("mars")->rotation->icrfToBody(space.tdb));
    EXPECT_NEAR((*mars.bodyToFrame)[1][2], m[2][1], 1e-12);

    // The pose: a placeholder whose local frame is the ecliptic, the view in its body frame.
    EXPECT_EQ(frame.camera.lonDeg, -90);
    EXPECT_EQ(frame.camera.latDeg, 90);
    EXPECT_EQ(frame.camera.bodyFrame->forward, space.camera.forward);
    expectNear(frame.sunDirection, {0, 1, 0}, 1e-9);
    EXPECT_EQ(frame.exposure, 2.5);
    EXPECT_EQ(frame.time, 0);

    // Nothing the ephemeris knows: no states, no sky bodies.
    const auto lost = scene(b.ephemeris, R"({"camera": []})",
                            R"({"bodies": [{"id": "nowhere", "name": "Nowhere", "radiusKm": 1}]})");
    const auto empty = lost->frameInput(0, 1, 1, 1, false);
    EXPECT_TRUE(empty.space.bodies.empty());
    EXPECT_TRUE(empty.sky->bodies->empty());
    EXPECT_FALSE(empty.space.earthOverBodies);
}

TEST(SpaceSceneFrame, EarthOverBodiesWhenItsDiscCoversAFartherBody) {
    struct Case {
        double moonX;
        double moonY;
        bool over;
    };
    // The camera on the x axis looks at the Earth at 1 AU; the Moon behind it overlaps, in front or
    // well beside it not.
    for (const Case c : {Case{au + 4e8, 1e6, true}, Case{au - 4e8, 1e6, false}, Case{au + 4e8, 1e8, false}}) {
        Bodies b;
        b.place("earth", {au, 0, 0});
        b.place("moon", {c.moonX, c.moonY, 0});
        const auto s = scene(b.ephemeris, R"({"camera": [{"t": 0, "centre": "earth", "distance": 1e9,
            "elevation": 0, "azimuth": 180}]})",
                             R"({"bodies": [{"id": "earth", "name": "Earth", "radiusKm": 6371},
                                {"id": "moon", "name": "Moon", "radiusKm": 1737}]})");
        EXPECT_EQ(s->frameInput(0, 1, 1, 1, false).space.earthOverBodies, c.over) << c.moonX;
    }
}

TEST(SpaceSceneBuild, BadInputFallsBackWithOneLogLineAndStillPlays) {
    Bodies b;
    b.place("earth", {au, 0, 0});
    b.folder.write("ephem/probe.json", R"({"id":"probe","segments":[{"center":"sun","t":[0,10],"p":[1,2)");
    testing_support::LogCapture log;
    const auto s = scene(b.ephemeris, R"({"epoch": "1000", "timeline": [], "timeKeys": [[5]],
        "bodies": ["earth", "vulcan"], "orbits": [{"body": "vulcan"}, {"body": "earth"}],
        "trajectories": [{"id": "probe"}, {"id": "lost", "table": "missing"}],
        "camera": [{"t": 20, "centre": "nibiru", "distance": 1e9}, {"t": 0, "centre": "earth", "lookAt": "nibiru",
                    "fit": ["vulcan"], "distance": 1e9}]})",
                         R"({"bodies": [{"id": "earth", "name": "Earth", "radiusKm": 6371}]})");
    const auto unknown = log.systemContaining("unknown bodies");
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_NE(unknown[0].find("space site site: unknown bodies left out: vulcan, nibiru"), std::string::npos) << unknown[0];
    // Empty or short time lists fall through to the plain clock; keys out of order are sorted.
    EXPECT_DOUBLE_EQ(s->tdb(3), 1003);
    EXPECT_EQ(s->keys().front().t, 0);
    // The frames go on: the Earth is placed, the unknown centre is the Sun's.
    for (double t : {0.0, 10.0, 30.0}) {
        const auto frame = s->frameInput(t, 16.0 / 9.0, 1, 1, false);
        ASSERT_EQ(frame.space.bodies.size(), 1u);
        const auto& c = frame.space.camera;
        EXPECT_TRUE(std::isfinite(c.position.x) && std::isfinite(c.forward.y) && std::isfinite(c.up.z));
    }
    EXPECT_NEAR(glm::length(s->camera(30, s->tdb(30), 1).position), 1e9, 1);
    // The truncated and the missing tables are reported by the ephemeris and stay unloaded.
    EXPECT_FALSE(b.ephemeris.tableSpan("probe"));
    EXPECT_FALSE(b.ephemeris.tableSpan("lost"));
}

TEST(SpaceSceneFrame, AHeldSkyIsNeverRefilledByALaterFrame) {
    Bodies b;
    b.place("earth", {au, 0, 0});
    const auto s = scene(b.ephemeris, R"({"camera": [{"t": 0, "distanceAU": 2}, {"t": 10, "distanceAU": 3}]})",
                         R"({"bodies": [{"id": "earth", "name": "Earth", "radiusKm": 6371}]})");
    const auto first = s->frameInput(0, 1, 1, 1, false).sky;
    const auto copy = *first;
    std::vector<std::shared_ptr<const Tour::Sky>> held;
    for (int k = 1; k <= 20; ++k) held.push_back(s->frameInput(k * 0.5, 1, 1, 1, false).sky);
    EXPECT_EQ(first->sunDistanceAU, copy.sunDistanceAU);
    EXPECT_EQ((*first->bodies)[0].positionM, (*copy.bodies)[0].positionM);
    for (const auto& sky : held) EXPECT_NE(sky.get(), first.get());
    // Once let go, a sky serves a later frame, refilled for it.
    held.clear();
    const auto later = s->frameInput(10, 1, 1, 1, false).sky;
    EXPECT_NEAR(later->sunDistanceAU, 3, 1e-6);
    EXPECT_EQ(later->bodies->size(), 1u);
}
