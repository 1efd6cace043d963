// The sky bodies' disc photometry, screen bound and files.

#include "atmosphere/SkyPlanets.hpp"
#include "support/TempFolder.hpp"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <numbers>

namespace atmosphere {
namespace {

// Checks the parts of the sky bodies that need no GPU: the brightness of a lit disc, the screen
// rectangle that bounds it, and the reading of their JSON files. The photometry cases choose Sun
// and viewer directions whose averages are known in closed form or by symmetry. The rectangle
// cases use a square 60 degree view, where an angle t off the axis lands at tan(t) / tan(30°) in
// clip units. The file cases separate optional keys from input that must be refused.
TEST(SkyPlanetsPhotometry, EightyDiscSamplesWhateverTheViewer) {
    for (const glm::dvec3 v : {glm::dvec3(0, 0, 1), glm::dvec3(1, 0, 0), glm::normalize(glm::dvec3(0.3, -0.8, 0.5)),
                               glm::normalize(glm::dvec3(0.1, 0.2, -0.95))}) {
        // Lit head-on every disc sample is lit, so the lit share counts the disc.
        const auto p = SkyPlanets::discPhotometry(v, v, true, 1.0);
        EXPECT_DOUBLE_EQ(p.litFraction, 1.0);
        // With every sample lit, the average over the disc and the average over its lit part cover
        // the same samples, so they must be equal.
        EXPECT_DOUBLE_EQ(p.mean, p.litMean);
    }
}

TEST(SkyPlanetsPhotometry, SideLitHalfAndBackLitNothing) {
    const glm::dvec3 v(0, 0, 1);
    // The disc's axes for v along z: a = v x (1, 0, 0) = (0, 1, 0) and b = v x a = (-1, 0, 0).
    for (const glm::dvec3 sun : {glm::dvec3(0, 1, 0), glm::dvec3(-1, 0, 0)}) {
        // The lit share depends on geometry alone, so both reflection laws must give the same
        // half.
        for (bool airless : {true, false}) {
            const auto p = SkyPlanets::discPhotometry(v, sun, airless, 0.9);
            EXPECT_DOUBLE_EQ(p.litFraction, 0.5) << "40 of the 80 samples";
            // The mean spreads the light over the whole disc with unlit samples adding 0, while
            // litMean divides by the lit ones only. With 40 of 80 lit, the first is half the
            // second.
            EXPECT_NEAR(p.mean, p.litMean / 2, 1e-12);
            EXPECT_GT(p.litMean, 0);
        }
    }
    // No sample is lit here, so litMean has nothing to divide by. It must come out as 0; a NaN
    // would fail the comparison.
    const auto behind = SkyPlanets::discPhotometry(v, -v, false, 1.0);
    EXPECT_EQ(behind.mean, 0);
    EXPECT_EQ(behind.litMean, 0);
    EXPECT_EQ(behind.litFraction, 0);
}

TEST(SkyPlanetsPhotometry, LawsAtFullPhase) {
    // Head-on, every sample has μ0 = μ: Lambert's share 0.4 μ and Lommel-Seeliger's 0.6; Minnaert with
    // k = 1 is Lambert, μ0.
    const glm::dvec3 v(0, 0, 1);
    const auto airless = SkyPlanets::discPhotometry(v, v, true, 1.0);
    const auto minnaert = SkyPlanets::discPhotometry(v, v, false, 1.0);
    // Both means use the same samples, so the relation holds to rounding whatever the sampling
    // error. With a disc average near 2/3, the airless mean is about 0.6 + 0.267 = 0.867.
    EXPECT_NEAR(airless.mean - 0.6, 0.4 * minnaert.mean, 1e-12);
    // The exact average of μ over a disc is 2/3; the wide tolerance allows for a finite set of
    // samples.
    EXPECT_NEAR(minnaert.mean, 2.0 / 3.0, 0.03) << "the disc average of μ";
}

/// Looking north (+y) from the origin with a 60 degree field of view, square.
glm::dmat4 lookingNorth() {
    // Up is +z, so east (+x) falls on the right of the image.
    const glm::dmat4 view = glm::lookAt(glm::dvec3(0), glm::dvec3(0, 1, 0), glm::dvec3(0, 0, 1));
    return glm::perspective(std::numbers::pi / 3, 1.0, 1.0, 1000.0) * view;
}

TEST(SkyPlanetsScreenRect, BoundsClampsAndCulls) {
    const glm::dmat4 vp = lookingNorth();
    const double r = 0.01, pix = 0.001;
    const auto centred = SkyPlanets::screenRect({0, 1, 0}, r, vp, pix);
    ASSERT_TRUE(centred);
    // The disc is widened by 3 percent and three pixels before projection: 0.01 * 1.03 + 0.003 =
    // 0.0133 radians, which gives a half-width of about 0.023.
    const double half = std::tan(r * 1.03 + 3 * pix) / std::tan(std::numbers::pi / 6);
    EXPECT_NEAR(centred->z, half, 1e-4);
    EXPECT_NEAR(centred->x, -half, 1e-4);
    EXPECT_NEAR(centred->y, -centred->w, 1e-6);

    EXPECT_FALSE(SkyPlanets::screenRect({0, -1, 0}, r, vp, pix)) << "behind the camera";
    // This direction is still in front of the camera, about 79 degrees off the axis, so it is
    // culled by the screen edge: its centre lands near x = 8.7.
    EXPECT_FALSE(SkyPlanets::screenRect(glm::normalize(glm::dvec3(1, 0.2, 0)), r, vp, pix)) << "off to the right";
    // At 90 degrees to the side with a radius of 0.5 radians, part of the disc is in front of the
    // camera and part behind. Projection gives no usable bound there, so the whole screen is
    // returned.
    const auto straddling = SkyPlanets::screenRect({1, 0, 0}, 0.5, vp, pix);
    ASSERT_TRUE(straddling);
    EXPECT_EQ(*straddling, glm::vec4(-1, -1, 1, 1)) << "across the camera plane";

    // Half a field of view to the right, the disc reaches past the right edge.
    const double edge = std::numbers::pi / 6;
    // The centre sits exactly on the right edge, x = 1. The widened radius is 0.0545 radians, so
    // the left side falls near 0.88 while the right side is clamped to 1.
    const auto clipped = SkyPlanets::screenRect({std::sin(edge), std::cos(edge), 0}, 0.05, vp, pix);
    ASSERT_TRUE(clipped);
    EXPECT_EQ(clipped->z, 1.0f);
    EXPECT_LT(clipped->x, 1.0f);
    EXPECT_GT(clipped->x, 0.5f);
}

TEST(SkyPlanetsFiles, TheBodiesFileIsAllOrNothing) {
    testing_support::TempFolder folder;
    const auto good = folder.write("good.json", R"({"bodies": {
        "saturn": {"texture": "s.nbt", "meanLinear": 0.4, "kind": "giant", "minnaertK": 0.9, "linearCodes": true,
                   "colour": [1, 0.9, 0.7], "closeup": "s_big.nbt"},
        "moon": {}}})");
    const auto manifest = SkyPlanets::loadManifest(good);
    // An entry with no keys still counts as a body; its optional fields are simply left unset.
    ASSERT_EQ(manifest.bodies.size(), 2u);
    const auto& saturn = manifest.bodies.at("saturn");
    EXPECT_EQ(saturn.texture, "s.nbt");
    EXPECT_FALSE(saturn.textureReal);
    EXPECT_EQ(saturn.kind, "giant");
    EXPECT_EQ(saturn.linearCodes, true);
    EXPECT_EQ(saturn.colour, (std::vector<double>{1, 0.9, 0.7}));
    EXPECT_EQ(saturn.closeup, "s_big.nbt");
    EXPECT_FALSE(manifest.bodies.at("moon").albedo);

    // In the first text the moon entry is valid, yet it must be dropped along with the faulty one.
    const char* rejected[] = {
        R"({"bodies": {"moon": {}, "mars": {"albedo": "bright"}}})", // one entry of the wrong type
        R"({"entries": {}})",                                        // no bodies key
        R"({"bodies": [1, 2]})",
        "{broken",
    };
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        // Bad content yields an empty manifest and no exception, the same result as an absent file
        // below.
        EXPECT_TRUE(SkyPlanets::loadManifest(folder.write("bad.json", text)).bodies.empty());
    }
    EXPECT_TRUE(SkyPlanets::loadManifest(folder.path() / "absent.json").bodies.empty());
}

TEST(SkyPlanetsFiles, RingBlockKeys) {
    using platform::json::decode;
    const auto lit = decode<SkyPlanetTextures::RingBlock>(
        R"({"id": "saturn", "rings": {"innerRadius": 7e7, "outerRadius": 1.4e8, "profile": "r.nbt", "opacity": 1}})");
    ASSERT_TRUE(lit.rings);
    EXPECT_EQ(lit.rings->profile, "r.nbt");
    EXPECT_FALSE(lit.rings->unlitProfile) << "the lit profile then serves both sides";
    EXPECT_FALSE(decode<SkyPlanetTextures::RingBlock>(R"({"id": "mars"})").rings);
    // A missing rings object is accepted above, but an incomplete block throws. This text lacks
    // id, outerRadius and opacity together, so it does not show which of them is required.
    EXPECT_THROW(decode<SkyPlanetTextures::RingBlock>(R"({"rings": {"innerRadius": 1, "profile": "r.nbt"}})"),
                 platform::json::DecodeError);
}

} // namespace
} // namespace atmosphere
