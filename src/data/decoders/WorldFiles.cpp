/*
 * Reads one world's manifest, then the tour that the manifest names, and returns both only when
 * each has been read and decoded. The tour comes second because its file name is a field of the
 * manifest. Each failure ends the read at once and leaves its reason in `error`.
 */
#include "data/decoders/WorldFiles.hpp"

#include "data/DataRoot.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/SafePath.hpp"
#include "platform/dispatch/Clock.hpp"

namespace data {

namespace {

template <class T>
std::optional<T> decodeDocument(const std::filesystem::path& path, const std::string& name, std::string& error) {
    const auto text = readWholeFile(path);
    if (!text) {
        error = name + " cannot be read";
        return std::nullopt;
    }
    try {
        return platform::json::decode<T>(*text);
    } catch (const platform::json::DecodeError& e) {
        error = name + ": " + e.description();
        return std::nullopt;
    }
}

} // namespace

std::optional<WorldFiles> WorldFiles::read(const std::string& id, std::string& error) {
    const auto folder = DataRoot::worldFolder(id);
    if (!folder) {
        error = "planet.json cannot be read";
        return std::nullopt;
    }
    auto manifest = decodeDocument<PlanetManifest>(*folder / "planet.json", "planet.json", error);
    if (!manifest) return std::nullopt;
    // A tour file name that would leave the world folder counts as a missing file.
    const auto tourPath = safeJoin(*folder, manifest->tour);
    if (!tourPath) {
        error = manifest->tour + " cannot be read";
        return std::nullopt;
    }
    auto tour = decodeDocument<Tour>(*tourPath, manifest->tour, error);
    if (!tour) return std::nullopt;
    // The journey tokens are expanded with the wall clock of this read, so the returned tour is
    // tied to the moment it was read.
    return WorldFiles{std::move(*manifest), tour->expandingJourneyTokens(platform::wallClock()), *folder};
}

} // namespace data
