// The layer caches' bookkeeping: which slices hold which levels, what is filled each frame under the
// budget, and what the tables publish.

#include "terrain/LayerCachePlan.hpp"

#include "platform/foundation/Defaults.hpp"
#include "render/settings/SettingsSource.hpp"
#include "terrain/TerrainSettings.hpp"

#include "MoonColorCacheInputs.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace terrain {
namespace {

using Level = Clipmap::LevelInfo;
// The budget that the setting 0.5 gives. For a 263 texel wide window it pays for 34848 / 263 = 132
// whole rows a frame, the number behind the band heights expected below.
constexpr int defaultBudget = 34848;

/// A level whose grid origin lies at global cell (cx, cy).
Level level(int number, double sDeg, std::int64_t cx, std::int64_t cy, int halfCells = 128) {
    // The origin in degrees is the cell times the spacing: level(5, 0.01, 1000, -400) starts at 10
    // and -4 degrees.
    return {number, double(cx) * sDeg, double(cy) * sDeg, sDeg, halfCells};
}

/// One frame whose jobs were encoded: the slices take its state.
HeightCachePlan::Frame step(HeightCachePlan& plan, const std::vector<Level>& levels, int budget, int frame,
                            int generation = 1) {
    HeightCachePlan::Frame out = plan.plan(levels, budget, generation, frame);
    HeightCachePlan::Frame kept = out;
    // The commit works on a copy, so the tests see the frame just as plan() returned it.
    plan.commit(kept);
    return out;
}

/// Plans frames until the plan publishes every level (at most `frames`); returns the last frame.
HeightCachePlan::Frame settle(HeightCachePlan& plan, const std::vector<Level>& levels, int& frame, int frames = 40) {
    HeightCachePlan::Frame out;
    for (int i = 0; i < frames; ++i) {
        // The caller's frame number advances with each step, so later steps can carry on from it
        // without repeating one.
        out = step(plan, levels, defaultBudget, ++frame);
        if (out.readyLevels == int(levels.size())) break;
    }
    return out;
}

// Rectangles are half-open: left, top, right, bottom. The full-width strips come first and the
// side strips span only the rows between them, so no corner is listed twice. For the hole {2, 2,
// 8, 8} that is 20 + 20 + 12 + 12 = 64 texels, which is 100 - 36.
TEST(LayerCacheRect, MinusGivesTheUncoveredStripsInOrder) {
    const CacheRect r{0, 0, 10, 10};
    EXPECT_EQ(r.minus({5, 5, 20, 20}), (std::vector<CacheRect>{{0, 0, 10, 5}, {0, 5, 5, 10}}));
    EXPECT_EQ(r.minus({20, 20, 30, 30}), std::vector<CacheRect>{r});
    EXPECT_EQ(r.minus({2, 2, 8, 8}),
              (std::vector<CacheRect>{{0, 0, 10, 2}, {0, 8, 10, 10}, {0, 2, 2, 8}, {8, 2, 10, 8}}));
    EXPECT_TRUE(r.minus({-1, -1, 11, 11}).empty());
}

TEST(HeightCachePlan, BudgetAndWindowSizes) {
    // The setting scales 69696 texels. Zero, negative and NaN settings all end at the same floor,
    // a twentieth of that cut to a whole number: 3484.8 becomes 3484.
    const std::pair<double, int> budgets[] = {{0, 3484}, {-2, 3484}, {NAN, 3484}, {0.5, defaultBudget}, {1, 69696}};
    for (const auto& [setting, texels] : budgets) EXPECT_EQ(HeightCachePlan::texelBudget(setting), texels) << setting;

    // The side is the level's 2 x halfCells + 1 vertices plus the margin at both ends: 256 + 1 + 2
    // x 3 = 263, and 128 + 1 + 2 x 4 = 137.
    const struct {
        int halfCells, margin, side;
    } windows[] = {{128, 3, 263}, {64, 4, 137}, {0, 4, 9}};
    for (const auto& w : windows) {
        EXPECT_EQ(HeightCachePlan::margin(w.halfCells), w.margin);
        const CacheRect r = HeightCachePlan::wantedRect(level(0, 0.01, 0, 0, w.halfCells));
        EXPECT_EQ(r.width(), w.side);
        EXPECT_EQ(r.height(), w.side);
    }
}

TEST(HeightCachePlan, AFirstFillTakesTwoFramesAndIsPublishedInTheSecond) {
    HeightCachePlan plan;
    plan.reset();
    const std::vector<Level> levels{level(5, 0.01, 1000, -400)};
    auto first = step(plan, levels, defaultBudget, 1, 1);
    ASSERT_EQ(first.jobs.size(), 1u);
    EXPECT_EQ(first.jobs[0].w, 263);
    // The budget buys whole rows only: 132 x 263 = 34716 fits in 34848 and one more row would not.
    // The other 131 rows wait for the next frame, and until then the table keeps the level
    // unpublished.
    EXPECT_EQ(first.jobs[0].h, 132);
    EXPECT_EQ(first.table[5].flags, 0u);
    auto second = step(plan, levels, defaultBudget, 2, 1);
    ASSERT_EQ(second.jobs.size(), 1u);
    EXPECT_EQ(second.jobs[0].h, 131);
    EXPECT_EQ(second.jobs[0].gy, first.jobs[0].gy + 132);
    EXPECT_EQ(second.table[5].flags, 1u);
    // The table holds the origin wrapped into 0 to 527, negative cells included: 1000 becomes 472
    // and -400 becomes 128.
    EXPECT_EQ(second.table[5].org, glm::ivec2(1000 % 528, 528 - 400));
    EXPECT_TRUE(step(plan, levels, defaultBudget, 3, 1).jobs.empty());

    // A new generation (other textures, another world) empties the slice without touching the GPU.
    auto renewed = step(plan, levels, defaultBudget, 4, 2);
    // The refill begins in the same frame that first sees the new generation, and the level is
    // withdrawn until its second band is in.
    EXPECT_EQ(renewed.fillBands, 1);
    EXPECT_EQ(renewed.table[5].flags, 0u);
}

TEST(HeightCachePlan, RowsCountAsFilledOnlyOnceTheirJobsAreCommitted) {
    HeightCachePlan plan;
    plan.reset();
    const std::vector<Level> levels{level(5, 0.01, 0, 0)};
    // A frame whose jobs could not be encoded is never committed: the next frame plans the same rows.
    const auto lost = plan.plan(levels, defaultBudget, 1, 1);
    // step() commits, unlike the bare plan() call above, so from here on the rows count and the
    // next frame gets the remaining 131.
    const auto again = step(plan, levels, defaultBudget, 2);
    ASSERT_EQ(lost.jobs.size(), 1u);
    ASSERT_EQ(again.jobs.size(), 1u);
    EXPECT_EQ(again.jobs[0].gy, lost.jobs[0].gy);
    EXPECT_EQ(again.jobs[0].h, 132);
    const auto second = step(plan, levels, defaultBudget, 3);
    EXPECT_EQ(second.jobs[0].h, 131);
    EXPECT_EQ(second.table[5].flags, 1u);
}

TEST(HeightCachePlan, FinerLevelsWaitForTheCoarserOnes) {
    HeightCachePlan plan;
    plan.reset();
    int frame = 0;
    const std::vector<Level> levels{level(3, 0.01, 0, 0, 16), level(4, 0.02, 0, 0, 128)};
    ASSERT_EQ(settle(plan, levels, frame).readyLevels, 2);
    // The coarse level jumps and refills over two frames; the fine one, still complete, waits for it.
    const std::vector<Level> jumped{level(3, 0.01, 0, 0, 16), level(4, 0.02, 9000, 0, 128)};
    const auto first = step(plan, jumped, defaultBudget, ++frame, 1);
    // Being filled and being published are separate: the fine slice is still valid here, yet its
    // flags are 0 because the coarser level is not ready.
    EXPECT_TRUE(plan.slices[first.table[3].slice].valid);
    EXPECT_EQ(first.table[3].flags, 0u);
    EXPECT_EQ(first.table[4].flags, 0u);
    const auto second = step(plan, jumped, defaultBudget, ++frame, 1);
    EXPECT_EQ(second.table[4].flags, 1u);
    // Bit 1 marks a published level and bit 2 its link to the next coarser slice, so 3 means both
    // have returned.
    EXPECT_EQ(second.table[3].flags, 3u);
}

TEST(HeightCachePlan, SliceUpOnlyForEvenOrigins) {
    // A coarse cell spans two fine ones. Fine cell 100 falls on coarse cell 50, while 101 falls
    // between two, so the level is still published but without its link up. The y origin is even
    // in both cases, which leaves x to decide.
    for (const auto& [cx, flags] : {std::pair{100, 3u}, std::pair{101, 1u}}) {
        HeightCachePlan plan;
        plan.reset();
        const std::vector<Level> levels{level(2, 0.01, cx, 50, 32), level(3, 0.02, 50, 26, 32)};
        int frame = 0;
        const auto out = settle(plan, levels, frame);
        EXPECT_EQ(out.table[3].flags, 1u) << cx;
        EXPECT_EQ(out.table[2].flags, flags) << cx;
        EXPECT_EQ(out.table[2].sliceUp, flags == 3 ? out.table[3].slice : 0u) << cx;
    }
}

TEST(HeightCachePlan, SmallMovesScrollByStripsOutsideTheBudget) {
    HeightCachePlan plan;
    plan.reset();
    int frame = 0;
    settle(plan, {level(6, 0.01, 0, 0)}, frame);
    // Two cells east: the margin of 3 still covers the window.
    EXPECT_TRUE(step(plan, {level(6, 0.01, 2, 0)}, defaultBudget, ++frame, 1).jobs.empty());
    // Two more: the eastern strip of 4 x 263 texels, even with no budget left.
    const auto moved = step(plan, {level(6, 0.01, 4, 0)}, 0, ++frame, 1);
    // The earlier move of two cells filled nothing, so the slice still covers x from -3 up to 260.
    // The window now runs from 1 up to 264, and the missing columns are the four from 260. Scroll
    // strips are not counted as fill bands.
    ASSERT_EQ(moved.jobs.size(), 1u);
    EXPECT_EQ(moved.jobs[0].w, 4);
    EXPECT_EQ(moved.jobs[0].h, 263);
    EXPECT_EQ(moved.jobs[0].gx, 4 + 128 + 128 + 1 + 3 - 4);
    EXPECT_EQ(moved.fillBands, 0);
    EXPECT_EQ(moved.table[6].flags, 1u);
    // A jump far away refills from scratch under the budget.
    const auto jumped = step(plan, {level(6, 0.01, 5000, 0)}, defaultBudget, ++frame, 1);
    // Nothing of the old window overlaps the new one, so this is a fill in bands again and the
    // level is unpublished meanwhile.
    EXPECT_EQ(jumped.fillBands, 1);
    EXPECT_EQ(jumped.table[6].flags, 0u);
}

TEST(HeightCachePlan, LevelsBeyondTheSlicesStayUncachedAndFinerOnesArePublished) {
    HeightCachePlan plan;
    plan.reset();
    std::vector<Level> levels;
    for (int n = 0; n < 26; ++n) levels.push_back(level(n, 0.001 * std::exp2(n), 0, 0, 4));
    int frame = 0;
    HeightCachePlan::Frame out;
    for (int i = 0; i < 5; ++i) out = step(plan, levels, defaultBudget, ++frame);
    // There are slices for 24 levels, and the two coarsest of the 26 go without. Unlike a coarser
    // level that is still filling, one without a slice does not hold back the finer ones.
    EXPECT_EQ(out.readyLevels, 24);
    EXPECT_EQ(out.table[24].flags, 0u);
    EXPECT_EQ(out.table[25].flags, 0u);
    EXPECT_EQ(out.table[0].flags & 1u, 1u);
}

// ----- Colour cache -----

using terrain_test::moonColorCacheInputs;

TEST(ColorCachePlan, SettingsReadAndClamped) {
    struct Case {
        std::vector<std::string> arguments;
        int n, levels;
        double megabytes;
    };
    // The size is n x n x levels x bytes per texel, 8 by default and 4 with the 8-bit setting: 640
    // x 640 x 12 x 8 bytes are 37.5 MB. Out-of-range values are clamped: n of 10 rises to 64, one
    // level to 2, and 40 levels drop to 23.
    const Case cases[] = {
        {{}, 640, 12, 37.5},
        {{"-lcacheColorBits", "8"}, 640, 12, 18.75},
        {{"-lcacheColorN", "10", "-lcacheColorLevels", "1"}, 64, 2, 64.0 * 64 * 2 * 8 / (1 << 20)},
        {{"-lcacheColorLevels", "40"}, 640, 23, 640.0 * 640 * 23 * 8 / (1 << 20)},
    };
    for (const Case& c : cases) {
        platform::Defaults::setArguments(c.arguments);
        const auto s = readColorCacheSettings(render::RendererReads(render::storeSettings()));
        EXPECT_EQ(s.n, c.n);
        EXPECT_EQ(s.levels, c.levels);
        EXPECT_DOUBLE_EQ(s.megabytes(), c.megabytes);
    }
    // Clears the last case's arguments so that they do not reach later tests.
    platform::Defaults::setArguments({});
}

TEST(ColorCachePlan, LongitudeStretchByHalfOctaves) {
    EXPECT_DOUBLE_EQ(ColorCachePlan::longitudeStretch(0), 1);
    EXPECT_DOUBLE_EQ(ColorCachePlan::longitudeStretch(60), 0.5);
    EXPECT_DOUBLE_EQ(ColorCachePlan::longitudeStretch(-60), 0.5);
    // The stretch follows the cosine of the latitude, 0.5 at 60 degrees on either side of the
    // equator, but stops at an eighth: the cosine of 85 degrees is about 0.087, yet the result is
    // the same as at the pole.
    EXPECT_DOUBLE_EQ(ColorCachePlan::longitudeStretch(85), 0.125);
    EXPECT_DOUBLE_EQ(ColorCachePlan::longitudeStretch(90), 0.125);
}

TEST(ColorCachePlan, FillsFromTheCoarsestAndPublishesAContiguousRun) {
    ColorCachePlan plan;
    plan.reset();
    const auto in = moonColorCacheInputs();
    auto first = plan.plan(in);
    ASSERT_GE(first.levels, 2);
    EXPECT_LE(first.kMax - first.kMin + 1, plan.settings.levels);
    ASSERT_FALSE(first.jobs.empty());
    // A larger k is a coarser level, so kMax has to be served first.
    EXPECT_EQ(first.jobs.front().k, first.kMax);
    std::int64_t texels = 0;
    for (const auto& job : first.jobs) texels += job.r.area();
    EXPECT_LE(texels, plan.settings.budget);
    ColorCachePlan::Frame out = first;
    // This plan needs no commit: each plan() call counts its own jobs as done, so calling it again
    // with the same camera is enough to make progress. The bound of 200 ends the loop if it never
    // settles.
    for (int i = 0; i < 200 && out.ready < out.levels; ++i) out = plan.plan(in);
    EXPECT_EQ(out.ready, out.levels);
    EXPECT_EQ(plan.table.kMin, out.kMin);
    EXPECT_EQ(plan.table.kMax, out.kMax);
    for (int k = out.kMin; k <= out.kMax; ++k) EXPECT_EQ(plan.table.levels[k].ready, 1u) << k;
    // The window lies ahead of the camera (heading east): its centre is forward x N texels east.
    const auto& finest = plan.table.levels[out.kMin];
    EXPECT_NEAR(finest.center.x, plan.settings.forward * plan.settings.n, 1.0);
    EXPECT_NEAR(finest.center.y, 0, 1.0);
}

TEST(ColorCachePlan, BrokenInputsGiveAnEmptyTable) {
    // The unary plus turns each lambda into a plain function pointer, which gives the list a
    // single element type.
    for (auto broken : {+[](ColorCachePlan::Inputs& in) { in.texelDeg = 0; },
                        +[](ColorCachePlan::Inputs& in) { in.texelDeg = NAN; },
                        +[](ColorCachePlan::Inputs& in) { in.longitude = NAN; },
                        +[](ColorCachePlan::Inputs& in) { in.altitude = INFINITY; }}) {
        ColorCachePlan plan;
        plan.reset();
        auto in = moonColorCacheInputs();
        broken(in);
        const auto out = plan.plan(in);
        EXPECT_TRUE(out.jobs.empty());
        // An empty table is a range with kMin above kMax, so a loop from one to the other runs
        // zero times.
        EXPECT_GT(plan.table.kMin, plan.table.kMax);
    }
}

/// A plan whose levels are all ready for the camera at `in`.
ColorCachePlan settledColour(ColorCachePlan::Inputs in) {
    ColorCachePlan plan;
    plan.reset();
    ColorCachePlan::Frame out;
    // The first pass has to run before there are counts to compare. The loop ends only when all
    // levels are ready, so the input must be one the plan can settle for.
    do out = plan.plan(in);
    while (out.ready < out.levels);
    return plan;
}

TEST(ColorCachePlan, ScrollsAfterSeventeenTexelsAndWaitsForBudgetUpToThirtyTwo) {
    auto in = moonColorCacheInputs();
    in.heading = 0;
    const ColorCachePlan base = settledColour(in);
    const int k = base.table.kMax; // the coarsest level: the first the pass reaches
    // The table holds the inverse texel size of level 0, and each level doubles the texel. With an
    // inverse of 100 and k = 3, a texel would be 8 / 100 = 0.08 degrees.
    const double latTexel = base.table.invTexel0.y > 0 ? std::exp2(k) / base.table.invTexel0.y : 0;
    struct Case {
        int texels;
        int budget;
        bool scrolls;
    };
    // Up to 16 texels nothing scrolls. At 17 the strip is wanted but waits when the budget is too
    // small, and at 33 it goes ahead on the same budget of 100 that held back 17.
    const Case cases[] = {{16, 49152, false}, {17, 49152, true}, {17, 100, false}, {33, 100, true}};
    for (const Case& c : cases) {
        ColorCacheSettings s;
        s.budget = c.budget;
        ColorCachePlan plan(s);
        // Takes over the settled plan's state, so each case starts from filled slots and differs
        // only in its budget and its move.
        plan.slots = base.slots;
        plan.frame = base.frame;
        plan.prevCam = base.prevCam;
        plan.generation = base.generation;
        plan.key = base.key;
        auto moved = in;
        moved.latitude -= c.texels * latTexel; // southward: rows grow
        // A jump of the camera counts as no motion, so the budget is not spent on speed.
        plan.prevCam = std::array<double, 2>{moved.longitude, moved.latitude};
        const auto out = plan.plan(moved);
        bool scrolledCoarsest = false;
        // The strip is as high as the camera's move in texels of level k. The check on k matters
        // because the same move is more texels on a finer level.
        for (const auto& job : out.jobs) scrolledCoarsest |= job.k == k && job.r.height() == c.texels;
        EXPECT_EQ(scrolledCoarsest, c.scrolls) << c.texels << " texels, budget " << c.budget;
    }
}

TEST(ColorCachePlan, JumpsAreNoMotionAndSpeedDropsTheFinestLevelsFirst) {
    auto in = moonColorCacheInputs();
    ColorCachePlan plan = settledColour(in);
    const auto before = plan.velocity;
    auto jumped = in;
    jumped.longitude += 0.6;
    plan.plan(jumped);
    // The step of 0.6 degrees is taken as a jump: it adds nothing to the velocity, which only
    // decays by its factor of 0.85. The steps of 0.4 below do count as motion.
    EXPECT_EQ(plan.velocity[0], 0.85 * before[0]);

    // Fast motion: the finest levels are dropped, each counted once, and the run stays contiguous.
    auto moving = jumped;
    int dropped = 0;
    ColorCachePlan::Frame out;
    for (int i = 0; i < 30; ++i) {
        moving.longitude += 0.4;
        out = plan.plan(moving);
        dropped += out.dropped;
    }
    EXPECT_GT(dropped, 0);
    // The sum runs over 30 frames, so it would pass the number of levels if a level that stays
    // dropped were counted again each frame.
    EXPECT_LE(dropped, out.levels);
    bool seenDropped = false;
    // Walks from the coarsest level to the finest: after the first level that is not ready, no
    // finer one may be ready.
    for (int k = out.kMax; k >= out.kMin; --k) {
        if (plan.table.levels[k].ready == 0) seenDropped = true;
        else EXPECT_FALSE(seenDropped) << "a ready level finer than a dropped one at k " << k;
    }
    EXPECT_TRUE(seenDropped);
}

} // namespace
} // namespace terrain
