/*
 * Checks the closed-form positions of the planets and the Moon against reference numbers, against
 * each other and at extreme input. Elements, Kepler's equation and final positions are tested
 * separately and then tied together: the last test rebuilds an orbital distance from elements and
 * a Kepler solution and compares it with the model position. Lengths are in metres and angles in
 * radians until a test converts them.
 */
#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"

#include <glm/geometric.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace data;

namespace {

constexpr double kAU = Ephemeris::astronomicalUnit;
constexpr double kDegrees = 180.0 / std::numbers::pi;

/// Longitude in degrees of an ecliptic position, in [0, 360).
double longitudeDeg(const glm::dvec3& p) {
    const double lon = std::atan2(p.y, p.x) * kDegrees;
    // atan2 returns values from -180 to 180 degrees, so a negative one is moved up a turn: -90
    // becomes 270.
    return lon < 0 ? lon + 360 : lon;
}

} // namespace

TEST(AnalyticModels, MoonAtTheWorkedExampleAndAtJ2000) {
    // 1992 April 12, 0h dynamical time.
    const double T = -0.077221081451;
    // T counts Julian centuries from J2000; the factor converts it to the time unit the model
    // takes.
    const glm::dvec3 moon = Ephemeris::moonGeocentric(T * Ephemeris::julianCentury);
    EXPECT_NEAR(glm::length(moon) / 1000, 368409.7, 0.05);
    // The polynomial gives arcseconds, hence the 3600. Here it is about -0.10787 degrees, which
    // takes the longitude from the J2000 equinox, 133.270528, to the equinox of date, 133.162655.
    const double precession = (5029.0966 * T + 1.11113 * T * T) / 3600;
    EXPECT_NEAR(longitudeDeg(moon), 133.270528, 2e-6);
    EXPECT_NEAR(longitudeDeg(moon) + precession, 133.162655, 2e-6);
    EXPECT_NEAR(std::asin(moon.z / glm::length(moon)) * kDegrees, -3.229126, 2e-6);

    EXPECT_NEAR(glm::length(Ephemeris::moonGeocentric(0)) / 1000, 402444.8, 0.05);
}

TEST(AnalyticModels, PlanetsAtJ2000) {
    const auto mercury = Ephemeris::meanElements("mercury", 0);
    ASSERT_TRUE(mercury);
    // At instant 0 a term that grows with time vanishes, so the semi-major axis must equal its
    // constant, converted to metres.
    EXPECT_DOUBLE_EQ(mercury->a, 0.38709843 * kAU);

    const auto emb = Ephemeris::modelPosition("emb", 0);
    ASSERT_TRUE(emb);
    EXPECT_NEAR(emb->x, -2.651e10, 0.001e10);
    EXPECT_NEAR(emb->y, 1.4469e11, 0.0001e11);
    EXPECT_NEAR(emb->z, -1.34e6, 0.01e6);
    // A tolerance of 1e-5 astronomical units is about 1.5e6 m, tighter than the 1e7 m allowed for
    // x and y above.
    EXPECT_NEAR(glm::length(*emb) / kAU, 0.98328, 1e-5);

    const auto mars = Ephemeris::modelPosition("mars", 0);
    ASSERT_TRUE(mars);
    EXPECT_NEAR(mars->x, 2.0804e11, 0.0001e11);
    EXPECT_NEAR(mars->y, -2.090e9, 0.001e9);
    EXPECT_NEAR(mars->z, -5.175e9, 0.001e9);
}

TEST(AnalyticModels, SpecialBodiesAndUnknownNames) {
    for (double tdb : {-5e9, 0.0, 7.3e8}) {
        SCOPED_TRACE(tdb);
        // The sun is the origin of these positions, so the result is exactly zero; it has no orbit
        // and so no mean elements.
        EXPECT_EQ(Ephemeris::modelPosition("sun", tdb), glm::dvec3(0.0));
        EXPECT_FALSE(Ephemeris::modelPosition("vesta", tdb));
        EXPECT_FALSE(Ephemeris::meanElements("sun", tdb));

        const glm::dvec3 moon = Ephemeris::moonGeocentric(tdb);
        const glm::dvec3 emb = *Ephemeris::modelPosition("emb", tdb);
        const glm::dvec3 earth = *Ephemeris::modelPosition("earth", tdb);
        // The barycentre lies on the line from the Earth to the Moon, at the Moon's vector divided
        // by earthMoonDivisor. Coordinates near 1.5e11 m are spaced about 3e-5 m apart in a
        // double, so 1e-4 m allows a few rounding steps.
        EXPECT_NEAR(glm::length(emb - earth - moon / Ephemeris::earthMoonDivisor), 0, 1e-4);
        EXPECT_NEAR(glm::length(*Ephemeris::modelPosition("moon", tdb) - earth - moon), 0, 1e-4);

        // The Earth shares the barycentre's elements exactly; the two positions differ only by the
        // Moon's pull checked above.
        const auto a = *Ephemeris::meanElements("earth", tdb), b = *Ephemeris::meanElements("emb", tdb);
        EXPECT_EQ(a.a, b.a);
        EXPECT_EQ(a.e, b.e);
        EXPECT_EQ(a.meanAnomaly, b.meanAnomaly);
        EXPECT_EQ(a.ascendingNode, b.ascendingNode);
    }
}

TEST(AnalyticModels, KeplerSolutions) {
    EXPECT_EQ(Ephemeris::solveKepler(0, 0.5), 0);
    for (double M : {-3.0, -0.4, 0.0, 1.0, 2.5, 40.0}) {
        SCOPED_TRACE(M);
        EXPECT_EQ(Ephemeris::solveKepler(M, 0), M);
        // Orbits close to parabolic too, where a plain Newton iteration from M + e sin M can stop on
        // a wrong value; the result stays in M's turn.
        for (double e : {0.0167, 0.2056, 0.6, 0.95, 0.975, 0.99, 0.999, 0.99999}) {
            const double E = Ephemeris::solveKepler(M, e);
            EXPECT_NEAR(E - e * std::sin(E), M, 1e-12) << e;
            // E - M equals e sin E, so it can't exceed e in size. For M = 40, more than six turns,
            // this also rules out a result folded back to one turn.
            EXPECT_LE(std::abs(E - M), e + 1e-12) << e;
        }
    }
}

TEST(AnalyticModels, InstantsFarBeyondTheModelsAreHeldAtTheirEdge) {
    for (const char* name : {"mercury", "earth", "moon", "jupiter", "pluto"}) {
        SCOPED_TRACE(name);
        for (double tdb : {1e13, 1e15, 1e300, -1e13, -1e300}) {
            const auto p = Ephemeris::modelPosition(name, tdb);
            ASSERT_TRUE(p);
            EXPECT_TRUE(std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->z)) << tdb;
            // copysign picks the edge on the same side, so -1e13 is compared with -modelSpan. The
            // equality is exact because both calls must evaluate the same held instant.
            EXPECT_EQ(*p, *Ephemeris::modelPosition(name, std::copysign(Ephemeris::modelSpan, tdb)));
        }
        // NaN has no side to be held at, so the result is empty instead of an edge value.
        EXPECT_FALSE(Ephemeris::meanElements("mars", std::nan("")));
    }
    const MoonOrbits none;
    const Ephemeris ephemeris("/nonexistent-ephemeris-tables", none);
    EXPECT_FALSE(ephemeris.state("earth", std::nan("")));
}

TEST(AnalyticModels, MeanAnomaliesFarOutsideOneTurn) {
    // 3000 years before J2000 the reduced mean anomaly leaves [-180, 180]; the position must still lie on
    // the same orbit as one computed with the anomaly folded back into one turn.
    const double tdb = -30 * Ephemeris::julianCentury;
    for (const char* name : {"mercury", "mars", "jupiter", "pluto"}) {
        SCOPED_TRACE(name);
        auto o = *Ephemeris::meanElements(name, tdb);
        const glm::dvec3 p = *Ephemeris::modelPosition(name, tdb);
        // remainder brings the anomaly into [-pi, pi]. Whole turns leave cos E unchanged, so the
        // distance a(1 - e cos E) must agree.
        const double folded = std::remainder(o.meanAnomaly, 2 * std::numbers::pi);
        const double E = Ephemeris::solveKepler(folded, o.e);
        const double r = o.a * (1 - o.e * std::cos(E));
        EXPECT_NEAR(glm::length(p), r, r * 1e-12);
    }
}
