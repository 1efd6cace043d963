// What one frame of the Sun shows: the channel cross-fades, the sequence playback, the sheet matrices
// and the Sun's rotation.

#include "space/StarFrame.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace space {
namespace {

// Checks the pure functions that decide what a moment of the Sun shows, each against values worked
// out by hand. channelMix() turns a site's keys and a time into the weights of white light and up
// to two channels; playback() turns a time into an instant and a pair of frames to blend. Both
// take an optional pinned value that overrides the time. starMatrix() and bodyFromEcliptic() are
// checked for their axis conventions. Small builders such as this one make the sites, keys and
// sequences, so no device or image is needed.
data::StarSite siteWithKeys(std::vector<data::StarSite::Key> keys) {
    data::StarSite site;
    site.channels = std::move(keys);
    return site;
}

// Without a fade the key gets the default of 3 s, on which the table below relies.
data::StarSite::Key key(double t, const std::string& channel, std::optional<double> fade = std::nullopt) {
    return {t, channel, fade};
}

// In each case the white-light weight and the channel weights add up to 1.
struct MixCase {
    const char* what;
    std::vector<data::StarSite::Key> keys;
    double time;
    double wl;
    // While two channels cross, a is the one coming in and b the one going out. When the picture
    // fades back to white light, the outgoing channel stands in a and b is empty.
    std::optional<ChannelWeight> a, b;
};

TEST(StarChannelMix, KeysCrossFadeFromChannelToChannel) {
    // A key's fade starts at its time: with a key at 100 and a fade of 4 s, time 102 is halfway
    // and both weights are 0.5. In the last case 1e-6 s of a 1000 s fade is a progress of 1e-9,
    // too little to be worth binding a second channel.
    const MixCase cases[] = {
        {"no key reached yet: white light", {key(10, "Q")}, 5, 1, std::nullopt, std::nullopt},
        {"a first key at 0 shows at once", {key(0, "Q")}, 0, 0, ChannelWeight{"Q", 1}, std::nullopt},
        {"halfway into the default 3 s fade", {key(10, "Q")}, 11.5, 0.5, ChannelWeight{"Q", 0.5}, std::nullopt},
        {"the fade done", {key(10, "Q")}, 13, 0, ChannelWeight{"Q", 1}, std::nullopt},
        {"channel to channel", {key(0, "P"), key(100, "Q", 4)}, 102, 0, ChannelWeight{"Q", 0.5}, ChannelWeight{"P", 0.5}},
        {"keys in any order", {key(100, "Q", 4), key(0, "P")}, 102, 0, ChannelWeight{"Q", 0.5}, ChannelWeight{"P", 0.5}},
        {"back to white light", {key(0, "P"), key(100, "white", 4)}, 102, 0.5, ChannelWeight{"P", 0.5}, std::nullopt},
        {"the same channel again does not fade", {key(0, "P"), key(10, "P")}, 10.1, 0, ChannelWeight{"P", 1}, std::nullopt},
        {"a fade of 0 switches", {key(5, "Q", 0)}, 5.01, 0, ChannelWeight{"Q", 1}, std::nullopt},
        {"a negligible weight is left out", {key(0, "P"), key(10, "Q", 1000)}, 10 + 1e-6, 0, ChannelWeight{"P", 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const data::StarSite site = siteWithKeys(c.keys);
        const ChannelMix mix = channelMix(&site, c.time, std::nullopt);
        EXPECT_NEAR(mix.wl, c.wl, 1e-9);
        // These two stop the test on a mismatch, because the loop below dereferences the result
        // wherever a channel is expected.
        ASSERT_EQ(mix.a.has_value(), c.a.has_value());
        ASSERT_EQ(mix.b.has_value(), c.b.has_value());
        for (const auto& [got, want] : {std::pair(mix.a, c.a), std::pair(mix.b, c.b)}) {
            if (!want) continue;
            EXPECT_EQ(got->name, want->name);
            EXPECT_NEAR(got->weight, want->weight, 1e-6);
        }
    }
}

TEST(StarChannelMix, ThePinnedChannelWinsAndNoKeysMeanWhiteLight) {
    const data::StarSite site = siteWithKeys({key(0, "P")});
    const ChannelMix white = channelMix(&site, 50, std::string("white"));
    EXPECT_EQ(white.wl, 1);
    EXPECT_FALSE(white.a);
    // A pinned name is taken as it stands, even if no key mentions it: the mix does not check
    // which channels exist.
    const ChannelMix other = channelMix(&site, 50, std::string("nowhere"));
    EXPECT_EQ(other.wl, 0);
    EXPECT_EQ(other.a, (ChannelWeight{"nowhere", 1}));
    EXPECT_FALSE(other.b);

    const data::StarSite empty = siteWithKeys({});
    for (const data::StarSite* s : {static_cast<const data::StarSite*>(nullptr), &empty, &site}) {
        // The site that has a key is asked at -1, before its key at 0; the null site and the one
        // without keys give white light at any time.
        const double time = s == &site ? -1 : 50;
        const ChannelMix mix = channelMix(s, time, std::nullopt);
        EXPECT_EQ(mix.wl, 1);
        EXPECT_FALSE(mix.a);
    }
}

// The two counts are separate so that a test can ask for more instants than frames. Instants start
// at 1000 and lie 60 s apart.
data::StarConfig::Sequence sequenceOf(int frames, int times) {
    data::StarConfig::Sequence s;
    for (int i = 0; i < frames; ++i) s.frames.push_back("f" + std::to_string(i));
    for (int i = 0; i < times; ++i) s.times.push_back(1000 + 60.0 * i);
    return s;
}

TEST(StarPlayback, PlaysFromFirstToLastFrameOverThePlayback) {
    const auto seq = sequenceOf(10, 10); // 1000 .. 1540
    data::StarSite site;
    site.playback = data::StarSite::Playback{"seq", 0, 100, std::nullopt, std::nullopt};
    struct Case {
        double time;
        std::optional<double> pinned;
        double unix;
        int a, b;
        double mix;
    } cases[] = {
        {-5, std::nullopt, 1000, 0, 1, 0},    {50, std::nullopt, 1270, 4, 5, 0.5}, {100, std::nullopt, 1540, 8, 9, 1},
        {500, std::nullopt, 1540, 8, 9, 1},   {50, 2.0, 1540, 8, 9, 1},           {50, -1.0, 1000, 0, 1, 0},
        {50, 1.0 / 9, 1060, 1, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        const Playback p = playback(&site, seq, c.time, c.pinned);
        EXPECT_NEAR(p.unix, c.unix, 1e-6);
        EXPECT_EQ(p.a, c.a);
        EXPECT_EQ(p.b, c.b);
        EXPECT_NEAR(p.mix, c.mix, 1e-6);
    }
    // Without a playback block the sequence stands at its first frame; from and to narrow the range.
    EXPECT_EQ(playback(nullptr, seq, 50, std::nullopt).unix, 1000);
    // With from and to equal, the sequence stands at the middle, 1270, whatever the time.
    site.playback->from = 0.5;
    site.playback->to = 0.5;
    EXPECT_EQ(playback(&site, seq, 0, std::nullopt).unix, 1270);
}

TEST(StarPlayback, ShortSequencesAndFramesNeverPastTheArray) {
    // No instants at all give an instant of 0 rather than a read from an empty list.
    EXPECT_EQ(playback(nullptr, sequenceOf(0, 0), 0, 1.0).unix, 0);
    const Playback one = playback(nullptr, sequenceOf(1, 1), 0, 1.0);
    EXPECT_EQ(one.unix, 1000);
    // With a single frame, b stays at 0 instead of pointing to a second slice.
    EXPECT_EQ(one.b, 0);
    // Ten instants but three frames: the last instant shows the last frame, not a slice past it.
    const Playback past = playback(nullptr, sequenceOf(3, 10), 0, 1.0);
    EXPECT_EQ(past.a, 2);
    EXPECT_EQ(past.b, 2);
}

TEST(StarMatrices, ListsAreColumnsAndAnyOtherShapeIsTheIdentity) {
    const glm::mat3 m = starMatrix({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    EXPECT_EQ(m[1], glm::vec3(4, 5, 6));
    EXPECT_EQ(m[2][0], 7);
    // Too short lists, no lists, too few lists and one list too long: a single wrong length makes
    // the whole matrix the identity.
    for (const data::Rows& odd : {data::Rows{{1, 2}, {3, 4}, {5, 6}}, data::Rows{}, data::Rows{{1, 0, 0}, {0, 1, 0}},
                                  data::Rows{{1, 0, 0}, {0, 1, 0}, {0, 0, 1, 4}}})
        EXPECT_EQ(starMatrix(odd), glm::mat3(1.0f));
}

TEST(StarRotation, TheSunsNorthPoleIsTheBodyFramesZAtAnyTime) {
    const double a0 = 286.13 * M_PI / 180, d0 = 63.87 * M_PI / 180, eps = 0.40909280422232897;
    const glm::dvec3 equatorial(std::cos(d0) * std::cos(a0), std::cos(d0) * std::sin(a0), std::sin(d0));
    // Turns the pole about the x axis, which both frames share, by eps, because bodyFromEcliptic()
    // expects ecliptic directions.
    const glm::dvec3 ecliptic(equatorial.x, std::cos(eps) * equatorial.y + std::sin(eps) * equatorial.z,
                              -std::sin(eps) * equatorial.y + std::cos(eps) * equatorial.z);
    for (double t : {0.0, 8.0e8, -3.3e9, 1234.5}) {
        SCOPED_TRACE(t);
        const glm::dmat3 r = bodyFromEcliptic(t);
        const glm::dvec3 pole = r * ecliptic;
        EXPECT_NEAR(pole.z, 1, 1e-9);
        // A determinant of 1 rules out a mirrored frame, which could still put the pole on z.
        EXPECT_NEAR(glm::determinant(r), 1, 1e-12);
    }
    // The Sun turns 14.1844 degrees a day about that pole.
    const glm::dvec3 x = bodyFromEcliptic(0) * glm::dvec3(1, 0, 0), y = bodyFromEcliptic(86400) * glm::dvec3(1, 0, 0);
    // Signed angle from x to y about z, from their cross and dot products. It is negative because
    // the body frame turns with the Sun, so a direction fixed in space drifts backwards in it.
    const double turned = std::atan2(x.x * y.y - x.y * y.x, x.x * y.x + x.y * y.y) * 180 / M_PI;
    EXPECT_NEAR(turned, -14.1844, 1e-6);
}

} // namespace
} // namespace space
