/*
 * Checks the two halves of choosing a scene: which world/scene keys count once worlds are chosen
 * and scenes excluded, and in what order a deck deals such a list. The deck tests feed in plain
 * letters in place of keys, so the halves are checked apart. A deck is its cards plus the position
 * of the one dealt last: loading reconciles stored cards with the included list, and advancing
 * moves the position and returns the card there. Random answers are scripted and times are passed
 * in as numbers, so shuffles, insertions and the two-second limit have fixed outcomes.
 */
#include "ScriptedRandom.hpp"

#include "tour/SceneDeck.hpp"
#include "tour/SceneSelection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using tour::SceneDeck;
using tour::SceneSelection;
using tour_test::scripted;

data::SceneCatalog::Body body(const std::string& id, std::vector<std::string> sites) {
    data::SceneCatalog::Body b{id, id, "g", {}};
    // The list is taken by value and walked by non-const reference so that each name can be moved
    // into its scene.
    for (auto& site : sites) b.scenes.push_back({std::move(site), "", ""});
    return b;
}

const std::vector<data::SceneCatalog::Body> catalog = {
    body("mars", {"m1", "m2"}), body("moon", {"l1"}), body("venus", {"v1", "v2"}),
    body("mars", {"duplicate"}), // a second entry of an id does not count
};

TEST(SceneSelection, IncludesExcludesAndSkipsWorldsAsTheChoiceAndExclusionsSay) {
    struct Case {
        const char* name;
        std::vector<std::string> worlds;
        std::set<std::string> exclusions;
        std::vector<std::string> included;
        std::set<std::string> excluded;
        // Holds only worlds that lose all their scenes: mars without m1 is not here, venus without
        // v1 and v2 is.
        std::set<std::string> excludedBodies;
        // Counts the scenes of the chosen worlds before exclusions are applied, so it stays 5 when
        // venus drops out.
        std::size_t listed;
        // True when the exclusions would leave nothing to show. Every chosen scene is then
        // included again and both excluded sets come back empty.
        bool ignored;
    };
    const Case cases[] = {
        {"nothing excluded", {"mars", "moon", "venus"}, {}, {"mars/m1", "mars/m2", "moon/l1", "venus/v1", "venus/v2"},
         {}, {}, 5, false},
        {"one scene of a world", {"mars", "moon", "venus"}, {"mars/m1"},
         {"mars/m2", "moon/l1", "venus/v1", "venus/v2"}, {"mars/m1"}, {}, 5, false},
        {"all scenes of one world of three", {"mars", "moon", "venus"}, {"venus/v1", "venus/v2"},
         {"mars/m1", "mars/m2", "moon/l1"}, {"venus/v1", "venus/v2"}, {"venus"}, 5, false},
        {"exclusions outside the choice do not count", {"moon"}, {"mars/m1", "venus/v2"}, {"moon/l1"}, {}, {}, 1, false},
        {"everything excluded: exclusions ignored", {"moon", "venus"}, {"moon/l1", "venus/v1", "venus/v2"},
         {"moon/l1", "venus/v1", "venus/v2"}, {}, {}, 3, true},
        {"worlds without a catalogue entry contribute nothing", {"sun", "moon"}, {}, {"moon/l1"}, {}, {}, 1, false},
        {"rotation order, not catalogue order", {"venus", "mars"}, {"mars/m2"}, {"venus/v1", "venus/v2", "mars/m1"},
         {"mars/m2"}, {}, 4, false},
    };
    for (const Case& c : cases) {
        // Exclusions are matched against the chosen worlds only: with just moon chosen, mars/m1
        // and venus/v2 leave no trace in the result.
        const SceneSelection s = SceneSelection::make(catalog, c.worlds, c.exclusions);
        EXPECT_EQ(s.included, c.included) << c.name;
        EXPECT_EQ(s.excluded, c.excluded) << c.name;
        EXPECT_EQ(s.excludedBodies, c.excludedBodies) << c.name;
        EXPECT_EQ(s.listed, c.listed) << c.name;
        EXPECT_EQ(s.exclusionsIgnored, c.ignored) << c.name;
    }
}

// Only the first separating slash counts, so a site may contain slashes itself: a/b/c is world a,
// site b/c. A leading slash separates nothing, which makes x the world of /x, and a key without a
// site part gives an empty site.
TEST(SceneSelection, KeysSplitAtTheirFirstSlash) {
    const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
        {"mars/m1", {"mars", "m1"}}, {"a/b/c", {"a", "b/c"}}, {"/x", {"x", ""}},
        {"body", {"body", ""}},      {"", {"", ""}},          {"a/", {"a", ""}},
    };
    for (const auto& [key, halves] : cases) {
        EXPECT_EQ(SceneSelection::sceneBody(key), halves.first) << key;
        EXPECT_EQ(SceneSelection::sceneSite(key), halves.second) << key;
    }
}

const std::vector<std::string> abc = {"A", "B", "C"};

TEST(SceneDeck, AFirstRunDealsEveryIncludedSceneOnceInRandomOrder) {
    SceneDeck deck;
    const auto random = scripted({0, 0});
    // Position -1 means that no card has been dealt yet, so the first advance lands on card 0.
    deck.load({}, -1, abc, random);
    EXPECT_EQ(deck.position, -1);
    EXPECT_THAT(deck.cards, UnorderedElementsAreArray(abc));
    // Copied before dealing, because advance may itself change the cards when a cycle runs out.
    const std::vector<std::string> order = deck.cards;
    std::vector<std::string> dealt;
    for (int i = 0; i < 3; ++i) dealt.push_back(deck.advance(abc, random, 10.0 + i));
    EXPECT_EQ(dealt, order);
    // Three deals end on the last card, index 2. The next cycle is not appended until a further
    // card is asked for.
    EXPECT_EQ(deck.position, 2);
}

TEST(SceneDeck, AStoredDeckLosesCardsNoLongerIncludedAndTakesInNewOnesAfterTheCurrentCard) {
    const auto random = scripted({});
    struct Case {
        const char* name;
        std::vector<std::string> stored;
        int position;
        std::vector<std::string> included;
        std::vector<std::string> cards;
        int expectedPosition;
    };
    // The position follows the current card as cards before it vanish: without X, B moves from 2
    // to 1. If the current card itself goes, the position falls back to the card before it, so
    // after A, B, C at 1 loses B, position 0 makes C the next deal. Repeated cards must survive
    // the load, since a deck can hold the current card in front of a full cycle that contains it
    // again.
    const Case cases[] = {
        {"C excluded, D included", {"A", "B", "C"}, 1, {"A", "B", "D"}, {"A", "B", "D"}, 1},
        {"the current card excluded: its follower comes next", {"A", "B", "C"}, 1, {"A", "C"}, {"A", "C"}, 0},
        {"an unknown card before the current one", {"X", "A", "B"}, 2, {"A", "B"}, {"A", "B"}, 1},
        {"a position beyond the deck is clamped", {"A", "B"}, 7, {"A", "B"}, {"A", "B"}, 1},
        {"a position below -1 is clamped", {"A", "B"}, -5, {"A", "B"}, {"A", "B"}, -1},
        {"the current card before the cycle that holds it again", {"C", "A", "C", "B"}, 0, abc, {"C", "A", "C", "B"}, 0},
        {"nothing included", {"A"}, 0, {}, {}, -1},
    };
    for (const Case& c : cases) {
        SceneDeck deck;
        deck.load(c.stored, c.position, c.included, random);
        EXPECT_EQ(deck.cards, c.cards) << c.name;
        EXPECT_EQ(deck.position, c.expectedPosition) << c.name;
    }
}

// Cards up to the current one are already dealt, so a new scene put there would be missed in this
// cycle.
TEST(SceneDeck, NewScenesLandAnywhereAmongTheCardsStillToCome) {
    for (std::size_t answer = 0; answer < 3; ++answer) {
        SceneDeck deck;
        // Two cards to come after the current one: the new scene goes before, between or after them.
        deck.load({"A", "B", "C", "D"}, 1, {"A", "B", "C", "D", "E"}, scripted({answer}));
        std::vector<std::string> expected = {"A", "B", "C", "D"};
        // Index 2 is the first place after the current card at 1. Answers 0, 1 and 2 put E at
        // index 2, 3 and 4, the last being the end of the deck.
        expected.insert(expected.begin() + 2 + static_cast<long>(answer), "E");
        EXPECT_EQ(deck.cards, expected);
        EXPECT_EQ(deck.position, 1);
    }
}

TEST(SceneDeck, ANewCycleNeverStartsWithTheCardJustDealt) {
    // Every shuffle that would put the last card first: the first card is swapped with another.
    for (std::size_t partner = 0; partner < 2; ++partner) {
        SceneDeck deck;
        deck.cards = {"A", "B", "C"};
        deck.position = 2;
        // The shuffle of A, B, C with answers 0 then 1 gives C, B, A; then the partner among the others.
        const auto random = scripted({0, 1, partner});
        // The deck stands on its last card, so peeking has to build the next cycle already. It
        // drops the dealt A and B, keeps C at position 0 and appends the three new cards, which
        // gives four.
        const auto peeked = deck.peek(abc, random);
        ASSERT_TRUE(peeked);
        EXPECT_NE(*peeked, "C");
        EXPECT_EQ(deck.position, 0);
        ASSERT_EQ(deck.cards.size(), 4u);
        EXPECT_EQ(deck.cards.front(), "C") << "the current card stays in front";
        EXPECT_THAT(std::vector<std::string>(deck.cards.begin() + 1, deck.cards.end()), UnorderedElementsAreArray(abc));
        // The deal gives exactly the card that was peeked.
        EXPECT_EQ(deck.advance(abc, random, 1), *peeked);
    }
}

// With a single scene there is no other card to swap to the front, so the rule against repeats has
// to give way.
TEST(SceneDeck, OneSceneIsDealtEveryTime) {
    SceneDeck deck;
    const std::vector<std::string> one = {"A"};
    const auto random = scripted({});
    deck.load({}, -1, one, random);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(deck.advance(one, random, i), "A");
}

TEST(SceneDeck, ACardDealtLessThanTwoSecondsAgoIsPutBack) {
    const auto random = scripted({});
    SceneDeck deck;
    deck.load({"A", "B", "C"}, 0, abc, random);
    EXPECT_EQ(deck.advance(abc, random, 100), "B");
    // The copy keeps the same deal at time 100, so both sides of the limit can be tried: 1.9
    // seconds puts the card back, exactly 2.0 does not.
    SceneDeck later = deck;
    EXPECT_TRUE(deck.returnUnseen(101.9));
    EXPECT_EQ(deck.position, 0) << "B comes again at the next run";
    // Still within two seconds of the deal, so the refusal comes from the card having been
    // returned already, not from the time.
    EXPECT_FALSE(deck.returnUnseen(101.95)) << "a second stop puts back nothing more";
    EXPECT_EQ(deck.position, 0);
    EXPECT_FALSE(later.returnUnseen(102.0));
    EXPECT_EQ(later.position, 1);
    // Stepping back stops at the first card.
    EXPECT_TRUE(later.stepBack());
    EXPECT_FALSE(later.stepBack());
    EXPECT_EQ(later.position, 0);
}

} // namespace
