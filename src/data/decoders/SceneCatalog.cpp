/*
 * Builds the list of worlds and the scenes each one offers, from the body catalog and the tour
 * files. For each world, entryFor finds the tour name in the manifest, decodes the tour and drops
 * the sites that are not to be shown. The result is built once, on the first call to bodies or
 * through preload in the background, and is then shared by all callers.
 */
#include "data/decoders/SceneCatalog.hpp"

#include "data/DataRoot.hpp"
#include "data/decoders/BodyCatalog.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/Hash.hpp"
#include "data/decoders/SafePath.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Log.hpp"

#include <chrono>
#include <mutex>

namespace data::SceneCatalog {

namespace fs = std::filesystem;
using platform::json::Value;

namespace {

// Gives nothing for a world without a folder, a usable tour or a remaining scene. Only an unusable
// tour is reported.
std::optional<Body> entryFor(const fs::path& root, const BodyCatalog::Body& world, const ReleaseGate& gate) {
    const auto folder = DataRoot::worldFolder(root, world.id);
    if (!folder) return std::nullopt;
    std::string tourName = "tour.json";
    // ManifestFile reads just the tour key, so a fault elsewhere in the manifest's blocks does not
    // matter here. Without a decoded manifest or a tour key, the name stays "tour.json".
    if (const auto manifest = decodeFile<ManifestFile>(*folder / "planet.json"); manifest && manifest->tour) {
        tourName = *manifest->tour;
    }
    const auto tourPath = safeJoin(*folder, tourName);
    // Set beforehand because a rejected name never reaches decodeFile, which would otherwise
    // supply the problem text.
    std::string problem = missingFileProblem();
    const auto tour = tourPath ? decodeFile<TourFile>(*tourPath, problem) : std::nullopt;
    if (!tour) {
        reportUnusableFile("tour file", namedFile(*folder, tourName), problem, "; its scenes are not offered");
        return std::nullopt;
    }

    Body entry{world.id, world.name, world.group, {}};
    for (const auto& site : tour->sites) {
        if (site.sequenceOnly.value_or(false)) continue;
        // The gate knows sites by world and site id joined with a slash, such as "w/s".
        if (gate.hidesSite(world.id + "/" + site.id)) continue;
        entry.scenes.push_back({site.id, site.name, site.subtitle.value_or("")});
    }
    if (entry.scenes.empty()) return std::nullopt;
    return entry;
}

} // namespace

ManifestFile ManifestFile::decode(const Value& v) { return {v.optional<std::string>("tour")}; }

SiteFile SiteFile::decode(const Value& v) {
    // The values fill the fields by position; swapping id and name would still compile.
    return {v.required<std::string>("id"), v.required<std::string>("name"), v.optional<std::string>("subtitle"),
            v.optional<bool>("sequenceOnly")};
}

// One site without an id or name fails the whole tour, so none of its scenes are offered.
TourFile TourFile::decode(const Value& v) { return {v.required<std::vector<SiteFile>>("sites")}; }

std::vector<Body> build(const fs::path& root, const ReleaseGate& gate) {
    std::vector<Body> out;
    for (const auto& world : BodyCatalog::load(root, gate).bodies) {
        if (auto entry = entryFor(root, world, gate)) out.push_back(std::move(*entry));
    }
    return out;
}

const std::vector<Body>& bodies() {
    static std::mutex lock;
    static std::optional<std::vector<Body>> cached;
    // Held during the build, so concurrent first callers wait instead of building twice. The build
    // must not call bodies itself, since this mutex is not recursive.
    std::lock_guard guard(lock);
    if (!cached) {
        const auto start = std::chrono::system_clock::now();
        cached = build(DataRoot::url(), ReleaseGate::shared());
        const std::chrono::duration<double> seconds = std::chrono::system_clock::now() - start;
        std::size_t scenes = 0;
        for (const auto& body : *cached) scenes += body.scenes.size();
        platform::Log::system(platform::stringf("scene catalog %d bodies, %d scenes (%.0f ms)",
                                                static_cast<int>(cached->size()), static_cast<int>(scenes),
                                                seconds.count() * 1000.0));
    }
    // The reference stays valid after the lock is released because the cache is never reset or
    // changed once filled.
    return *cached;
}

void preload() {
    // Returns at once; a caller that needs the list before the build ends waits on the lock in
    // bodies.
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([] { (void)bodies(); });
}

} // namespace data::SceneCatalog

std::size_t std::hash<data::SceneCatalog::Scene>::operator()(const data::SceneCatalog::Scene& scene) const noexcept {
    std::size_t seed = 0;
    for (const auto* field : {&scene.siteId, &scene.title, &scene.subtitle}) data::hashCombine(seed, *field);
    return seed;
}

std::size_t std::hash<data::SceneCatalog::Body>::operator()(const data::SceneCatalog::Body& body) const noexcept {
    std::size_t seed = 0;
    for (const auto* field : {&body.bodyId, &body.bodyName, &body.group}) data::hashCombine(seed, *field);
    // Scenes count too, so bodies that differ only in their scenes can hash differently.
    for (const auto& scene : body.scenes) data::hashCombine(seed, scene);
    return seed;
}
