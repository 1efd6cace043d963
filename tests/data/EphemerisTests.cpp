/*
 * Checks the positions and velocities of bodies, which come from JSON tables where these cover the
 * time and from built-in models elsewhere. A test writes tables into its Fixture, builds an
 * Ephemeris on that folder, calls loadTable and then asks for states; a table counts only once it
 * is loaded. Segments may be centred on other bodies, so one state can need a chain of others. The
 * later tests cover the Moon, moons with given orbits, the choice of sample times and use from
 * several threads.
 */
#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"

#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"
#include "support/VectorExpectations.hpp"

#include <glm/geometric.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace data;

namespace {

/// An ephemeris over a fresh table folder, without moon orbits unless given.
struct Fixture {
    testing_support::TempFolder folder;
    MoonOrbits noMoons;
    // Must stay below folder, because members are initialised in the order of declaration and this
    // one uses its path.
    std::filesystem::path tables = folder.path() / "ephem";

    Fixture() { std::filesystem::create_directories(tables); }
    // The name may contain a subfolder, as in "missions/probe".
    void table(const std::string& name, const std::string& json) const { folder.write("ephem/" + name + ".json", json); }
};

/// A heliocentric segment of two samples at rest at p.
std::string still(const char* center, double t0, double t1, glm::dvec3 p, const char* body = nullptr) {
    // A text longer than the buffer would be cut off and no longer be valid JSON, so the names
    // passed in must stay short.
    char buffer[512];
    // Seventeen digits bring a double back from the text unchanged. Without a body the three
    // middle strings are empty, and the segment belongs to the id of the table.
    std::snprintf(buffer, sizeof buffer,
                  R"({"center":"%s",%s%s%s"t":[%.17g,%.17g],"p":[%.17g,%.17g,%.17g,%.17g,%.17g,%.17g],"v":[0,0,0,0,0,0]})",
                  center, body ? R"("body":")" : "", body ? body : "", body ? R"(",)" : "", t0, t1, p.x, p.y, p.z, p.x,
                  p.y, p.z);
    return buffer;
}

using testing_support::expectNear;

} // namespace

TEST(Ephemeris, LoadingSegmentsAndResiduals) {
    Fixture f;
    // The first segment has three times, but its seven position numbers make only two full points,
    // so it is cut to two samples. The second has a single sample and is dropped. The centre
    // "model" marks a residual, a correction to the model, and not a segment.
    f.table("probe", R"({"id":"probe","note":"ignored","segments":[
        {"center":"sun","t":[0,10,20],"p":[1,2,3,4,5,6,7],"v":[0,0,0,0,0,0]},
        {"center":"sun","t":[30],"p":[1,2,3],"v":[0,0,0]},
        {"center":"earth","body":"lander","t":[0,5],"p":[0,0,0,0,0,0],"v":[0,0,0,0,0,0]},
        {"center":"model","body":"lander","t":[0,5],"p":[1,1,1,1,1,1],"v":[0,0,0,0,0,0]},
        {"center":"model","body":"mars","t":[0,5],"p":[1,1,1,1,1,1],"v":[0,0,0,0,0,0]},
        {"center":"model","body":"mars","t":[0,5],"p":[2,2,2,2,2,2],"v":[0,0,0,0,0,0]}]})");
    Ephemeris ephemeris(f.tables, f.noMoons);
    testing_support::LogCapture log;
    EXPECT_TRUE(ephemeris.loadTable("probe"));
    ASSERT_EQ(log.lines().size(), 1u);
    // probe and lander with segments, lander and mars with residuals.
    EXPECT_EQ(log.lines()[0], "Nimbrel: ephemeris table probe: 4 objects");

    // Only one of the two segments is left, the one-sample segment being dropped.
    const auto segments = ephemeris.segmentsFor("probe");
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0]->t, (std::vector<double>{0, 10}));
    EXPECT_EQ(segments[0]->p[1], glm::dvec3(4, 5, 6));
    EXPECT_EQ(ephemeris.segmentsFor("lander").size(), 1u);
    // Mars has residuals only, and these are not listed as segments.
    EXPECT_TRUE(ephemeris.segmentsFor("mars").empty());

    // The later residual of a body replaces the earlier one, and is added to the model.
    const glm::dvec3 mars = ephemeris.state("mars", 2)->p;
    // At time 2 the second residual applies, so the offset is 2 on each axis. Had the two been
    // added together it would be 3.
    expectNear(mars, *Ephemeris::modelPosition("mars", 2) + glm::dvec3(2), 1e-3);

    // A second load of the same name does not read the file again.
    std::filesystem::remove(f.tables / "probe.json");
    // The file is gone, so success can only come from the earlier load. The next two lines check
    // that nothing was added or logged twice.
    EXPECT_TRUE(ephemeris.loadTable("probe"));
    EXPECT_EQ(ephemeris.segmentsFor("probe").size(), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(Ephemeris, TablesThatDoNotLoadKeepReportingFailure) {
    Fixture f;
    // This one lacks the velocities, and the next has a string among its times.
    f.table("broken", R"({"id":"x","segments":[{"center":"sun","t":[0,1],"p":[0,0,0,0,0,0]}]})");
    f.table("typed", R"({"id":"x","segments":[{"center":"sun","t":[0,"1"],"p":[0,0,0,0,0,0],"v":[0,0,0,0,0,0]}]})");
    // A valid table that really exists one level above the table folder, so failing to load it
    // shows that the name itself was refused.
    f.folder.write("outside.json", R"({"id":"outside","segments":[)" + still("sun", 0, 1, {1, 0, 0}) + "]}");
    Ephemeris ephemeris(f.tables, f.noMoons);
    testing_support::LogCapture log;
    // The order matters: the check of the log below picks out "broken" and "typed" by their places
    // 1 and 2.
    const char* const names[] = {"missing", "broken", "typed", "../outside", "", "/etc/outside", "a//b", "sub/../../outside"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ephemeris.loadTable(name));
        // The second try must fail as well, but without a second log line.
        EXPECT_FALSE(ephemeris.loadTable(name));
    }
    EXPECT_FALSE(ephemeris.state("outside", 0.5));
    // Each named once; a name that would leave the folder as the missing file it stands for.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), std::size(names));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string file = f.tables.string() + "/" + names[i] + ".json";
        // These two files exist and fail only in decoding, so their message must end with a reason
        // other than a missing file.
        const bool decodes = i == 1 || i == 2;
        EXPECT_TRUE(lines[i].starts_with("Nimbrel: ephemeris table " + file + " cannot be used (")) << lines[i];
        EXPECT_EQ(lines[i].ends_with("(No such file or directory)"), !decodes) << lines[i];
    }

    // A table inside a subfolder is fine.
    f.table("missions/probe", R"({"id":"probe","segments":[)" + still("sun", 0, 1, {1, 0, 0}) + "]}");
    EXPECT_TRUE(ephemeris.loadTable("missions/probe"));
}

TEST(Ephemeris, HermiteSegment) {
    Ephemeris::Segment segment;
    segment.center = "sun";
    // The intervals grow from 10 to 40, so using the length of the wrong interval would show up in
    // the results.
    segment.t = {0, 10, 30, 60, 100};
    segment.p = {{0, 0, 0}, {5, -2, 1}, {9, 4, 0}, {-3, 8, 2}, {1, 1, 1}};
    segment.v = {{1, 0, 0}, {0.5, 0.2, -0.1}, {-0.3, 0.4, 0}, {0, 0, 1}, {2, -1, 0}};
    EXPECT_TRUE(segment.covers(0));
    // Both ends belong to the segment.
    EXPECT_TRUE(segment.covers(100));
    EXPECT_FALSE(segment.covers(100.5));
    for (size_t k = 0; k < segment.t.size(); ++k) {
        SCOPED_TRACE(k);
        // At a sample time the curve must give back the sample itself, also at the last one, which
        // has no interval after it.
        const auto s = segment.state(segment.t[k]);
        expectNear(s.p, segment.p[k], 1e-12);
        expectNear(s.v, segment.v[k], 1e-12);
    }
    // At the middle of an interval of length h a cubic Hermite curve gives (P0 + P1) / 2 + h (V0 - V1) / 8
    // and the velocity 3 (P1 - P0) / (2 h) - (V0 + V1) / 4.
    for (size_t k = 0; k + 1 < segment.t.size(); ++k) {
        SCOPED_TRACE(k);
        const double h = segment.t[k + 1] - segment.t[k];
        const auto s = segment.state(segment.t[k] + h / 2);
        const glm::dvec3 &P0 = segment.p[k], &P1 = segment.p[k + 1], &V0 = segment.v[k], &V1 = segment.v[k + 1];
        // For the first interval, in x: (0 + 5) / 2 + 10 * (1 - 0.5) / 8 = 3.125. The velocity is
        // 1.5 * 5 / 10 - 1.5 / 4 = 0.375.
        expectNear(s.p, (P0 + P1) / 2.0 + h * (V0 - V1) / 8.0, 1e-12);
        expectNear(s.v, 1.5 * (P1 - P0) / h - (V0 + V1) / 4.0, 1e-12);
    }

    Ephemeris::Segment repeated = segment;
    // Repeated times make intervals of length zero, and dividing by that length would give
    // infinities or NaN. Only a finite result is asked for, not a particular one.
    repeated.t = {0, 10, 10, 10, 20};
    const auto s = repeated.state(10);
    EXPECT_TRUE(std::isfinite(s.p.x) && std::isfinite(s.v.x));
}

TEST(Ephemeris, ChainedAndHeliocentricSegmentsBlend) {
    Fixture f;
    const glm::dvec3 base(1e11, 0, 0), relative(0, 4e8, 0), heliocentric(1e11, 1e8, 0);
    // The craft has a chained segment from 100 to 300 inside a heliocentric one from 0 to 1000, so
    // both cover the middle. "solo" has only a chained one, and "base" covers far more than the
    // times asked for.
    f.table("bodies", std::string(R"({"id":"craft","segments":[)") + still("sun", -1e6, 1e6, base, "base") + "," +
                          still("nowhere", 0, 1000, {9, 9, 9}) + "," + still("base", 100, 300, relative) + "," +
                          still("sun", 0, 1000, heliocentric) + "," + still("base", 0, 1000, relative, "solo") + "]}");
    Ephemeris ephemeris(f.tables, f.noMoons);
    ASSERT_TRUE(ephemeris.loadTable("bodies"));

    // The segment centred on an unknown body is passed over.
    const glm::dvec3 chained = base + relative;
    expectNear(ephemeris.state("craft", 200)->p, chained, 1e-3);
    // At 5 % of the chained span from its start the weight is 0.5.
    expectNear(ephemeris.state("craft", 110)->p, (heliocentric + chained) / 2.0, 1e-3);
    // The chained segment has no weight at its two ends, so the position does not jump where it
    // starts or stops.
    expectNear(ephemeris.state("craft", 100)->p, heliocentric, 1e-3);
    expectNear(ephemeris.state("craft", 300)->p, heliocentric, 1e-3);
    expectNear(ephemeris.state("craft", 500)->p, heliocentric, 1e-3);
    // Without a heliocentric segment the chained one is used up to its ends.
    expectNear(ephemeris.state("solo", 0)->p, chained, 1e-3);
    expectNear(ephemeris.state("solo", 1000)->p, chained, 1e-3);
    // One second past its only segment, and no model knows this body.
    EXPECT_FALSE(ephemeris.state("solo", 1001));

    // The span runs over the body's segments together, not just the chained one from 100 to 300.
    const auto span = ephemeris.tableSpan("craft");
    ASSERT_TRUE(span);
    EXPECT_EQ(span->start, 0);
    EXPECT_EQ(span->end, 1000);
    EXPECT_FALSE(ephemeris.tableSpan("mars"));
}

TEST(Ephemeris, ChainsEndAtTheDepthLimit) {
    Fixture f;
    // Each body is centred on the next, from x0 to x4 and then the sun, and each step adds 1 in x.
    f.table("chain", std::string(R"({"id":"x","segments":[)") + still("x1", 0, 10, {1, 0, 0}, "x0") + "," +
                         still("x2", 0, 10, {1, 0, 0}, "x1") + "," + still("x3", 0, 10, {1, 0, 0}, "x2") + "," +
                         still("x4", 0, 10, {1, 0, 0}, "x3") + "," + still("sun", 0, 10, {1, 0, 0}, "x4") + "]}");
    Ephemeris ephemeris(f.tables, f.noMoons);
    ASSERT_TRUE(ephemeris.loadTable("chain"));
    // Four steps lead from x1 to the sun, which is still allowed. Starting from x0 would take
    // five, so there is no state at all instead of a partial sum.
    expectNear(ephemeris.state("x1", 5)->p, {4, 0, 0}, 1e-12);
    EXPECT_FALSE(ephemeris.state("x0", 5));
    // The third argument is the depth already used. At 4 even a body with a model gives nothing.
    EXPECT_FALSE(ephemeris.state("mars", 5, 4));
}

TEST(Ephemeris, FallsBackToTheModels) {
    Fixture f;
    // The residual for mars covers up to 1e6, and its own segment runs from 1e7 to 2e7. The times
    // between are left to the bare model.
    f.table("planets_residual", std::string(R"({"id":"planets_residual","segments":[)") +
                                    still("model", -1e6, 1e6, {0, 0, 5e6}, "mars") + "," +
                                    still("model", 0, 100, {1, 2, 3}, "sun") + "," +
                                    still("sun", 1e7, 2e7, {1, 1, 1}, "mars") + "]}");
    Ephemeris ephemeris(f.tables, f.noMoons);
    ASSERT_TRUE(ephemeris.loadTable("planets_residual"));

    // A model body outside its segments: the model plus the residual when the residual covers.
    for (double tdb : {0.0, 5e5, 3e6}) {
        // The first two times lie within the residual, and 3e6 lies beyond it.
        SCOPED_TRACE(tdb);
        const auto mars = ephemeris.state("mars", tdb);
        ASSERT_TRUE(mars);
        const glm::dvec3 model = *Ephemeris::modelPosition("mars", tdb);
        expectNear(mars->p, model + (tdb <= 1e6 ? glm::dvec3(0, 0, 5e6) : glm::dvec3(0.0)), 1e-3);
        // A central difference over two minutes of the model alone. The residual is at rest, so it
        // adds nothing to the velocity.
        const glm::dvec3 velocity =
            (*Ephemeris::modelPosition("mars", tdb + 60) - *Ephemeris::modelPosition("mars", tdb - 60)) / 120.0;
        expectNear(mars->v, velocity, 1e-9);
        EXPECT_NEAR(glm::length(mars->v), 24000, 3000); // about 24 km/s
    }
    // Inside a table segment neither the model nor the residual is added: the position is that of
    // the table.
    expectNear(ephemeris.state("mars", 1.5e7)->p, {1, 1, 1}, 1e-9);

    // The Sun: the origin at rest, plus its residual where one covers.
    EXPECT_EQ(ephemeris.state("sun", 1e9)->p, glm::dvec3(0.0));
    EXPECT_EQ(ephemeris.state("sun", 1e9)->v, glm::dvec3(0.0));
    expectNear(ephemeris.state("sun", 50)->p, {1, 2, 3}, 1e-12);

    // Neither a table nor a model knows this body, so the result is empty, not the origin.
    EXPECT_FALSE(ephemeris.state("vesta", 0));
}

TEST(Ephemeris, MoonWithoutTables) {
    Fixture f;
    Ephemeris ephemeris(f.tables, f.noMoons);
    for (double tdb : {0.0, -1.0e8}) {
        SCOPED_TRACE(tdb);
        const auto earth = *ephemeris.state("earth", tdb);
        const auto moon = *ephemeris.state("moon", tdb);
        // The Moon is the Earth's state plus the geocentric series, so a change in the Earth's
        // position moves the Moon with it.
        expectNear(moon.p, earth.p + Ephemeris::moonGeocentric(tdb), 1e-3);
        // About 1 km/s around the Earth.
        const double relativeSpeed = glm::length(moon.v - earth.v);
        EXPECT_GT(relativeSpeed, 900);
        EXPECT_LT(relativeSpeed, 1150);
        // With the Earth beyond the depth limit the model's Moon is used.
        expectNear(ephemeris.state("moon", tdb, 3)->p, *Ephemeris::modelPosition("moon", tdb), 1e-3);
    }
    // Near J2000 the Moon lies about 402445 km from the Earth.
    EXPECT_NEAR(glm::length(ephemeris.state("moon", 0)->p - ephemeris.state("earth", 0)->p) / 1000, 402444.8, 0.1);
}

TEST(Ephemeris, MoonsFromTheirOrbits) {
    Fixture f;
    // The orbit is circular and flat, which makes the speed simply n times a: 4.1e-5 * 421700000
    // is about 17290 m/s.
    f.folder.write("moon_orbits.json", R"({"moons":{"io":{"t0":0,"a":421700000,"e":0,"i":0,"di":0,"node":0,"dnode":0,
        "varpi":0,"dvarpi":0,"lambda":0,"n":4.1e-5,"parent":"jupiter","massRatio":4.7e-5}}})");
    const MoonOrbits moons(f.folder.path() / "moon_orbits.json");
    Ephemeris ephemeris(f.tables, moons);
    const double tdb = 1.0e5;
    const glm::dvec3 jupiterModel = *Ephemeris::modelPosition("jupiter", tdb);
    const glm::dvec3 io = *moons.relative("io", tdb);

    // The planet's centre is shifted against its moons; the moon circles the unshifted point.
    expectNear(ephemeris.state("jupiter", tdb)->p, jupiterModel - 4.7e-5 * io, 1e-3);
    expectNear(ephemeris.state("io", tdb)->p, jupiterModel + io, 1e-3);
    // The planet's own shift adds 4.7e-5 of the speed, about 0.8 m/s, so the tolerance of 1 is
    // needed and cannot be made much tighter.
    EXPECT_NEAR(glm::length(ephemeris.state("io", tdb)->v - ephemeris.state("jupiter", tdb)->v), 4.1e-5 * 421700000,
                1.0);
}

TEST(Ephemeris, Knots) {
    Fixture f;
    std::string t, p;
    // 500 samples, at the times 0, 10 and so on up to 4990.
    for (int k = 0; k < 500; ++k) {
        t += (k ? "," : "") + std::to_string(k * 10);
        p += std::string(k ? "," : "") + "0,0,0";
    }
    f.table("dense", R"({"id":"dense","segments":[{"center":"sun","t":[)" + t + R"(],"p":[)" + p + R"(],"v":[)" + p + "]}]}");
    // One sample takes six characters, "0,0,0,", so 10 * 6 - 1 keeps ten samples and leaves off
    // the last comma.
    f.table("sparse", R"({"id":"sparse","segments":[{"center":"sun","t":[0,1,2,3,4,5,6,7,8,9],"p":[)" +
                          p.substr(0, 10 * 6 - 1) + R"(],"v":[)" + p.substr(0, 10 * 6 - 1) + "]}]}");
    Ephemeris ephemeris(f.tables, f.noMoons);
    ASSERT_TRUE(ephemeris.loadTable("dense"));
    ASSERT_TRUE(ephemeris.loadTable("sparse"));

    // No table times wanted: the 65 even times.
    const auto even = ephemeris.knots("sparse", 0, 64, 0);
    ASSERT_EQ(even.size(), 65u);
    for (int k = 0; k <= 64; ++k) EXPECT_DOUBLE_EQ(even[k], k);

    // 500 table times thinned to 100; no even times added.
    const auto thinned = ephemeris.knots("dense", 0, 4990, 100);
    ASSERT_EQ(thinned.size(), 100u);
    for (size_t i = 0; i < thinned.size(); ++i) EXPECT_DOUBLE_EQ(thinned[i], 50.0 * double(i));

    // Few table times: merged with the even times, times closer than 1 ms kept once.
    const auto merged = ephemeris.knots("sparse", 0.05, 6.45, 1000);
    EXPECT_EQ(merged.size(), 65u + 6u); // the table times 1 ... 6 between the even ones
    EXPECT_EQ(ephemeris.knots("sparse", 0, 6.4, 1000).size(), 65u); // 0 ... 6 fall on even times
    // The times must rise strictly, with no two closer than a millisecond.
    for (size_t i = 1; i < merged.size(); ++i) EXPECT_GT(merged[i] - merged[i - 1], 0.001);

    // A body without tables still gets the even times.
    EXPECT_EQ(ephemeris.knots("nothing", 0, 1, 10).size(), 65u);
}

TEST(Ephemeris, ConcurrentLoadsAndStates) {
    Fixture f;
    for (int k = 0; k < 6; ++k)
        f.table("t" + std::to_string(k), R"({"id":"b)" + std::to_string(k) + R"(","segments":[)" +
                                             still("sun", 0, 100, {1e9 * (k + 1), 0, 0}) + "]}");
    Ephemeris ephemeris(f.tables, f.noMoons);
    testing_support::LogCapture log;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int worker = 0; worker < 4; ++worker) {
        threads.emplace_back([&, worker] {
            for (int round = 0; round < 50; ++round) {
                // The workers start on different tables and go round all six, so first loads,
                // repeated loads and reads overlap.
                const int k = (worker + round) % 6;
                if (!ephemeris.loadTable("t" + std::to_string(k))) ++wrong;
                const auto state = ephemeris.state("b" + std::to_string(k), 50);
                // Compared exactly, as the body is at rest and its position is written with all
                // its digits.
                if (!state || state->p.x != 1e9 * (k + 1)) ++wrong;
                // The Moon needs no table, so this reads the models while other threads may be
                // loading.
                if (!ephemeris.state("moon", 50.0 * round)) ++wrong;
            }
        });
    }
    // The workers use the ephemeris and the counter by reference, so they must end before the
    // counter is checked and the locals go away.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int k = 0; k < 6; ++k) EXPECT_GE(ephemeris.segmentsFor("b" + std::to_string(k)).size(), 1u);
}
