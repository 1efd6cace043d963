#pragma once

#include "data/ReleaseGate.hpp"
#include "platform/foundation/Json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace data {

/// The scenes a viewer can choose, per world: the sites of each world's tour file that are neither
/// sequence-only nor held back by the release gate. Built once per process and cached.
namespace SceneCatalog {

struct Scene {
    std::string siteId;
    std::string title;
    std::string subtitle; ///< "" when the site has none
    bool operator==(const Scene&) const = default;
};

struct Body {
    std::string bodyId;
    std::string bodyName;
    std::string group;
    std::vector<Scene> scenes; ///< in tour-file order; never empty
    bool operator==(const Body&) const = default;
};

/// What the catalogue reads of `planet.json`: only the tour file name.
struct ManifestFile {
    std::optional<std::string> tour; ///< "tour.json" when absent
    static ManifestFile decode(const platform::json::Value& v);
};

/// What it reads of a tour file: the sites' ids, titles, subtitles and sequence-only marks.
struct SiteFile {
    std::string id;
    std::string name;
    std::optional<std::string> subtitle;
    std::optional<bool> sequenceOnly;
    static SiteFile decode(const platform::json::Value& v);
};
struct TourFile {
    std::vector<SiteFile> sites;
    static TourFile decode(const platform::json::Value& v);
};

/// The cached catalogue; the first access builds it (under a lock held for the whole build, so the
/// build runs once whichever thread comes first) and logs "scene catalog N bodies, M scenes (T ms)".
/// Safe from any thread; the list never changes afterwards.
const std::vector<Body>& bodies();

/// Schedules one access to `bodies()` on the user-initiated global queue and returns at once.
void preload();

/// One build over the worlds of `root` (the catalogue that `bodies()` caches).
std::vector<Body> build(const std::filesystem::path& root, const ReleaseGate& gate);

} // namespace SceneCatalog
} // namespace data

template <> struct std::hash<data::SceneCatalog::Scene> {
    std::size_t operator()(const data::SceneCatalog::Scene& scene) const noexcept;
};
template <> struct std::hash<data::SceneCatalog::Body> {
    std::size_t operator()(const data::SceneCatalog::Body& body) const noexcept;
};
