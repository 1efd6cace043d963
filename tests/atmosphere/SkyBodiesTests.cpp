// The planets and moons of a site's sky, prepared frame by frame: which bodies are drawn and how
// (disc or point, texture, close-up, rings, gain, order), and the discs and points as drawn.

#include "SkyTestSupport.hpp"

#include "atmosphere/HazeLayers.hpp"
#include "gpu/NBVolumeUniforms.hpp"

#include "platform/dispatch/RunLoop.hpp"
#include "render/device/PipelineFactory.hpp"
#include "support/Eventually.hpp"
#include "support/golden/GoldenImage.hpp"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>

#include <cmath>
#include <limits>

namespace atmosphere {
namespace {

using Body = data::Tour::Sky::Body;
using testing::Frame;
using testing::SkyTest;
using testing::towards;
namespace Flags = gpu::NBSkyBodyFlags;

const std::vector<std::vector<double>> identityRows{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// The angle of one pixel in radians. The tests turn sizes in pixels into radii with it: a radius
// of distance * sin(n * pixA) looks n pixels large.
constexpr double pixA = 0.001;

/// A body due north of the camera (east-north-up = body-fixed with E the identity), lit from the east.
Body body(const std::string& name, double distanceM, double radiusKm) {
    // Distances are in metres but radii in kilometres, so a body of radius 1000 touches the camera
    // at a distance of 1e6. Polar radius and colour stay unset, and each test changes just the
    // fields it is about.
    Body b;
    b.name = name;
    b.positionM = {0, distanceM, 0};
    b.radiusKm = radiusKm;
    b.sunDir = {1, 0, 0};
    b.bodyToFrame = identityRows;
    return b;
}

/// Looking north from the origin with a 60 degree field of view, square; reversed depth as the sky's.
glm::dmat4 lookingNorth() {
    const glm::dmat4 view = glm::lookAt(glm::dvec3(0), glm::dvec3(0, 1, 0), glm::dvec3(0, 0, 1));
    glm::dmat4 p(0.0);
    const double g = 1 / std::tan(std::numbers::pi / 6);
    // The clip w is the distance ahead and the clip z is always 1, so the depth is 1 / distance: 1
    // at one metre and towards 0 at infinity. A larger depth is therefore nearer.
    p[0][0] = g, p[1][1] = g, p[3][2] = 1, p[2][3] = -1;
    return p * view;
}

// The record keeps the flag bits as a float number in misc.x, so they are converted back to an
// integer before the bits are compared.
std::uint32_t flagsOf(const SkyPlanets::FrameEntry& f) { return std::uint32_t(f.record.misc.x); }

class SkyBodies : public SkyTest {
protected:
    /// Sky bodies over `<folder>/sky` with `bodiesJson` as its bodies file; the data root is the folder.
    std::unique_ptr<SkyPlanets> make(const std::string& bodiesJson = R"({"bodies": {}})") {
        // The bodies file must be written before SkyPlanets is made. Tests that need maps or ring
        // files write them before calling this too; maps go under sky/bodies, while close-ups and
        // ring folders lie beside the sky folder.
        folder.write("sky/bodies.json", bodiesJson);
        return SkyPlanets::make(render::PipelineFactory(device, library), testing::colourFormat, testing::depthFormat, folder.path() / "sky",
                                SkyPlanets::Switches{});
    }
    void prepare(SkyPlanets& p, std::vector<Body> bodies, bool enhanced = false,
                 std::optional<SkyPlanets::EyePoint> eye = std::nullopt, bool closeups = false,
                 const std::string& observer = "w") {
        // The bodies live in the fixture's own sky, which is passed by pointer and replaced on
        // each call. One call stands for one frame, and tests repeat it to see what carries over
        // from frame to frame.
        sky.bodies = std::move(bodies);
        p.prepare(&sky, observer, glm::dmat3(1.0), glm::dvec3(0), lookingNorth(), pixA, enhanced, eye, closeups);
    }
    /// Runs the main queue until `done` (the background loads hand their results to it; the limit only
    /// bounds a hang).
    static bool waitFor(const std::function<bool()>& done) {
        // The predicate runs again and again between pieces of main queue work. Several tests call
        // `prepare` inside it, so each poll is also a new frame that can ask for a load or pick up
        // its result. The return is false if the time runs out.
        return platform::RunLoop::main().runUntil(done, testing_support::hangBoundSeconds);
    }

    data::Tour::Sky sky;
};

const SkyPlanets::EyePoint eyePoint{1e5, 2.0, 0.9, 0.8};

TEST_F(SkyBodies, MalformedEarthAndEngulfingBodiesAreLeftOut) {
    auto p = make();
    ASSERT_TRUE(p);
    // Each rejected body differs from a good one in a single respect, so each exercises one
    // condition: too few coordinates, no orientation, a short matrix row, a camera practically on
    // the surface, the Earth itself, or a Sun direction of four numbers.
    Body twoNumbers = body("a", 1e9, 1000), noOrientation = body("b", 1e9, 1000), badRows = body("c", 1e9, 1000),
         inside = body("d", 1e6, 1000), earth = body("earth", 1e9, 6371), badSun = body("e", 1e9, 1000);
    twoNumbers.positionM = {0, 1e9};
    noOrientation.bodyToFrame.reset();
    badRows.bodyToFrame = std::vector<std::vector<double>>{{1, 0, 0}, {0, 1}, {0, 0, 1}};
    inside.positionM = {0, 1000 * 1000 * 1.0001, 0}; // the camera on its surface
    badSun.sunDir = {1, 0, 0, 0};
    // This body is well formed but lies due south, behind a camera that looks north. It is left
    // out because it cannot be seen, not because of its data.
    const Body behind = [] {
        Body b = body("f", 1e9, 1000);
        b.positionM = {0, -1e9, 0};
        return b;
    }();
    // The good body comes last, so the count of 1 also shows that a rejected body is skipped
    // without ending the pass over the list.
    prepare(*p, {twoNumbers, noOrientation, badRows, inside, earth, badSun, behind, body("ok", 1e9, 1000)});
    ASSERT_EQ(p->lastCount, 1);
    EXPECT_EQ(p->frame.size(), 1u);
    EXPECT_EQ(p->frame[0].distance, 1e9);

    // An empty list must clear what the frame before left behind. The switch below is read on each
    // call, so turning it off takes effect with the next frame.
    prepare(*p, {});
    EXPECT_EQ(p->lastCount, 0);
    p->switches.skyPlanets = false;
    prepare(*p, {body("ok", 1e9, 1000)});
    EXPECT_EQ(p->lastCount, 0) << "switched off";
    EXPECT_TRUE(p->frame.empty());
}

TEST_F(SkyBodies, ADiscKeepsItsSizeAndBrightnessBelowTwoPixelsOrBecomesAPoint) {
    auto p = make();
    ASSERT_TRUE(p);
    // Angular radius 0.6 pixels: drawn at twice its radius with a quarter of the gain.
    const double d = 1e9, R = d * std::sin(0.6 * pixA);
    Body small = body("pebble", d, R / 1000);
    small.colour = std::vector<double>{0, 0, 0};
    Body large = body("boulder", d, 100 * R / 1000);
    // The sideways shift of 1e7 m makes the distance about 50 km longer than that of `small`,
    // which puts `large` at index 0 and `small` at index 1.
    large.positionM = {1e7, d, 0}; // a little farther: drawn first
    prepare(*p, {small, large});
    ASSERT_EQ(p->lastCount, 2);
    const auto& disc = p->frame[1];
    EXPECT_NEAR(disc.record.centre.y, d / (2 * R), 1e-3 * d / R) << "centre in drawn radii";
    // Doubling the radius makes the area four times as large, so the gain falls to 0.3 / 4 = 0.075
    // and the total light stays the same.
    EXPECT_NEAR(disc.record.sun.w, 0.3 / 4, 1e-6) << "albedo 0.3, untextured, boost 2";
    EXPECT_EQ(flagsOf(disc), Flags::airless);
    EXPECT_EQ(disc.record.colour, glm::vec4(0, 0, 0, float(pixA)));
    EXPECT_FLOAT_EQ(disc.record.rings.w, 1.0f) << "an airless body's exponent";
    const auto& big = p->frame[0];
    EXPECT_NEAR(big.record.sun.w, 0.3, 1e-6) << "resolved: no boost";
    EXPECT_GT(big.record.misc.z, 0) << "a depth in front of the far plane";

    ASSERT_TRUE(p->pointPipeline);
    for (const bool cap : {true, false}) {
        p->switches.pointCap = cap;
        // Passing an eye point is what turns the unresolved disc into a point of light; the call
        // above without one kept the same body a small disc.
        prepare(*p, {small}, false, eyePoint);
        ASSERT_EQ(p->lastPointCount, 1);
        const auto& point = p->frame[0].record;
        EXPECT_EQ(std::uint32_t(point.misc.x), Flags::airless | Flags::eyePoint);
        EXPECT_EQ(glm::vec3(point.colour), glm::vec3(1)) << "a black tint shines white";
        // Seen from the side (Sun to the east, viewer to the south): half the disc is lit.
        const auto photometry = SkyPlanets::discPhotometry({0, -1, 0}, {1, 0, 0}, true, 1.0);
        const double alpha = std::asin(R / d);
        // The point's light is the eye point's first value times albedo, mean disc brightness and
        // the square of the angular radius. The tolerance is scaled by the result because no fixed
        // one would suit its size.
        EXPECT_NEAR(point.rings.x, 1e5 * 0.3 * photometry.mean * alpha * alpha, 1e-6 * point.rings.x);
        if (cap) {
            const double x = 0.9 * 2.0 * 0.3 * photometry.litMean;
            const double tone = x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14);
            // The cap follows from the disc's lit part: its mean brightness, scaled by 0.9 * 2.0 *
            // 0.3 = 0.54, goes through the tone curve and is weighted with the lit fraction. With
            // the switch off the cap is infinite, so it never limits the point.
            EXPECT_NEAR(point.rings.y, photometry.litFraction * tone * 1.44 / (2 * 0.64), 1e-6);
        } else {
            EXPECT_EQ(point.rings.y, std::numeric_limits<float>::infinity());
        }
    }
}

TEST_F(SkyBodies, TexturesFollowTheSurfaceDetailAndTheirMeans) {
    folder.write("sky/bodies/a.nbt", testing::plainMap(100, 100, 100));
    folder.write("sky/bodies/b.nbt", testing::plainMap(100, 100, 100));
    // The entry `w` is the observing world, whose ratio of mean code to albedo scales the gain of
    // every body here. The map of `broken` does not exist, which must leave the body drawn in its
    // plain colour.
    auto p = make(R"({"bodies": {
        "w": {"albedo": 0.12, "meanCode": 0.32},
        "plainA": {"texture": "a.nbt", "albedo": 0.5},
        "realB": {"textureReal": "b.nbt", "meanLinear": 0.0005, "albedo": 0.5, "linearCodes": true},
        "broken": {"texture": "missing.nbt", "colour": [0.2, 0.4, 0.6], "albedo": 0.5}}})");
    ASSERT_TRUE(p);
    // The unit is 0.32 / 0.12, about 2.67. A textured body's gain is unit * albedo / mean:
    // `plainA` gives no mean and is divided by 0.25, about 5.33; the 0.0005 of `realB` is raised
    // to 0.001, about 1333. Without a map nothing is divided, which leaves about 1.33.
    const double N = 0.32 / 0.12;
    struct Case {
        const char* name;
        bool enhanced;
        std::uint32_t flags;
        double gain;
        glm::vec3 tint;
    } cases[] = {
        {"plainA", false, Flags::textured | Flags::airless, N * 0.5 / 0.25, glm::vec3(1)},
        {"realB", true, Flags::textured | Flags::linearCodes | Flags::airless, N * 0.5 / 0.001, glm::vec3(1)},
        {"broken", false, Flags::airless, N * 0.5, {0.2f, 0.4f, 0.6f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each textured body has just the map of the other detail mode: `plainA` is asked for
        // without enhanced detail and `realB` with it. Both are still textured, so a missing
        // variant falls back to the one that exists.
        prepare(*p, {body(c.name, 1e9, 10000)}, c.enhanced);
        ASSERT_EQ(p->lastCount, 1);
        const auto& f = p->frame[0];
        EXPECT_EQ(flagsOf(f), c.flags);
        EXPECT_NEAR(f.record.sun.w, c.gain, 1e-4 * c.gain);
        EXPECT_EQ(glm::vec3(f.record.colour), c.tint);
        // The texture pointer and the flag must agree, since a flag without a texture would have
        // the disc sample a map that is not bound.
        EXPECT_EQ(bool(f.texture), (c.flags & Flags::textured) != 0);
    }
    prepare(*p, {body("w", 1e9, 10000)}, false, std::nullopt, false, "nowhere");
    EXPECT_NEAR(p->frame[0].record.sun.w, 0.12, 1e-6) << "no entry for the observer: unit 1";
}

/// A grey map 64 texels wide: wide enough that 0.1 pixels per texel is still a resolved disc.
const std::string grey64 = [] {
    const auto bytes = nbtx::encode(nbtx::mipChain(70, 4, 64, 32, 1, [](std::uint32_t, std::uint32_t, std::uint32_t,
                                                                       std::uint8_t* t) { t[0] = t[1] = t[2] = 100, t[3] = 255; }));
    return std::string(bytes.begin(), bytes.end());
}();

TEST_F(SkyBodies, ACloseUpOfTheMatchingVariantReplacesTheMapWhileLargeAndIsEvictedAfter) {
    folder.write("sky/bodies/m.nbt", grey64); // 64 texels wide
    folder.write("big.nbt", testing::plainMap(200, 200, 200));
    auto p = make(R"({"bodies": {"moon": {"texture": "m.nbt", "closeup": "big.nbt", "closeupReal": "nope.nbt"}}})");
    ASSERT_TRUE(p);
    const auto map = [&] { return p->frame.at(0).texture; };
    // 64 texels over 2 pi: at an angular radius of 0.03 rad a texel covers about 3 pixels.
    const Body large = body("moon", 1e9, 1e9 * std::sin(0.03) / 1000);
    prepare(*p, {large}, true, std::nullopt, false);
    const auto regular = map();
    ASSERT_TRUE(regular);
    EXPECT_FALSE(p->holdsCloseup("big.nbt")) << "no close-ups outside space frames";
    // The close-up loads in the background, so the frames go on with the regular map until it has
    // arrived.
    ASSERT_TRUE(waitFor([&] {
        prepare(*p, {large}, true, std::nullopt, true);
        return p->holdsCloseup("big.nbt");
    }));
    // One more frame after the load makes sure that the entry under test was prepared with the
    // close-up already held.
    prepare(*p, {large}, true, std::nullopt, true);
    EXPECT_NE(map(), regular);

    // Without the enhanced detail the other variant is wanted (it does not exist): the map stays.
    prepare(*p, {large}, false, std::nullopt, true);
    EXPECT_EQ(map(), regular);
    EXPECT_FALSE(p->holdsCloseup("big.nbt")) << "not wanted by this frame";

    // At 0.3 pixels per texel a close-up is kept but not used; at 0.12 it is let go.
    ASSERT_TRUE(waitFor([&] {
        // The frame before let the close-up go, so it has to be loaded again before the two
        // smaller sizes can be tried.
        prepare(*p, {large}, true, std::nullopt, true);
        return p->holdsCloseup("big.nbt");
    }));
    // Keeping a close-up at a size where it is no longer used leaves a margin: a body hovering
    // around the limit does not cause a load and an eviction in turn. The radius here is 0.3 *
    // 10.2, about 3 pixels.
    prepare(*p, {body("moon", 1e9, 1e9 * std::sin(0.3 * pixA * 64 / (2 * std::numbers::pi)) / 1000)}, true,
            std::nullopt, true);
    EXPECT_EQ(map(), regular);
    EXPECT_TRUE(p->holdsCloseup("big.nbt"));
    prepare(*p, {body("moon", 1e9, 1e9 * std::sin(0.12 * pixA * 64 / (2 * std::numbers::pi)) / 1000)}, true,
            std::nullopt, true);
    EXPECT_FALSE(p->holdsCloseup("big.nbt"));
}

TEST_F(SkyBodies, RingsWidenTheRectangleOnlyWhileResolved) {
    // The rings come from the folder that bears the body's name, beside the sky folder; the bodies
    // file does not mention them.
    folder.write("saturn/planet.json",
                 R"({"rings": {"innerRadius": 7.4e7, "outerRadius": 1.4e8, "profile": "rings.nbt"}})");
    folder.write("saturn/rings.nbt", testing::plainMap(180, 170, 150));
    auto p = make(R"({"bodies": {"saturn": {"albedo": 0.5}}})");
    ASSERT_TRUE(p);
    const double R = 6.0e7, d = 2e9;
    Body saturn = body("saturn", d, R / 1000);
    saturn.polarRadiusKm = 0.9 * R / 1000;
    prepare(*p, {saturn});
    ASSERT_EQ(p->lastCount, 1);
    const auto& f = p->frame[0];
    EXPECT_EQ(flagsOf(f), Flags::rings);
    // Ring radii are stored in units of the body's equatorial radius: 7.4e7 / 6e7 is about 1.23
    // and 1.4e8 / 6e7 about 2.33.
    EXPECT_NEAR(f.record.rings.x, 7.4e7 / R, 1e-5);
    EXPECT_NEAR(f.record.rings.y, 1.4e8 / R, 1e-5);
    EXPECT_NEAR(f.record.rings.z, 1 / f.record.sun.w, 1e-4);
    // The two values of 0.9 are separate things: this one is the exponent that is 1 for an airless
    // body, while centre.w below is the equatorial radius over the polar one.
    EXPECT_FLOAT_EQ(f.record.rings.w, 0.9f);
    EXPECT_NEAR(f.record.centre.w, 1 / 0.9, 1e-6);
    EXPECT_TRUE(f.ringsLit);
    EXPECT_EQ(f.ringsLit, f.ringsUnlit) << "no unlit profile: the lit one serves both sides";
    // The rectangle has to enclose the outer ring, at about 0.07 rad, and not just the globe at
    // 0.03 rad; otherwise the rings would be cut off at the globe's edge.
    const auto outer = SkyPlanets::screenRect({0, 1, 0}, std::asin(1.4e8 / d), lookingNorth(), pixA);
    EXPECT_EQ(f.record.rect, *outer);

    // At this distance the globe's radius is half a pixel. The same body then loses its rings flag
    // and has no other one set.
    saturn.positionM = {0, R / std::sin(0.5 * pixA), 0};
    prepare(*p, {saturn});
    EXPECT_EQ(flagsOf(p->frame[0]), 0u) << "a giant below the size limit has no rings";
}

TEST_F(SkyBodies, FarthestFirstAndTiesKeepTheirOrder) {
    auto p = make();
    ASSERT_TRUE(p);
    Body a = body("a", 1e9, 1000), b = body("b", 3e9, 1000), c = body("c", 1e9, 1000);
    // Both `a` and `c` lie exactly as far away as each other, mirrored to the west and east, so
    // only a stable sort keeps them in the given order. The sign of centre.x tells which is which.
    a.positionM = {-1e8, std::sqrt(1e18 - 1e16), 0};
    c.positionM = {1e8, std::sqrt(1e18 - 1e16), 0};
    prepare(*p, {a, b, c});
    ASSERT_EQ(p->lastCount, 3);
    EXPECT_EQ(p->frame[0].distance, 3e9);
    EXPECT_LT(p->frame[1].record.centre.x, 0) << "a before c";
    EXPECT_GT(p->frame[2].record.centre.x, 0);
}

TEST_F(SkyBodies, TheLowEndClassLeavesOutABodyUntilItsTextureArrives) {
    folder.write("sky/bodies/m.nbt", testing::plainMap(100, 100, 100));
    auto p = make(R"({"bodies": {"moon": {"texture": "m.nbt"}}})");
    ASSERT_TRUE(p);
    // Outside the low-end class a map is there in the very frame that first needs it, as the
    // texture test shows. With this switch the load runs in the background and the body is missing
    // until it ends, rather than being drawn untextured.
    p->switches.lowEnd = true;
    prepare(*p, {body("moon", 1e9, 10000)});
    EXPECT_EQ(p->lastCount, 0) << "the first frame does not wait for the load";
    ASSERT_TRUE(waitFor([&] {
        prepare(*p, {body("moon", 1e9, 10000)});
        return p->lastCount == 1;
    }));
    EXPECT_EQ(flagsOf(p->frame[0]), Flags::textured | Flags::airless);
}

TEST_F(SkyBodies, APrefetchInTheLowEndClassHasTheTextureReadyForTheFirstFrame) {
    folder.write("sky/bodies/real.nbt", testing::plainMap(100, 100, 100));
    struct Case {
        const char* name;
        bool lowEnd;
        bool enhanced;
        int firstFrameCount;
    };
    // Only the real map exists: the enhanced mode falls back to it; outside the low-end class nothing
    // is prefetched.
    for (const Case& c : {Case{"low-end, real", true, false, 1}, Case{"low-end, enhanced", true, true, 1},
                          Case{"not low-end", false, false, 0}}) {
        SCOPED_TRACE(c.name);
        auto p = make(R"({"bodies": {"moon": {"textureReal": "real.nbt"}}})");
        ASSERT_TRUE(p);
        p->switches.lowEnd = c.lowEnd;
        data::Tour::Sky site;
        site.bodies = std::vector{body("moon", 1e9, 10000)};
        p->prefetch(site, c.enhanced);
        // When a prefetch is expected the test waits for its result. Otherwise it runs the main
        // queue for a full second with a condition that is never met, so that a load started by
        // mistake would have time to arrive.
        if (c.firstFrameCount > 0)
            ASSERT_TRUE(waitFor([&] { return p->holdsTexture("real.nbt"); })); // the load hands its result over
        else
            platform::RunLoop::main().runUntil([] { return false; }, 1.0); // what a load would hand over
        // The switch goes on for the case outside the low-end class as well, and only after the
        // prefetch. Left off, `prepare` would load the map itself and the count would be 1 whether
        // or not anything had been prefetched.
        p->switches.lowEnd = true;
        prepare(*p, {body("moon", 1e9, 10000)}, c.enhanced);
        EXPECT_EQ(p->lastCount, c.firstFrameCount);
    }
}

// --- Drawn -------------------------------------------------------------------------------------------

struct Pixels {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width;
    // This is the plain sum of the three colour bytes, 0 to 765, with rows stored one after the
    // other and four bytes per pixel. The position is not checked, so it has to lie inside the
    // image.
    int luminance(glm::ivec2 p) const {
        const auto* px = &rgba[(std::size_t(p.y) * width + std::size_t(p.x)) * 4];
        return px[0] + px[1] + px[2];
    }
};

/// East-north-up of a body-fixed direction at longitude and latitude 0.
glm::dvec3 enuOf(const glm::dvec3& v) { return {v.y, v.z, v.x}; }

/// A body at azimuth and elevation (degrees) seen from longitude and latitude 0, `distance` away, lit
/// from `sunTowards` (body-fixed).
Body placed(const std::string& name, double az, double el, double distance, double radiusKm, glm::dvec3 sunTowards) {
    Body b = body(name, 0, radiusKm);
    // The direction is meant from the viewer, while positions count from the world's centre, so
    // the viewer's own place, 1e6 + 1000 m up, is added. For a moon at 5e7 m leaving it out would
    // shift the body by about a degree.
    const glm::dvec3 at = towards(az, el) * distance + data::CameraMath::enuBasis(0, 0).up * (1e6 + 1000);
    b.positionM = {at.x, at.y, at.z};
    b.sunDir = {sunTowards.x, sunTowards.y, sunTowards.z};
    return b;
}

TEST_F(SkyBodies, AMoonShowsItsLitSideAndATinyBodyIsAPointOfLight) {
    folder.write("bodies/grey.nbt", testing::plainMap(150, 150, 150));
    folder.write("bodies.json", R"({"bodies": {"moon": {"texture": "grey.nbt", "meanLinear": 0.3, "albedo": 0.12}}})");
    const auto sky = makeSky(true);
    ASSERT_TRUE(sky);
    Frame frame(90, 20, towards(270, -30), 40);
    data::Tour::Sky block;
    // Four degrees across, due east at 20 degrees, lit from the south: a half moon, bright to the right.
    const Body moon = placed("moon", 90, 20, 5e7, 5e7 * std::sin(2 * std::numbers::pi / 180) / 1000, towards(180, 20));
    // A speck fully lit, 8 degrees to the left of the moon: 0.4 pixels in radius.
    const Body speck = placed("speck", 82, 20, 1e11, 1e11 * std::sin(0.003) / 1000, -towards(82, 20));
    block.bodies = std::vector{moon, speck};
    frame.setSky(block);
    frame.header(40);
    EyeFrame eye;
    eye.enabled = true;
    eye.background.assign(16 * 9, 1e-4f);
    const Pixels image{testing::pixels(*draw(*sky, frame, eye), 160, 90), 160};
    ASSERT_EQ(sky->planets->lastCount, 2);
    EXPECT_EQ(sky->planets->lastPointCount, 1);

    const glm::dvec3 centre = enuOf(towards(90, 20)), sun = enuOf(towards(180, 20));
    // Taking away the part of the Sun's direction that runs along the line of sight leaves the
    // direction across the disc towards its lit limb. Steps along it are tangents of angles: the
    // limb is at about 0.035, so 0.025 lies on the disc and 0.06 beyond it.
    const glm::dvec3 sunward = glm::normalize(sun - glm::dot(sun, centre) * centre);
    const auto at = [&](double f) { return pixelOf(frame, glm::normalize(centre + sunward * f)); };
    EXPECT_GT(image.luminance(at(0.025)), 60) << "the lit half";
    EXPECT_EQ(image.luminance(at(-0.025)), 0) << "the dark half";
    EXPECT_EQ(image.luminance(at(0.06)), 0) << "beyond the limb";

    const auto p = pixelOf(frame, enuOf(towards(82, 20)));
    int best = 0;
    // The point's centre can fall between pixels, so the brightest of the nine around the computed
    // place is taken.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) best = std::max(best, image.luminance(p + glm::ivec2(dx, dy)));
    EXPECT_GT(best, 0) << "the speck shines as a point";
}

TEST_F(SkyBodies, APointOfLightIsHiddenByTerrainNearerThanItOnly) {
    const auto sky = makeSky(true);
    ASSERT_TRUE(sky);
    Frame frame(90, 20, towards(270, -30), 40);
    data::Tour::Sky block;
    block.bodies = std::vector{placed("speck", 82, 20, 1e11, 1e11 * std::sin(0.003) / 1000, -towards(82, 20))};
    frame.setSky(block);
    EyeFrame eye;
    eye.enabled = true;
    eye.background.assign(16 * 9, 1e-4f);
    const auto brightestAround = [&](std::optional<testing::Occluder> ridge) {
        frame.header(40);
        const Pixels image{testing::pixels(*draw(*sky, frame, eye, ridge), 160, 90), 160};
        const glm::ivec2 at = pixelOf(frame, enuOf(towards(82, 20)));
        EXPECT_EQ(sky->planets->lastPointCount, 1);
        int best = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) best = std::max(best, image.luminance(at + glm::ivec2(dx, dy)));
        // Subtracting a pixel 12 columns to the right removes the background, be it sky or ridge,
        // so 0 means that the point adds nothing.
        return best - image.luminance(at + glm::ivec2(12, 0)); // above what lies beside it
    };
    EXPECT_GT(brightestAround(std::nullopt), 0);
    ASSERT_EQ(sky->planets->frame.size(), 1u);
    // The depth comes from the frame prepared by the draw just above, so this has to follow at
    // least one draw.
    const float pointDepth = sky->planets->frame[0].record.misc.z;
    ASSERT_GT(pointDepth, 0.0f);
    const glm::dvec4 c = frame.viewProj * glm::dvec4(enuOf(towards(82, 20)), 0);
    // The rectangle spans the full width from the bottom of the screen to 0.15 above the point in
    // normalized coordinates, so it covers the point. The direction has w = 0, which projects it
    // as if infinitely far away.
    const glm::vec4 ridge(-1, -1, 1, float(c.y / c.w) + 0.15f); // rises a little above the point
    // Depth is reversed: 1 is the nearest value, while a tenth of the point's own depth, used
    // next, lies well behind it.
    EXPECT_EQ(brightestAround(testing::Occluder(ridge, 1)), 0) << "a near ridge hides the point";
    EXPECT_GT(brightestAround(testing::Occluder(ridge, pointDepth / 10)), 0) << "something beyond it does not";
}

TEST_F(SkyBodies, HazeFadesADiscTowardsTheSkyBehindIt) {
    folder.write("bodies/grey.nbt", testing::plainMap(150, 150, 150));
    folder.write("bodies.json", R"({"bodies": {"moon": {"texture": "grey.nbt", "meanLinear": 0.3, "albedo": 0.12}}})");
    const auto sky = makeSky();
    ASSERT_TRUE(sky);
    // The haze variants of the pipelines are built in the background. A draw before they are ready
    // could not show the fading that this test measures.
    ASSERT_TRUE(waitFor([&] { return sky->planets->hazePipelines().disc != nullptr; }));
    Frame frame(90, 20, towards(270, -30), 40);
    data::Tour::Sky block;
    block.bodies = std::vector{placed("moon", 90, 20, 5e7, 5e7 * std::sin(2 * std::numbers::pi / 180) / 1000,
                                      -towards(90, 20))};
    frame.setSky(block);
    const gpu::ClearColor skyColour{0.05, 0.1, 0.3, 1};

    // A volume block with one exponential layer whose optical depth along the view to the moon is
    // `slantDepth`; none: a block without haze.
    const auto volume = [&](std::optional<double> slantDepth) {
        gpu::NBVolumeUniforms v{};
        if (slantDepth) {
            data::Haze haze;
            data::Haze::Layer layer;
            layer.scaleHeight = 10000;
            const double column = 10000 * (std::exp(-frame.altitude / 10000) - std::exp(-500000.0 / 10000));
            // A path at 20 degrees through a flat layer is 1 / sin(20) times the vertical one, so
            // the wanted slant depth is turned into a vertical one and divided by the column above
            // the camera. For a depth of 0.5 and an altitude of 1000 m this gives about 1.9e-5 per
            // metre.
            layer.extinction = {*slantDepth * std::sin(20 * std::numbers::pi / 180) / column};
            haze.layers = {layer};
            HazeLayers::fill(v, haze, false, {});
            v.flags = gpu::NBVolumeFlags::haze;
        }
        return device->makeBuffer(&v, sizeof v);
    };
    const auto centre = [&](const std::shared_ptr<gpu::Buffer>& v) {
        frame.header(4);
        const auto rgba = testing::pixels(*draw(*sky, frame, std::nullopt, std::nullopt, 0, v, skyColour), 160, 90);
        const auto p = pixelOf(frame, enuOf(towards(90, 20)));
        const auto* px = &rgba[(std::size_t(p.y) * 160 + std::size_t(p.x)) * 4];
        const auto* bg = &rgba[(10 * 160 + 10) * 4];
        // The first number is the disc's brightness and the second its difference from a sky pixel
        // near the corner, summed over the channels without sign. The second is what must shrink,
        // since haze may brighten or darken a channel on its way to the sky colour.
        return glm::ivec2(px[0] + px[1] + px[2], std::abs(px[0] - bg[0]) + std::abs(px[1] - bg[1]) + std::abs(px[2] - bg[2]));
    };
    const glm::ivec2 clear = centre(nullptr);
    ASSERT_GT(clear.y, 150) << "the moon stands out of the sky";
    EXPECT_NEAR(centre(volume(std::nullopt)).y, clear.y, 3) << "a block without haze changes nothing";
    const int thin = centre(volume(0.5)).y, thick = centre(volume(8)).y;
    // An optical depth of 0.5 lets exp(-0.5), about 61 percent, of the light through and 8 only
    // about 0.03 percent. The bounds are wide because the pixels hold display codes, which need
    // not follow the light in proportion.
    EXPECT_LT(thin, clear.y * 3 / 4) << "a thin haze brings the disc closer to the sky";
    EXPECT_GT(thin, clear.y / 4);
    EXPECT_LE(thick, 6) << "through thick haze only the sky shows";
}

TEST_F(SkyBodies, RingsShadowTheHemisphereAwayFromTheSun) {
    folder.write("sky/bodies/bands.nbt", testing::plainMap(200, 170, 120));
    const std::string giant = R"({"texture": "bands.nbt", "meanLinear": 0.45, "albedo": 0.5, "kind": "giant", "minnaertK": 0.9})";
    // Both names get the same entry, but only `saturn` has a folder with rings. The difference
    // between the two images is therefore due to the rings alone.
    folder.write("sky/bodies.json", R"({"bodies": {"saturn": )" + giant + R"(, "plain": )" + giant + "}}");
    folder.write("saturn/planet.json", R"({"rings": {"innerRadius": 7.4e7, "outerRadius": 1.4e8, "profile": "lit.nbt"}})");
    folder.write("saturn/lit.nbt", testing::plainMap(220, 200, 170));
    const auto sky = SkyRenderer::make(render::PipelineFactory(device, library), testing::colourFormat, testing::depthFormat,
                                       SkyRenderer::Settings{}, folder.path() / "sky");
    ASSERT_TRUE(sky);
    // Seen from the ring plane (the pole points north, the body due east), so the rings themselves are
    // edge-on and only their shadow shows; the Sun stands north of the ring plane, behind the viewer.
    const glm::dvec3 sun = towards(300, 25);
    Frame frame(90, 5, sun, 20);
    const auto image = [&](const std::string& name) {
        data::Tour::Sky block;
        block.bodies = std::vector{placed(name, 90, 5, 7.5e8, 60268, sun)};
        frame.setSky(block);
        frame.header(3);
        return Pixels{testing::pixels(*draw(*sky, frame), 160, 90), 160};
    };
    const Pixels ringed = image("saturn"), plain = image("plain");
    const glm::ivec2 centre = pixelOf(frame, enuOf(towards(90, 5)));
    ASSERT_GT(plain.luminance(centre), 100);
    // The screen's right is south: the shadow falls there, and nowhere north of the equator.
    int shadowed = 0;
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 160; ++x) {
            const int darker = plain.luminance({x, y}) - ringed.luminance({x, y});
            if (darker > 30) {
                ++shadowed;
                EXPECT_GT(x, centre.x) << x << "," << y;
            }
            // The rings may not brighten a pixel by more than 3 out of 765, which leaves room for
            // rounding only.
            EXPECT_GE(darker, -3) << x << "," << y;
        }
    }
    // Without a least number of darker pixels the test would also pass if no shadow were drawn,
    // because the check of the side would then never run.
    EXPECT_GT(shadowed, 10);
}

TEST_F(SkyBodies, GoldenRingedGiantAndMoon) {
    folder.write("sky/bodies/bands.nbt", testing::plainMap(200, 170, 120));
    folder.write("sky/bodies/grey.nbt", testing::plainMap(150, 150, 150));
    folder.write("sky/bodies.json", R"({"bodies": {"saturn": {"texture": "bands.nbt", "meanLinear": 0.45, "albedo": 0.5},
        "moon": {"texture": "grey.nbt", "meanLinear": 0.3, "albedo": 0.12}}})");
    folder.write("saturn/planet.json", R"({"rings": {"innerRadius": 7.4e7, "outerRadius": 1.4e8,
        "profile": "lit.nbt", "unlitProfile": "unlit.nbt"}})");
    folder.write("saturn/lit.nbt", testing::plainMap(220, 200, 170));
    folder.write("saturn/unlit.nbt", testing::plainMap(60, 50, 40));
    SkyRenderer::Settings settings;
    const auto sky = SkyRenderer::make(render::PipelineFactory(device, library), testing::colourFormat, testing::depthFormat, settings,
                                       folder.path() / "sky");
    ASSERT_TRUE(sky);
    Frame frame(90, 20, towards(200, 30), 20);
    data::Tour::Sky block;
    Body saturn = placed("saturn", 94, 22, 1.5e9, 60268, towards(200, 30));
    saturn.polarRadiusKm = saturn.radiusKm * 0.9;
    const double tilt = 0.45; // the body's pole leans towards the viewer
    // The rows are a rotation about the first axis by 0.45 rad, about 26 degrees. It opens the
    // rings to the viewer, so that the picture shows their face and not just their edge.
    saturn.bodyToFrame = std::vector<std::vector<double>>{{1, 0, 0}, {0, std::cos(tilt), -std::sin(tilt)},
                                                          {0, std::sin(tilt), std::cos(tilt)}};
    const Body moon =
        placed("moon", 83, 17, 5e7, 5e7 * std::sin(std::numbers::pi / 180) / 1000, towards(200, 30));
    block.bodies = std::vector{saturn, moon};
    frame.setSky(block);
    frame.header(3);
    const auto image = testing::pixels(*draw(*sky, frame), 160, 90);
    // The count is checked before the picture, so a body that was left out is reported as such and
    // not merely as a differing image.
    ASSERT_EQ(sky->planets->lastCount, 2);
    std::vector<std::uint8_t> opaque = image;
    // Every alpha byte is set to 255, so the comparison depends on the colours alone and not on
    // what the drawing leaves in the alpha channel.
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    EXPECT_TRUE(golden::matchesGolden("sky-planets", platform::PNGImage{160, 90, std::move(opaque)}));
}

} // namespace
} // namespace atmosphere
