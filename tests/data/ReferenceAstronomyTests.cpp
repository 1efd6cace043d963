// Checks the analytic models and the leap table against a second, independent implementation of
// fundamental astronomy (the ERFA library, a test-only dependency).
//
// Frames: ERFA gives heliocentric planets, the heliocentric Earth and the geocentric Moon in the
// equatorial J2000 / ICRS frame, in au. The program works in the J2000 ecliptic, so every ERFA vector is
// turned with Ephemeris::eclipticFromICRF (a rotation about x by the J2000 obliquity) and scaled by the
// astronomical unit before it is compared. Directions are compared by the angle between the two vectors
// as seen from the centre (Sun or Earth), distances relatively.

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/SpaceTime.hpp"

#include "platform/foundation/Iso8601.hpp"

#include <erfa.h>
#include <glm/geometric.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace data;

namespace {

constexpr double kJ2000 = 2451545.0; // Julian date of J2000.0
constexpr double kYear = 365.25 * 86400.0;

glm::dvec3 eclipticMetres(const double pv[2][3]) {
    return Ephemeris::eclipticFromICRF * glm::dvec3(pv[0][0], pv[0][1], pv[0][2]) * Ephemeris::astronomicalUnit;
}

double arcminutesBetween(const glm::dvec3& a, const glm::dvec3& b) {
    const double cosine = std::clamp(glm::dot(glm::normalize(a), glm::normalize(b)), -1.0, 1.0);
    return std::acos(cosine) * 180.0 / std::numbers::pi * 60.0;
}

struct Deviation {
    double arcminutes = 0;
    double relativeDistance = 0;
    void add(const glm::dvec3& model, const glm::dvec3& reference) {
        arcminutes = std::max(arcminutes, arcminutesBetween(model, reference));
        relativeDistance =
            std::max(relativeDistance, std::abs(glm::length(model) - glm::length(reference)) / glm::length(reference));
    }
};

} // namespace

TEST(ReferenceAstronomy, PlanetModelsStayWithinTheirErrorBounds) {
    // The approximate elements are good to a few arcminutes for the inner planets between 1800 and 2050,
    // and to some tens of arcminutes for the giant planets.
    struct Case {
        const char* name;
        int erfaPlanet; // 3 is the Earth-Moon barycentre
        double arcminutes;
        double relativeDistance;
    };
    const Case cases[] = {
        {"mercury", 1, 1, 2e-4}, {"venus", 2, 1, 2e-4},  {"emb", 3, 1, 2e-4},     {"mars", 4, 3, 5e-4},
        {"jupiter", 5, 15, 3e-3}, {"saturn", 6, 25, 5e-3}, {"uranus", 7, 20, 5e-3}, {"neptune", 8, 8, 2e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Deviation deviation;
        for (double year = 1800; year <= 2050; year += 0.37) {
            const double tdb = (year - 2000) * kYear;
            double pv[2][3];
            ASSERT_GE(eraPlan94(kJ2000, tdb / 86400.0, c.erfaPlanet, pv), 0);
            deviation.add(*Ephemeris::modelPosition(c.name, tdb), eclipticMetres(pv));
        }
        EXPECT_LT(deviation.arcminutes, c.arcminutes);
        EXPECT_LT(deviation.relativeDistance, c.relativeDistance);
    }
}

TEST(ReferenceAstronomy, EarthAndMoon) {
    Deviation earth, moon;
    for (double year = 1900; year <= 2100; year += 0.13) {
        const double tdb = (year - 2000) * kYear;
        double heliocentric[2][3], barycentric[2][3];
        ASSERT_EQ(eraEpv00(kJ2000, tdb / 86400.0, heliocentric, barycentric), 0);
        earth.add(*Ephemeris::modelPosition("earth", tdb), eclipticMetres(heliocentric));
    }
    for (double year = 1900; year <= 2100; year += 0.0137) {
        const double tdb = (year - 2000) * kYear;
        double geocentricMoon[2][3];
        eraMoon98(kJ2000, tdb / 86400.0, geocentricMoon);
        moon.add(Ephemeris::moonGeocentric(tdb), eclipticMetres(geocentricMoon));
    }
    EXPECT_LT(earth.arcminutes, 1);
    EXPECT_LT(earth.relativeDistance, 2e-4);
    // The Moon's direction differs by the precession that the series only removes in longitude; its
    // distance comes from the same periodic terms and must agree closely.
    EXPECT_LT(moon.arcminutes, 1.5);
    EXPECT_LT(moon.relativeDistance, 1e-9);
}

TEST(ReferenceAstronomy, LeapTableAgreesWithReference) {
    for (const SpaceTime::Leap& leap : SpaceTime::leaps) {
        SCOPED_TRACE(leap.year * 100 + leap.month);
        double value = 0;
        ASSERT_GE(eraDat(leap.year, leap.month, 1, 0.0, &value), 0);
        EXPECT_EQ(value, leap.taiMinusUtc);
    }
    // Every month start from 1972 to 2030, and the month before each (before 1972 the reference
    // counts fractional seconds that the whole-second table does not model).
    for (int year = 1972; year <= 2030; ++year) {
        for (int month = 1; month <= 12; ++month) {
            SCOPED_TRACE(year * 100 + month);
            const double start =
                static_cast<double>(platform::iso8601::daysFromCivil(year, static_cast<unsigned>(month), 1)) * 86400.0;
            double value = 0;
            ASSERT_GE(eraDat(year, month, 1, 0.0, &value), 0);
            EXPECT_EQ(SpaceTime::taiMinusUtc(start), value);
            if (year == 1972 && month == 1) continue;
            const int previousYear = month == 1 ? year - 1 : year, previousMonth = month == 1 ? 12 : month - 1;
            double before = 0;
            ASSERT_GE(eraDat(previousYear, previousMonth, 28, 86399.0 / 86400.0, &before), 0);
            EXPECT_EQ(SpaceTime::taiMinusUtc(start - 1), before);
        }
    }
}
