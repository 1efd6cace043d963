// Feeds arbitrary bytes as the companion app's track list, beside a few audio files, and makes every
// track choice the player makes from what was loaded.

#include "support/FuzzFiles.hpp"

#include "tour/MusicTracks.hpp"

#include <cstddef>
#include <cstdint>

namespace {

// A volatile write counts as a visible effect, so the compiler has to keep the lookup's result.
volatile std::size_t sink;

// The static path runs its initialiser on the first call, so the audio files are written once per
// process and only the track list changes with each input.
const std::filesystem::path& resources() {
    static const std::filesystem::path path = [] {
        for (const char* file : {"root/a.m4a", "root/music/b.m4a", "root/music/open-sky.m4a"})
            fuzzfiles::write(file, nullptr, 0);
        return fuzzfiles::folder() / "root";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const auto& folder = resources();
    fuzzfiles::write("root/music_tracks.json", bytes, size);
    // Names resolve relative to the root folder: "music/b.m4a" is found, a bare "b.m4a" is not.
    const auto tracks = tour::MusicTracks::load([&](const std::string& name) -> std::optional<std::filesystem::path> {
        if (!std::filesystem::is_regular_file(folder / name)) return std::nullopt;
        return folder / name;
    });
    // Shared by both worlds, so the second one picks against the history left by the first.
    std::vector<std::string> recent;
    for (const tour::MusicWorld& world : {tour::MusicWorld{"earth", "Planets"}, tour::MusicWorld{"", ""}}) {
        const std::size_t qualifying = tour::MusicTracks::qualifyingCount(tracks, world);
        std::optional<std::string> current;
        for (const double unit : {0.0, 0.5, 0.999999}) {
            const auto index = tour::MusicTracks::pick(tracks, world, recent, current, unit);
            if (!index) continue;
            // The checked access throws on an index outside the list, which ends the run as a
            // failure; the plain access below relies on it.
            current = tracks.at(*index).id;
            tour::MusicTracks::remember(recent, *current, qualifying);
            // This lookup finds nothing, to exercise a track whose file is absent.
            sink = tour::MusicTracks::audioFile(tracks[*index], [](const std::string&) { return std::nullopt; }) ? 1 : 0;
        }
    }
    return 0;
}
