/*
 * Reads the companion app's track list, drops entries without an audio file, and chooses what to
 * start next by a weighted draw. Nothing is kept between calls: the caller owns the tracks, the
 * recent ids and the random number, so the same inputs to `pick` give the same track. `pick` only
 * reads the recent ids and `remember` changes them, so a started track counts as recent only after
 * `remember` has run.
 */
#include "tour/MusicTracks.hpp"

#include "data/decoders/SafePath.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/RegularFile.hpp"

#include <algorithm>

namespace tour {

namespace {

constexpr std::size_t kMaxListBytes = 4 << 20;
constexpr std::size_t kMaxRecent = 5;

struct TrackList {
    std::vector<MusicTrack> tracks;
    static TrackList decode(const platform::json::Value& value) {
        return {value.required<std::vector<MusicTrack>>("tracks")};
    }
};

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

/// Named for this world itself (by id or group), not only through "all".
bool namesWorld(const MusicTrack& track, const MusicWorld& world) {
    return contains(track.worlds, world.id) || contains(track.worlds, "group:" + world.group);
}

// With no excluded id every track differs from it, so the first one wins; when all share the
// excluded id, index 0 repeats it rather than giving nothing.
std::optional<std::size_t> fallback(const std::vector<MusicTrack>& tracks, const std::optional<std::string>& excluded) {
    if (tracks.empty()) return std::nullopt;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].id != excluded) return i;
    return 0;
}

} // namespace

MusicTrack MusicTrack::decode(const platform::json::Value& value) {
    // Aggregate initialisation goes by position, so these values must keep the field order of
    // `MusicTrack`; two swapped strings would still compile.
    return {value.required<std::string>("id"),     value.required<std::string>("file"),
            value.required<std::string>("title"),  value.required<std::string>("artist"),
            value.required<std::vector<std::string>>("worlds"), value.required<double>("seconds")};
}

namespace MusicTracks {

std::vector<MusicTrack> load(const ResourceLookup& resource) {
    const auto list = resource("music_tracks.json");
    const auto text = list ? platform::regular_file::read(*list, kMaxListBytes) : std::nullopt;
    if (!text) return {};
    std::vector<MusicTrack> decoded;
    try {
        decoded = platform::json::decode<TrackList>(*text).tracks;
    } catch (const platform::json::DecodeError&) {
        return {};
    }
    std::vector<MusicTrack> playable;
    for (auto& track : decoded)
        if (audioFile(track, resource)) playable.push_back(std::move(track));
    return playable;
}

std::optional<std::filesystem::path> audioFile(const MusicTrack& track, const ResourceLookup& resource) {
    // Checked before it is joined: "../x" must not step out of the music folder into the resources.
    if (!data::isSafeRelativeName(track.file)) return std::nullopt;
    const std::string name = track.file + ".m4a";
    // The root wins when both places hold the file.
    if (auto atRoot = resource(name)) return atRoot;
    return resource("music/" + name);
}

bool qualifies(const MusicTrack& track, const MusicWorld& world) {
    return namesWorld(track, world) || contains(track.worlds, "all");
}

std::size_t qualifyingCount(const std::vector<MusicTrack>& tracks, const MusicWorld& world) {
    return static_cast<std::size_t>(
        std::count_if(tracks.begin(), tracks.end(), [&](const MusicTrack& t) { return qualifies(t, world); }));
}

std::optional<std::size_t> pick(const std::vector<MusicTrack>& tracks, const MusicWorld& world,
                                const std::vector<std::string>& recent, const std::optional<std::string>& excluded,
                                double unit) {
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (qualifies(tracks[i], world) && tracks[i].id != excluded) candidates.push_back(i);
    if (candidates.empty()) return fallback(tracks, excluded);

    std::vector<std::size_t> pool;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(pool),
                 [&](std::size_t i) { return !contains(recent, tracks[i].id); });
    // When each candidate was started recently, recency is ignored, but the excluded id stays out.
    if (pool.empty()) pool = candidates;

    const auto weight = [&](std::size_t i) { return namesWorld(tracks[i], world) ? 3.0 : 1.0; };
    double total = 0;
    for (const std::size_t i : pool) total += weight(i);
    // With weights 3 and 1 the total is 4: a `unit` of 0.5 gives r = 2, and 2 - 3 < 0 takes the
    // first track; 0.75 gives r = 3, which drops to 0 and then -1, taking the second.
    double r = std::clamp(unit, 0.0, 1.0) * total;
    for (const std::size_t i : pool) {
        r -= weight(i);
        if (r < 0) return i;
    }
    // Reached when `unit` is 1 or more, as r then ends at 0 and never below it.
    return pool.back();
}

void remember(std::vector<std::string>& recent, const std::string& id, std::size_t qualifying) {
    recent.push_back(id);
    // Three qualifying tracks keep two ids, so with distinct ids one track is always left unheard.
    // The check for 0 stops the unsigned subtraction from wrapping; with 0 or 1 the list ends up
    // empty.
    const std::size_t keep = std::min(qualifying > 0 ? qualifying - 1 : 0, kMaxRecent);
    if (recent.size() > keep) recent.erase(recent.begin(), recent.end() - static_cast<std::ptrdiff_t>(keep));
}

} // namespace MusicTracks
} // namespace tour
