/*
 * Checks how many catalogue stars the eye can see in a view. Most tests call the counting function
 * directly on a prepared star field, change one condition at a time and look for a star to vanish;
 * the last goes through EyeAdaptation, which also needs the sky's rotation and a star source.
 * There, -1 means that no count is possible, while 0 means that the count is known and no star is
 * visible.
 */
#include "EyeFixtures.hpp"

#include "atmosphere/EyeAdaptation.hpp"
#include "atmosphere/EyeStars.hpp"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using atmosphere::EyeAdaptation;
using atmosphere::EyeSite;
using atmosphere::EyeStar;
using atmosphere::EyeView;
using atmosphere::StarField;

namespace {

constexpr float notANumberF = std::numeric_limits<float>::quiet_NaN();

using atmosphere::testing::moon;

// A camera 2 km up at longitude and latitude 0 looking straight up (or down).
data::CameraPose camera(double pitch) {
    data::CameraPose pose;
    pose.altitude = 2000;
    pose.pitchDeg = pitch;
    return pose;
}

// A star towards `enu` (the camera's east-north-up) with the celestial frame equal to the body frame:
// at longitude and latitude 0 east is body +y, north +z and up +x.
EyeStar starAt(const glm::dvec3& enu, float flux) {
    // Straight up, (0, 0, 1), becomes the celestial direction (1, 0, 0). Normalising here lets
    // callers pass sums such as forward plus an offset.
    const glm::dvec3 v = glm::normalize(enu);
    return {float(v.z), float(v.x), float(v.y), flux};
}

// A midnight scene on the Moon with a uniformly dark background, ready for counting. The field
// points at this object's own view, so a copied or moved Sky would still refer to the old one.
struct Sky {
    EyeSite site;
    std::vector<atmosphere::BodyENU> bodies;
    std::vector<float> background = std::vector<float>(144, 5e-5f);
    StarField field;

    explicit Sky(double pitch, const glm::dvec3& sun = {-1, 0, 0}) : view(camera(pitch), sun, withMoon(site), bodies) {
        field.icrfToBody[0] = {1, 0, 0};
        field.icrfToBody[1] = {0, 1, 0};
        field.icrfToBody[2] = {0, 0, 1};
        field.east = {0, 1, 0};
        field.north = {0, 0, 1};
        field.up = {1, 0, 0};
        field.view = &view;
        field.bodies = bodies;
        field.background = background;
        field.tanH = atmosphere::viewTanH(50);
        field.aspect = 16.0 / 9.0;
    }
    // Sets up the site inside the initialiser list, because the view's constructor needs it before
    // the constructor body runs.
    static const EyeSite& withMoon(EyeSite& site) {
        site.set(nullptr, moon());
        return site;
    }
    int count(const std::vector<EyeStar>& stars) const { return atmosphere::countVisibleStars(stars, field); }

    // Must stay below site and bodies: members are built in the order of declaration, and the view
    // is built from both.
    EyeView view;
};

} // namespace

TEST(EyeStarsTests, OnlyStarsInTheViewAndBrightEnoughAreCounted) {
    Sky sky(90);
    const glm::dvec3 f = sky.view.forward, u = sky.view.up, r = sky.view.right;
    // Forward has length 1, so an offset of tanH along up, or tanW along right, lands exactly on
    // the edge of the view.
    const double tanH = sky.field.tanH, tanW = tanH * sky.field.aspect;
    struct Case {
        std::string name;
        EyeStar star;
        int expected;
    };
    // Flux is 10^(-0.4 * magnitude), so 1 is magnitude 0 and 1e-4 is magnitude 10. The NaN cases
    // must be rejected as invisible.
    const std::vector<Case> cases = {
        {"magnitude 0 ahead", starAt(f, 1), 1},
        {"magnitude 10 ahead", starAt(f, 1e-4f), 0},
        {"just inside the top edge", starAt(f + u * (0.99 * tanH), 1), 1},
        {"just beyond the top edge", starAt(f + u * (1.001 * tanH), 1), 0},
        {"just beyond the right edge", starAt(f + r * (1.001 * tanW), 1), 0},
        {"behind the camera", starAt(-f, 1), 0},
        {"NaN flux", {1, 0, 0, notANumberF}, 0},
        {"NaN direction", {notANumberF, 0, 0, 1}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(sky.count({c.star}), c.expected) << c.name;
    // The limiting magnitude against the darkest background lies between 6 and 8.
    const double mlim = EyeAdaptation::limitingMagnitude(0);
    // A tenth of a magnitude is roughly 10 percent in flux, so these two stars bracket the limit
    // closely. The limit is taken for a background of 0 but the field holds 5e-5, so both have to
    // give nearly the same threshold.
    EXPECT_EQ(sky.count({starAt(f, float(std::pow(10, -0.4 * (mlim - 0.1))))}), 1);
    EXPECT_EQ(sky.count({starAt(f, float(std::pow(10, -0.4 * (mlim + 0.1))))}), 0);
}

TEST(EyeStarsTests, GroundBodiesBackgroundGlareAndAirHideStars) {
    Sky down(-90);
    EXPECT_EQ(down.count({starAt(down.view.forward, 1)}), 0) << "under the ground";

    Sky up(90);
    const glm::dvec3 ahead = up.view.forward;
    const std::vector<EyeStar> star = {starAt(ahead, 0.01f)};
    // This star of magnitude 5 must be visible at first, or the zeros below would prove nothing.
    // Each condition is undone before the next, so that one cause at a time hides it.
    ASSERT_EQ(up.count(star), 1);
    atmosphere::BodyENU body;
    body.p = ahead * 1e8;
    body.r = 1e6;
    // r2 is the square of r and is filled in by hand here, so the two must be changed together.
    body.r2 = 1e12;
    std::vector<atmosphere::BodyENU> bodies = {body};
    up.field.bodies = bodies;
    EXPECT_EQ(up.count(star), 0) << "behind a sky body";
    up.field.bodies = {};

    std::vector<float> bright(144, 1.f);
    up.field.background = bright;
    EXPECT_EQ(up.count(star), 0) << "against a bright background";
    up.field.background = up.background;

    up.field.eSun = 1e5;
    EXPECT_EQ(up.count(star), 0) << "in the Sun's glare";
    up.field.eSun = 0;

    // An optical depth of 10 dims by exp(-10), about 10.9 magnitudes, which takes the star from 5
    // to about 15.9.
    up.field.tau = 10;
    EXPECT_EQ(up.count(star), 0) << "through thick air";
}

TEST(EyeStarsTests, CountNeedsAnOrientedSkyAClearViewAndACatalogue) {
    EyeAdaptation eye{atmosphere::EyeSettings{}};
    int loads = 0;
    // Counts its calls so that the end of the test can show that the catalogue is kept after the
    // first read. Its single star lies towards body +x, straight up for this camera.
    eye.setStarSource([&] {
        ++loads;
        return std::vector<EyeStar>{{1, 0, 0, 1}};
    });
    Sky up(90);
    render::FrameInput in;
    in.camera = camera(90);
    auto count = [&](const data::PlanetManifest& m) {
        return eye.countStars(in, m, up.view, up.field.tanH, up.field.aspect, 0, 2000);
    };
    EXPECT_EQ(count(moon()), -1) << "no sky";
    auto sky = std::make_shared<data::Tour::Sky>();
    // The input shares ownership of this sky, so the later changes to its rotation are seen
    // without assigning it again.
    in.sky = sky;
    EXPECT_EQ(count(moon()), -1) << "no rotation";
    sky->icrfToBody = std::vector<std::vector<double>>{{1, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(count(moon()), -1) << "two rows";
    sky->icrfToBody = std::vector<std::vector<double>>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    EXPECT_EQ(count(moon()), 1);
    data::PlanetManifest clouded = moon();
    clouded.clouds = data::PlanetManifest::Clouds{};
    EXPECT_EQ(count(clouded), 0) << "under a cloud deck";
    // A cloud deck hides the stars just from a camera below its top; at 2000 m the camera is now
    // above it.
    clouded.clouds->topAltitude = -1000;
    EXPECT_EQ(count(clouded), 1) << "2 km over a deck 1 km below the datum";
    EXPECT_EQ(loads, 1) << "the catalogue is read once";

    EyeAdaptation none{atmosphere::EyeSettings{}};
    none.setStarSource([] { return std::vector<EyeStar>{}; });
    EXPECT_EQ(none.countStars(in, moon(), up.view, up.field.tanH, up.field.aspect, 0, 2000), -1) << "no catalogue";
}
