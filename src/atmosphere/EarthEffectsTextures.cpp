/*
 * Loads the Earth's textures by name in the background and remembers the outcome for the current
 * world folder. A lookup returns a cached texture, or queues a load and returns nothing, so the
 * caller has to ask again later. The cache, the failed names, the names in flight and the folder
 * with its generation number share one lock. A change of folder empties the three collections and
 * raises the generation, which is how a late load learns that its result is stale.
 */
#include "atmosphere/EarthEffects.hpp"

#include "data/decoders/SafePath.hpp"
#include "data/resources/TextureLoader.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"

#include <cstdint>

namespace atmosphere {

std::shared_ptr<gpu::Texture> EarthEffects::texture(const std::optional<std::string>& name) {
    if (!name) return nullptr;
    std::filesystem::path folder;
    std::uint64_t generation;
    {
        std::lock_guard guard(lock);
        if (!folder_) return nullptr;
        if (auto hit = texCache_.find(*name); hit != texCache_.end()) return hit->second;
        // A failed name is not tried again until the folder changes. The insert gives false for a
        // name already in flight, so two requests in a row queue one load.
        if (texFailed_.count(*name) || !texLoading_.insert(*name).second) return nullptr;
        folder = *folder_;
        generation = folderGeneration_;
    }
    // The destructor drains the queue, so the load never outlives the object.
    loadQueue_.async([this, name = *name, folder, generation] { loadTexture(name, folder, generation); });
    return nullptr;
}

void EarthEffects::loadTexture(const std::string& name, const std::filesystem::path& folder, std::uint64_t generation) {
    std::shared_ptr<gpu::Texture> loaded;
    try {
        // A name that would leave the world folder fails as a missing file does.
        if (const auto path = data::safeJoin(folder, name)) loaded = data::TextureLoader::load(*path, device_, name);
    } catch (const std::exception&) {
        loaded = nullptr;
    }
    {
        std::lock_guard guard(lock);
        // A load asked for in a world folder that has since been left belongs to no world any more.
        if (generation != folderGeneration_) return;
        texLoading_.erase(name);
        if (loaded) {
            texCache_[name] = loaded;
            return;
        }
        texFailed_.insert(name);
    }
    platform::Log::system(platform::stringf("earth texture %s failed", name.c_str()));
}

void EarthEffects::setFolder(const std::filesystem::path& folder) {
    std::lock_guard guard(lock);
    if (folder_ == folder) return;
    texCache_.clear();
    texFailed_.clear();
    texLoading_.clear();
    // A load queued at generation 4 finds 5 here and drops its texture.
    ++folderGeneration_;
    folder_ = folder;
}

void EarthEffects::preload(const data::PlanetManifest& manifest, const std::filesystem::path& folder,
                           const std::vector<data::Tour::Site>& sites) {
    if (!manifest.earth) return;
    setFolder(folder);
    // The result is dropped on purpose: the call is made to start the load, and an absent name
    // does nothing.
    texture(manifest.earth->clouds);
    texture(manifest.earth->nightLights);
    for (const auto& site : sites) {
        if (!site.earth) continue;
        texture(site.earth->clouds);
        texture(site.earth->nightLights);
        if (site.earth->strata) texture(site.earth->strata->table);
    }
}

const std::shared_ptr<gpu::Texture>& EarthEffects::black() {
    // A creation that fails leaves this null, so the next call tries again.
    if (!black_) {
        auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::r8Unorm, 1, 1, false);
        d.label = "Earth black";
        black_ = device_.makeTexture(d);
        const std::uint8_t zero = 0;
        if (black_) black_->replaceRegion(gpu::Region{{0, 0, 0}, {1, 1, 1}}, 0, &zero, 1);
    }
    return black_;
}

} // namespace atmosphere
