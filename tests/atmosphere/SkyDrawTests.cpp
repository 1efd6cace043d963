// The sky drawn: stars where the catalogue puts them, the Sun's disc and its measured visibility behind
// a ridge, the Earth seen from space, and goldens of a night and a day sky.

#include "SkyTestSupport.hpp"

#include "atmosphere/EyeAdaptation.hpp"
#include "support/golden/GoldenImage.hpp"

namespace atmosphere {
namespace {

using testing::Frame;
using testing::SkyTest;
using testing::star;
using testing::starFile;
using testing::towards;

/// Orion's belt and shoulders (J2000 declination and right ascension in degrees, magnitudes).
const std::vector<gpu::NBStar> orion = {
    star(-1.9428, 5.6793 * 15, 2.05), star(-1.2019, 5.6036 * 15, 1.70), star(-0.2992, 5.5334 * 15, 2.23),
    star(7.4069, 5.9195 * 15, 0.50, 1.0f, 0.62f, 0.38f), star(-8.2017, 5.2423 * 15, 0.12, 0.73f, 0.82f, 1.0f),
};

/// With an identity star matrix at longitude and latitude 0, east is ICRF y and up is ICRF x: Orion
/// stands about 84 degrees east of the vernal equinox, low in the east.
Frame orionFrame() {
    Frame frame(84, 6, towards(270, -40), 40);
    frame.header(5e6); // a night-adapted exposure
    return frame;
}

struct Image {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width, height;
    int luminance(int x, int y) const {
        EXPECT_TRUE(x >= 0 && y >= 0 && x < int(width) && y < int(height)) << x << ", " << y;
        if (x < 0 || y < 0 || x >= int(width) || y >= int(height)) return -1;
        const auto* p = &rgba[(std::size_t(y) * width + std::size_t(x)) * 4];
        return p[0] + p[1] + p[2];
    }
};

Image read(const std::shared_ptr<gpu::Texture>& t, const Frame& f) {
    const auto w = std::uint32_t(f.width), h = std::uint32_t(f.height);
    return {testing::pixels(*t, w, h), w, h};
}

/// The pixel a direction (ENU) projects to, top row first.
glm::dvec3 enuOf(const gpu::NBStar& s) {
    // ENU at longitude and latitude 0: east = ICRF y, north = z, up = x.
    return {s.y, s.z, s.x};
}

TEST_F(SkyTest, OrionsStarsShineWhereTheCatalogueSaysAndNowhereElse) {
    folder.write("stars.bin", starFile(orion));
    const auto sky = makeSky();
    ASSERT_TRUE(sky);
    Frame frame = orionFrame();
    const Image image = read(draw(*sky, frame), frame);
    ASSERT_NE(frame.uniforms.skyFlags & gpu::NBSkyFlags::stars, 0u);

    std::vector<glm::ivec2> at;
    for (const auto& s : orion) {
        const auto p = pixelOf(frame, enuOf(s));
        ASSERT_TRUE(p.x > 1 && p.y > 1 && p.x < int(image.width) - 2 && p.y < int(image.height) - 2);
        int best = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) best = std::max(best, image.luminance(p.x + dx, p.y + dy));
        EXPECT_GT(best, 60) << "a star at " << p.x << ", " << p.y;
        at.push_back(p);
    }
    // Everything farther than three pixels from a star stays black.
    for (int y = 0; y < int(image.height); ++y) {
        for (int x = 0; x < int(image.width); ++x) {
            bool nearStar = false;
            for (const auto& p : at) nearStar |= std::abs(p.x - x) <= 3 && std::abs(p.y - y) <= 3;
            if (!nearStar) {
                ASSERT_EQ(image.luminance(x, y), 0) << x << ", " << y;
            }
        }
    }
    // Betelgeuse is red, Rigel blue.
    const auto colour = [&](glm::ivec2 p) { return &image.rgba[(std::size_t(p.y) * image.width + std::size_t(p.x)) * 4]; };
    EXPECT_GT(colour(at[3])[0], colour(at[3])[2]);
    EXPECT_LT(colour(at[4])[0], colour(at[4])[2]);
}

TEST_F(SkyTest, TheEyeSeesOnlyTheStarsAboveItsThresholdAgainstTheBackground) {
    folder.write("stars.bin", starFile(orion));
    const auto sky = makeSky(true);
    ASSERT_TRUE(sky);
    // A dark night shows all five; against 32 cd/m² (deep twilight) only Betelgeuse and Rigel remain.
    // What the eye sees does not depend on the frame's exposure.
    for (const float background : {1e-4f, 32.0f}) {
        SCOPED_TRACE(background);
        EyeFrame eye;
        eye.enabled = true;
        eye.background.assign(16 * 9, background);
        Frame frame = orionFrame();
        frame.header(1.0);
        const Image image = read(draw(*sky, frame, eye), frame);
        for (std::size_t i = 0; i < orion.size(); ++i) {
            const auto p = pixelOf(frame, enuOf(orion[i]));
            int best = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) best = std::max(best, image.luminance(p.x + dx, p.y + dy));
            const bool seen = background < 1 || i >= 3;
            EXPECT_EQ(best > 0, seen) << "star " << i << ": " << best;
        }
    }
}

namespace {

/// A catalogue star in a direction seen from longitude and latitude 0 (identity star matrix).
gpu::NBStar starTowards(double azimuthDeg, double elevationDeg, double vmag) {
    const glm::dvec3 d = towards(azimuthDeg, elevationDeg);
    // Body-fixed at longitude and latitude 0 is the ICRF frame of the identity star matrix.
    return {float(d.x), float(d.y), float(d.z), float(std::pow(10.0, -0.4 * vmag)), 1, 1, 1, float(vmag)};
}

/// A sunlit planet seen full, `angularRadius` radians across, in a direction from the camera.
data::Tour::Sky::Body litPlanet(const Frame& frame, double azimuthDeg, double elevationDeg, double angularRadius) {
    const glm::dvec3 d = towards(azimuthDeg, elevationDeg);
    const double distance = 1e9;
    const glm::dvec3 camera = data::CameraMath::enuBasis(0, 0).up * (frame.manifest.radius + frame.altitude);
    const glm::dvec3 at = camera + d * distance;
    data::Tour::Sky::Body body;
    body.name = "planet";
    body.positionM = {at.x, at.y, at.z};
    body.sunDir = {-d.x, -d.y, -d.z};
    body.radiusKm = distance * std::sin(angularRadius) / 1000;
    body.albedo = 0.3;
    return body;
}

} // namespace

// A planet a few pixels across, bright enough to lift the eye's threshold by a few magnitudes, leaves
// the bright stars around it: each stays in the picture and keeps a fair share of the brightness it
// has in a dark sky (the eye adapts to the planet's share of the view's mean light), since a star far
// above the eye's threshold looks bright whatever lifted that threshold.
TEST_F(SkyTest, ASmallLitPlanetLeavesTheBrightStarsAroundItBright) {
    // Magnitudes 0.5 to 2.5, 20 to 36 degrees from the planet.
    const std::vector<gpu::NBStar> field = {starTowards(70, 38, 0.5), starTowards(75, 24, 1.0),
                                            starTowards(82, 44, 1.5), starTowards(81, 30, 2.0),
                                            starTowards(66, 28, 2.5)};
    folder.write("stars.bin", starFile(field));
    const auto sky = makeSky(true);
    ASSERT_TRUE(sky);
    // 0.2 degrees across: five pixels of a 720-row screen with this 40 degree view.
    const double angularRadius = 0.0017;
    std::vector<int> seen[2];
    for (const bool withPlanet : {false, true}) {
        SCOPED_TRACE(withPlanet ? "with the planet" : "without");
        Frame frame(90, 30, towards(270, -40), 40);
        if (withPlanet) {
            data::Tour::Sky planet;
            planet.bodies = std::vector{litPlanet(frame, 102, 30, angularRadius)};
            frame.setSky(planet);
        }
        frame.header(1.0);
        EyeAdaptation eye{EyeSettings{}};
        const EyeFrame f = eye.update(frame.input, frame.manifest, frame.altitude, frame.width / frame.height, 0,
                                      std::nullopt);
        ASSERT_TRUE(f.enabled);
        const Image image = read(draw(*sky, frame, f), frame);
        for (const auto& s : field) {
            const auto p = pixelOf(frame, {s.y, s.z, s.x});
            int best = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) best = std::max(best, image.luminance(p.x + dx, p.y + dy));
            seen[withPlanet].push_back(best);
        }
    }
    for (std::size_t i = 0; i < field.size(); ++i) {
        EXPECT_GT(seen[0][i], 0) << "star " << i << " in a dark sky";
        EXPECT_GT(seen[1][i], seen[0][i] / 4) << "star " << i << " beside the planet, against " << seen[0][i]
                                              << " in a dark sky";
    }
}

TEST_F(SkyTest, TheSunsDiscIsBrighterTowardsItsCentre) {
    const auto sky = makeSky();
    ASSERT_TRUE(sky);
    Frame frame(90, 2, towards(90, 2), 2);
    // The disc's radiance is the Sun's light over its solid angle: an exposure this low keeps it below
    // the display's top, where its limb darkening shows.
    frame.header(5e-5);
    const Image image = read(draw(*sky, frame), frame);
    const glm::ivec2 c = pixelOf(frame, glm::dvec3(frame.uniforms.sunENU));
    const int radius = int(frame.uniforms.sun.x / frame.uniforms.drawable.z); // pixels
    ASSERT_GT(radius, 8);
    const int centre = image.luminance(c.x, c.y);
    const int halfway = image.luminance(c.x + radius / 2, c.y);
    const int limb = image.luminance(c.x + radius - 2, c.y);
    EXPECT_LT(centre, 3 * 255) << "not saturated";
    EXPECT_GT(centre, halfway);
    EXPECT_GT(halfway, limb);
    EXPECT_GT(limb, 0);
    EXPECT_EQ(image.luminance(c.x + radius + 3, c.y), 0) << "no glare before the Sun was measured";
}

TEST_F(SkyTest, ARidgeInFrontOfTheSunLowersItsMeasuredVisibilityAndTheGlare) {
    const auto sky = makeSky();
    ASSERT_TRUE(sky);
    Frame frame(90, 2, towards(90, 2), 2);
    frame.header(0.02);
    draw(*sky, frame);
    EXPECT_NEAR(sky->sunVisible(), 1.0, 0.05);
    frame.header(0.02);
    draw(*sky, frame); // this frame's glare uses the measured fraction
    const float fullGlare = frame.uniforms.sun.z;
    EXPECT_NEAR(fullGlare, 1.0f, 0.05f);

    // A ridge over the lower half of the view reaches the Sun's centre line.
    struct Case {
        float ridgeTop; // clip y
        double low, high;
    };
    for (const Case& c : {Case{-0.5f, 0.95, 1.0}, Case{0.0f, 0.4, 0.6}, Case{1.0f, 0.0, 0.0}}) {
        SCOPED_TRACE(c.ridgeTop);
        frame.header(0.02);
        draw(*sky, frame, std::nullopt, glm::vec4(-1, -1, 1, c.ridgeTop));
        EXPECT_GE(sky->sunVisible(), c.low);
        EXPECT_LE(sky->sunVisible(), c.high + 0.01);
        frame.header(0.02);
        sky->fill(frame.uniforms, frame.input, frame.manifest, frame.height, frame.width, frame.viewProj,
                  frame.altitude, 0, std::nullopt);
        EXPECT_NEAR(frame.uniforms.sun.z, fullGlare * float(sky->sunVisible()), 1e-4f);
    }
    // Fully hidden, the glare is off and only the disc (with its query) stays.
    EXPECT_EQ(frame.uniforms.skyFlags & gpu::NBSkyFlags::sunGlare, 0u);
}

TEST_F(SkyTest, TheEarthSeenFromSpaceIsLitOnItsSunwardSide) {
    folder.write("earth_day.nbt", testing::plainMap(60, 120, 200));
    folder.write("earth_aux.nbt", testing::plainMap(0, 0, 0));
    const auto sky = makeSky();
    ASSERT_TRUE(sky);
    Frame frame(90, 89, towards(90, 5), 40);
    data::Tour::Sky block;
    data::Tour::Sky::Body earth;
    earth.name = "earth";
    earth.positionM = {4e7, 0, 0}; // overhead, about 18 degrees across
    earth.radiusKm = 6371;
    earth.sunDir = {0, 1, 0}; // lit from the east
    earth.bodyToFrame = std::vector<std::vector<double>>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    block.bodies = std::vector{earth};
    frame.setSky(block);
    frame.header(0.5);
    const Image image = read(draw(*sky, frame), frame);
    ASSERT_NE(frame.uniforms.skyFlags & gpu::NBSkyFlags::earthDisc, 0u);
    const glm::ivec2 c = pixelOf(frame, glm::normalize(glm::dvec3(frame.uniforms.earthDisc)));
    const glm::ivec2 east = pixelOf(frame, glm::normalize(glm::dvec3(frame.uniforms.earthDisc) + glm::dvec3(0.6, 0, 0)));
    const glm::ivec2 west = pixelOf(frame, glm::normalize(glm::dvec3(frame.uniforms.earthDisc) - glm::dvec3(0.6, 0, 0)));
    EXPECT_GT(image.luminance(east.x, east.y), 30);
    EXPECT_EQ(image.luminance(west.x, west.y), 0);
    EXPECT_GT(image.luminance(east.x, east.y), image.luminance(c.x, c.y) / 2);
    EXPECT_EQ(image.luminance(2, 2), 0) << "outside the disc";
}

/// A 160 x 90 frame as a golden image, alpha opaque (additive draws leave it as it was cleared).
platform::PNGImage opaque(std::vector<std::uint8_t> rgba) {
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return {160, 90, std::move(rgba)};
}

TEST_F(SkyTest, GoldenNightAndDaySkies) {
    folder.write("stars.bin", starFile(orion));
    const auto sky = makeSky();
    ASSERT_TRUE(sky);
    Frame night = orionFrame();
    EXPECT_TRUE(golden::matchesGolden("sky-orion", opaque(testing::pixels(*draw(*sky, night), 160, 90))));

    // Daylight on an airless world: the Sun with its glare once its visibility is measured.
    Frame day(90, 8, towards(84, 9), 12);
    day.header(0.3);
    draw(*sky, day);
    day.header(0.3);
    EXPECT_TRUE(golden::matchesGolden("sky-sun", opaque(testing::pixels(*draw(*sky, day), 160, 90))));
}

} // namespace
} // namespace atmosphere
