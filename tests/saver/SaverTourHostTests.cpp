/*
 * Drives the tour host with a fake player and a scheduler advanced by hand, so times in the log
 * are exact. The host makes its player during construction, then notices scene changes and the
 * reveal at timer ticks. Results are read from captured log lines and from what the player
 * recorded.
 */
#include "FakeSaverHost.hpp"

#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

namespace {

using saver::SaverTourHost;
using saver_test::FakePlayer;
using saver_test::FakeScheduler;

struct Fixture {
    // The host is built in the body because its callbacks run during construction and use the
    // flags, which have their initial values by then.
    Fixture() : player(std::make_shared<FakePlayer>()) {
        host = std::make_unique<SaverTourHost>(
            platform::Rect{0, 0, 1920, 1080}, false,
            [this](bool playsMusic) {
                madeWithMusic = playsMusic;
                EXPECT_TRUE(optionsApplied) << "the options are copied before the tour is made";
                return player;
            },
            scheduler, [this] { optionsApplied = true; }, [] { return std::string("labels=true"); });
    }
    // Declared before the host and so destroyed after it: the host can still reach the scheduler
    // while it is being destroyed.
    FakeScheduler scheduler;
    std::shared_ptr<FakePlayer> player;
    bool optionsApplied = false;
    bool madeWithMusic = true;
    std::unique_ptr<SaverTourHost> host;
};

TEST(SaverTourHost, LogsEachSceneOnceKeyedByWorldAndSite) {
    // Must exist before the fixture, whose construction already logs the tour start.
    testing_support::LogCapture log;
    Fixture f;
    EXPECT_FALSE(f.madeWithMusic);
    EXPECT_EQ(log.systemContaining("Nimbrel saver: tour start (labels=true)").size(), 1u);
    f.scheduler.advance(1);
    EXPECT_TRUE(log.systemContaining("scene ").empty()) << "no line before the first world";
    f.player->scene = FakePlayer::Scene{"earth", "s1", "Crater"};
    f.scheduler.advance(0.5);
    // The unchanged scene adds no line as the clock goes from 1.5 to 4.5 s. Mars then repeats the
    // site id and title, so only the world tells the two apart.
    f.scheduler.advance(3);
    f.player->scene = FakePlayer::Scene{"mars", "s1", "Crater"};
    f.scheduler.advance(0.5);
    const auto lines = log.systemContaining("scene ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Nimbrel saver: scene earth/s1 \"Crater\" at 1.5 s");
    EXPECT_EQ(lines[1], "Nimbrel saver: scene mars/s1 \"Crater\" at 5.0 s");
}

TEST(SaverTourHost, LogsTheRevealOnceAtTheFirstTickAfterIt) {
    testing_support::LogCapture log;
    Fixture f;
    // The reveal falls between ticks, at 1.2 s, and is logged with the tick's time, 1.5 s.
    f.scheduler.advance(1.2);
    f.player->revealed = true;
    f.scheduler.advance(2);
    const auto lines = log.systemContaining("tour revealed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Nimbrel saver: tour revealed at 1.5 s");
}

TEST(SaverTourHost, TearsDownOnceAndCountsTheControllersStillAlive) {
    testing_support::LogCapture log;
    FakeScheduler scheduler;
    std::vector<std::shared_ptr<FakePlayer>> players;
    std::vector<std::unique_ptr<SaverTourHost>> hosts;
    for (int i = 0; i < 3; ++i) {
        players.push_back(std::make_shared<FakePlayer>());
        hosts.push_back(std::make_unique<SaverTourHost>(
            platform::Rect{0, 0, 800, 600}, true, [&, i](bool) { return players[std::size_t(i)]; }, scheduler,
            [] {}, [] { return std::string(); }));
    }
    hosts[0]->teardown();
    hosts[0]->teardown();
    EXPECT_EQ(players[0]->teardowns, 1);
    EXPECT_EQ(log.systemContaining("tour torn down").size(), 1u);
    hosts[0].reset();
    EXPECT_EQ(log.systemContaining("tour host freed").size(), 1u);
    // Drops the test's own reference, so player 0 is gone if its host let go too: two of three
    // remain. The count is due between 1.9 and 2.1 s.
    players[0].reset();
    scheduler.advance(1.9);
    EXPECT_TRUE(log.systemContaining("alive").empty());
    scheduler.advance(0.2);
    EXPECT_EQ(log.systemContaining("Nimbrel saver: 2 tour controller(s) alive").size(), 1u);
    // The scene timer of a torn-down host is stopped.
    players[1]->scene = FakePlayer::Scene{"earth", "s1", "A"};
    hosts[1]->teardown();
    scheduler.advance(1);
    EXPECT_TRUE(log.systemContaining("scene ").empty());
}

TEST(SaverTourHost, ExtraTopInsetOfTheScreensUnsafeStrip) {
    // A 1000-point-high screen with a 32-point strip at its top (y up).
    const platform::Rect screen{0, 0, 1920, 1000};
    // The strip begins at 1000 - 32 = 968. A window top at 990 reaches 22 points into it, one at
    // 900 none; an inset the view already has is subtracted.
    const struct {
        const char* name;
        double windowTop;
        double viewInset;
        double screenInset;
        double extra;
    } cases[] = {
        {"reaching the top edge", 1000, 0, 32, 32}, {"10 points lower", 990, 0, 32, 22},
        {"below the strip", 900, 0, 32, 0},         {"view keeps 32 free", 1000, 32, 32, 0},
        {"no strip", 1000, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // With y up the rectangle's origin is its bottom edge, hence the top less the height of
        // 500.
        const saver::SafeAreaInput input{screen, {0, c.windowTop - 500, 800, 500}, c.screenInset, c.viewInset};
        EXPECT_DOUBLE_EQ(saver::extraTopInset(input), c.extra) << c.name;
    }
    EXPECT_EQ(saver::extraTopInset(std::nullopt), 0);

    // The host hands the inset to its tour, and takes it back when the window leaves the strip.
    Fixture f;
    f.host->updateSafeArea(saver::SafeAreaInput{screen, {0, 490, 800, 500}, 32, 0});
    EXPECT_DOUBLE_EQ(f.player->extraTop, 22);
    f.host->updateSafeArea(std::nullopt);
    EXPECT_DOUBLE_EQ(f.player->extraTop, 0);
}

} // namespace
