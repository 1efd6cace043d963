// The `mesh` block: what it requires, the defaults where values are read, and the coma's activity curve.

#include "terrain/MeshConfig.hpp"

#include "platform/foundation/Iso8601.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace terrain {
namespace {

// Decodes a whole manifest, of which `mesh` is an optional part. An unreadable block throws
// instead of coming back empty.
MeshManifestExtras decode(const char* text) { return platform::json::decode<MeshManifestExtras>(text); }

TEST(MeshConfig, RequiredKeysRejectTheWholeBlockAndDefaultsApplyWhereRead) {
    // A missing block is no error: the manifest decodes and `mesh` is simply not set.
    EXPECT_FALSE(decode(R"({"id": "x", "radius": 5})").mesh);
    const auto empty = decode(R"({"mesh": {"lods": []}})");
    ASSERT_TRUE(empty.mesh);
    EXPECT_TRUE(empty.mesh->lods.empty());
    // A jet without an axis, a level without a file, a wrong type: the block is unreadable.
    for (const char* bad : {R"({"mesh": {"lods": [], "jets": [{"source": [0,0,1], "normal": [0,0,1]}]}})",
                            R"({"mesh": {"lods": [{"triangles": 5}]}})", R"({"mesh": {"lods": [{"file": 3}]}})",
                            R"({"mesh": {"lods": [], "shadowMapSize": 1.5}})", R"({"mesh": {"lods": [], "coma": []}})",
                            R"({"mesh": {"lods": [], "coma": {"afRho": [[1, 2]]}}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(decode(bad), platform::json::DecodeError);
    }
    // Nothing but `lods` was given, so each value read from here on is a default. The accessors
    // supply them at the time of reading.
    const MeshConfig& c = *empty.mesh;
    EXPECT_EQ(c.shadowMapEdge(false), 4096);
    EXPECT_EQ(c.shadowMapEdge(true), 2048);
    EXPECT_EQ(c.colourOrDefault(), glm::dvec3(1, 1, 1));
    const MeshConfig::Coma coma;
    EXPECT_EQ(coma.colourOrDefault(), glm::dvec3(1.06, 1.0, 0.92));
    EXPECT_EQ(coma.samplesOrDefault(), 28);
    EXPECT_DOUBLE_EQ(coma.asymmetryOrDefault(), 0.6);
}

TEST(MeshConfig, LowEndShadowMapIgnoresTheOtherClassSizeAndShortColoursTakeTheDefault) {
    // The block is copied out of the decoded manifest, which is gone at the end of the statement.
    // A reference to it would dangle.
    const auto c = *decode(R"({"mesh": {"lods": [], "shadowMapSize": 8192, "colour": [0.5, 0.4],
                                        "coma": {"colour": [2]}}})").mesh;
    // The size in the manifest counts for the normal class only, so 8192 leaves the low-end edge
    // at 2048.
    EXPECT_EQ(c.shadowMapEdge(true), 2048);
    EXPECT_EQ(c.shadowMapEdge(false), 8192);
    // Two numbers are too few for a colour. The whole default is taken, and the 0.5 and 0.4 are
    // not kept.
    EXPECT_EQ(c.colourOrDefault(), glm::dvec3(1, 1, 1));
    EXPECT_EQ(c.coma->colourOrDefault(), glm::dvec3(1.06, 1.0, 0.92));
    // Extra numbers do no harm: the first three are used and the 9 is ignored.
    const auto three = *decode(R"({"mesh": {"lods": [], "colour": [0.5, 0.4, 0.3, 9]}})").mesh;
    EXPECT_EQ(three.colourOrDefault(), glm::dvec3(0.5, 0.4, 0.3));
}

TEST(MeshConfig, LowEndClassLeavesTheFinestLevelOutWhenThereIsACoarserOne) {
    const auto one = *decode(R"({"mesh": {"lods": [{"file": "a"}]}})").mesh;
    const auto three = *decode(R"({"mesh": {"lods": [{"file": "a"}, {"file": "b"}, {"file": "c"}]}})").mesh;
    // A lone level is kept even for the low-end class, or there would be nothing to draw. The
    // results are indices into `lods`, so with the finest left out they start at 1.
    EXPECT_EQ(one.levelsToLoad(true), (std::vector<std::size_t>{0}));
    EXPECT_EQ(three.levelsToLoad(true), (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(three.levelsToLoad(false), (std::vector<std::size_t>{0, 1, 2}));
}

// Midnight UTC of a date. The result of the parse is dereferenced unchecked, so pass only valid
// dates.
double day(const char* date) { return *platform::iso8601::parse(std::string(date) + "T00:00:00Z"); }

TEST(ActivityCurve, EntriesParseAsDateTimesOrDatesWithWholeNumbersAndSortByDate) {
    // Six of the eight rows are dropped one by one without spoiling the rest: no date, no value, a
    // day that does not exist, trailing letters, and two values that are not finite. The two good
    // ones stand in the wrong order to show the sorting.
    const auto curve = ActivityCurve::parse(
        {{"2024-03-10", "1.5e2"}, {"2024-01-01T00:00:00Z", "90"}, {"bad", "1"}, {"2024-05-01"},
         {"2024-02-30", "5"}, {"2024-04-01", "12x"}, {"2024-04-02", "nan"}, {"2024-04-03", "inf"}});
    ASSERT_EQ(curve.points().size(), 2u);
    EXPECT_EQ(curve.points()[0], ActivityCurve::Point(day("2024-01-01"), 90));
    EXPECT_EQ(curve.points()[1], ActivityCurve::Point(day("2024-03-10"), 150));
}

TEST(ActivityCurve, InterpolatesInTheLogarithmAndHoldsItsEnds) {
    const auto curve = ActivityCurve::parse({{"2024-01-11", "10000"}, {"2024-01-01", "100"}});
    struct Case {
        std::optional<std::string_view> epoch;
        double value;
    };
    // 6 January is 5 of the 10 days along, so the exponent goes from 2 to 3 and the value is 1000,
    // where a linear mean would give 5050. An epoch that is absent or unreadable gives the first
    // value. That includes a bare date, although entries accept one.
    const Case cases[] = {
        {"2024-01-06T00:00:00Z", 1000}, {"2023-12-01T00:00:00Z", 100}, {"2024-02-01T00:00:00Z", 10000},
        {"yesterday", 100},             {"2024-01-06", 100},           {std::nullopt, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epoch.value_or("none"));
        // The tolerance scales with the value, since the expected results span two powers of ten.
        EXPECT_NEAR(curve.at(c.epoch), c.value, c.value * 1e-9);
    }
    EXPECT_EQ(ActivityCurve().at("2024-01-06T00:00:00Z"), 0);
    // A value of 0 counts as 1e-6 in the logarithm: halfway from 1e-6 to 100 is 0.01.
    const auto fromZero = ActivityCurve::parse({{"2024-01-01", "0"}, {"2024-01-11", "100"}});
    EXPECT_NEAR(fromZero.at("2024-01-06T00:00:00Z"), 0.01, 1e-9);
    // Before the first point the stored 0 itself comes back. The 1e-6 stands in for it only while
    // interpolating.
    EXPECT_EQ(fromZero.at("2023-01-01T00:00:00Z"), 0);
}

} // namespace
} // namespace terrain
