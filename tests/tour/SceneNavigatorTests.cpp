// The way through the scenes without a renderer: worlds are installed as bare tours and the navigator's
// site starts and world loads are recorded.

#include "data/DataRoot.hpp"
#include "platform/foundation/Defaults.hpp"
#include "tour/SceneNavigator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;

/// A data root with only the world catalogue, "one", "two" and "three" in that order, and the manifest
/// files that make them count (never read here).
class CatalogueRoot : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-navigator-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        root_ = pattern;
        std::ofstream(root_ / "bodies.json") << R"({"bodies": [
            {"id": "one", "name": "One", "system": "sun", "group": "A"},
            {"id": "two", "name": "Two", "system": "sun", "group": "A"},
            {"id": "three", "name": "Three", "system": "sun", "group": "B"}]})";
        for (const char* id : {"one", "two", "three"}) {
            std::filesystem::create_directories(root_ / id);
            std::ofstream(root_ / id / "planet.json") << "{}";
        }
        platform::Defaults::setArguments({"-dataRoot", root_.string()});
        (void)data::DataRoot::url();
        (void)tour::ScenePlaylist::catalog();
    }
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }

private:
    std::filesystem::path root_;
};
const auto* const catalogueRoot = ::testing::AddGlobalTestEnvironment(new CatalogueRoot);

data::Tour::Site site(const std::string& id, std::optional<data::SiteHandover> handover = std::nullopt,
                      bool sequenceOnly = false) {
    data::Tour::Site s;
    s.id = id;
    s.handover = std::move(handover);
    if (sequenceOnly) s.sequenceOnly = true;
    return s;
}

/// "one": o1, o2 handing over to two/tb1, o3. "two": t1, then tb1 handing over to tb2 on the same
/// world, both only within a sequence. "three": h1, h2.
std::map<std::string, std::vector<data::Tour::Site>> worlds() {
    return {
        {"one", {site("o1"), site("o2", data::SiteHandover{"two", "tb1"}), site("o3")}},
        {"two", {site("t1"), site("tb1", data::SiteHandover{"two", "tb2"}, true), site("tb2", std::nullopt, true)}},
        {"three", {site("h1"), site("h2")}},
    };
}

/// The navigator over a world on screen whose loads install bare tours; what it did, in order.
class Navigation : public ::testing::Test {
protected:
    void SetUp() override {
        tour::ScenePlaylist::forgetFailedWorlds();
        world.spendLaunchOverrides();
    }
    void TearDown() override { tour::ScenePlaylist::forgetFailedWorlds(); }

    /// Installs `id` at its site `siteId` as the scene on screen, and forgets what that took.
    void showing(const std::string& id, const std::string& siteId) {
        ASSERT_TRUE(install(id));
        const auto& sites = world.tour()->sites;
        for (int i = 0; i < static_cast<int>(sites.size()); ++i)
            if (sites[static_cast<std::size_t>(i)].id == siteId) world.enterSite(i);
        ASSERT_EQ(world.currentSite()->id, siteId);
        calls.clear();
    }

    bool install(const std::string& id) {
        if (failing.contains(id)) return false;
        data::PlanetManifest manifest;
        manifest.name = id;
        world.installManifest(id, std::move(manifest));
        data::Tour tour;
        tour.planet = id;
        tour.sites = worlds().at(id);
        world.installTour(std::move(tour));
        return true;
    }

    tour::SceneNavigator::Hooks hooks() {
        tour::SceneNavigator::Hooks h;
        h.startSite = [this](int index) { startAt(index); };
        h.loadWorld = [this](const std::string& id, bool lastSite) {
            calls.push_back("load " + id);
            if (!install(id)) return false;
            startAt(navigator.startIndex(lastSite));
            return true;
        };
        h.prepareWorld = [this](const std::string& id, const std::optional<std::string>& aimed) {
            calls.push_back("prepare " + id + (aimed ? "/" + *aimed : ""));
        };
        h.preloadLayers = [this](const data::Tour::Site& s) { calls.push_back("preload " + s.id); };
        h.clearStatus = [this] { calls.push_back("clear status"); };
        return h;
    }
    void startAt(int index) {
        world.enterSite(index);
        calls.push_back("start " + world.planetId() + "/" + world.currentSite()->id);
    }

    tour::WorldOnScreen world;
    std::set<std::string> failing;
    std::vector<std::string> calls;
    tour::SceneNavigator navigator{world, "both", hooks()};
};

TEST_F(Navigation, AHandoverSequenceRunsThroughAndReturnsToTheSiteAfterItsOrigin) {
    showing("one", "o2");
    navigator.advance();
    navigator.advance();
    navigator.advance();
    EXPECT_THAT(calls, ElementsAre("load two", "start two/tb1", "start two/tb2", "load one", "start one/o3"));

    // Stepping back within a sequence returns to its origin.
    showing("one", "o2");
    navigator.advance();
    calls.clear();
    navigator.retreat();
    EXPECT_THAT(calls, ElementsAre("load one", "start one/o2"));
}

TEST_F(Navigation, SitesOnlyReachedWithinASequenceAreSkippedOtherwise) {
    // After t1 the rest of "two" plays only within a sequence: the next world follows.
    showing("two", "t1");
    navigator.advance();
    EXPECT_THAT(calls, ElementsAre("load three", "start three/h1"));
    // Back from the first site: the previous world's last playable site.
    calls.clear();
    navigator.retreat();
    EXPECT_THAT(calls, ElementsAre("load two", "start two/t1"));
}

TEST_F(Navigation, AWorldThatFailsGivesWayToTheNextAndIsNotTriedAgain) {
    failing = {"two"};
    showing("one", "o3");
    navigator.advance();
    EXPECT_THAT(calls, ElementsAre("load two", "load three", "start three/h1", "clear status"));
    EXPECT_THAT(tour::ScenePlaylist::failedWorlds(), ElementsAre("two"));
    EXPECT_THAT(navigator.playlist().rotation(), ElementsAre("one", "three"));

    calls.clear();
    showing("three", "h2");
    navigator.advance();
    EXPECT_THAT(calls, ElementsAre("load one", "start one/o1"));
}

TEST_F(Navigation, WhenNoOtherWorldLoadsTheWorldOnScreenPlaysOn) {
    failing = {"two", "three"};
    showing("one", "o3");
    navigator.advance();
    EXPECT_THAT(calls, ElementsAre("load two", "load three", "clear status", "start one/o1"));
}

TEST_F(Navigation, WhatTheSceneAfterASiteNeedsIsPreparedAhead) {
    struct Case {
        const char* name;
        const char* world;
        const char* site;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a handover to another world prepares it at the handover's site", "one", "o2", {"prepare two/tb1"}},
        {"a handover on the same world prepares nothing", "two", "tb1", {}},
        {"a next site in the world loads its layers", "one", "o1", {"preload o2"}},
        {"the world's last site prepares the next world", "one", "o3", {"prepare two"}},
    };
    for (const Case& c : cases) {
        showing(c.world, c.site);
        const auto& sites = world.tour()->sites;
        const int next = world.siteIndex() + 1;
        const bool inWorld = next < static_cast<int>(sites.size());
        const auto& following = sites[static_cast<std::size_t>(next % static_cast<int>(sites.size()))];
        const auto* target = navigator.prefetchFollowing(*world.currentSite(), following, inWorld);
        EXPECT_EQ(target, &following) << c.name;
        EXPECT_EQ(calls, c.expected) << c.name;
    }
}

} // namespace
