/*
 * Writes small orbit files into a temporary folder, loads them through MoonOrbits and compares the
 * positions with geometry worked out independently. The generated moons share the epoch 1000 and a
 * mean motion of 1e-4 per second, so expected angles and speeds follow from short formulas. Some
 * tests follow a single moon along its ellipse, and another adds up the pull of several moons on
 * their parent. The tests of bad input look at both the missing moons and the log, so their log
 * capture has to exist before the orbits are constructed.
 */
#include "data/astronomy/MoonOrbits.hpp"

#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"

#include <glm/geometric.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace data;

namespace {

/// One moon's JSON object with all thirteen keys.
std::string moon(const std::string& parent, double a, double e, double massRatio, double lambda = 0,
                 double node = 0, double i = 0) {
    // %.17g writes enough digits for a double to read back as the same value, which the tight
    // tolerances below depend on. The parent's name is inserted without escaping, so it must not
    // contain quotes or backslashes.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  R"({"t0":1000,"a":%.17g,"e":%.17g,"i":%.17g,"di":0,"node":%.17g,"dnode":0,"varpi":0.3,)"
                  R"("dvarpi":0,"lambda":%.17g,"n":1e-4,"parent":"%s","massRatio":%.17g})",
                  a, e, i, node, lambda, parent.c_str(), massRatio);
    return buffer;
}

} // namespace

TEST(MoonOrbits, CircularOrbit) {
    testing_support::TempFolder folder;
    const double a = 4.217e8, lambda = 1.1, node = 0.4, inclination = 0.3;
    const MoonOrbits orbits(
        folder.write("moon_orbits.json", R"({"moons":{"io":)" + moon("jupiter", a, 0, 0.01, lambda, node, inclination) + "}}"));
    ASSERT_TRUE(orbits.has("io"));
    EXPECT_FALSE(orbits.has("europa"));
    EXPECT_FALSE(orbits.relative("europa", 0));

    // The orbit's plane is built from its definition: the node line lies in the reference plane,
    // and the pole is the normal tilted by the inclination about that line.
    const glm::dvec3 nodeLine(std::cos(node), std::sin(node), 0);
    const glm::dvec3 pole(std::sin(inclination) * std::sin(node), -std::sin(inclination) * std::cos(node),
                          std::cos(inclination));
    for (double dt : {0.0, 2500.0, -7000.0}) {
        SCOPED_TRACE(dt);
        const glm::dvec3 r = *orbits.relative("io", 1000 + dt);
        EXPECT_NEAR(glm::length(r), a, 1e-6);
        EXPECT_NEAR(glm::dot(r, pole), 0, 1e-6); // in the inclined plane
        // Angle from the node line, measured in the orbit's plane towards its motion.
        const double angle = std::atan2(glm::dot(glm::cross(nodeLine, r), pole), glm::dot(nodeLine, r));
        // On a circle the periapsis cancels out, leaving lambda - node + n dt: 0.7 at the epoch,
        // 0.95 after 2500 s and 0 at -7000 s. remainder() removes whole turns, since atan2 stays
        // between -pi and pi.
        EXPECT_NEAR(std::remainder(angle - (lambda - node + 1e-4 * dt), 2 * M_PI), 0, 1e-9);

        const auto state = *orbits.relativeState("io", 1000 + dt);
        EXPECT_EQ(state.p, r);
        // A circular orbit has the speed n a, here 1e-4 * 4.217e8 = 42170, at right angles to the
        // radius.
        EXPECT_NEAR(glm::length(state.v), 1e-4 * a, 1e-4 * a * 1e-5);
        EXPECT_NEAR(glm::dot(state.v, r) / (glm::length(state.v) * a), 0, 1e-9);
    }
}

TEST(MoonOrbits, NearlyParabolicOrbitsKeepKeplersLaws) {
    testing_support::TempFolder folder;
    const double a = 1e9;
    for (double e : {0.975, 0.99, 0.998}) {
        SCOPED_TRACE(e);
        const MoonOrbits orbits(folder.write("moon_orbits.json", R"({"moons":{"m":)" + moon("p", a, e, 0) + "}}"));
        ASSERT_TRUE(orbits.has("m"));
        // Equal areas in equal times: each second sweeps n a^2 sqrt(1 - e^2) / 2, periapsis included.
        const double areal = 1e-4 * a * a * std::sqrt(1 - e * e);
        // One period is 2 pi / 1e-4, about 62832 s, so the samples go once round the ellipse.
        for (double t = 0; t < 62832; t += 97) {
            const glm::dvec3 p = *orbits.relative("m", t), q = *orbits.relative("m", t + 1);
            const double r = glm::length(p);
            // The distance must stay between a (1 - e) and a (1 + e). For e = 0.998 that is 2e6 to
            // 1.998e9, a range in which a poorly solved Kepler equation shows up clearly.
            EXPECT_GE(r, a * (1 - e) * (1 - 1e-9));
            EXPECT_LE(r, a * (1 + e) * (1 + 1e-9));
            // The triangle between two positions is slightly smaller than the curved sector, hence
            // the slack of one percent.
            EXPECT_NEAR(glm::length(glm::cross(p, q)), areal, 0.01 * areal) << t;
        }
    }
}

TEST(MoonOrbits, CentreShiftOfTheParent) {
    testing_support::TempFolder folder;
    const MoonOrbits orbits(folder.write(
        "moon_orbits.json", R"({"moons":{"a":)" + moon("saturn", 1e9, 0.1, 0.01, 0.5) + R"(,"b":)" +
                                moon("saturn", 2e9, 0.2, 0.01, 2.0) + R"(,"tiny":)" + moon("mars", 1e7, 0, 1e-12) + "}}"));
    const double tdb = 5e5;
    // The parent moves against its moons, each weighted by its mass ratio. Both ratios are 0.01,
    // so the factor can be taken out of the sum.
    const glm::dvec3 expected = -0.01 * (*orbits.relative("a", tdb) + *orbits.relative("b", tdb));
    const auto shift = orbits.centerOffset("saturn", tdb);
    ASSERT_TRUE(shift);
    EXPECT_NEAR(glm::length(*shift - expected), 0, 1e-6);
    // A moon of tiny mass still yields a shift, while a body without moons, or a moon itself,
    // yields none.
    EXPECT_TRUE(orbits.centerOffset("mars", tdb));
    EXPECT_FALSE(orbits.centerOffset("jupiter", tdb));
    EXPECT_FALSE(orbits.centerOffset("a", tdb));
    ASSERT_EQ(orbits.moonsOf().at("saturn").size(), 2u);
}

TEST(MoonOrbits, FilesThatGiveNoMoons) {
    testing_support::TempFolder folder;
    std::string missingMassRatio = moon("jupiter", 1e9, 0, 0.01);
    // massRatio is the last key, so cutting from its comma to the end and closing the brace leaves
    // a valid object that lacks just this key.
    missingMassRatio.replace(missingMassRatio.find(R"(,"massRatio")"), std::string::npos, "}");
    const struct {
        const char* label;
        std::string text;
    } cases[] = {
        {"missing key", R"({"moons":{"io":)" + moon("jupiter", 1e9, 0, 0.01) + R"(,"europa":)" + missingMassRatio + "}}"},
        {"wrong type", R"({"moons":{"io":)" + moon("jupiter", 1e9, 0, 0.01) + R"(,"europa":{"t0":"x"}}})"},
        {"no moons key", R"({"orbits":{}})"},
        {"broken JSON", R"({"moons":{)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new capture in each pass, so the count of one line below belongs to this file alone.
        testing_support::LogCapture log;
        const auto file = folder.write(std::string(c.label) + ".json", c.text);
        const MoonOrbits orbits(file);
        // In the first two rows `io` is sound by itself, but one bad moon beside it discards the
        // whole file.
        EXPECT_FALSE(orbits.has("io"));
        EXPECT_FALSE(orbits.centerOffset("jupiter", 0));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.lines()[0].starts_with("Nimbrel: moon orbits " + file.string() + " cannot be used ("))
            << log.lines()[0];
    }
    testing_support::LogCapture log;
    const MoonOrbits missing(folder.path() / "nothing.json");
    EXPECT_TRUE(missing.orbits().empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Nimbrel: moon orbits " + (folder.path() / "nothing.json").string() +
                                                    " cannot be used (No such file or directory)"});
}

TEST(MoonOrbits, OrbitsTheEllipseCannotTakeAreLeftOut) {
    testing_support::TempFolder folder;
    testing_support::LogCapture log;
    // Unlike a malformed entry, an impossible eccentricity costs just that moon and leaves the
    // others in place. -1 is refused too, although it is below 1, so a plain e < 1 would not be
    // enough.
    const MoonOrbits orbits(folder.write(
        "moon_orbits.json", R"({"moons":{"open":)" + moon("uranus", 1e9, 1.0, 0.01) + R"(,"hyperbolic":)" +
                                moon("uranus", 1e9, 1.5, 0.01) + R"(,"parabolic":)" +
                                moon("uranus", 1e9, -1.0, 0.01) + R"(,"fine":)" + moon("uranus", 1e9, 0.99, 0.01) + "}}"));
    EXPECT_EQ(orbits.orbits().size(), 1u);
    EXPECT_TRUE(orbits.has("fine"));
    EXPECT_FALSE(orbits.has("open"));
    EXPECT_EQ(orbits.moonsOf().at("uranus").size(), 1u);
    ASSERT_EQ(log.lines().size(), 3u);
    // The first line concerns `hyperbolic` although `open` stands before it in the file, so the
    // messages do not follow the file's order.
    EXPECT_EQ(log.lines()[0], "Nimbrel: moon orbit hyperbolic ignored: eccentricity 1.5 is not below 1");

    const glm::dvec3 shift = *orbits.centerOffset("uranus", 123456);
    const glm::dvec3 r = *orbits.relative("fine", 123456);
    EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z));
    // Exact equality holds because `fine` is the one moon left to add up; a refused orbit leaking
    // in would change the sum.
    EXPECT_EQ(shift, -0.01 * r);
}
