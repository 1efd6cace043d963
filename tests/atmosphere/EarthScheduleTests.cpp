// When the Earth's sky-view table and aerial-perspective volume are rebuilt: whole, rescaled or in
// bands, and what counts as a change.

#include "atmosphere/EarthSchedules.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <cstdint>
#include <vector>

namespace atmosphere {
namespace {

using Kind = SkyViewStep::Kind;
constexpr float dirTol = 2e-4f;

std::vector<float> skyKey(float altitude, std::uint32_t flags = 0x500) {
    std::vector<float> key(28, 0.5f);
    key[0] = altitude;
    key[1] = 0.0f;
    key[2] = 0.6f;
    key[3] = 0.8f;
    key[8] = std::bit_cast<float>(flags);
    key[9] = std::bit_cast<float>(std::uint32_t{48});
    return key;
}

/// Plans and applies one frame, as the Earth does when its work could be encoded.
SkyViewStep frame(SkyViewSchedule& s, const std::vector<float>& key, float scale, int bands = 4, bool rescale = true) {
    const SkyViewStep step = s.plan(key, scale, rescale, bands, dirTol);
    s.apply(step, key, scale);
    return step;
}

TEST(SkyViewSchedule, FirstFrameBuildsWholeThenAnUnchangedKeyBuildsNothing) {
    SkyViewSchedule s;
    EXPECT_EQ(frame(s, skyKey(1000), 1).kind, Kind::whole);
    EXPECT_EQ(frame(s, skyKey(1000), 1).kind, Kind::none);
    // Within the altitude tolerance (0.5 %, at least 10 m): 1000 -> 991 keeps the table.
    EXPECT_EQ(frame(s, skyKey(991), 1).kind, Kind::none);
    const SkyViewStep band = frame(s, skyKey(989), 1);
    EXPECT_EQ(band.kind, Kind::band);
    EXPECT_EQ(band.firstRow, 0);
    EXPECT_EQ(band.lastRow, 47);
}

TEST(SkyViewSchedule, BandsCoverTheTableAndSwapOnlyAtTheLast) {
    struct Case {
        int bands;
        std::vector<int> lastRows;
    };
    const Case cases[] = {
        {5, {38, 77, 116, 155, 191}}, // 39 rows a band, the last 36
        {4, {47, 95, 143, 191}},
        {1, {191}},
        {0, {191}}, // below 1 counts as 1: still a band into the back table with a swap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bands);
        SkyViewSchedule s;
        frame(s, skyKey(1000), 1, c.bands);
        int first = 0;
        for (std::size_t i = 0; i < c.lastRows.size(); ++i) {
            // The key keeps moving; the rebuild in progress does not restart.
            const SkyViewStep step = frame(s, skyKey(2000 + 100 * float(i)), 1, c.bands);
            EXPECT_EQ(step.kind, Kind::band);
            EXPECT_EQ(step.firstRow, first);
            EXPECT_EQ(step.lastRow, c.lastRows[i]);
            EXPECT_EQ(step.completes, i + 1 == c.lastRows.size());
            first = step.lastRow + 1;
        }
        EXPECT_FALSE(s.pending);
        // Stamped with the key of its last band.
        EXPECT_EQ(s.key[0], 2000 + 100 * float(c.lastRows.size() - 1));
    }
}

TEST(SkyViewSchedule, AnExposureChangeRescalesAndCancelsOrRestartsTheRebuild) {
    struct Case {
        float scale;
        bool reMarch;
    };
    for (const Case c : {Case{20, false}, Case{200, true}}) {
        SCOPED_TRACE(c.scale);
        SkyViewSchedule s;
        frame(s, skyKey(1000), 1);
        frame(s, skyKey(3000), 1); // a banded rebuild is under way
        ASSERT_TRUE(s.pending);
        const SkyViewStep step = frame(s, skyKey(3000), c.scale);
        EXPECT_EQ(step.kind, Kind::rescale);
        EXPECT_FLOAT_EQ(step.ratio, c.scale);
        EXPECT_EQ(step.reMarch, c.reMarch);
        EXPECT_EQ(s.frontScale, c.scale);
        EXPECT_EQ(s.marchScale, 1.0f);
        EXPECT_EQ(s.pending, c.reMarch ? std::optional<int>(0) : std::nullopt);
        EXPECT_EQ(s.key[0], 1000.0f);
    }
}

TEST(SkyViewSchedule, WithoutARescaleKernelEveryScaleChangeBuildsWhole) {
    SkyViewSchedule s;
    frame(s, skyKey(1000), 1, 4, false);
    EXPECT_EQ(frame(s, skyKey(1000), 2, 4, false).kind, Kind::whole);
    EXPECT_EQ(frame(s, skyKey(1000), 2, 4, false).kind, Kind::none);
    EXPECT_EQ(frame(s, skyKey(1500), 2, 4, false).kind, Kind::whole);
}

// A site starts: its sky is marched again from the first row for its own view, also where the view is
// the last site's, while the front keeps the picture it has; the table holds the site's sky only once
// that march is swapped in, and not while it is rescaled since by more than a re-march is due at (the
// eye's first reading of a night lifts the exposure a hundred thousand times). A rescale on the way
// starts the march again rather than dropping it; without a rescale kernel the first frame builds it
// whole.
TEST(SkyViewSchedule, ASiteHoldsItsOwnSkyOnceItsMarchIsSwappedIn) {
    struct Case {
        const char* name;
        float altitude;            // the new site's view (the last site's at 1000 m)
        std::vector<float> scales; // the exposure scale of each of the site's frames
        bool rescale;
        int firstCurrent;          // the first frame that holds the site's sky
    };
    const Case cases[] = {
        {"another view", 8000, {1, 1, 1, 1}, true, 3},
        {"the same view", 1000, {1, 1, 1, 1}, true, 3},
        {"a small exposure change on the way", 1000, {1, 5, 5, 5, 5, 5}, true, 5},
        {"the eye's first reading", 8000, {1e-5f, 1e-5f, 1e-5f, 1, 1, 1, 1, 1}, true, 7},
        {"no rescale kernel", 1000, {1}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkyViewSchedule s;
        frame(s, skyKey(1000), 1, 4, c.rescale);
        ASSERT_TRUE(s.current());
        s.siteStarts();
        EXPECT_FALSE(s.current());
        for (int i = 0; i < int(c.scales.size()); ++i) {
            const SkyViewStep step = frame(s, skyKey(c.altitude), c.scales[std::size_t(i)], 4, c.rescale);
            EXPECT_NE(step.kind, Kind::none) << "frame " << i;
            EXPECT_EQ(s.current(), i >= c.firstCurrent) << "frame " << i;
        }
    }
}

TEST(SkyViewKey, ComparesEachElementWithItsOwnTolerance) {
    const auto base = skyKey(1000);
    auto moved = [&](std::size_t i, float v) {
        auto k = base;
        k[i] = v;
        return k;
    };
    EXPECT_TRUE(sameSkyViewKey(base, base, dirTol));
    EXPECT_TRUE(sameSkyViewKey(std::vector<float>{}, {}, dirTol));
    EXPECT_FALSE(sameSkyViewKey(base, std::vector<float>(27, 0.5f), dirTol));
    EXPECT_TRUE(sameSkyViewKey(moved(2, 0.6f + 1.5e-4f), base, dirTol));
    EXPECT_FALSE(sameSkyViewKey(moved(2, 0.6f + 3e-4f), base, dirTol));
    EXPECT_TRUE(sameSkyViewKey(moved(17, 0.5f + 1.5e-4f), base, dirTol)); // the pole is a direction
    EXPECT_FALSE(sameSkyViewKey(moved(19, 0.5f * (1 + 4e-6f)), base, dirTol));
    // Flag and step words are bit patterns: tiny as floats, yet any change of them is a change.
    EXPECT_FALSE(sameSkyViewKey(skyKey(1000, 0x540), base, dirTol));
    auto steps = base;
    steps[9] = std::bit_cast<float>(std::uint32_t{24});
    EXPECT_FALSE(sameSkyViewKey(steps, base, dirTol));
    EXPECT_FALSE(sameSkyViewKey(moved(10, std::numeric_limits<float>::quiet_NaN()), base, dirTol));
}

AerialKey aerialKey(double h) {
    AerialKey k;
    k.h = h;
    k.sun = {0.0, 0.6, 0.8};
    k.moon = {0.0, 0.0, 1.0, 1e-6};
    k.flags = 0x800;
    k.atmosphere = std::vector<float>(28, 1.0f);
    return k;
}

AerialStep frame(AerialSchedule& s, const AerialKey& key, float scale, int bands = 4) {
    const AerialStep step = s.plan(key, scale, bands);
    s.apply(step);
    return step;
}

TEST(AerialSchedule, WholeAtFirstThenBandsForSmallChangesAndWholeForBigOnes) {
    struct Case {
        double from, to;
        AerialStep::Kind kind;
    };
    const Case cases[] = {
        {1000, 1000, AerialStep::Kind::none},
        {1000, 1030, AerialStep::Kind::band},   // more than 10 m, less than 50 m
        {1000, 1060, AerialStep::Kind::whole},
        {10000, 10049, AerialStep::Kind::none}, // at 10 km the limits are 50 m and 200 m
        {10000, 10060, AerialStep::Kind::band},
        {10000, 10210, AerialStep::Kind::whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        AerialSchedule s;
        EXPECT_EQ(frame(s, aerialKey(c.from), 1).kind, AerialStep::Kind::whole);
        EXPECT_EQ(frame(s, aerialKey(c.to), 1).kind, c.kind);
    }
}

TEST(AerialSchedule, ExposureScaleLightsAndBandCounts) {
    {
        AerialSchedule s;
        frame(s, aerialKey(1000), 1);
        EXPECT_EQ(frame(s, aerialKey(1000), 0.02f).kind, AerialStep::Kind::none);
        const AerialStep step = frame(s, aerialKey(1000), 0.009f);
        EXPECT_EQ(step.kind, AerialStep::Kind::band);
        EXPECT_FLOAT_EQ(step.scale, 0.009f);
    }
    for (std::uint32_t bit : {0x20u, 0x40u}) {
        AerialSchedule s;
        frame(s, aerialKey(1000), 1);
        AerialKey lit = aerialKey(1000);
        lit.flags |= bit;
        EXPECT_EQ(frame(s, lit, 1).kind, AerialStep::Kind::whole);
    }
    struct Bands {
        int bands;
        std::vector<int> lastRows;
    };
    for (const Bands& b : {Bands{5, {19, 39, 59, 79, 95}}, Bands{1, {95}}, Bands{0, {95}}}) {
        SCOPED_TRACE(b.bands);
        AerialSchedule s;
        frame(s, aerialKey(1000), 1, b.bands);
        for (std::size_t i = 0; i < b.lastRows.size(); ++i) {
            const AerialStep step = frame(s, aerialKey(1030), 1, b.bands);
            EXPECT_EQ(step.kind, AerialStep::Kind::band);
            EXPECT_EQ(step.lastRow, b.lastRows[i]);
            EXPECT_EQ(step.completes, i + 1 == b.lastRows.size());
        }
        EXPECT_EQ(s.frontKey->h, 1030);
        EXPECT_EQ(frame(s, aerialKey(1030), 1, b.bands).kind, AerialStep::Kind::none);
    }
}

} // namespace
} // namespace atmosphere
