/*
 * Plays a real AAC track through GStreamer and hands the backend files that it has to refuse.
 * Playback and fades run in real time on the null output, so the first test sleeps between its
 * checks and allows a range while something is moving. A file that cannot be played gives a null
 * player and no log line.
 */
#include "platform/audio/GstAudioBackend.hpp"

#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::GstAudioBackend;

// The sample track "blue-hour" is nine seconds of a chord.
const fs::path kTrack = fs::path(NIMBREL_SAMPLE_APP) / "Contents" / "Resources" / "music" / "blue-hour.m4a";
constexpr double kTrackSeconds = 9;

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Stream buffer iterators copy each byte as it is, white space included; a file that cannot be
// opened gives an empty string, which the size check in the test catches.
std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(GstAudioPlayer, PlaysASampleTrackOnTheNullOutputWithItsLengthAndFades) {
    GstAudioBackend backend(GstAudioBackend::Output::null);
    const auto player = backend.open(kTrack);
    ASSERT_NE(player, nullptr) << "the MP4 demuxer or the AAC decoder of GStreamer is missing";
    EXPECT_NEAR(player->duration(), kTrackSeconds, 0.05);
    EXPECT_FALSE(player->isPlaying());

    player->setVolume(0);
    player->play();
    player->setVolume(0.6, 0.6);
    EXPECT_TRUE(player->isPlaying());
    sleepFor(0.3);
    // Half of the 0.6 s fade has passed, so the volume is near 0.3; the range allows for late
    // wake-ups.
    EXPECT_GT(player->volume(), 0.05);
    EXPECT_LT(player->volume(), 0.55);
    sleepFor(0.5);
    EXPECT_DOUBLE_EQ(player->volume(), 0.6);
    const double played = player->currentTime();
    EXPECT_GT(played, 0.4); // the null output keeps real time
    EXPECT_LT(played, 3.0);

    player->pause();
    EXPECT_FALSE(player->isPlaying());
    const double pausedAt = player->currentTime();
    sleepFor(0.2);
    EXPECT_NEAR(player->currentTime(), pausedAt, 0.02);
    player->play();
    EXPECT_TRUE(player->isPlaying());
    player->stop();
    EXPECT_FALSE(player->isPlaying());
}

TEST(GstAudioPlayer, FilesThatAreNotPlayableAudioOpenNothingAndSayNothing) {
    testing_support::TempFolder folder;
    const std::string track = bytesOf(kTrack);
    ASSERT_GT(track.size(), 1000u);
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty.m4a", ""},
        {"text.m4a", "these words are no music at all, however long they go on for"},
        {"truncated.m4a", track.substr(0, track.size() / 2)},
    };
    // Starts before the backend, so messages from its setup would be caught too.
    testing_support::LogCapture log;
    GstAudioBackend backend(GstAudioBackend::Output::null);
    for (const auto& c : cases) EXPECT_EQ(backend.open(folder.write(c.name, c.content)), nullptr) << c.name;
    EXPECT_EQ(backend.open(folder.path() / "absent.m4a"), nullptr);
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
