#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::json {
class Value;
}

namespace tour {

/// One entry of the companion app's track list.
struct MusicTrack {
    std::string id;
    std::string file;  ///< the audio file's name without its ".m4a"
    std::string title;
    std::string artist;
    std::vector<std::string> worlds; ///< world ids, "group:" + a world group, or "all"
    double seconds = 0; ///< read, unused: the audio file knows its length

    static MusicTrack decode(const platform::json::Value& value);
};

/// The world whose tracks qualify.
struct MusicWorld {
    std::string id;
    std::string group;
};

/// Where a resource of the companion app is: its path for a name relative to the resources, or nullopt
/// when there is no such file.
using ResourceLookup = std::function<std::optional<std::filesystem::path>(const std::string& name)>;

/// The choice of tracks, apart from playback.
namespace MusicTracks {

/// The tracks of "music_tracks.json" whose audio file exists, in file order; empty for a missing,
/// unreadable or undecodable list.
std::vector<MusicTrack> load(const ResourceLookup& resource);
/// The track's audio file: "<file>.m4a" at the resource root, else in its "music" subfolder.
std::optional<std::filesystem::path> audioFile(const MusicTrack& track, const ResourceLookup& resource);

/// A track qualifies when it names the world, the world's group ("group:" + group) or "all".
bool qualifies(const MusicTrack& track, const MusicWorld& world);
std::size_t qualifyingCount(const std::vector<MusicTrack>& tracks, const MusicWorld& world);

/// The track to start next, as an index into `tracks`; `excluded` is an id. Tracks that name the world
/// or its group weigh 3, those that qualify only through "all" 1; recently started ones are avoided
/// while others qualify. `unit` is a random number in [0, 1). Without a qualifying candidate: the first
/// track of another id, else the first track; nullopt without tracks.
std::optional<std::size_t> pick(const std::vector<MusicTrack>& tracks, const MusicWorld& world,
                                const std::vector<std::string>& recent, const std::optional<std::string>& excluded,
                                double unit);

/// Appends `id` to `recent`, then keeps only the newest min(max(n - 1, 0), 5) ids, n being the number of
/// tracks that qualify.
void remember(std::vector<std::string>& recent, const std::string& id, std::size_t qualifying);

} // namespace MusicTracks
} // namespace tour
