/*
 * Loads the images a sky body needs, its body map, close-up and ring profiles, and keeps each
 * result in a map keyed by file or body name, so that later calls are plain lookups. Body maps
 * load either within the call or on a background queue, close-ups only in the background, and
 * rings within the call. A background load touches no member: it posts its result to the main
 * queue, where the maps and loading sets are updated. An empty result is itself an answer for body
 * maps and rings and stops further tries, while close-ups store successes only.
 */
#include "atmosphere/SkyPlanetTextures.hpp"

#include "data/DataRoot.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/resources/TextureLoader.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/Texture.hpp"

namespace atmosphere {

namespace {

/// The one background queue every sky-body load runs on.
const platform::DispatchQueue& bodyQueue() {
    static const platform::DispatchQueue queue("nimbrel.skybodies", platform::QualityOfService::utility);
    return queue;
}

/// A texture, or none when the file is missing or unreadable. `url` is none for a name that would leave
/// its folder (`data::safeJoin`), which counts as a missing file.
std::shared_ptr<gpu::Texture> tryLoad(const std::optional<std::filesystem::path>& url, gpu::Device& device,
                                      const std::string& label, std::optional<std::int64_t> maxSize = std::nullopt) {
    if (!url) return nullptr;
    try {
        // The limit is passed on only when given, so that without one the loader's own default
        // applies.
        return maxSize ? data::TextureLoader::load(*url, device, label, *maxSize)
                       : data::TextureLoader::load(*url, device, label);
    } catch (const std::exception&) {
        // Nothing is reported here; `closeup`, which calls this, logs the failure itself.
        return nullptr;
    }
}

/// The same for a file a sky body needs: a failure is named once, as `what` (`folder`/`name`).
std::shared_ptr<gpu::Texture> loadNeeded(const std::string& what, const std::filesystem::path& folder,
                                         const std::string& name, gpu::Device& device, const std::string& label,
                                         std::optional<std::int64_t> maxSize = std::nullopt) {
    const auto url = data::safeJoin(folder, name);
    // Starts as the text for a missing file, which stands when `safeJoin` refuses the name; a
    // failed load replaces it with its own message.
    std::string problem = data::missingFileProblem();
    if (url) {
        try {
            return maxSize ? data::TextureLoader::load(*url, device, label, *maxSize)
                           : data::TextureLoader::load(*url, device, label);
        } catch (const std::exception& error) {
            problem = error.what();
        }
    }
    data::reportUnusableFile(what, data::namedFile(folder, name), problem);
    return nullptr;
}

} // namespace

using platform::json::Value;

// Only `unlitProfile` may be absent; `rings` then shows the lit profile on both sides.
SkyPlanetTextures::RingBlock::R SkyPlanetTextures::RingBlock::R::decode(const Value& v) {
    R r;
    r.innerRadius = v.required<double>("innerRadius");
    r.outerRadius = v.required<double>("outerRadius");
    r.profile = v.required<std::string>("profile");
    r.unlitProfile = v.optional<std::string>("unlitProfile");
    return r;
}

SkyPlanetTextures::RingBlock SkyPlanetTextures::RingBlock::decode(const Value& v) {
    RingBlock b;
    b.rings = v.optional<R>("rings");
    return b;
}

// The data root is the path's parent as written: `data/sky` gives `data`, but `data/sky/` would
// give `data/sky`, so the folder must come without a trailing separator.
SkyPlanetTextures::SkyPlanetTextures(gpu::Device* device, const std::filesystem::path& skyFolder)
    : device_(device), skyFolder_(skyFolder), dataRoot_(skyFolder.parent_path()) {}

std::shared_ptr<gpu::Texture> SkyPlanetTextures::texture(const std::string& file, bool inBackground) {
    // A stored null counts as found, so a file that failed is not read again.
    if (const auto it = textures_.find(file); it != textures_.end()) return it->second;
    if (!device_) return nullptr;
    if (inBackground) {
        loadInBackground(file);
        return nullptr;
    }
    // This load runs within the call and passes no size limit, whereas the background load of the
    // same file is held to 2048.
    auto loaded = loadNeeded("sky body texture", skyFolder_ / "bodies", file, *device_, "Sky " + file);
    textures_[file] = loaded;
    return loaded;
}

// The loads hold the device: the sky bodies, and the device with them, may go before a load runs.
void SkyPlanetTextures::loadInBackground(const std::string& file) {
    // The three tests cover no device, a result already in (a failure too) and a load under way,
    // so calling this every frame queues one load per file.
    if (!device_ || textures_.contains(file) || loadingTextures_.contains(file)) return;
    loadingTextures_.insert(file);
    // Everything the load needs is captured by value, and `this` is only passed on to the main
    // queue. The device is held by a shared pointer taken now; if it has no shared owner the lock
    // gives null, and the file is then remembered as failed.
    bodyQueue().async([this, alive = std::weak_ptr<int>(alive_), file, folder = skyFolder_ / "bodies",
                       device = device_->weak_from_this().lock()] {
        auto loaded = device ? loadNeeded("sky body texture", folder, file, *device, "Sky " + file, 2048) : nullptr;
        platform::DispatchQueue::main().async([this, alive, file, loaded] {
            // `alive_` dies with this object, so an expired pointer means the members below are
            // gone. The test holds because it runs on the main queue, where this object must also
            // be destroyed.
            if (alive.expired()) return;
            // The result is stored and the loading mark cleared in one main queue step. A caller
            // that gets no texture can therefore tell a load under way (`loadingTexture` true)
            // from a failed one (false).
            textures_[file] = loaded;
            loadingTextures_.erase(file);
        });
    });
}

// Answers null until the load has landed, so the caller keeps drawing with the body map and asks
// again in a later frame. `maxSize` counts only for the call that starts the load: a close-up
// already held is returned whatever its size.
std::shared_ptr<gpu::Texture> SkyPlanetTextures::closeup(const std::string& file, int maxSize) {
    if (const auto it = closeups_.find(file); it != closeups_.end()) return it->second;
    if (!device_ || closeupLoading_.contains(file)) return nullptr;
    closeupLoading_.insert(file);
    // The path is resolved against the data root, not the bodies folder, and before the job is
    // queued, so the job reads no member.
    bodyQueue().async([this, alive = std::weak_ptr<int>(alive_), file, url = data::safeJoin(dataRoot_, file),
                       device = device_->weak_from_this().lock(), maxSize] {
        auto loaded = device ? tryLoad(url, *device, "Sky close-up " + file, maxSize) : nullptr;
        platform::DispatchQueue::main().async([this, alive, file, loaded] {
            if (alive.expired()) return;
            // Cleared on failure too; otherwise the file would count as loading for good and never
            // be asked again.
            closeupLoading_.erase(file);
            const std::string size = loaded ? platform::stringf("%ux%u, %u mips", loaded->width(), loaded->height(),
                                                                loaded->mipmapLevelCount())
                                             : std::string("failed");
            platform::Log::system(platform::stringf("sky close-up %s %s", file.c_str(), size.c_str()));
            // A null stored here would be found by the lookup in `closeup` and end the retries.
            if (loaded) closeups_[file] = loaded;
        });
    });
    return nullptr;
}

void SkyPlanetTextures::keepCloseups(const std::set<std::string>& wanted) {
    // Only the map's reference goes: a frame record that still holds the texture keeps it alive. A
    // close-up still loading is not in the map yet, so it lands later and is dropped by the next
    // call that does not want it.
    std::erase_if(closeups_, [&](const auto& kv) { return !wanted.contains(kv.first); });
}

// The reference stays valid as long as this object lives, since a `std::map` does not move its
// elements and nothing erases from `rings_`. The first call for a name reads the manifest and the
// profiles within the call.
const std::optional<SkyPlanetTextures::Rings>& SkyPlanetTextures::rings(const std::string& name) {
    if (const auto it = rings_.find(name); it != rings_.end()) return it->second;
    std::optional<Rings> result;
    const auto folder = data::DataRoot::worldFolder(dataRoot_, name);
    std::string problem;
    const auto block = folder ? data::decodeFile<RingBlock>(*folder / "planet.json", problem) : std::nullopt;
    // A body without a world of its own has no rings to read; one whose manifest cannot be read is
    // drawn without them.
    if (folder && !block && std::filesystem::exists(*folder / "planet.json"))
        data::reportUnusableFile("world manifest", *folder / "planet.json", problem,
                                 "; the sky body " + name + " has no rings");
    // Without a device the result stays empty, and that too is remembered.
    if (device_ && block && block->rings) {
        const RingBlock::R& r = *block->rings;
        // The lit profile decides: without it the body has no rings, even if the unlit file is
        // there.
        if (auto lit = loadNeeded("sky body ring texture", *folder, r.profile, *device_, name + " rings")) {
            auto unlit = r.unlitProfile ? loadNeeded("sky body ring texture", *folder, *r.unlitProfile, *device_,
                                                     name + " rings unlit")
                                        : nullptr;
            // When the unlit profile is absent or fails, both members point to the same texture,
            // which `memoryUse` relies on to count it once.
            result = Rings{lit, unlit ? unlit : lit, r.innerRadius, r.outerRadius};
        }
    }
    return rings_[name] = std::move(result);
}

platform::MemoryLedger::Use SkyPlanetTextures::memoryUse() const {
    // The count is of map entries, so remembered failures and bodies without rings are in it
    // though they add no ring or map storage.
    platform::MemoryLedger::Use use{0, 0, textures_.size() + closeups_.size() + rings_.size(),
                                    "the sky list's bodies (kept for the run), and the close-ups the last frame wanted"};
    for (const auto& [file, texture] : textures_) use.gpuBytes += gpu::storageBytes(texture.get());
    for (const auto& [file, texture] : closeups_) use.gpuBytes += gpu::storageBytes(texture.get());
    for (const auto& [name, rings] : rings_) {
        if (!rings) continue;
        use.gpuBytes += gpu::storageBytes(rings->lit.get());
        if (rings->unlit != rings->lit) use.gpuBytes += gpu::storageBytes(rings->unlit.get());
    }
    return use;
}

} // namespace atmosphere
