/*
 * Runs the music player against fake audio and a virtual clock, so that fades, crossfades and the
 * player's tick can be checked at precise times without sound. The fixture writes a track list to
 * a temporary folder, makes a player on it and moves the clock in small steps; the tests then read
 * volumes, opened tracks and log lines. The player works on a queue, so a request is sure to have
 * taken effect only after a drain, which advanceTo does at every step.
 */
#include "tour/MusicPlayer.hpp"

#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "support/FakeAudio.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"
#include "support/VirtualTime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <nlohmann/json.hpp>

namespace {

using testing_support::FakeAudioBackend;
using testing_support::FakeAudioPlayer;
using Names = std::vector<std::string>;

constexpr double kStart = 1000;

struct TrackSpec {
    std::string id;
    std::vector<std::string> worlds;
    double length = 100;
};

class MusicPlayerTest : public ::testing::Test {
protected:
    // Some tests drop their player themselves, hence the check. The 4 s outlast a crossfade and
    // the stop that follows it, about 3.8 s together.
    void TearDown() override {
        // Let pending fades and stops run before the player goes, so nothing outlives the test.
        if (player) advanceTo(elapsed() + 4);
        player.reset();
    }

    // Call this before makePlayer. The audio files are empty because the lookup only needs them to
    // exist; the fake backend gets its lengths separately, equal to those in the list. The title
    // is the id with a capital first letter, so track "a" is logged as "A".
    void writeTracks(const std::vector<TrackSpec>& specs) {
        nlohmann::json tracks = nlohmann::json::array();
        for (const auto& spec : specs) {
            std::string title = spec.id;
            title[0] = static_cast<char>(std::toupper(title[0]));
            tracks.push_back({{"id", spec.id}, {"file", spec.id}, {"title", title}, {"artist", "Someone"},
                              {"worlds", spec.worlds}, {"seconds", spec.length}});
            folder.write("music/" + spec.id + ".m4a", "");
            audio->lengths[spec.id] = spec.length;
        }
        folder.write("music_tracks.json", nlohmann::json{{"tracks", tracks}}.dump());
    }

    void makePlayer(const std::string& world = "mars", const std::string& group = "inner") {
        const auto root = folder.path();
        // The folder's path is captured by value because the player keeps this function after
        // makePlayer has returned.
        tour::MusicPlayer::Environment environment{
            [root](const std::string& name) -> std::optional<std::filesystem::path> {
                if (!std::filesystem::is_regular_file(root / name)) return std::nullopt;
                return root / name;
            },
            audio,
            [this] {
                std::lock_guard guard(randomLock);
                // With no numbers queued the answer is 0.0, which makes the choice of tracks
                // repeatable.
                if (randoms.empty()) return 0.0;
                const double r = randoms.front();
                randoms.pop_front();
                return r;
            },
        };
        player = std::make_unique<tour::MusicPlayer>(std::move(environment));
        player->setWorld(world, group);
        player->drain();
    }

    /// Moves the virtual clock to `seconds` after the start in steps of 0.05 s, letting the player's
    /// queue catch up before and after each.
    void advanceTo(double seconds) {
        player->drain(); // requests made so far run at the present time
        // Rounded to whole steps; a time already passed gives none, so the clock never runs
        // backwards here. Each step is worked out from the starting time, so rounding errors do
        // not add up.
        const long steps = std::lround((seconds - elapsed()) / 0.05);
        const double from = elapsed();
        for (long i = 1; i <= steps; ++i) {
            platform::VirtualClock::set(kStart + from + static_cast<double>(i) * 0.05);
            player->drain();
        }
    }
    double elapsed() const { return platform::mediaTime() - kStart; }

    std::shared_ptr<FakeAudioPlayer> playerNamed(std::size_t index) const { return audio->players().at(index); }
    Names musicLines() const { return log.systemContaining("music"); }

    testing_support::VirtualTime time{kStart};
    testing_support::TempFolder folder;
    std::shared_ptr<FakeAudioBackend> audio = std::make_shared<FakeAudioBackend>();
    testing_support::LogCapture log;
    std::mutex randomLock;
    std::deque<double> randoms;
    // Declared last so that it is destroyed first: its random function reaches randoms and
    // randomLock through the fixture.
    std::unique_ptr<tour::MusicPlayer> player;
};

TEST_F(MusicPlayerTest, StartsSilentlyUnderTheCoverAndFadesInAtTheReveal) {
    writeTracks({{"a", {"mars"}}});
    makePlayer();
    std::atomic<int> notices{0};
    auto& centre = platform::NotificationCenter::defaultCenter();
    const auto token = centre.addObserver(tour::MusicPlayer::trackChanged, std::nullopt,
                                          [&](const platform::Notification&) { ++notices; });
    EXPECT_TRUE(player->hasTracks());
    player->startSilently();
    player->drain();
    ASSERT_EQ(audio->opened(), Names{"a"});
    EXPECT_TRUE(playerNamed(0)->isPlaying());
    EXPECT_EQ(playerNamed(0)->volume(), 0);
    EXPECT_EQ(musicLines(), Names{"Nimbrel: music \"A\" for mars"});
    ASSERT_TRUE(player->nowTrack());
    EXPECT_EQ(player->nowTrack()->title, "A");
    EXPECT_EQ(player->nowTrack()->artist, "Someone");
    // The notice may arrive after the drain has returned, so the main loop runs until it has come.
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return notices > 0; }, 5));

    advanceTo(3);
    EXPECT_EQ(playerNamed(0)->volume(), 0);
    player->fadeIn();
    advanceTo(5);
    // The fade to 0.6 takes 4 s, so begun at 3 s it is half way at 5 s.
    EXPECT_NEAR(playerNamed(0)->volume(), 0.3, 1e-9);
    advanceTo(7);
    EXPECT_NEAR(playerNamed(0)->volume(), 0.6, 1e-9);
    EXPECT_EQ(audio->opened(), Names{"a"});
    centre.removeObserver(token);
}

TEST_F(MusicPlayerTest, ALoneQualifyingTrackCrossfadesToTheFirstOtherTrackAndBack) {
    writeTracks({{"u", {"venus"}, 30}, {"t", {"mars"}, 10}});
    makePlayer();
    player->play();
    advanceTo(5.9);
    EXPECT_EQ(audio->opened(), Names{"t"});
    // At 4 s before its end t gives way; no other track suits, so the first other one comes.
    advanceTo(6.1);
    ASSERT_EQ(audio->opened(), (Names{"t", "u"}));
    EXPECT_EQ(musicLines(), (Names{"Nimbrel: music \"T\" for mars", "Nimbrel: music crossfade to \"U\" for mars"}));
    advanceTo(7.75); // half way through the 3.5 s crossfade
    EXPECT_NEAR(playerNamed(0)->volume(), 0.3, 1e-9);
    EXPECT_NEAR(playerNamed(1)->volume(), 0.3, 1e-9);
    advanceTo(9.75);
    EXPECT_FALSE(playerNamed(0)->stopped());
    // The outgoing track is stopped about 0.3 s after the crossfade ends at 9.5 s.
    advanceTo(9.85);
    EXPECT_TRUE(playerNamed(0)->stopped());
    // u does not suit mars: the first tick after the crossfade brings t back.
    advanceTo(10.1);
    EXPECT_EQ(audio->opened(), (Names{"t", "u", "t"}));
    EXPECT_EQ(player->nowTrack()->title, "T");
}

TEST_F(MusicPlayerTest, ALoneTrackRepeatsThroughCrossfades) {
    writeTracks({{"x", {"all"}, 10}});
    makePlayer();
    player->play();
    advanceTo(6.1);
    EXPECT_EQ(audio->opened(), (Names{"x", "x"}));
    // The second x began at 6 s, so it is 4 s from its end at 12 s.
    advanceTo(11.9);
    EXPECT_EQ(audio->opened().size(), 2u);
    advanceTo(12.1);
    EXPECT_EQ(audio->opened().size(), 3u);
    EXPECT_TRUE(playerNamed(0)->stopped());
}

TEST_F(MusicPlayerTest, AWorldChangeCrossfadesAtTheNextTickUnlessTheEndIsJustAhead) {
    // Ticks come once a second. With 100 s, a change at 40.1 s acts at the tick of 41 s. With
    // 100.3 s, a change at 95.7 s meets the tick of 96 s with 4.3 s left and is held back; the
    // tick of 97 s, with 3.3 s left, starts the usual crossfade at a track's end, which already
    // picks b for the new world.
    const struct {
        double length;
        double stillAt;     // no crossfade yet
        double crossfadeBy; // the crossfade to b has started
    } cases[] = {
        {100, 40.9, 41.1},   // 60 s left: the next tick
        {100.3, 96.5, 97.1}, // 4.3 s left at the next tick: one tick later
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // A fresh backend for each case, so that the list of opened tracks starts empty.
        audio = std::make_shared<FakeAudioBackend>();
        writeTracks({{"a", {"mars"}, c.length}, {"b", {"venus"}}});
        makePlayer();
        const double start = elapsed();
        player->play();
        advanceTo(start + c.stillAt - 0.8); // just after a tick
        player->setWorld("venus", "inner");
        advanceTo(start + c.stillAt);
        EXPECT_EQ(audio->opened(), Names{"a"});
        advanceTo(start + c.crossfadeBy);
        EXPECT_EQ(audio->opened(), (Names{"a", "b"}));
        advanceTo(elapsed() + 4);
        player.reset();
    }
}

TEST_F(MusicPlayerTest, PlayWithinTheFadeOutOfAPauseKeepsPlaying) {
    writeTracks({{"a", {"mars"}}});
    makePlayer();
    player->play();
    advanceTo(5);
    player->pause();
    advanceTo(6);
    const auto a = playerNamed(0);
    // A pause fades 0.6 away in 1.5 s, which is 0.4 in the first second.
    EXPECT_NEAR(a->volume(), 0.6 - 0.4, 1e-9);
    player->play();
    advanceTo(7);
    // The fade back starts from the 0.2 reached and again takes 4 s, so it gains 0.1 a second.
    EXPECT_NEAR(a->volume(), 0.2 + 0.1, 1e-9);
    advanceTo(10);
    EXPECT_NEAR(a->volume(), 0.6, 1e-9);
    EXPECT_EQ(a->pauses(), 0);
    EXPECT_TRUE(a->isPlaying());
}

TEST_F(MusicPlayerTest, APausePausesAfterItsFadeAndPlayResumesTheSameTrack) {
    writeTracks({{"a", {"mars"}, 20}, {"b", {"mars"}}});
    makePlayer();
    player->play();
    advanceTo(5);
    player->pause();
    advanceTo(6.55);
    const auto a = playerNamed(0);
    EXPECT_EQ(a->pauses(), 0);
    advanceTo(6.65);
    EXPECT_EQ(a->pauses(), 1);
    // The pause falls at about 6.6 s, shortly after the fade's end at 6.5 s; the tolerance allows
    // for one step of the clock.
    EXPECT_NEAR(a->currentTime(), 6.6, 0.051);
    // No ticker while paused: the track's end passes without a crossfade.
    advanceTo(40);
    EXPECT_EQ(audio->opened(), Names{"a"});
    player->play();
    advanceTo(40.5);
    EXPECT_EQ(audio->opened(), Names{"a"});
    EXPECT_TRUE(a->isPlaying());
    EXPECT_NEAR(a->currentTime(), 7.1, 0.051);
    // Ticking again from the resume: the tick at 50 s finds a within 4 s of its end and brings b.
    advanceTo(49.9);
    // Resumed at 6.6 s into its 20 s, a has 4.4 s left at the tick of 49 s and 3.4 s at the tick
    // of 50 s.
    EXPECT_EQ(audio->opened(), Names{"a"});
    advanceTo(50.1);
    EXPECT_EQ(audio->opened(), (Names{"a", "b"}));
}

TEST_F(MusicPlayerTest, ATrackThatCannotOpenIsSkippedForThatAttempt) {
    writeTracks({{"a", {"mars"}, 10}, {"b", {"mars"}}});
    // The list still offers b, but opening it fails; the backend's opened list holds only tracks
    // that did open.
    audio->broken = {"b"};
    makePlayer();
    player->play();
    advanceTo(12);
    // The crossfade to b never happened, so a ran out and nothing followed.
    EXPECT_EQ(audio->opened(), Names{"a"});
    EXPECT_FALSE(playerNamed(0)->isPlaying());
    EXPECT_EQ(musicLines(), Names{"Nimbrel: music \"A\" for mars"});
    player->play(); // from the start
    advanceTo(13);
    EXPECT_TRUE(playerNamed(0)->isPlaying());
    EXPECT_NEAR(playerNamed(0)->currentTime(), 1, 1e-6);
}

TEST_F(MusicPlayerTest, NothingPlaysOrIsLoggedWhenSilencedOrWithoutUsableTracks) {
    enum class Setup { silenced, brokenList, noTrackOpens };
    for (const Setup setup : {Setup::silenced, Setup::brokenList, Setup::noTrackOpens}) {
        SCOPED_TRACE(static_cast<int>(setup));
        audio = std::make_shared<FakeAudioBackend>();
        writeTracks({{"a", {"all"}}});
        // This entry lacks the artist, worlds and seconds that writeTracks gives, and the player
        // then has no tracks. In the other two setups the list is good and hasTracks is true, yet
        // nothing may open or be announced.
        if (setup == Setup::brokenList)
            folder.write("music_tracks.json", R"({"tracks": [{"id": "a", "file": "a", "title": "A"}]})");
        if (setup == Setup::noTrackOpens) audio->broken = {"a"};
        makePlayer();
        if (setup == Setup::silenced) player->silenced = true;
        EXPECT_EQ(player->hasTracks(), setup != Setup::brokenList);
        player->startSilently();
        player->fadeIn();
        player->setWorld("venus", "");
        player->play();
        advanceTo(elapsed() + 3);
        player->pause();
        advanceTo(elapsed() + 3);
        EXPECT_TRUE(audio->opened().empty());
        EXPECT_FALSE(player->nowTrack());
        player.reset();
    }
    // One log capture spans all three setups, so this covers every round.
    EXPECT_TRUE(musicLines().empty());
}

} // namespace
