// Where the tour goes when it is not simply the next site: the way back from a handover sequence, the
// site a world load waits for and the launch's first scene.

#include "tour/SceneRoute.hpp"

#include <gtest/gtest.h>

namespace {

// Sites get nothing but an id, and their order is their index: in a, b, c the site c is 2.
std::vector<data::Tour::Site> sitesNamed(std::initializer_list<const char*> ids) {
    std::vector<data::Tour::Site> sites;
    for (const char* id : ids) {
        data::Tour::Site site;
        site.id = id;
        sites.push_back(site);
    }
    return sites;
}

// A sequence may hand over several times, but the way back leads to where it began, so the second
// enterSequence must not replace mars. Looking at the origin leaves it in place; taking it empties
// it, so that a tour returns once only.
TEST(SceneRoute, ASequenceKeepsTheSiteItFirstLeft) {
    tour::SceneRoute route;
    route.enterSequence({"mars", 2, 5});
    route.enterSequence({"phobos", 0, 3});
    ASSERT_TRUE(route.origin());
    EXPECT_EQ(route.origin()->planet, "mars");
    const auto taken = route.takeOrigin();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->siteIndex, 2);
    EXPECT_EQ(taken->siteCount, 5);
    EXPECT_FALSE(route.origin());
    EXPECT_FALSE(route.takeOrigin());
}

TEST(SceneRoute, AWorldLoadStartsAtTheSiteItWaitsForOnce) {
    const auto sites = sitesNamed({"a", "b", "c", "d"});
    // Sites 1 and 2 are excluded: from an index the walk meets the first of 0 and 3 at or after it.
    const tour::SceneRoute::Playable playable = [](int from) -> std::optional<int> {
        if (from <= 0) return 0;
        if (from <= 3) return 3;
        return std::nullopt;
    };
    // Answers any index unchanged, even 4 or -1, so the range check those cases expect has to come
    // from takeStart itself.
    const auto allPlayable = [](int from) -> std::optional<int> { return from; };
    struct Case {
        const char* name;
        std::optional<std::string> site;
        std::optional<int> index;
        tour::SceneRoute::Playable playable;
        bool excluding;
        int expected;
    };
    // Never finds a site. With exclusions on, the walk from 2 and the one from the start both fail
    // and the index 2 stands; with them off, 2 is used whatever the walk would say.
    const auto nothing = [](int) -> std::optional<int> { return std::nullopt; };
    const Case cases[] = {
        {"nothing waits", std::nullopt, std::nullopt, allPlayable, false, 1},
        {"a named site", "c", std::nullopt, allPlayable, false, 2},
        {"a name the world lacks", "z", std::nullopt, allPlayable, false, 1},
        {"a playable index", std::nullopt, 3, allPlayable, false, 3},
        {"an excluded index walks on", std::nullopt, 2, playable, true, 3},
        {"none playable after it: the first", std::nullopt, 2, nothing, true, 2},
        {"no exclusions: the index itself", std::nullopt, 2, nothing, false, 2},
        {"an index past the end", std::nullopt, 4, allPlayable, false, 1},
        {"a negative index", std::nullopt, -1, allPlayable, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tour::SceneRoute route;
        if (c.site) route.waitForSite(*c.site);
        if (c.index) route.waitForIndex(*c.index);
        // The 1 is the fallback start, returned when nothing waits, the name is unknown or the
        // index is out of range. The second call must give it again, because the first used up
        // what was waiting.
        EXPECT_EQ(route.takeStart(sites, 1, c.playable, c.excluding), c.expected);
        EXPECT_EQ(route.takeStart(sites, 1, c.playable, c.excluding), 1) << "taken once";
    }
}

TEST(SceneRoute, AnExcludedIndexFallsBackToTheWorldsFirstPlayableSite) {
    const auto sites = sitesNamed({"a", "b", "c"});
    // Only site 0 plays: walking from 2 meets nothing, from 0 meets site 0.
    const tour::SceneRoute::Playable playable = [](int from) -> std::optional<int> {
        return from == 0 ? std::optional<int>(0) : std::nullopt;
    };
    tour::SceneRoute route;
    route.waitForIndex(2);
    // The fallback is 1, so a result of 0 can only come from the second walk, begun again at the
    // first site.
    EXPECT_EQ(route.takeStart(sites, 1, playable, true), 0);
}

TEST(SceneRoute, TheLaunchSiteIsTakenOnceAndAFailedWorldForgetsItsStarts) {
    const auto sites = sitesNamed({"a", "b", "c"});
    tour::SceneRoute route;
    route.setLaunchSite("c");
    // Reading the launch site does not use it up. Taking it does: c is found at index 2, and the
    // next take gives the fallback 0.
    EXPECT_EQ(route.launchSite(), "c");
    EXPECT_EQ(route.takeLaunchSite(sites, 0), 2);
    EXPECT_EQ(route.takeLaunchSite(sites, 0), 0);

    route.setLaunchSite("b");
    route.waitForSite("c");
    route.enterSequence({"mars", 1, 3});
    // Drops both the launch site and the awaited site c, which would otherwise start the next load
    // at 2 in place of the fallback 0. The origin is kept, since a sequence still has to find its
    // way back after a world fails.
    route.forgetStarts();
    EXPECT_FALSE(route.launchSite());
    EXPECT_EQ(route.takeStart(sites, 0, [](int i) -> std::optional<int> { return i; }, false), 0);
    EXPECT_TRUE(route.origin()) << "the way back stays";

    route.waitForIndex(1);
    // Unlike forgetStarts this also drops the origin. The awaited index 1 goes too, so the start
    // is the fallback 0.
    route.clear();
    EXPECT_FALSE(route.origin());
    EXPECT_EQ(route.takeStart(sites, 0, [](int i) -> std::optional<int> { return i; }, false), 0);
}

} // namespace
