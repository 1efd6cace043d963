// What the low-end class remembers of a site across runs: the rank it needed, a start that failed,
// and the clean starts that lift the block again.

#include "platform/foundation/Defaults.hpp"
#include "render/settings/SettingsStore.hpp"
#include "tour/SiteLevelMemory.hpp"

#include <gtest/gtest.h>

namespace {

// Ranks may go below zero, down to -meshMax; start() takes this bound as an argument and raises a
// lower stored rank to it.
constexpr int meshMax = 2;

// The memories under test are given no store, so they meet only through this one. `scoped` is
// built from `store` and must be declared after it, which also makes it end first.
struct Stored {
    platform::Defaults store{""};
    render::testing::ScopedSettingsStore scoped{store};

    /// The stored entry of `key`, empty when there is none.
    std::vector<std::int64_t> entry(const std::string& key) {
        std::vector<std::int64_t> numbers;
        const auto levels = store.dictionary("lowEndSiteLevels2");
        if (!levels || !levels->contains(key)) return numbers;
        // Both dereferences need an array of integers, so this reads back only entries that the
        // memory itself wrote.
        for (const auto& n : *levels->at(key).ifArray()) numbers.push_back(*n.ifInteger());
        return numbers;
    }
};

TEST(SiteLevelMemory, ARankNeededIsStoredAndTheNextRunStartsThere) {
    Stored stored;
    tour::SiteLevelMemory memory;
    const std::string key = tour::SiteLevelMemory::keyFor("mars/olympus", true);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the key open.
    EXPECT_EQ(key.rfind("mars/olympus/enh", 0), 0u) << key;
    EXPECT_EQ(memory.start(key, "mars/olympus", 4, meshMax, true), std::nullopt) << "nothing stored yet";
    memory.setStartRank(4);
    memory.windowTick(0, false, [] { return 4; });
    EXPECT_TRUE(memory.lowers(2, 4));
    memory.noteNeed(2, 30);  // past the first 10 s: no failed start
    EXPECT_FALSE(memory.lowers(3, 4)) << "above the rank already noted";
    // The numbers are the rank needed, the blocked rank and the clean starts counted; 99 in the
    // second place means that no rank is blocked.
    EXPECT_EQ(stored.entry(key), (std::vector<std::int64_t>{2, 99, 0}));

    tour::SiteLevelMemory next;
    // A new object has only the stored entry to go by. The lower of the stored rank and the
    // start's own wins: 2 against 4 gives 2, and 2 against 1 gives 1.
    EXPECT_EQ(next.start(key, "mars/olympus", 4, meshMax, true), 2);
    EXPECT_EQ(next.start(key, "mars/olympus", 1, meshMax, true), 1) << "never above the start's own rank";
    EXPECT_EQ(next.start(key, "mars/olympus", 4, meshMax, false), std::nullopt) << "remembered, not applied";
}

TEST(SiteLevelMemory, AFailedStartBlocksItsRankUntilFourCleanStarts) {
    Stored stored;
    const std::string key = "io/plume/real";
    tour::SiteLevelMemory memory;
    memory.start(key, "io/plume", 3, meshMax, true);
    memory.setStartRank(3);
    memory.windowTick(0, false, [] { return 3; });
    memory.noteNeed(1, 5);
    EXPECT_EQ(stored.entry(key), (std::vector<std::int64_t>{1, 3, 0})) << "a drop within 10 s blocks the start's rank";

    // Each run that holds its rank for 20 s counts a clean start; the fourth lifts the block.
    const std::vector<std::vector<std::int64_t>> expected = {{1, 3, 1}, {1, 3, 2}, {1, 3, 3}, {1, 99, 0}};
    for (const auto& entry : expected) {
        tour::SiteLevelMemory run;
        EXPECT_EQ(run.start(key, "io/plume", 3, meshMax, true), 1);
        run.setStartRank(1);
        // The hold is timed from this first tick, not from 0: 29 - 10 = 19 s is too short, 30 - 10
        // = 20 s counts.
        run.windowTick(10, false, [] { return 1; });
        const auto before = stored.entry(key);
        run.windowTick(29, false, [] { return 1; });
        EXPECT_EQ(stored.entry(key), before) << "not yet 20 s";
        // The two ticks at 30 s add one clean start between them, not two.
        run.windowTick(30, true, [] { return 1; });
        run.windowTick(30, false, [] { return 1; });
        EXPECT_EQ(stored.entry(key), entry);
    }
}

TEST(SiteLevelMemory, AStoredValueOfAnotherShapeReadsAsNothing) {
    Stored stored;
    stored.store.set("lowEndSiteLevels2", platform::DefaultsValue::Dictionary{{"a/b/enh", std::string("x")}});
    // One object serves all three cases, so start() must see the store as it is at each call, not
    // a copy kept from the first.
    tour::SiteLevelMemory memory;
    EXPECT_EQ(memory.start("a/b/enh", "a/b", 2, meshMax, true), std::nullopt);
    // Two numbers are enough, the count of clean starts may be absent; -9 is raised to -2.
    stored.store.set("lowEndSiteLevels2", platform::DefaultsValue::Dictionary{
                                              {"a/b/enh", platform::DefaultsValue::Array{std::int64_t{-9}, 99}}});
    EXPECT_EQ(memory.start("a/b/enh", "a/b", 2, meshMax, true), -meshMax) << "clamped to the coarsest mesh";
    stored.store.set("lowEndSiteLevels2",
                     platform::DefaultsValue::Dictionary{{"a/b/enh", platform::DefaultsValue::Array{std::int64_t{1}}}});
    EXPECT_EQ(memory.start("a/b/enh", "a/b", 2, meshMax, true), std::nullopt) << "an entry needs a rank and a block";
}

} // namespace
