/*
 * Drives saver views and their coordinator through a fake host and checks which views hold a tour,
 * what their posters show and what is logged. A test makes views, starts or stops them, and then
 * drains or advances host.scheduler, because the coordinator defers much of its work to a
 * reconcile run from there. The results are read back from tour(), poster.mode, started and the
 * captured log. Two tests also run the real main run loop, since a file watch and a posted
 * notification arrive through it. The last test covers the parser of host scripts, which needs no
 * host.
 */
#include "FakeSaverHost.hpp"

#include "platform/dispatch/FileWatch.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/dispatch/Termination.hpp"
#include "platform/foundation/Defaults.hpp"
#include "saver/SaverOptions.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

using saver::SaverPosterView;
using saver::SaverView;
using saver_test::FakeHost;
using Mode = SaverPosterView::Mode;

// A view plays exactly while it holds a tour host. This says nothing about whether that tour has
// drawn a frame yet.
bool playing(const std::shared_ptr<SaverView>& view) { return view->tour() != nullptr; }
// The pointer is tested first because a view that does not play has no tour to ask, so such a view
// counts as silent.
bool music(const std::shared_ptr<SaverView>& view) { return view->tour() && view->tour()->playsMusic(); }

TEST(SaverView, PreviewLikeBySizeAndDisplayIndexByOverride) {
    FakeHost host;
    // The limits are exclusive: 479 wide or 269 high is preview-like, while 480 x 270 is not. A
    // view with a zero side is not preview-like either, although {0, 100} lies below both limits.
    // The preview flag decides by itself, even at 1920 x 1080.
    const struct {
        platform::Size size;
        bool preview;
        bool previewLike;
    } cases[] = {{{479, 1080}, false, true}, {{1920, 269}, false, true}, {{480, 270}, false, false},
                 {{0, 0}, false, false},     {{0, 100}, false, false},  {{1920, 1080}, true, true}};
    for (const auto& c : cases) {
        const auto view = SaverView::make(*host.coordinator, {0, 0, c.size.width, c.size.height}, c.preview);
        EXPECT_EQ(view->isPreviewLike(), c.previewLike) << c.size.width << " x " << c.size.height;
    }
    const auto view = host.view(1);
    // An override of 0 or more would be pointless to test with display 1, so 2 is used to show
    // that it wins over the window's own display. With -1 the window's display counts again, and
    // without a window there is no index at all.
    view->nbScreenIndexOverride = 2;
    EXPECT_EQ(view->screenIndex(), 2);
    view->nbScreenIndexOverride = -1;
    EXPECT_EQ(view->screenIndex(), 1);
    view->moveToWindow(std::nullopt);
    EXPECT_EQ(view->screenIndex(), std::nullopt);
}

TEST(SaverView, SerialsCountEveryViewAndTheLogNamesThem) {
    testing_support::LogCapture log;
    FakeHost host;
    const auto a = host.view(0);
    const auto b = host.view(1);
    const auto preview = SaverView::make(*host.coordinator, {0, 0, 200, 112}, true);
    // Serials are compared with the first view's rather than with fixed numbers, so views made by
    // earlier tests in the same process do not matter.
    EXPECT_EQ(b->serial(), a->serial() + 1);
    EXPECT_EQ(preview->serial(), a->serial() + 2);
    const int serial = preview->serial();
    EXPECT_EQ(log.systemContaining("view #" + std::to_string(serial) + " init {{0, 0}, {200, 112}} preview=1").size(),
              1u);
    // This view is made directly and never moved to a window, which is why its start is logged
    // with display none.
    const auto windowless = SaverView::make(*host.coordinator, {0, 0, 800, 600}, false);
    windowless->startAnimation();
    EXPECT_EQ(log.systemContaining("view #" + std::to_string(windowless->serial()) +
                                   " start (preview-like 0, display none, {{0, 0}, {800, 600}})")
                  .size(),
              1u);
    // A stop of a view that never started is still logged and reconciles at once.
    const auto before = log.systemContaining("tour").size();
    a->stopAnimation();
    EXPECT_EQ(log.systemContaining("view #" + std::to_string(a->serial()) + " stop").size(), 1u);
    EXPECT_EQ(log.systemContaining("tour").size(), before);
}

TEST(SaverView, TheHiddenClockStartsOnlyAfterTheWindowWasSeen) {
    FakeHost host;
    const auto view = SaverView::make(*host.coordinator, {0, 0, 1920, 1080}, false);
    // The window comes up not yet visible. That must not set hiddenSince, or a view would be
    // counted as hidden before it was ever shown.
    view->moveToWindow(SaverView::Window{0, false, std::nullopt});
    EXPECT_FALSE(view->hiddenSince);
    view->occlusionChanged(true);
    view->occlusionChanged(false);
    ASSERT_TRUE(view->hiddenSince);
    const double first = *view->hiddenSince;
    // A second report of the same hidden state, three seconds later, must keep the first time. If
    // each report restarted the clock, a window reported often enough would never reach the hidden
    // limit.
    host.scheduler.advance(3);
    view->occlusionChanged(false);
    EXPECT_EQ(view->hiddenSince, first);
    view->occlusionChanged(true);
    EXPECT_FALSE(view->hiddenSince);
    view->occlusionChanged(false);
    // Leaving the window clears the time too, though the last report said hidden.
    view->moveToWindow(std::nullopt);
    EXPECT_FALSE(view->hiddenSince);
}

TEST(SaverCoordinator, ASecondStartOnTheSameDisplayRetiresTheFirst) {
    testing_support::LogCapture log;
    FakeHost host;
    const auto first = host.view(0);
    const auto second = host.view(0);
    const auto other = host.view(1);
    first->startAnimation();
    other->startAnimation();
    host.scheduler.drain();
    ASSERT_TRUE(playing(first));
    host.scheduler.advance(1);
    // The second view takes display 0 while the first still plays there. The start must clear the
    // first view's started flag and end its tour, and leave the view on display 1 started.
    second->startAnimation();
    host.scheduler.drain();
    EXPECT_FALSE(first->started);
    EXPECT_TRUE(other->started);
    EXPECT_FALSE(playing(first));
    EXPECT_TRUE(playing(second));
    // Tour hosts are listed in the order they were made, so the front one is the first view's.
    EXPECT_EQ(host.players.front()->teardowns, 1);
    // The bare text is counted over all views, so exactly one retirement took place; the next
    // check pins which view gave way to which.
    EXPECT_EQ(log.systemContaining("retired by").size(), 1u);
    EXPECT_EQ(log.systemContaining("view #" + std::to_string(first->serial()) + " retired by #" +
                                   std::to_string(second->serial()))
                  .size(),
              1u);
}

TEST(SaverCoordinator, OneDisplayPlaysUnlessAllDisplaysIsOn) {
    // The plays and music columns follow the start order, not the display number. With all
    // displays off, display 0 plays whether it starts first or second; for displays 1 and 2, the
    // one started later plays. With all displays on every view plays, but music comes from one
    // alone: in {0, 1, 2} that is display 0, and in {none, 1} the view without a display.
    const struct {
        bool allDisplays;
        std::vector<std::optional<int>> displays; // started in this order
        std::vector<bool> plays;
        std::vector<bool> music;
    } cases[] = {
        {false, {0, 1}, {true, false}, {true, false}},
        {false, {1, 0}, {false, true}, {false, true}},
        {false, {1, 2}, {false, true}, {false, true}},
        {true, {0, 1, 2}, {true, true, true}, {true, false, false}},
        {true, {std::nullopt, 1}, {true, true}, {true, false}},
    };
    for (const auto& c : cases) {
        FakeHost host;
        host.allDisplays = c.allDisplays;
        std::vector<std::shared_ptr<SaverView>> views;
        for (const auto& display : c.displays) {
            views.push_back(host.view(display));
            views.back()->startAnimation();
            // The pause gives the starts different times on the fake clock, which the {1, 2} case
            // needs to have a later one. It also lets the work deferred by the last start run
            // before the checks.
            host.scheduler.advance(0.5);
        }
        for (std::size_t i = 0; i < views.size(); ++i) {
            EXPECT_EQ(playing(views[i]), c.plays[i]) << "case allDisplays " << c.allDisplays << ", view " << i;
            EXPECT_EQ(music(views[i]), c.music[i]) << "case allDisplays " << c.allDisplays << ", view " << i;
            // A full-size view left without a tour stays black and does not fall back to the
            // poster.
            if (!c.plays[i]) {
                EXPECT_EQ(views[i]->poster.mode, Mode::black);
            }
        }
    }
}

TEST(SaverCoordinator, PostersOfViewsThatDoNotPlay) {
    FakeHost host;
    const auto preview = host.view(0, {200, 112}, true);
    const auto display = host.view(1);
    const auto idle = host.view(2);
    preview->startAnimation();
    display->startAnimation();
    // The data goes missing before the first drain, so neither started view has had a tour yet.
    // The preview still shows its poster, the started display asks for the app, and the view that
    // never started stays black.
    host.dataAvailable = false;
    host.scheduler.drain();
    EXPECT_FALSE(playing(preview));
    EXPECT_EQ(preview->poster.mode, Mode::poster);
    EXPECT_EQ(display->poster.mode, Mode::needsApp);
    EXPECT_EQ(idle->poster.mode, Mode::black);
    EXPECT_FALSE(playing(display));
    host.dataAvailable = true;
    // Nothing announces that the data is back, so the test reconciles by hand. The effect is
    // immediate, with no drain before the checks.
    host.coordinator->reconcile();
    EXPECT_EQ(preview->poster.mode, Mode::poster);
    EXPECT_EQ(display->poster.mode, Mode::black);
    EXPECT_TRUE(playing(display));
}

TEST(SaverCoordinator, SleepStopsToursAndTheyReturnAfterTheLastWake) {
    testing_support::LogCapture log;
    FakeHost host;
    const auto view = host.view(0);
    view->startAnimation();
    host.scheduler.drain();
    ASSERT_TRUE(playing(view));
    // The tour must be gone as soon as this call returns; the scheduler is not run in between.
    host.coordinator->setAsleep(true, saver::SaverCoordinator::screensDidSleep);
    EXPECT_FALSE(playing(view));
    // The first wake is followed by another one second later. The check at 1.4 s after the second
    // is already 2.4 s after the first, and the tour is still off; 0.2 s later it is back. The
    // wait therefore ends between 1.4 and 1.6 s after the last wake.
    host.coordinator->setAsleep(false, saver::SaverCoordinator::screensDidWake);
    host.scheduler.advance(1.0);
    host.coordinator->setAsleep(false, saver::SaverCoordinator::didWake);
    host.scheduler.advance(1.4);
    EXPECT_FALSE(playing(view)) << "the second wake restarts the wait";
    host.scheduler.advance(0.2);
    EXPECT_TRUE(playing(view));
    // A sleep within the wait keeps the tours off.
    host.coordinator->setAsleep(true, saver::SaverCoordinator::willSleep);
    host.coordinator->setAsleep(false, saver::SaverCoordinator::didWake);
    host.scheduler.advance(1);
    host.coordinator->setAsleep(true, saver::SaverCoordinator::screensDidSleep);
    // Five seconds are far longer than the wait, so a restart left pending by the wake before this
    // sleep would have shown itself.
    host.scheduler.advance(5);
    EXPECT_FALSE(playing(view));
    EXPECT_TRUE(host.coordinator->displaysAsleep());
    EXPECT_EQ(log.systemContaining("Nimbrel saver: DidWake").size(), 2u);
}

TEST(SaverCoordinator, AWindowHiddenForTenSecondsLosesItsTour) {
    FakeHost host;
    const auto view = host.view(0);
    view->startAnimation();
    host.scheduler.drain();
    view->occlusionChanged(false);
    // The two steps bracket the limit: at 9.9 s hidden the tour still plays, at 10.2 s it is gone.
    host.scheduler.advance(9.9);
    EXPECT_TRUE(playing(view));
    // The flag is cleared by hand while the tour still plays, so finding it set later shows that
    // losing the tour asked for the redraw.
    view->poster.needsDisplay = false;
    host.scheduler.advance(0.3);
    EXPECT_FALSE(playing(view));
    EXPECT_TRUE(view->poster.needsDisplay) << "the poster covers the tour's last frame again";
    view->occlusionChanged(true);
    host.scheduler.drain();
    EXPECT_TRUE(playing(view));
    // The list keeps the hosts of ended tours as well, so two entries mean that the tour was made
    // anew.
    EXPECT_EQ(host.players.size(), 2u) << "a new tour host, not the old one";
}

TEST(SaverCoordinator, ABurstOfRegistrationsGivesOneReconcile) {
    int reconciles = 0;
    // The changed service turns reads of the option into a count of reconciles.
    FakeHost host([&](saver::SaverCoordinator::Services& s) {
        s.allDisplays = [&] {
            ++reconciles; // read once by every reconcile
            return false;
        };
    });
    std::vector<std::shared_ptr<SaverView>> views;
    // Five views register without the scheduler running in between, so their requests pile up and
    // must merge into one. The catalog preload, too, must happen once and not once for each view.
    for (int i = 0; i < 5; ++i) views.push_back(SaverView::make(*host.coordinator, {0, 0, 1920, 1080}, false));
    host.scheduler.drain();
    EXPECT_EQ(reconciles, 1);
    EXPECT_EQ(host.preloads, 1);
}

TEST(SaverCoordinator, AStopAnnouncementStopsEveryFullSizeView) {
    testing_support::LogCapture log;
    FakeHost host;
    const auto a = host.view(0);
    const auto b = host.view(1);
    const auto never = host.view(2);
    const auto preview = host.view(3, {200, 112}, true);
    // With all displays on both started views get a tour, which is why two tours are expected to
    // go off below.
    host.allDisplays = true;
    a->startAnimation();
    b->startAnimation();
    preview->startAnimation();
    host.scheduler.drain();
    // Four views exist, but the announcement counts two: the third never started, and the preview
    // is left running.
    host.coordinator->saverWillStop(saver::SaverCoordinator::willStop);
    EXPECT_EQ(log.systemContaining("com.apple.screensaver.willstop: stopping 2 view(s)").size(), 1u);
    EXPECT_FALSE(a->started || b->started || never->started);
    EXPECT_TRUE(preview->started);
    EXPECT_FALSE(playing(a) || playing(b));
    EXPECT_EQ(log.systemContaining("tour off").size(), 2u);
}

// A tour's start takes seconds of the main thread on a busy machine, which the teardown would wait for:
// once a termination signal has come no tour starts, and one that plays already plays on until the
// teardown ends it.
TEST(SaverCoordinatorDeathTest, NoTourStartsOnceTheProgramIsEnding) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, whose expectations would not reach this one. It therefore
    // prints its findings to stderr, where the pattern is matched. The streams are flushed first
    // because _exit leaves without flushing them or running destructors. The first view must start
    // before the signal and the second after it, so one tour in total shows that the old one was
    // kept and no new one made.
    EXPECT_EXIT(
        {
            platform::Termination::install(300);
            FakeHost host;
            host.allDisplays = true;
            const auto first = host.view(0);
            first->startAnimation();
            host.scheduler.drain();
            ::raise(SIGTERM);
            const auto second = host.view(1);
            second->startAnimation();
            host.scheduler.drain();
            std::fprintf(stderr, "first %d, second %d, tours %zu\n", playing(first), playing(second),
                         host.players.size());
            std::fflush(nullptr);
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "first 1, second 0, tours 1");
}

TEST(SaverCoordinator, IdleExit) {
    // A missing setting means 65 s in a system host and no exit on the desktop; zero or less turns
    // the exit off. In the system host 60 s after the stop is too early and 70 s is enough,
    // provided that a view has started and no options window is open. A setting given on the
    // desktop also applies to a view that never started: with 30, the host has exited by 36 s.
    const struct {
        const char* name;
        bool inSystemHost;
        std::optional<double> setting;
        bool start;
        bool sheet;
        double idle;
        bool exits;
    } cases[] = {
        {"system host, never started", true, std::nullopt, false, false, 200, false},
        {"system host, stopped, after 65 s", true, std::nullopt, true, false, 70, true},
        {"system host, stopped, before 65 s", true, std::nullopt, true, false, 60, false},
        {"system host, options window open", true, std::nullopt, true, true, 200, false},
        {"zero never exits", true, 0.0, true, false, 200, false},
        {"negative never exits", true, -5.0, true, false, 200, false},
        {"desktop without the key", false, std::nullopt, true, false, 200, false},
        {"desktop with 30, never started", false, 30.0, false, false, 36, true},
    };
    for (const auto& c : cases) {
        testing_support::LogCapture log;
        FakeHost host([&](saver::SaverCoordinator::Services& s) {
            s.inSystemHost = c.inSystemHost;
            s.idleExitSetting = [setting = c.setting] { return setting; };
            s.sheetVisible = [sheet = c.sheet] { return sheet; };
        });
        auto view = host.view(0);
        // The idle time begins with this stop. The view itself stays alive, so the exit must not
        // wait until no view is left; the log line counts it.
        if (c.start) {
            view->startAnimation();
            host.scheduler.drain();
            view->stopAnimation();
        }
        host.scheduler.advance(c.idle);
        // The fake host records the exit codes it is handed instead of ending the process, so an
        // empty list means that no exit was asked for.
        EXPECT_EQ(!host.exits.empty(), c.exits) << c.name;
        if (c.exits) {
            EXPECT_EQ(host.exits.front(), 0);
            EXPECT_EQ(log.systemContaining("with 1 view(s), exiting the host").size(), 1u) << c.name;
        }
    }
}

TEST(SaverCoordinator, AnOptionsSaveOfAnotherProcessAppliesAtOnce) {
    // The stores as the saver sees them, and the options window's own copy of the options file.
    testing_support::TempFolder folder;
    platform::Defaults standard(folder.path() / "settings.json");
    // The store is given the address of the standard defaults, so those must be declared first and
    // outlive it.
    platform::Defaults store(folder.path() / "saver.json", &standard);
    saver::SaverOptions::registerDefaults(store);
    // Both services go back to the store at each call, so a reconcile after a save sees the new
    // values and not those of the start.
    FakeHost host([&](saver::SaverCoordinator::Services& s) {
        s.allDisplays = [&] { return store.boolean("allDisplays"); };
        s.applyOptions = [&] { saver::SaverOptions::applyToStandard(store, standard); };
    });
    // The watch turns a change of the options file into optionsSaved. Declared after the host, it
    // is destroyed before the host its callback refers to.
    const auto watch = platform::FileWatch::watch(store.file(), [&] { host.coordinator->optionsSaved(); });
    ASSERT_TRUE(watch);
    const auto first = host.view(0);
    const auto second = host.view(1);
    first->startAnimation();
    second->startAnimation();
    host.scheduler.drain();
    ASSERT_TRUE(playing(first));
    ASSERT_FALSE(playing(second));

    {
        // A second Defaults object on the same file plays the other process. It shares no memory
        // with the store, so the new values can reach the coordinator only through the file.
        platform::Defaults window(folder.path() / "saver.json");
        window.set("allDisplays", true);
        window.set("labelsEnabled", false);
        ASSERT_TRUE(window.synchronize());
    }
    // The watch reports on the main run loop, so that must run; five seconds bound the wait. The
    // fake scheduler is not advanced here, so the second tour must come from optionsSaved itself.
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return playing(second); }, 5))
        << "every display plays once the saved option is seen";
    EXPECT_TRUE(playing(first));
    // One host for each view makes two; a restart of the first tour would have made a third.
    EXPECT_EQ(host.players.size(), 2u) << "the tour already playing goes on";
    EXPECT_FALSE(standard.boolean("labelsEnabled")) << "the tours to come get the saved options";
    EXPECT_FALSE(standard.has("allDisplays"));
}

TEST(SaverCoordinator, HostNotificationsReachItOnTheMainQueue) {
    // The real centres and the main queue: a posted stop clears the started views.
    testing_support::LogCapture log;
    FakeHost host;
    auto services = saver::SaverCoordinator::Services{};
    services.scheduler = &host.scheduler;
    services.dataAvailable = [] { return true; };
    services.preloadCatalog = [] {};
    services.allDisplays = [] { return false; };
    services.idleExitSetting = [] { return std::optional<double>(); };
    services.exit = [](int) {};
    // This test builds its own coordinator and borrows just the scheduler of the fake host. The
    // host is declared earlier, so the scheduler outlives the coordinator that points to it.
    saver::SaverCoordinator coordinator(services);
    const auto view = SaverView::make(coordinator, {0, 0, 1920, 1080}, false);
    view->moveToWindow(SaverView::Window{0, true, std::nullopt});
    view->startAnimation();
    platform::NotificationCenter::distributedCenter().post(saver::SaverCoordinator::willStop);
    // The post may be delivered only once the loop runs, so the loop runs until the view has
    // stopped, for at most five seconds.
    platform::RunLoop::main().runUntil([&] { return !view->started; }, 5);
    EXPECT_FALSE(view->started);
}

} // namespace

#include "saver/HostScript.hpp"

namespace {

TEST(HostScript, ReadsStepsAndNamesTheFirstBadOne) {
    using K = saver::HostScript::Kind;
    // Uneven spaces and the semicolon at the end are deliberate: they must neither fail nor add an
    // empty step.
    const auto script = saver::HostScript::parse(" start 0; wait 2.5;hide 1 ; sleep; wake;screens; willstop; quit;");
    ASSERT_TRUE(script);
    // A step holds its kind, a view number and a time in seconds. What a step does not use stays
    // 0, so "wait 2.5" becomes {wait, 0, 2.5} and "hide 1" becomes {hide, 1, 0}.
    const std::vector<saver::HostScript::Step> expected = {{K::start, 0, 0}, {K::wait, 0, 2.5}, {K::hide, 1, 0},
                                                           {K::sleep, 0, 0}, {K::wake, 0, 0},   {K::screens, 0, 0},
                                                           {K::willStop, 0, 0}, {K::quit, 0, 0}};
    EXPECT_EQ(script->steps, expected);
    // Each entry breaks one rule: an argument missing, not a number, negative, not finite, too
    // large, given to a step that takes none, or one too many; "jump" is no step at all.
    for (const char* bad : {"start", "start x", "start -1", "wait -1", "wait nan", "wait 1e9", "sleep 2", "jump 1",
                            "start 1 2"}) {
        std::string failure;
        EXPECT_FALSE(saver::HostScript::parse(std::string("start 0; ") + bad, &failure)) << bad;
        // The failure is the raw text between the semicolons, with its leading space: "start 0;
        // jump 1" reports " jump 1".
        EXPECT_EQ(failure, std::string(" ") + bad);
    }
}

} // namespace
