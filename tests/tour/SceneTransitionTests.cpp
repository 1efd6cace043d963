// A change of scene from its request to the new site on screen, on a stand-in for the tour: the moves
// through the scenes are recorded and start a site as the tour's do, and the clock is the test's own.

#include "tour/SceneTransition.hpp"
#include "tour/WorldOnScreen.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tour {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Steps = tour::PendingSceneChange::Steps;
using Planet = tour::PendingSceneChange::Planet;

constexpr double tickSeconds = 1.0 / 60.0;
constexpr double black = 0.998;

data::Tour::Site site(const std::string& id, double duration, double transitionSeconds) {
    data::Tour::Site s;
    s.id = id;
    s.keyframes.resize(1);
    s.keyframes.back().t = duration;
    s.transitionSeconds = transitionSeconds;
    return s;
}

/// The tour around a scene transition: a world on screen with a tour of two sites, the moves it makes
/// (each starts a site and tells the transition, as the tour does) and its ticks.
struct Tour {
    explicit Tour(bool withTour = true) {
        if (withTour) world.installTour(data::Tour{"one", {site("a", 20, 2), site("b", 20, 2)}});
    }

    tour::SceneTransition::Moves moves() {
        tour::SceneTransition::Moves m;
        m.advance = [this] { start("advance"); };
        m.retreat = [this] { start("retreat"); };
        m.loadWorld = [this](const std::string& id) {
            if (failingLoads) {
                made.push_back("load " + id + " failed");
                return false;
            }
            start("load " + id);
            return true;
        };
        m.nextSiteOfWorld = [this] { start("next site"); };
        return m;
    }
    void start(const std::string& move) {
        atAndBetweenSteps = std::min(atAndBetweenSteps, transition.opacity());
        made.push_back(move);
        world.countSiteStart();
        transition.siteStarts(covered, frames, now, now);
        startedAt.push_back(now);
        armed.push_back(transition.fadeInPending());
    }
    /// One tick: the next step of a waiting change, or else the fades; a frame is drawn either way.
    void tick() {
        now += tickSeconds;
        if (!transition.applyPending(now)) transition.stepFades(frames, now, [this] { return settled; });
        ++frames;
        lowest = std::min(lowest, transition.opacity());
        if (!made.empty() && transition.pendingChange())
            atAndBetweenSteps = std::min(atAndBetweenSteps, transition.opacity());
    }
    void ticks(double seconds) {
        for (const double end = now + seconds; now < end - 1e-9;) tick();
    }
    /// Ticks until a move is made, for at most `seconds`.
    void ticksUntilAMove(double seconds) {
        for (const double end = now + seconds; made.empty() && now < end - 1e-9;) tick();
    }

    tour::WorldOnScreen world;
    bool covered = false;
    bool settled = true;
    bool failingLoads = false;
    double now = 100;
    std::int64_t frames = 0;
    /// The moves made, when each started its site and whether that site's fade-in was armed.
    std::vector<std::string> made;
    std::vector<double> startedAt;
    std::vector<bool> armed;
    /// The lowest opacity shown since it was last set, and at and between the steps of a change.
    double lowest = 1;
    double atAndBetweenSteps = 1;
    tour::SceneTransition transition{moves(), world, {}};
};

TEST(SceneTransition, AChangeWaitsForABlackScreenAndTheNewSiteFadesInOnceItsFramesAreDrawn) {
    Tour tour;
    const double asked = tour.now;
    tour.transition.request(Steps{1}, false, asked);
    EXPECT_EQ(tour.transition.fadeTarget(), 1);
    EXPECT_TRUE(tour.made.empty()) << "nothing moves before the screen is black";

    tour.ticksUntilAMove(1);
    ASSERT_THAT(tour.made, ElementsAre("advance"));
    // The fade of 0.45 s, then the settle of 0.1 s before the step, which takes the next tick.
    EXPECT_GE(tour.startedAt[0] - asked, 0.55 - 1e-9);
    EXPECT_LT(tour.startedAt[0] - asked, 0.55 + 3 * tickSeconds);
    EXPECT_TRUE(tour.armed[0]);
    EXPECT_FALSE(tour.transition.pendingChange());

    // The new site shows black until more than three of its frames are drawn, then fades in over 1.5 s.
    for (int i = 0; i < 3; ++i) tour.tick();
    EXPECT_EQ(tour.transition.opacity(), black);
    EXPECT_EQ(tour.transition.fadeTarget(), 1);
    tour.tick();
    EXPECT_EQ(tour.transition.fadeTarget(), 0);
    tour.ticks(1.5 + tickSeconds);
    EXPECT_EQ(tour.transition.opacity(), 0);
}

TEST(SceneTransition, ChangesAskedForBeforeTheScreenIsBlackMergeIntoOne) {
    struct Case {
        const char* what;
        std::vector<tour::SceneTransition::Change> requests;
        bool failingLoads;
        std::vector<std::string> made;
    };
    const Case cases[] = {
        {"two steps forward: two sites under one fade", {Steps{1}, Steps{1}}, false, {"advance", "advance"}},
        {"one back", {Steps{-1}}, false, {"retreat"}},
        {"forward and back: nothing moves", {Steps{1}, Steps{-1}}, false, {}},
        {"a world replaces the steps, steps after it are dropped", {Steps{2}, Planet{"two"}, Steps{1}}, false,
         {"load two"}},
        {"a world that cannot be loaded: the next site of the world on screen", {Planet{"two"}}, true,
         {"load two failed", "next site"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tour tour;
        tour.failingLoads = c.failingLoads;
        for (const auto& request : c.requests) {
            tour.transition.request(request, false, tour.now);
            tour.tick();
        }
        tour.ticks(2);
        EXPECT_THAT(tour.made, ElementsAreArray(c.made));
        if (c.made.empty()) {
            EXPECT_EQ(tour.transition.fadeTarget(), 0) << "the scene on screen fades back in";
            continue;
        }
        // Only the site of the last step waits for its fade-in (a load that fails starts none); the
        // screen stays black until then.
        ASSERT_FALSE(tour.armed.empty());
        EXPECT_TRUE(tour.armed.back());
        for (std::size_t i = 0; i + 1 < tour.armed.size(); ++i) EXPECT_FALSE(tour.armed[i]) << "site " << i;
        EXPECT_EQ(tour.atAndBetweenSteps, black) << "no lighter frame at or between the steps";
    }
}

TEST(SceneTransition, UnderTheCoverOrWithoutATourAChangeHappensAtOnce) {
    struct Case {
        const char* what;
        bool covered;
        bool withTour;
        tour::SceneTransition::Change request;
        std::string made;
    };
    const Case cases[] = {
        {"covered, forward", true, true, Steps{3}, "advance"},
        {"covered, back", true, true, Steps{-2}, "retreat"},
        {"covered, a world", true, true, Planet{"two"}, "load two"},
        {"no tour yet", false, false, Steps{1}, "advance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tour tour(c.withTour);
        tour.covered = c.covered;
        tour.transition.request(c.request, c.covered, tour.now);
        EXPECT_THAT(tour.made, ElementsAre(c.made)) << "a single step, within the call";
        EXPECT_FALSE(tour.transition.pendingChange());
        if (c.covered) {
            EXPECT_EQ(tour.transition.opacity(), 0) << "a site under the cover shows at once";
        }
    }
}

TEST(SceneTransition, ASiteFadesOutBeforeItsEndAndTheNextSceneStartsAfterIt) {
    // The site lasts 20 s and changes over 2 s: its fade starts a second before its end, and the next
    // scene a second after it.
    Tour tour;
    const data::Tour::Site& a = tour.world.tour()->sites[0];
    struct Step {
        double siteTime;
        bool ends;
        double fadeTarget;
    };
    const Step steps[] = {{18.9, false, 0}, {19.0, false, 1}, {20.9, false, 1}, {21.0, true, 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.siteTime);
        EXPECT_EQ(tour.transition.siteClock(a, step.siteTime, tour.now), step.ends);
        EXPECT_EQ(tour.transition.fadeTarget(), step.fadeTarget);
    }
    EXPECT_THAT(tour.made, ElementsAre("advance"));
}

TEST(SceneTransition, AChangeAskedForDuringASitesOwnFadeOutTakesThatFadeAndTheSiteNoLongerEnds) {
    Tour tour;
    const data::Tour::Site& a = tour.world.tour()->sites[0];
    ASSERT_FALSE(tour.transition.siteClock(a, 19.0, tour.now)); // the site's fade: 1 s from now
    const double fadeEnd = tour.now + 1;
    tour.ticks(0.5);
    tour.transition.request(Steps{1}, false, tour.now);
    // The site's end passes while the change waits: it does not start the next scene itself.
    EXPECT_FALSE(tour.transition.siteClock(a, 21.5, tour.now));
    tour.ticksUntilAMove(2);
    ASSERT_THAT(tour.made, ElementsAre("advance"));
    EXPECT_GE(tour.startedAt[0], fadeEnd + 0.1 - 1e-9) << "the change waits for the site's fade and the settle";
    EXPECT_LT(tour.startedAt[0], fadeEnd + 0.1 + 3 * tickSeconds) << "and for no fade of its own";
}

TEST(SceneTransition, AChangeAskedForWhileANewSiteWaitsForItsFadeInKeepsTheScreenBlack) {
    Tour tour;
    tour.transition.siteStarts(false, tour.frames, tour.now, tour.now);
    ASSERT_TRUE(tour.transition.fadeInPending());
    tour.lowest = 1;
    const double asked = tour.now;
    tour.transition.request(Steps{1}, false, asked);
    EXPECT_FALSE(tour.transition.fadeInPending()) << "the site waits for the change instead";
    tour.ticksUntilAMove(1);
    ASSERT_THAT(tour.made, ElementsAre("advance"));
    EXPECT_LT(tour.startedAt[0] - asked, 0.1 + 3 * tickSeconds) << "already black: no fade to wait for";
    EXPECT_EQ(tour.lowest, black);
    EXPECT_TRUE(tour.armed[0]) << "the site the change ends at fades in";
}

TEST(SceneTransition, AfterTheTourEndsNoChangeWaitsAndNoFadeRuns) {
    Tour tour;
    tour.transition.request(Steps{1}, false, tour.now);
    tour.ticks(0.2);
    tour.transition.stop();
    const double opacity = tour.transition.opacity();
    EXPECT_FALSE(tour.transition.pendingChange());
    tour.ticks(2);
    EXPECT_TRUE(tour.made.empty());
    EXPECT_EQ(tour.transition.opacity(), opacity);
}

} // namespace
} // namespace tour
