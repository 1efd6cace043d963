/*
 * Plays a small tour of the worlds one, two, three and sun and checks which scene starts next
 * under each scene order, how requested changes are carried out, and how hidden screens, sleep,
 * power state and window size act on the frames. A test mostly calls configure() with the settings
 * and then startWith() to begin a run; play(n) returns the next n scenes and probe() shows the
 * controller's inner state. What one run leaves in settings->store, such as the shuffle deck, is
 * where the next run picks up. The frame pace and the low power override are shared by the whole
 * process, so the tests that change them put them back at the end.
 */
#include "FlowFixture.hpp"
#include "support/LogCapture.hpp"
#include "support/PrivateBus.hpp"

#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/view/DisplayLink.hpp"
#include "platform/view/DisplaySleep.hpp"
#include "platform/view/HostEvents.hpp"
#include "platform/view/PowerProfile.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/frame/FrameRate.hpp"
#include "render/settings/SettingsStore.hpp"

#include <gmock/gmock.h>

#include <array>
#include <functional>

namespace tour_test {
namespace {

::testing::Environment* const flowRoot = ::testing::AddGlobalTestEnvironment(new FlowDataRoot(false));

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing_support::LogCapture;

// The deck as the store holds it, which can differ from the controller's own deck in memory. A
// missing deck gives an empty list, and an entry that is no string becomes "?", so that it fails a
// comparison instead of dropping out of it.
std::vector<std::string> storedDeck(platform::Defaults& store) {
    std::vector<std::string> cards;
    for (const auto& value : store.array("sceneDeck").value_or(std::vector<platform::DefaultsValue>{})) {
        cards.push_back(value.asString().value_or("?"));
    }
    return cards;
}

TEST_F(FlowTest, InOrderTheChosenScenesPlayWorldByWorldAndHandoverSequencesReturnToTheirOrigin) {
    LogCapture log;
    // "elsewhere/x" names no scene of this tour and takes nothing away: of the seven scenes three
    // go, which leaves the four of the log line. World three loses both of its scenes and so
    // becomes the one skipped body.
    configure({"-excludedScenes", R"(["one/o1", "three/h1", "three/h2", "elsewhere/x"])"});
    startWith();
    EXPECT_THAT(tour::probe(controller).excludedBodies(), ElementsAre("three"));
    EXPECT_THAT(tour::probe(controller).includedScenes(), ElementsAre("one/o2", "one/o3", "two/t1", "sun/s1"));
    EXPECT_THAT(log.system(), Contains("Nimbrel: scene order inOrder, 4 of 7 scenes included, 1 bodies skipped"));
    EXPECT_EQ(scene(), "one/o2") << "the first world starts at its first scene not excluded";

    // o2 hands over to two/tb1, which hands over to tb2; the sequence then returns to the site after
    // its origin. o3, the last site of one, hands over too: that sequence returns to the world after
    // one. Three has nothing left to play, and the Sun comes last.
    EXPECT_THAT(play(8), ElementsAre("two/tb1", "two/tb2", "one/o3", "two/tb1", "two/tb2", "two/t1", "sun/s1",
                                     "one/o2"));
}

TEST_F(FlowTest, WithoutAnOrderOrExclusionsSceneSelectionStaysOff) {
    LogCapture log;
    startWith();
    // An empty list here means that no selection is in force, not that nothing may play: the tour
    // below still goes through each world.
    EXPECT_TRUE(tour::probe(controller).includedScenes().empty());
    EXPECT_TRUE(log.systemContaining("scene order").empty());
    EXPECT_EQ(scene(), "one/o1");
    // Sequence-only sites play only through handovers; the Sun comes last.
    EXPECT_THAT(play(10), ElementsAre("one/o2", "two/tb1", "two/tb2", "one/o3", "two/tb1", "two/tb2", "two/t1",
                                      "three/h1", "three/h2", "sun/s1"));
}

TEST_F(FlowTest, ExcludingEverySceneIgnoresTheExclusions) {
    LogCapture log;
    // The world choice leaves only three, and the exclusions name both of its scenes. Obeying them
    // would leave nothing to play, so they are dropped as a whole and both scenes count as
    // included.
    configure({"-planetChoice", "three", "-excludedScenes", R"(["three/h1", "three/h2"])"});
    startWith();
    EXPECT_THAT(log.system(), Contains("Nimbrel: every scene of the world choice is excluded: exclusions ignored"));
    EXPECT_THAT(tour::probe(controller).includedScenes(), ElementsAre("three/h1", "three/h2"));
    EXPECT_EQ(scene(), "three/h1");
}

TEST_F(FlowTest, AnExclusionListOfTheWrongKindCountsAsNoneAndTheTourPlays) {
    LogCapture log;
    // The other tests pass a JSON list; this is a bare scene name. It is not taken as a list of
    // one, so the list of exclusions stays empty, and the tour starts at the first scene of the
    // first world.
    configure({"-excludedScenes", "three/h1"});
    startWith();
    EXPECT_EQ(scene(), "one/o1");
    EXPECT_TRUE(tour::probe(controller).excludedScenes().empty());
}

TEST_F(FlowTest, TheShuffleDeckPlaysEverySceneOncePerCycleAcrossWorldsAndTheNextRunContinuesIt) {
    LogCapture log;
    configure({"-sceneOrder", "shuffle", "-excludedScenes", R"(["three/h2"])"});
    // The scripted numbers make the shuffle repeatable, but no check relies on the order they
    // give: the deck is read back and only has to be a permutation of the included scenes. Six
    // cards are the seven scenes less three/h2; the sequence-only tb1 and tb2 are no cards.
    startWith(scripted({3, 1, 4, 1, 5, 9, 2, 6}));
    const std::vector<std::string> cycle = tour::probe(controller).deck().cards;
    ASSERT_EQ(cycle.size(), 6u);
    EXPECT_THAT(cycle, ::testing::UnorderedElementsAreArray(tour::probe(controller).includedScenes()));
    EXPECT_EQ(tour::probe(controller).deck().position, 0);
    EXPECT_EQ(scene(), cycle[0]);
    EXPECT_THAT(log.system(), Contains("Nimbrel: scene order shuffle: first scene " + cycle[0]));

    // Handovers come before the deck: after o2 and o3 the sequence plays without a deal.
    std::vector<std::string> dealt = {scene()};
    // The start already dealt the first card, so five more deals end the loop. If a card is
    // one/o2, for example, the next two passes see tb1 and tb2 at an unchanged position and add
    // nothing; only the pass after tb2 deals the next card.
    while (dealt.size() < 6) {
        const std::string before = scene();
        const int position = tour::probe(controller).deck().position;
        const std::string next = play(1).front();
        if (before == "one/o2" || before == "one/o3" || before == "two/tb1") {
            EXPECT_EQ(next, before == "two/tb1" ? "two/tb2" : "two/tb1");
            EXPECT_EQ(tour::probe(controller).deck().position, position) << "a handover deals no card";
            continue;
        }
        dealt.push_back(next);
    }
    EXPECT_EQ(dealt, cycle);
    // The deck was written at every deal; the start of the last card shuffled the next cycle (not
    // written: a refill is not a deal), which does not begin with that card.
    auto& store = settings->store;
    // Store and memory differ on purpose here. The store still has the old six cards at position
    // 5, the last one; the deck in memory has seven, the card now playing followed by the six of
    // the next cycle. Keeping that card in front lets it be put back, and the check on the second
    // card rules out the same scene twice in a row.
    EXPECT_EQ(storedDeck(store), cycle);
    EXPECT_EQ(store.integer("sceneDeckPos"), 5);
    ASSERT_EQ(tour::probe(controller).deck().cards.size(), 7u);
    EXPECT_EQ(tour::probe(controller).deck().cards[0], cycle.back());
    EXPECT_NE(tour::probe(controller).deck().cards[1], cycle.back());

    // A tour stopped within 2 s of a deal puts the card back, so the next run starts with it and
    // then plays the new cycle.
    controller->teardown();
    // A run deals the card after the stored position, so -1 makes the next one start at card 0,
    // which is the card put back. The new run is given no scripted numbers and still has the same
    // deck, because it reads the deck from the store instead of shuffling.
    EXPECT_EQ(store.integer("sceneDeckPos"), -1);
    // Copied before the reset below destroys the controller, to be compared with the deck that the
    // next run loads.
    const std::vector<std::string> next = tour::probe(controller).deck().cards;
    controller.reset();
    startWith();
    EXPECT_EQ(scene(), cycle.back());
    EXPECT_EQ(store.integer("sceneDeckPos"), 0);
    EXPECT_EQ(tour::probe(controller).deck().cards, next);
}

TEST_F(FlowTest, AStoredDeckIsContinuedRepairedWhereDamagedAndSteppedBack) {
    LogCapture log;
    configure({"-sceneOrder", "shuffle", "-planetChoice", "group:A"});
    // Two of the six entries cannot be played: "gone/x" names no known scene and 7 is no string.
    // Dropping them leaves four cards in their old order. Both stand after position 1, so that
    // position still means two/t1 and the run goes on with the card at 2, one/o1.
    settings->store.set("sceneDeck", platform::DefaultsValue::Array{"one/o3", "two/t1", "gone/x", 7, "one/o1",
                                                                    "one/o2"});
    settings->store.set("sceneDeckPos", 1);
    startWith();
    EXPECT_THAT(log.systemContaining("the stored scene deck was damaged"), ::testing::SizeIs(1));
    EXPECT_THAT(tour::probe(controller).deck().cards, ElementsAre("one/o3", "two/t1", "one/o1", "one/o2"));
    EXPECT_EQ(scene(), "one/o1") << "the card after the stored position";
    EXPECT_EQ(tour::probe(controller).deck().position, 2);

    // Back to the card before, then, at the deck's first card, back within the world.
    controller->retreatSite();
    // Stepping back moves along the deck and writes the new position, 2 to 1 and then 1 to 0. At 0
    // there is no card before, so the tour goes from one/o3 to one/o2 by the order of the world
    // and leaves the position as it is.
    EXPECT_EQ(scene(), "two/t1");
    EXPECT_EQ(settings->store.integer("sceneDeckPos"), 1);
    controller->retreatSite();
    EXPECT_EQ(scene(), "one/o3");
    EXPECT_EQ(tour::probe(controller).deck().position, 0);
    controller->retreatSite();
    EXPECT_EQ(scene(), "one/o2") << "the deck's first card: the previous site of the world";
    EXPECT_EQ(tour::probe(controller).deck().position, 0);
}

TEST_F(FlowTest, ARandomStartAvoidsTheLastRunsFirstSceneAndThenWalksInOrder) {
    configure({"-sceneOrder", "randomStart", "-planetChoice", "three"});
    // World three has two scenes. With the last run's h1 avoided, h2 is the only candidate left,
    // whatever number is drawn. From there the order of the world holds, and it wraps round: h1,
    // then h2 again.
    settings->store.set("lastRandomStart", "three/h1");
    startWith(scripted({0}));
    EXPECT_EQ(scene(), "three/h2");
    EXPECT_EQ(settings->store.string("lastRandomStart"), "three/h2");
    EXPECT_THAT(play(2), ElementsAre("three/h1", "three/h2"));
    controller->teardown();

    // A start site chooses the first scene: no random start, nothing written.
    configure({"-sceneOrder", "randomStart", "-startPlanet", "one", "-startSite", "o3"});
    settings->store.set("lastRandomStart", "one/o1");
    startWith();
    EXPECT_EQ(scene(), "one/o3");
    EXPECT_EQ(settings->store.string("lastRandomStart"), "one/o1");
}

// The rotation of group:A is world one, then world two. Going back therefore wraps from one/o1 to
// the end of two, and then from two/t1, the only site of two that plays outside a sequence, to the
// end of one.
TEST_F(FlowTest, RetreatingFromTheFirstSiteOfTheRotationGoesToTheLastWorldsLastPlayableSite) {
    configure({"-planetChoice", "group:A"});
    startWith();
    ASSERT_EQ(scene(), "one/o1");
    controller->retreatSite();
    EXPECT_EQ(scene(), "two/t1") << "tb1 and tb2 are sequence-only";
    controller->retreatSite();
    EXPECT_EQ(scene(), "one/o3");
    controller->retreatSite();
    EXPECT_EQ(scene(), "one/o2");
    // Retreating inside a handover sequence goes back to where it began.
    controller->advanceSite();
    ASSERT_EQ(scene(), "two/tb1");
    controller->retreatSite();
    EXPECT_EQ(scene(), "one/o2");
}

/// A requested change: what happened on the way, tick by tick.
struct ChangeTrace {
    // The two lists run in parallel: fadeInArmed[i] tells whether the fade in was pending right
    // after started[i] had started.
    std::vector<std::string> started;
    std::vector<bool> fadeInArmed;
    bool clearedBeforeTheEnd = false;
};

TEST_F(FlowTest, RequestedChangesWaitForBlackMergeAndFadeInOnlyAtTheLastStep) {
    configure({"-planetChoice", "three"});
    startWith();
    // Waits out the opening fade, so that the picture is fully visible and the change asked for
    // below has a whole fade to black ahead of it.
    tickUntil([&] { return tour::probe(controller).fadeTarget() == 0 && tour::probe(controller).transitionOpacity() == 0; });
    const auto follow = [&](int ticks) {
        ChangeTrace trace;
        for (int i = 0; i < ticks; ++i) {
            // The count is compared across a single tick, so a start is noted in the tick that
            // made it, before a later tick can change the fade state. Two starts within one tick
            // would be noted as one, so this also relies on the steps being taken in separate
            // ticks.
            const int starts = tour::probe(controller).siteStarts();
            tick();
            if (tour::probe(controller).siteStarts() != starts) {
                trace.started.push_back(scene());
                trace.fadeInArmed.push_back(tour::probe(controller).fadeInPending());
            }
            if (!trace.started.empty() && !tour::probe(controller).pendingChange() && trace.started.size() < 2 &&
                tour::probe(controller).transitionOpacity() < 0.998) {
                trace.clearedBeforeTheEnd = true;
            }
        }
        return trace;
    };

    // Two steps forward: one fade out, two sites started under black, only the second fades in.
    controller->requestChange(tour::TourController::Steps{1});
    // The second request adds to the first while it waits. World three has only two sites, so two
    // steps from h1 pass h2 and end at h1 again; the list of starts, not the final scene, is what
    // proves that both were taken.
    controller->requestChange(tour::TourController::Steps{1});
    EXPECT_EQ(tour::probe(controller).fadeTarget(), 1);
    const double asked = platform::mediaTime();
    ChangeTrace two = follow(60);
    EXPECT_THAT(two.started, ElementsAre("three/h2", "three/h1"));
    EXPECT_THAT(two.fadeInArmed, ElementsAre(false, true));
    EXPECT_GE(platform::mediaTime() - asked, 0.55) << "the fade of 0.45 s and the settle time come first";
    tickUntil([&] { return tour::probe(controller).transitionOpacity() == 0; });

    // Forward then back before black: nothing moves, the picture fades back in.
    const int starts = tour::probe(controller).siteStarts();
    controller->requestChange(tour::TourController::Steps{1});
    controller->requestChange(tour::TourController::Steps{-1});
    tickUntil([&] { return !tour::probe(controller).pendingChange(); });
    EXPECT_EQ(tour::probe(controller).siteStarts(), starts);
    EXPECT_EQ(tour::probe(controller).fadeTarget(), 0);
    tickUntil([&] { return tour::probe(controller).transitionOpacity() == 0; });

    // A world asked for replaces the steps waiting; steps asked for after it are dropped.
    controller->requestChange(tour::TourController::Steps{2});
    controller->requestChange(tour::TourController::Planet{"sun"});
    controller->requestChange(tour::TourController::Steps{1});
    ChangeTrace world = follow(60);
    EXPECT_THAT(world.started, ElementsAre("sun/s1"));
}

TEST_F(FlowTest, TheEndOfASiteWaitsWhileAChangeIsPending) {
    configure({"-planetChoice", "three"});
    startWith();
    // The change is asked for just before the site's own fade; the site then neither fades nor ends
    // on its own: the change takes one step.
    tickUntil([&] { return tour::probe(controller).siteTime() >= 0.2; });
    controller->requestChange(tour::TourController::Steps{1});
    EXPECT_THAT(play(1), ElementsAre("three/h2"));
    EXPECT_THAT(play(1), ElementsAre("three/h1")) << "the next site ends as usual";
}

TEST_F(FlowTest, TheAutoSwitchAndHostTestScriptsActAtTheirTimes) {
    // The host test script is kept in static state, so it is cleared before this test sets its
    // own.
    tour::TourController::forgetHostTest();
    LogCapture log;
    // Only the well-formed entries are expected to act: the switches at 0.3 s and 0.35 s, the
    // pause at 1.5 s and the resume at 1.8 s. The others lack a time, a number or a known form,
    // and must neither stop the parsing nor add a change; a third switch would show in the count
    // of site starts.
    configure({"-planetChoice", "three", "-autoSwitch", " 0.3n, 0.35n ,,junk,1x,n", "-hostTest",
               "pause@1.5,resume@1.8,bad@x,a@b@1,@"});
    startWith();
    const double start = platform::mediaTime();
    std::int64_t framesAtPause = -1;
    std::int64_t framesAtResume = -1;
    // The frame count is read at the moment each line is logged, because by the end of the run it
    // has moved on. The -1 the counts start with marks a line that never came: without the check
    // against 0, two missing lines would compare as equal and pass.
    const auto sink = [&](platform::Log::Channel, const std::string& line) {
        if (line.find("frames held: host") != std::string::npos) framesAtPause = tour::probe(controller).framesSourced();
        if (line.find("frames running") != std::string::npos) framesAtResume = tour::probe(controller).framesSourced();
    };
    testing_support::ScopedLogSink watch(sink);
    // 2.2 s lies beyond the resume at 1.8 s, so both scripts have run out before the checks.
    tickUntil([&] { return platform::mediaTime() - start >= 2.2; });
    // The two switches 50 ms apart make one change of two steps, carried out under one fade.
    EXPECT_EQ(log.systemContaining("autoSwitch").size(), 0u) << "the lines went to the watching sink";
    // The start of the tour counts as the first; the change of two steps adds h2 and then h1.
    EXPECT_THAT(tour::probe(controller).siteStarts(), 3);
    EXPECT_EQ(scene(), "three/h1");
    // The host's pause holds the frames until its resume: no frame in between.
    EXPECT_GE(framesAtPause, 0);
    EXPECT_EQ(framesAtResume, framesAtPause);
    EXPECT_TRUE(tour::probe(controller).framesHeld().empty());
}

TEST_F(FlowTest, OcclusionAndSleepHoldTheFramesUntilEveryReasonClears) {
    LogCapture log;
    startWith();
    tick();
    // Turns the main loop for 0.01 s, with a condition that never ends it early, so that a posted
    // event can reach the tour before its state is checked.
    const auto settle = [] { platform::RunLoop::main().runUntil([] { return false; }, 0.01); };
    auto& workspace = platform::NotificationCenter::workspaceCenter();
    view->setOcclusionVisible(false);
    settle();
    EXPECT_THAT(tour::probe(controller).framesHeld(), ElementsAre("hidden"));
    EXPECT_TRUE(tour::probe(controller).displayLink()->isPaused());
    workspace.post(platform::HostEvents::screensDidSleep);
    settle();
    EXPECT_THAT(tour::probe(controller).framesHeld(), ElementsAre("asleep", "hidden"));
    // The line is logged when the frames stop, with the reason known then. Sleep came while they
    // were already held, so it joins the list of reasons but logs nothing.
    EXPECT_THAT(log.systemContaining("frames held"), ElementsAre("Nimbrel: frames held: hidden"));
    view->setOcclusionVisible(true);
    settle();
    // Each event clears only its own reason. Showing the view again removes "hidden", but the
    // display link has to stay paused until the wake clears the last one.
    EXPECT_THAT(tour::probe(controller).framesHeld(), ElementsAre("asleep"));
    EXPECT_TRUE(tour::probe(controller).displayLink()->isPaused());
    workspace.post(platform::HostEvents::didWake);
    settle();
    EXPECT_TRUE(tour::probe(controller).framesHeld().empty());
    EXPECT_FALSE(tour::probe(controller).displayLink()->isPaused());
    // One line belongs to the start of the tour and one to the wake. Showing the view while the
    // screens slept logged none, since the frames did not run yet.
    EXPECT_EQ(log.systemContaining("frames running").size(), 2u);
    tick(); // frames run again

    // Another view's occlusion is not this tour's.
    const auto other = platform::View::makeHeadless({10, 10});
    other->setOcclusionVisible(false);
    settle();
    EXPECT_TRUE(tour::probe(controller).framesHeld().empty());
    controller->teardown();

    // With "pauseHidden" 0 occlusion never holds the frames.
    configure({"-pauseHidden", "0"});
    startWith();
    view->setOcclusionVisible(false);
    settle();
    EXPECT_TRUE(tour::probe(controller).framesHeld().empty());
    EXPECT_FALSE(tour::probe(controller).holdsDisplayAwake()) << "the screen saver never keeps the display awake";
}

TEST_F(FlowTest, WhereAllowedTheDisplayIsKeptAwakeOnlyWhileTheTourRuns) {
    view = platform::View::makeHeadless({160, 90});
    controller = std::make_shared<tour::TourController>();
    // The controller is built by hand here instead of through startWith(), so that keeping the
    // display awake is allowed before attach() starts the tour.
    controller->hostWatch().setPreventsDisplaySleep(true);
    controller->attach(view);
    // The count belongs to the whole process, so the test compares it with itself instead of with
    // a fixed number. It is taken after attach() and includes the tour's own hold; letting go
    // therefore gives one less, and the teardown must release the hold taken after the second
    // showing exactly once.
    const int before = platform::DisplaySleep::holdCount();
    EXPECT_TRUE(tour::probe(controller).holdsDisplayAwake());
    view->setOcclusionVisible(false);
    platform::RunLoop::main().runUntil([] { return false; }, 0.01);
    EXPECT_FALSE(tour::probe(controller).holdsDisplayAwake());
    EXPECT_EQ(platform::DisplaySleep::holdCount(), before - 1);
    view->setOcclusionVisible(true);
    platform::RunLoop::main().runUntil([] { return false; }, 0.01);
    EXPECT_TRUE(tour::probe(controller).holdsDisplayAwake());
    controller->teardown();
    EXPECT_FALSE(tour::probe(controller).holdsDisplayAwake());
    EXPECT_EQ(platform::DisplaySleep::holdCount(), before - 1);
}

TEST_F(FlowTest, LowPowerModeRunsThirtyFramesPerSecondUnlessTheSettingAlreadyDoes) {
    LogCapture log;
    configure(fullClass());
    startWith();
    const auto settle = [] { platform::RunLoop::main().runUntil([] { return false; }, 0.01); };
    // The override changes only what the process reports as its power mode. The tour learns of it
    // through this notification, so each change of the override below is followed by a post.
    const auto post = [] { platform::NotificationCenter::defaultCenter().post(platform::HostEvents::powerStateDidChange); };
    ASSERT_EQ(render::FrameRate::refreshesPerFrame(), 1);
    platform::ProcessInfo::overrideLowPowerMode(true);
    post();
    settle();
    // Two refreshes a frame on a display of 60 per second are 30 frames per second, the same pace
    // the display link is asked for.
    EXPECT_EQ(render::FrameRate::refreshesPerFrame(), 2);
    EXPECT_EQ(tour::probe(controller).displayLink()->preferredFrameRateRange(), (platform::FrameRateRange{30, 30, 30}));
    EXPECT_EQ(log.systemContaining("FRAMERATE 30 fps").size(), 1u);
    post(); // no change of mode: nothing happens
    settle();
    EXPECT_EQ(log.systemContaining("FRAMERATE 30 fps").size(), 1u);
    platform::ProcessInfo::overrideLowPowerMode(false);
    post();
    settle();
    EXPECT_EQ(render::FrameRate::refreshesPerFrame(), 1);
    controller->teardown();

    configure({"-frameRate", "30"});
    startWith();
    // Low power mode is off by now, so the two refreshes a frame come from the setting alone. A
    // notification must not bring the pace back to one.
    post();
    settle();
    EXPECT_EQ(render::FrameRate::refreshesPerFrame(), 2);
    controller->teardown();
    // Both values outlive the controller: the override would go on hiding the machine's own mode,
    // and the pace would carry over into tests that expect one refresh a frame.
    platform::ProcessInfo::overrideLowPowerMode(std::nullopt);
    render::FrameRate::setRefreshesPerFrame(1);
}

// The power-profiles daemon switching to power-saver and back, on a private bus: the tour paces at
// 30 frames per second while the profile saves power, and at 60 again after.
TEST_F(FlowTest, ThePowerSaverProfileRunsThirtyFramesPerSecond) {
    if (!testing_support::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    testing_support::PrivateBus bus;
    testing_support::FakePowerProfiles daemon(bus, "balanced");
    ASSERT_TRUE(daemon.ready());
    LogCapture log;
    configure(fullClass());
    startWith();
    // It listens to the daemon on the private bus, not to one the machine may run. It has to be
    // following before the profile is set below, so that the change is seen.
    platform::PowerProfile profile(platform::PowerProfile::daemon(bus.address));
    ASSERT_TRUE(profile.following());
    ASSERT_EQ(render::FrameRate::refreshesPerFrame(), 1);
    auto& loop = platform::RunLoop::main();
    daemon.set("power-saver");
    // The change arrives over the bus after an unknown delay, so the loop runs until the pace has
    // changed. The 10 s are only the limit after which the check fails; runUntil() returns as soon
    // as the condition holds.
    EXPECT_TRUE(loop.runUntil([] { return render::FrameRate::refreshesPerFrame() == 2; }, 10));
    EXPECT_EQ(tour::probe(controller).displayLink()->preferredFrameRateRange(), (platform::FrameRateRange{30, 30, 30}));
    EXPECT_EQ(log.systemContaining("FRAMERATE 30 fps").size(), 1u);
    EXPECT_EQ(log.systemContaining("power profile power-saver").size(), 1u);
    daemon.set("balanced");
    EXPECT_TRUE(loop.runUntil([] { return render::FrameRate::refreshesPerFrame() == 1; }, 10));
    EXPECT_EQ(log.systemContaining("FRAMERATE 60 fps").size(), 2u) << "at the start, and back";
    controller->teardown();
    render::FrameRate::setRefreshesPerFrame(1);
}

// A full-screen change and a live resize of the window hold the quality ladder's decisions until the
// window settles, then for a second more.
TEST_F(FlowTest, WindowTransitionsSuspendAdaptationUntilTheWindowSettles) {
    startWith();
    auto& loop = platform::RunLoop::main();
    // Entering full screen, leaving it, and a live resize that also changes the view's size. They
    // run one after another on the same tour, so each has to find the suspension of the one before
    // ended.
    const auto transitions = std::to_array<std::function<void()>>({
        [&] { view->windowFullScreenChanged(true); },
        [&] { view->windowFullScreenChanged(false); },
        [&] {
            view->windowResizing();
            view->setFrameSize({200, 100});
        },
    });
    for (const auto& transition : transitions) {
        ASSERT_FALSE(tour::probe(controller).adaptSuspended());
        const double started = platform::mediaTime();
        transition();
        // Two waits, because right after the transition the suspension may not have begun: waiting
        // only for its end could succeed at once. The 0.05 s taken off the settle time below is
        // slack for the clock.
        EXPECT_TRUE(loop.runUntil([&] { return tour::probe(controller).adaptSuspended(); }, 10));
        EXPECT_TRUE(loop.runUntil([&] { return !tour::probe(controller).adaptSuspended(); }, 10));
        EXPECT_GE(platform::mediaTime() - started, platform::View::settleSeconds - 0.05);
    }
    EXPECT_EQ(view->drawableSize(), (platform::Size{200, 100})) << "the render scale follows the new size";
}

TEST_F(FlowTest, TheRenderScaleFollowsTheScreenAndTheSetting) {
    struct Case {
        platform::Size points;
        double backing;
        const char* setting;
        bool cpuRasterizer;
        platform::Size drawable;
        const char* logged; // the scale in effect and the floor, as the screen line shows them
    };
    // Worked through for the first screen: 2560 x 1440 points at a backing of 2 are 5120 x 2880
    // pixels, capped to 3840 x 2160. The setting 0.3 is raised to the floor of 0.5, which gives
    // 1920 x 1080; 2 is lowered to 1; 0.7 lies between and gives 2688 x 1512. With a floor of 1,
    // as on the 1920 x 1080 screen, each setting ends at the full size.
    const Case cases[] = {
        {{2560, 1440}, 2, "0.3", false, {1920, 1080}, "render scale 0.50 (floor 0.50)"}, // capped to 3840 x 2160
        {{2560, 1440}, 2, "2", false, {3840, 2160}, "render scale 1.00 (floor 0.50)"},
        {{2560, 1440}, 2, "0.7", false, {2688, 1512}, "render scale 0.70 (floor 0.50)"},
        {{2560, 1440}, 2, "0", false, {2560, 1440}, "render scale 0.67 (floor 0.50)"}, // automatic: the ladder's 2/3
        {{1920, 1080}, 1, "0.3", false, {1920, 1080}, "render scale 1.00 (floor 1.00)"},
        {{1920, 1080}, 1, "0", false, {1920, 1080}, "render scale 1.00 (floor 1.00)"},
        // A CPU rasteriser's floor is 0.5 on every screen.
        {{1920, 1080}, 1, "0.3", true, {960, 540}, "render scale 0.50 (floor 0.50)"},
        {{1920, 1080}, 1, "0", true, {1280, 720}, "render scale 0.67 (floor 0.50)"},
        {{1280, 720}, 1, "0.7", true, {896, 504}, "render scale 0.70 (floor 0.50)"},
        {{2560, 1440}, 2, "0.3", true, {1920, 1080}, "render scale 0.50 (floor 0.50)"},
    };
    for (const Case& c : cases) {
        configure(fullClass({"-renderScale", c.setting}));
        // Copies the traits now in force and changes only the rasteriser, so that the rest of the
        // device class stays as configured. The scoped object is declared before the view and the
        // controller and is therefore destroyed after them: the traits hold for their whole life
        // and end with the case.
        render::DeviceClass::Traits kind = render::DeviceClass::traits();
        kind.cpuRasterizer = c.cpuRasterizer;
        const render::DeviceClass::testing::ScopedTraits renderer(kind, render::DeviceClass::device());
        const auto screen = platform::View::makeHeadless(c.points, c.backing);
        const auto tour = std::make_shared<tour::TourController>();
        // The capture begins after the controller is built, so the one line counted below comes
        // from applyRenderScale(). The tour is neither attached nor started, so no frame and no
        // decision of the ladder can change the scale in between.
        LogCapture log;
        tour->applyRenderScale(*screen);
        const std::string which = std::to_string(int(c.points.width)) + " points x " + std::to_string(c.backing) +
                                  ", " + c.setting + (c.cpuRasterizer ? " (CPU rasteriser)" : "");
        EXPECT_EQ(screen->drawableSize(), c.drawable) << which;
        EXPECT_FALSE(screen->autoResizeDrawable());
        EXPECT_EQ(log.systemContaining(c.logged).size(), 1u) << which;
    }
}

} // namespace
} // namespace tour_test
