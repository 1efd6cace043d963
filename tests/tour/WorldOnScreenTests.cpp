// The world on screen and the site of its tour being played.

#include "tour/WorldOnScreen.hpp"

#include <gtest/gtest.h>

namespace {

// Only the ids are filled in; an empty list gives a tour that is installed but has no sites, a
// different case from having no tour.
data::Tour tourOf(std::initializer_list<const char*> ids) {
    data::Tour tour;
    for (const char* id : ids) {
        data::Tour::Site site;
        site.id = id;
        tour.sites.push_back(site);
    }
    return tour;
}

TEST(WorldOnScreen, EnteringASiteWrapsItsIndexIntoTheTour) {
    struct Case {
        int index;
        int expected;
    };
    // With three sites 7 wraps to 1, and negative indices count back from the end: -4 becomes 2,
    // where the remainder operator alone would give -1.
    const Case cases[] = {{0, 0}, {2, 2}, {3, 0}, {7, 1}, {-1, 2}, {-4, 2}};
    for (const Case& c : cases) {
        tour::WorldOnScreen world;
        world.installTour(tourOf({"a", "b", "c"}));
        const data::Tour::Site* site = world.enterSite(c.index);
        ASSERT_NE(site, nullptr) << c.index;
        EXPECT_EQ(world.siteIndex(), c.expected) << c.index;
        // Compares addresses, so the current site has to be the very object that was handed out on
        // entering.
        EXPECT_EQ(world.currentSite(), site) << c.index;
    }
}

TEST(WorldOnScreen, HasNoSiteWithoutATourOrSites) {
    tour::WorldOnScreen world;
    EXPECT_EQ(world.enterSite(1), nullptr);
    EXPECT_EQ(world.currentSite(), nullptr);
    // A tour with zero sites is the case in which wrapping by the site count would divide by zero.
    world.installTour(tourOf({}));
    EXPECT_EQ(world.enterSite(1), nullptr);
    EXPECT_EQ(world.currentSite(), nullptr);
    EXPECT_EQ(world.siteIndex(), 0);
}

TEST(WorldOnScreen, ClearingLetsGoOfTheDocumentsButKeepsTheWorldsId) {
    tour::WorldOnScreen world;
    data::PlanetManifest manifest;
    manifest.name = "Phobos";
    world.installManifest("phobos", manifest);
    world.installTour(tourOf({"a", "b"}));
    // Moves off the first site so that clearing has an entered site to let go of.
    world.enterSite(1);
    ASSERT_NE(world.manifestIfAny(), nullptr);
    EXPECT_EQ(world.manifestIfAny()->name, "Phobos");

    world.clear();
    EXPECT_EQ(world.planetId(), "phobos");
    EXPECT_EQ(world.manifestIfAny(), nullptr);
    EXPECT_FALSE(world.tour());
    EXPECT_EQ(world.currentSite(), nullptr);
}

} // namespace
