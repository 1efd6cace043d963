/*
 * Checks how the music list is loaded, which tracks suit a world and how the next one is drawn.
 * Loading reaches files through a lookup callback, so a temporary folder can stand in for the real
 * resources; the choice tests build their tracks in memory and skip loading. The draw takes its
 * number between 0 and 1 as an argument, which makes every result repeatable. The list of recent
 * tracks belongs to the caller: remember updates it, and pick is handed it together with the
 * current track's id.
 */
#include "tour/MusicTracks.hpp"

#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

namespace {

using tour::MusicTrack;
using tour::MusicWorld;
namespace MusicTracks = tour::MusicTracks;

// One string fills the first three fields, because the choice tests tell tracks apart by id and
// vary nothing else but the worlds.
MusicTrack track(std::string id, std::vector<std::string> worlds) { return {id, id, id, "", std::move(worlds), 60}; }

tour::ResourceLookup lookupIn(const std::filesystem::path& folder) {
    // The folder is captured by value, so the lookup stays usable after the path it was made from
    // is gone.
    return [folder](const std::string& name) -> std::optional<std::filesystem::path> {
        const auto file = folder / name;
        // A folder of the wanted name counts as missing. Names may hold subfolders or "..", which
        // this lookup follows, so turning down a track like "../d" is up to load.
        if (!std::filesystem::is_regular_file(file)) return std::nullopt;
        return file;
    };
}

std::vector<std::string> ids(const std::vector<MusicTrack>& tracks) {
    std::vector<std::string> out;
    for (const auto& t : tracks) out.push_back(t.id);
    return out;
}

// Matched by the entries "mars", "group:inner" and "all".
const MusicWorld kMars{"mars", "inner"};

TEST(MusicTracks, KeepsListedTracksWhoseAudioFileExistsAtTheRootOrInTheMusicFolder) {
    testing_support::TempFolder folder;
    // Besides the file checks, a and the list itself carry unknown keys, which must be ignored,
    // and b has fractional seconds, which must be accepted.
    folder.write("music_tracks.json", R"({"tracks": [
        {"id": "a", "file": "a", "title": "A", "artist": "x", "worlds": ["mars"], "seconds": 10, "extra": 1},
        {"id": "b", "file": "b", "title": "B", "artist": "x", "worlds": ["all"], "seconds": 10.5},
        {"id": "c", "file": "c", "title": "C", "artist": "x", "worlds": ["all"], "seconds": 10},
        {"id": "d", "file": "../d", "title": "D", "artist": "x", "worlds": ["all"], "seconds": 10}
    ], "comment": "ignored"})");
    folder.write("a.m4a", "");
    folder.write("music/b.m4a", "");
    folder.write("d.m4a", ""); // reached only by stepping out of the music folder
    // The right folder but the wrong extension, so c is dropped.
    folder.write("music/c.mp3", "");
    const auto tracks = MusicTracks::load(lookupIn(folder.path()));
    EXPECT_EQ(ids(tracks), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(tracks[0].worlds, std::vector<std::string>{"mars"});
    // Dropped tracks never count as qualifying.
    EXPECT_EQ(MusicTracks::qualifyingCount(tracks, kMars), 2u);
}

TEST(MusicTracks, AnyFaultInTheListRejectsItWhole) {
    // Valid by itself, so the missing artist case shows that one bad entry discards its good
    // neighbour too.
    const std::string good = R"({"id": "a", "file": "a", "title": "A", "artist": "x", "worlds": ["all"], "seconds": 1})";
    const struct {
        const char* name;
        std::string list;
    } cases[] = {
        {"not JSON", "{\"tracks\": ["},
        {"no tracks key", "{}"},
        {"tracks not a list", R"({"tracks": {"a": 1}})"},
        {"missing artist", "{\"tracks\": [" + good + R"(, {"id": "b", "file": "a", "title": "B", "worlds": [], "seconds": 1}]})"},
        {"seconds as text", R"({"tracks": [{"id": "a", "file": "a", "title": "A", "artist": "x", "worlds": ["all"], "seconds": "1"}]})"},
        {"worlds a string", R"({"tracks": [{"id": "a", "file": "a", "title": "A", "artist": "x", "worlds": "all", "seconds": 1}]})"},
        {"null title", R"({"tracks": [{"id": "a", "file": "a", "title": null, "artist": "x", "worlds": [], "seconds": 1}]})"},
    };
    for (const auto& c : cases) {
        testing_support::TempFolder folder;
        folder.write("music_tracks.json", c.list);
        // With the audio in place, an empty result can come from the faulty list alone and not
        // from a dropped track.
        folder.write("a.m4a", "");
        EXPECT_TRUE(MusicTracks::load(lookupIn(folder.path())).empty()) << c.name;
    }
    // A missing list gives the same empty result as a faulty one.
    testing_support::TempFolder empty;
    EXPECT_TRUE(MusicTracks::load(lookupIn(empty.path())).empty());
}

TEST(MusicTracks, QualifiesByIdGroupOrAll) {
    EXPECT_TRUE(MusicTracks::qualifies(track("a", {"venus", "mars"}), kMars));
    EXPECT_TRUE(MusicTracks::qualifies(track("b", {"group:inner"}), kMars));
    EXPECT_TRUE(MusicTracks::qualifies(track("c", {"all"}), kMars));
    // Near misses: a world's id behind the group prefix, a group without the prefix, and the wrong
    // case. Matching is exact.
    EXPECT_FALSE(MusicTracks::qualifies(track("d", {"group:mars", "inner", "ALL"}), kMars));
}

TEST(MusicTracks, WorldAndGroupTracksWeighThreeAndTracksForAllOne) {
    // A (the world), B (its group), C (all): 3/7, 3/7 and 1/7 of the unit interval, in file order.
    const std::vector<MusicTrack> tracks = {track("a", {"mars"}), track("b", {"group:inner"}), track("c", {"all"}),
                                            track("z", {"venus"})};
    // The values sit just beside the borders at 3/7 and 6/7, where rounding could tip an exact one
    // either way. Track z does not qualify and takes no share.
    const struct {
        double unit;
        const char* chosen;
    } cases[] = {{0.0, "a"}, {2.99 / 7, "a"}, {3.01 / 7, "b"}, {5.99 / 7, "b"}, {6.01 / 7, "c"}, {0.999999, "c"}};
    for (const auto& c : cases) {
        const auto index = MusicTracks::pick(tracks, kMars, {}, std::nullopt, c.unit);
        ASSERT_TRUE(index);
        EXPECT_EQ(tracks[*index].id, c.chosen) << c.unit;
    }
}

TEST(MusicTracks, RecentTracksAreAvoidedWhileOthersQualify) {
    const std::vector<MusicTrack> tracks = {track("a", {"mars"}), track("b", {"group:inner"}), track("c", {"all"})};
    std::vector<std::string> recent;
    // The last argument is the number of tracks to choose from; the list keeps at most one fewer,
    // so with 3 it holds two ids, oldest first.
    MusicTracks::remember(recent, "a", 3);
    EXPECT_EQ(recent, std::vector<std::string>{"a"});
    // Excluding the current track a leaves b (3) and c (1).
    EXPECT_EQ(tracks[*MusicTracks::pick(tracks, kMars, recent, "a", 0.7)].id, "b");
    // The weights add up to 4: 0.7 lands at 2.8, inside b's 3, and 0.8 at 3.2, past it.
    EXPECT_EQ(tracks[*MusicTracks::pick(tracks, kMars, recent, "a", 0.8)].id, "c");
    MusicTracks::remember(recent, "b", 3);
    EXPECT_EQ(recent, (std::vector<std::string>{"a", "b"}));
    // Every candidate is recent: all of them form the pool again.
    EXPECT_EQ(tracks[*MusicTracks::pick(tracks, kMars, recent, "c", 0.0)].id, "a");
    // A third id exceeds the two kept, so the oldest, a, drops out.
    MusicTracks::remember(recent, "c", 3);
    EXPECT_EQ(recent, (std::vector<std::string>{"b", "c"}));
    // Only c is not recent among the candidates when b is excluded.
    EXPECT_EQ(tracks[*MusicTracks::pick(tracks, kMars, {"a"}, "b", 0.0)].id, "c");

    std::vector<std::string> lone;
    // With one track the limit is zero, so nothing is remembered.
    MusicTracks::remember(lone, "a", 1);
    EXPECT_TRUE(lone.empty());
    std::vector<std::string> many;
    // Forty tracks would allow 39 ids, but the list stops at five.
    for (const char* id : {"1", "2", "3", "4", "5", "6", "7"}) MusicTracks::remember(many, id, 40);
    EXPECT_EQ(many, (std::vector<std::string>{"3", "4", "5", "6", "7"}));
}

TEST(MusicTracks, WithoutACandidateTheFirstOtherTrackPlays) {
    const std::vector<MusicTrack> tracks = {track("u", {"venus"}), track("t", {"mars"}), track("v", {"io"})};
    // Only t qualifies and it is the current track, so the first other one in file order plays,
    // whatever its worlds.
    EXPECT_EQ(tracks[*MusicTracks::pick(tracks, kMars, {}, "t", 0.5)].id, "u");
    EXPECT_EQ(tracks[*MusicTracks::pick(tracks, MusicWorld{"ceres", "belt"}, {}, "u", 0.5)].id, "t");
    const std::vector<MusicTrack> one = {track("t", {"mars"})};
    // The current track repeats when there is no other.
    EXPECT_EQ(MusicTracks::pick(one, kMars, {}, "t", 0.5), 0u);
    // An empty list is the case without any index.
    EXPECT_FALSE(MusicTracks::pick({}, kMars, {}, std::nullopt, 0.5));
}

} // namespace
