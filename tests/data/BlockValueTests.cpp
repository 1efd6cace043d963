#include "data/decoders/CMESite.hpp"
#include "data/decoders/ExposureCurve.hpp"
#include "data/decoders/SpaceLineStyle.hpp"
#include "data/decoders/SpaceManifest.hpp"
#include "data/decoders/SpaceModelSpec.hpp"

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using data::Rows;

TEST(ExposureCurve, InterpolatesTheLogarithmBetweenSortedRows) {
    const Rows unsorted{{1000, 2}, {0, 1}};
    EXPECT_DOUBLE_EQ(data::exposureCurve(unsorted, -50), 1);
    EXPECT_DOUBLE_EQ(data::exposureCurve(unsorted, 0), 1);
    EXPECT_DOUBLE_EQ(data::exposureCurve(unsorted, 500), std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(data::exposureCurve(unsorted, 1000), 2);
    EXPECT_DOUBLE_EQ(data::exposureCurve(unsorted, 1e6), 2);

    EXPECT_EQ(data::exposureCurve(std::nullopt, 10), 1);
    EXPECT_EQ(data::exposureCurve(Rows{}, 10), 1);
    // Short rows and factors of 0 or less are dropped; nothing usable left gives 1.
    EXPECT_EQ(data::exposureCurve(Rows{{0}, {10, 0}, {20, -1}, {}}, 15), 1);
    EXPECT_DOUBLE_EQ(data::exposureCurve(Rows{{0}, {10, 4}, {20, -1}}, 15), 4);
    // Equal abscissas: no division by zero, and the first row in file order comes first.
    const Rows step{{10, 2}, {10, 8}, {20, 8}};
    EXPECT_DOUBLE_EQ(data::exposureCurve(step, 10), 2);
    EXPECT_DOUBLE_EQ(data::exposureCurve(step, 15), 8);
    // Below x the later of equal abscissas is the neighbour, and past the end the later one holds.
    EXPECT_DOUBLE_EQ(data::exposureCurve(Rows{{10, 16}, {0, 1}, {0, 4}}, 5), 8);
    EXPECT_DOUBLE_EQ(data::exposureCurve(Rows{{10, 2}, {10, 8}, {0, 1}}, 20), 8);
    EXPECT_FALSE(data::curveFactor(Rows{{5, 0}, {6}}, 5));
}

TEST(CMESiteClock, MapsSiteTimeOntoSceneSeconds) {
    data::CMESite plain;
    plain.rate = 60;
    EXPECT_DOUBLE_EQ(plain.sceneSeconds(10), 600);
    plain.rate.reset();
    EXPECT_DOUBLE_EQ(plain.sceneSeconds(10), 10);

    data::CMESite keyed;
    keyed.timeKeys = Rows{{0, 0}, {7}, {10, 3600, 99}};
    EXPECT_DOUBLE_EQ(keyed.sceneSeconds(-5), -5);
    EXPECT_DOUBLE_EQ(keyed.sceneSeconds(5), 1800);
    EXPECT_DOUBLE_EQ(keyed.sceneSeconds(10), 3600);
    EXPECT_DOUBLE_EQ(keyed.sceneSeconds(20), 3610);
    keyed.rate = 2;
    EXPECT_DOUBLE_EQ(keyed.sceneSeconds(20), 3620);

    // Two keys at the same site time: the span is floored, not divided by zero.
    data::CMESite jump;
    jump.timeKeys = Rows{{0, 0}, {5, 100}, {5, 900}, {10, 1000}};
    EXPECT_DOUBLE_EQ(jump.sceneSeconds(5), 100);
    EXPECT_DOUBLE_EQ(jump.sceneSeconds(7.5), 950);
    EXPECT_TRUE(std::isfinite(jump.sceneSeconds(5.0000000001)));
}

TEST(CMESiteClock, StartAndDisplayGain) {
    data::CMESite site;
    site.startUTC = "2024-05-08T06:00:00Z";
    EXPECT_DOUBLE_EQ(site.start(), 1715126400 + 6 * 3600);
    site.startUTC = "8 May 2024";
    EXPECT_DOUBLE_EQ(site.start(), data::CMESite::kFallbackStart);

    EXPECT_DOUBLE_EQ(site.displayGainAt(3), 1);
    site.displayGain = 5;
    EXPECT_DOUBLE_EQ(site.displayGainAt(3), 5);
    site.displayGainKeys = Rows{{0, 1}, {10, 100}};
    EXPECT_DOUBLE_EQ(site.displayGainAt(5), 10); // the constant gain is ignored beside keys
    site.displayGainKeys = Rows{{0, 0}};
    EXPECT_DOUBLE_EQ(site.displayGainAt(5), 1); // keys without a usable row
}

namespace {

glm::dmat3 fromRows(glm::dvec3 r0, glm::dvec3 r1, glm::dvec3 r2) { return glm::transpose(glm::dmat3(r0, r1, r2)); }

void expectNear(const glm::dmat3& a, const glm::dmat3& b, double tolerance = 1e-12) {
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(a[c][r], b[c][r], tolerance) << "column " << c << " row " << r;
}

data::SpaceManifest::Rotation rotation(std::vector<double> ra, std::vector<double> dec, std::vector<double> pm) {
    return {std::move(ra), std::move(dec), std::move(pm), std::nullopt};
}

} // namespace

TEST(SpaceRotation, ComposesThePoleAndPrimeMeridian) {
    expectNear(rotation({90}, {90}, {0}).icrfToBody(0), fromRows({-1, 0, 0}, {0, -1, 0}, {0, 0, 1}));

    // The prime-meridian angle is reduced with the sign of W.
    const auto at5 = rotation({40}, {60}, {5}).icrfToBody(0);
    expectNear(rotation({40}, {60}, {725}).icrfToBody(0), at5, 1e-12);
    expectNear(rotation({40}, {60}, {-355}).icrfToBody(0), at5, 1e-12);

    // The body's z axis is the pole (α, δ) in ICRF, and the matrix is a rotation, at any instant.
    const auto r = rotation({286.13, 0.5}, {63.87, -0.2}, {84.176, 14.1844});
    const double tdb = 7.5e8;
    const double T = tdb / 86400 / 36525;
    const double a = (286.13 + 0.5 * T) * std::numbers::pi / 180, d = (63.87 - 0.2 * T) * std::numbers::pi / 180;
    const glm::dmat3 m = r.icrfToBody(tdb);
    const glm::dvec3 pole = glm::transpose(m) * glm::dvec3(0, 0, 1);
    EXPECT_NEAR(pole.x, std::cos(d) * std::cos(a), 1e-12);
    EXPECT_NEAR(pole.y, std::cos(d) * std::sin(a), 1e-12);
    EXPECT_NEAR(pole.z, std::sin(d), 1e-12);
    expectNear(glm::transpose(m) * m, glm::dmat3(1.0), 1e-12);
    EXPECT_NEAR(glm::determinant(m), 1, 1e-12);
}

TEST(SpaceRotation, AppliesPeriodicTermsOfFiveNumbers) {
    auto base = rotation({10}, {20}, {30});
    const auto plain = base.icrfToBody(0);
    base.terms = Rows{{0, 0, 1, 2, 3}};
    // θ = 0: α gains 0, δ gains 2, W gains 0.
    expectNear(base.icrfToBody(0), rotation({10}, {22}, {30}).icrfToBody(0));
    base.terms = Rows{{90, 0, 1, 2, 3, 99}};
    // θ = 90°: α gains 1, δ gains cos 90° = 0, W gains 3; the sixth number is ignored.
    expectNear(base.icrfToBody(0), rotation({11}, {20}, {33}).icrfToBody(0), 1e-12);
    base.terms = Rows{{0, 0, 1, 2}};
    expectNear(base.icrfToBody(0), plain);
    // Empty coefficient lists contribute 0.
    expectNear(rotation({}, {}, {}).icrfToBody(1e9), rotation({0}, {0}, {0}).icrfToBody(0));
}

TEST(SpaceManifestBodies, LookupFindsTheFirstOfARepeatedId) {
    data::SpaceManifest m;
    m.bodies = {{"earth", "First", 1}, {"moon", "Moon", 2}, {"earth", "Second", 3}};
    ASSERT_NE(m.body("earth"), nullptr);
    EXPECT_EQ(m.body("earth")->name, "First");
    EXPECT_EQ(m.body("mars"), nullptr);
}

TEST(SpaceLineStyles, DefaultsAndOverrides) {
    const auto& orbit = data::SpaceLineStyle::orbit();
    const auto& trajectory = data::SpaceLineStyle::trajectory();
    EXPECT_EQ(orbit.colour, glm::vec3(0.62f, 0.66f, 0.72f));
    EXPECT_EQ(orbit.opacity, 0.11f);
    EXPECT_EQ(trajectory.colour, glm::vec3(0.70f, 0.68f, 0.62f));
    EXPECT_EQ(trajectory.opacity, 0.19f);
    for (const auto* s : {&orbit, &trajectory}) {
        EXPECT_EQ(s->widthPx, 1.25f);
        EXPECT_TRUE(s->followsLabels);
        EXPECT_EQ(s->bodyGapPx, 14.0f);
        EXPECT_EQ(s->trail, 0.0f);
        EXPECT_EQ(s->trailFloor, 0.35f);
        EXPECT_EQ(s->futureOpacity, 0.0f);
        EXPECT_EQ(s->edgeOnFade, glm::vec2(0.035f, 0.105f));
    }

    EXPECT_EQ(orbit.resolved(std::nullopt).colour, orbit.colour);
    data::SpaceLineStyle::Override change;
    change.colour = std::vector<double>{1, 0};
    change.edgeOnFade = std::vector<double>{0.1, 0.2, 0.3};
    change.followsLabels = false;
    change.futureOpacity = 0.3;
    const auto s = trajectory.resolved(change);
    EXPECT_EQ(s.colour, trajectory.colour); // a short colour list keeps the default
    EXPECT_EQ(s.edgeOnFade, glm::vec2(0.1f, 0.2f));
    EXPECT_FALSE(s.followsLabels);
    EXPECT_EQ(s.futureOpacity, 0.3f);
    EXPECT_EQ(s.opacity, trajectory.opacity);
    change.colour = std::vector<double>{1, 0.5, 0.25, 9};
    change.edgeOnFade = std::vector<double>{0.5};
    const auto t = orbit.resolved(change);
    EXPECT_EQ(t.colour, glm::vec3(1, 0.5f, 0.25f));
    EXPECT_EQ(t.edgeOnFade, orbit.edgeOnFade);
}

TEST(SpaceModelRegistry, KeepsSiteModelsAndPublishedRadii) {
    using data::SpaceModelRegistry;
    EXPECT_FALSE(SpaceModelRegistry::labelRadius("registry-test-craft"));
    SpaceModelRegistry::publishRadius("registry-test-craft", 4.5);
    EXPECT_EQ(SpaceModelRegistry::labelRadius("registry-test-craft"), 4.5);

    EXPECT_TRUE(SpaceModelRegistry::siteModels("registry-test-never").empty());
    SpaceModelRegistry::registerSite("registry-test-site", std::vector<data::SpaceModelSpec>{{"probe", "craft"}});
    ASSERT_EQ(SpaceModelRegistry::siteModels("registry-test-site").size(), 1u);
    EXPECT_EQ(SpaceModelRegistry::siteModels("registry-test-site")[0].object, "craft");
    // Registering again replaces the entry; a site without models registers an empty list.
    SpaceModelRegistry::registerSite("registry-test-site", std::nullopt);
    EXPECT_TRUE(SpaceModelRegistry::siteModels("registry-test-site").empty());
    // Radii outlive their sites.
    EXPECT_EQ(SpaceModelRegistry::labelRadius("registry-test-craft"), 4.5);
}
