/*
 * Loads the textures of one world and turns its layer descriptions into the active list of at most
 * `maxLayers` loaded layers. Layers go through `load`, which takes its files from `texture`, a
 * cache by file name where one thread loads a file while others wait for it; `preload` fills the
 * same cache ahead of time from a queue. `lock_` guards the cache, the failed and loading names
 * and the refused heights. The layer lists and the enhanced flag change without it, so `activate`
 * and `setEnhanced` must not overlap each other or a reader of the lists.
 */
#include "data/resources/PlanetResources.hpp"

#include "data/decoders/FileData.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/resources/LoadTiming.hpp"
#include "data/resources/TextureLoader.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/Texture.hpp"

#include <atomic>
#include <cmath>

namespace data {

namespace {

double number(const std::vector<double>& values, std::size_t i) { return i < values.size() ? values[i] : 0.0; }

// Degrees covered by one texel on each axis: a layer of 360 by 180 degrees in a 3600 by 1800
// texture gives 0.1 on both.
glm::vec2 perTexel(const glm::vec2& sizeDeg, const gpu::Texture& t) {
    return {sizeDeg.x / float(t.width()), sizeDeg.y / float(t.height())};
}

// The level count is tested first so that a count of 0 gives 0 instead of wrapping round.
float maxLod(const gpu::Texture& t) { return float(t.mipmapLevelCount() > 0 ? t.mipmapLevelCount() - 1 : 0); }

bool hasOverride(const PlanetManifest::Layer& layer) { return layer.real || layer.enhanced; }

std::string joined(const std::vector<std::string>& names, const char* separator) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += separator;
        out += name;
    }
    return out;
}

} // namespace

// The detail tiles and cloud textures live outside the cache, so their bytes are summed once here,
// while the ledger's callback adds up the cache afresh at each call.
std::shared_ptr<PlanetResources> PlanetResources::make(PlanetManifest manifest, std::filesystem::path folder,
                                                       std::shared_ptr<gpu::Device> device) {
    std::shared_ptr<PlanetResources> made(new PlanetResources(std::move(manifest), std::move(folder), std::move(device)));
    if (const auto& tiles = made->detailTiles_)
        for (const auto* t : {&tiles->terrainHeight, &tiles->terrainAlbedo, &tiles->regolithHeight, &tiles->regolithAlbedo,
                              &tiles->terrainHeightGrad, &tiles->regolithHeightGrad})
            made->fixedBytes_ += gpu::storageBytes(t->get());
    made->fixedBytes_ += gpu::storageBytes(made->cloudTexture_.get()) + gpu::storageBytes(made->cloudNoise_.get());
    // The callback holds a plain pointer because the entry is a member of this object: a shared
    // pointer in it would keep the object alive through itself.
    PlanetResources* self = made.get();
    made->memory_ = std::make_unique<platform::MemoryLedger::Entry>("world textures", [self] {
        std::lock_guard guard(self->lock_);
        platform::MemoryLedger::Use use{self->fixedBytes_, 0, self->cache_.size(),
                                        "the world on screen and the one prepared next; a site start keeps the files "
                                        "of its own and the next site's layers and the world's"};
        for (const auto& [name, texture] : self->cache_) use.gpuBytes += gpu::storageBytes(texture.get());
        return use;
    });
    return made;
}

PlanetResources::PlanetResources(PlanetManifest manifest, std::filesystem::path folder, std::shared_ptr<gpu::Device> device)
    : manifest_(std::move(manifest)), folder_(std::move(folder)), device_(std::move(device)),
      loadQueue_("nimbrel.textures", platform::QualityOfService::userInitiated), identity_([] {
          // Gives every instance in the process its own number, starting at 1. Relaxed order is
          // enough, since only the uniqueness of the number matters and no other data is published
          // through it.
          static std::atomic<std::uint64_t> next{1};
          return next.fetch_add(1, std::memory_order_relaxed);
      }()) {
    if (manifest_.detail) detailTiles_ = loadDetailTiles(*manifest_.detail);

    if (manifest_.clouds && manifest_.clouds->texture) {
        const std::string& name = *manifest_.clouds->texture;
        // A missing cloud texture does not stop the world from loading: the failure is logged and
        // `cloudTexture_` stays null.
        try {
            cloudTexture_ = TextureLoader::load(pathOf(name), *device_, name);
        } catch (const std::exception& error) {
            platform::Log::system(platform::stringf("cloud texture %s unavailable (%s); cloud tops are unmarked",
                                                    name.c_str(), error.what()));
        }
    }
    if (manifest_.clouds && manifest_.clouds->noiseTexture) cloudNoise_ = loadNoise3D(*manifest_.clouds->noiseTexture);

    for (const auto& layer : manifest_.layers) globalLayers_.push_back(load(layer));
    activeLayers_.assign(globalLayers_.begin(),
                         globalLayers_.begin() + std::ptrdiff_t(std::min(globalLayers_.size(), maxLayers)));
}

PlanetResources::~PlanetResources() = default;

std::filesystem::path PlanetResources::pathOf(const std::string& name) const { return safeJoinOrThrow(folder_, name); }

// Returns the texture of a file, from the cache when it is there. The first caller for a name
// registers a group in `loading_` and loads; later callers for that name wait on the group instead
// of reading the file twice. Gives null when the load failed.
std::shared_ptr<gpu::Texture> PlanetResources::texture(const std::string& name) {
    platform::DispatchGroup group;
    {
        std::unique_lock guard(lock_);
        if (auto it = cache_.find(name); it != cache_.end()) return it->second;
        // A failed name stays in `failed_`, which `evict` leaves alone, so the file is not tried
        // again and its failure is logged once.
        if (failed_.count(name)) return nullptr;
        if (auto it = loading_.find(name); it != loading_.end()) {
            // The group is copied because the loading thread erases the map entry, and the lock is
            // released before the wait because that thread needs it to store its result.
            const platform::DispatchGroup other = it->second;
            guard.unlock();
            timedLoad([&] { return "wait for loading " + name; }, 0, [&] { other.wait(); });
            std::lock_guard again(lock_);
            // The wait carries no result of its own, so the cache is asked again; a failed load
            // has left no entry there.
            const auto found = cache_.find(name);
            return found != cache_.end() ? found->second : nullptr;
        }
        // The group is entered before the lock is released, or a second caller could find it empty
        // and pass its wait before the load is done.
        group.enter();
        loading_.emplace(name, group);
    }

    std::shared_ptr<gpu::Texture> texture;
    std::string failure;
    // The load runs without the lock, so other names can be looked up and loaded meanwhile. An
    // exception from `pathOf` over the name is handled like one from the loader.
    try {
        texture = TextureLoader::load(pathOf(name), *device_, name);
    } catch (const std::exception& error) {
        failure = error.what();
    }

    bool firstFailure = false;
    {
        std::lock_guard guard(lock_);
        if (texture)
            cache_[name] = texture;
        else
            firstFailure = failed_.insert(name).second;
        // The name leaves `loading_` under the same lock that stores the result. Between two
        // separate locks another caller could find it in neither place and load it again.
        loading_.erase(name);
    }
    if (firstFailure) platform::Log::system("failed to load texture " + name + ": " + failure);
    // Waiters are released only after the result is stored, since they look it up as soon as they
    // wake.
    group.leave();
    return texture;
}

// Builds the uniforms and textures of one layer for the current `enhanced_` setting. A texture's
// flag is set only when that texture was loaded, so a file that fails switches off its own part of
// the layer and the rest stays.
LoadedLayer PlanetResources::load(const PlanetManifest::Layer& layer) {
    const PlanetManifest::Layer r = layer.resolved(enhanced_);
    LoadedLayer out;
    gpu::NBLayer& u = out.uniforms;
    u.originDeg = {float(number(r.originDeg, 0)), float(number(r.originDeg, 1))};
    u.sizeDeg = {float(number(r.sizeDeg, 0)), float(number(r.sizeDeg, 1))};
    const bool global = r.global.value_or(false);
    u.flags = global ? gpu::NBLayerFlags::global : 0;

    // When the height range is refused, the height file is not even requested, and scale and
    // offset below keep their initial values.
    const bool heightsKept = !r.height || heightsUsable(r);
    if (r.height && heightsKept) out.height = texture(*r.height);
    if (r.color) out.color = texture(*r.color);

    if (out.height) {
        u.texelDeg = perTexel(u.sizeDeg, *out.height);
        u.flags |= gpu::NBLayerFlags::height;
        u.heightMaxLod = maxLod(*out.height);
    }
    u.anchorMetres = float(r.anchorMetres.value_or(0));
    if (out.color) {
        u.flags |= r.luma.value_or(false) ? gpu::NBLayerFlags::color | gpu::NBLayerFlags::luma : gpu::NBLayerFlags::color;
        u.colorTexelDeg = perTexel(u.sizeDeg, *out.color);
        u.colorMaxLod = maxLod(*out.color);
        // Only a regional layer without a value of its own gets this default. With 1 degree of
        // latitude over 1000 texels on a world of radius 1,000,000 m, two texels come to about
        // 34.9 m.
        if (!r.anchorMetres && !global) {
            // Two colour texels of latitude, in metres on the world's sphere.
            const double texelDeg = number(r.sizeDeg, 1) / double(out.color->height());
            u.anchorMetres = float(2.0 * texelDeg * M_PI / 180.0 * manifest_.radius);
        }
        const double residualScale = r.residualScale.value_or(0);
        // A positive scale without a residual file selects the procedural residual. With a file
        // named, a failed load leaves both residual flags clear and does not fall back to the
        // procedural one. All of this needs a loaded colour texture.
        if (residualScale > 0 && !r.residual) {
            u.flags |= gpu::NBLayerFlags::proceduralResidual;
            u.residualScale = float(residualScale);
        } else if (residualScale > 0) {
            out.residual = texture(*r.residual);
            if (out.residual) {
                u.flags |= gpu::NBLayerFlags::residualTexture;
                u.residualScale = float(residualScale);
                u.residualTexelDeg = perTexel(u.sizeDeg, *out.residual);
                u.residualMaxLod = maxLod(*out.residual);
            }
        }
    }
    if (heightsKept) {
        u.heightScale = float(r.heightScale.value_or(1));
        u.heightOffset = float(r.heightOffset.value_or(0));
    }
    u.blendMargin = float(r.blendMargin.value_or(0.08));
    u.hurst = float(r.hurst.value_or(0));
    u.anchorAmplitude = float(r.anchorAmplitude.value_or(0));

    // The descriptor carries the resolved values but takes its override blocks from the unresolved
    // layer, so `hasOverride` answers the same for both.
    out.descriptor = r;
    out.descriptor.real = layer.real;
    out.descriptor.enhanced = layer.enhanced;
    return out;
}

bool PlanetResources::heightsUsable(const PlanetManifest::Layer& layer) {
    // Heights that are not numbers, or that reach the world's centre or another radius out, would put
    // NaN or a wall across the screen: the layer keeps its colour and the ground below it shows through.
    const double scale = layer.heightScale.value_or(1), offset = layer.heightOffset.value_or(0);
    // For texel values between -1 and 1, the sum of the two magnitudes bounds the height. With a
    // radius of 1,000,000, scale 10,000 and offset -5,000 give 15,000 and pass; a scale of
    // 1,200,000 is refused.
    if (std::isfinite(scale) && std::isfinite(offset) && std::abs(scale) + std::abs(offset) < manifest_.radius)
        return true;
    bool first;
    {
        std::lock_guard guard(lock_);
        // Layers are loaded again on each activation or change of mode, so the ids already refused
        // are remembered and the message appears once per layer.
        first = refusedHeights_.insert(layer.id).second;
    }
    if (first)
        platform::Log::system(platform::stringf("layer %s: heightScale %g and heightOffset %g out of range; heights dropped",
                                                layer.id.c_str(), scale, offset));
    return false;
}

// Rebuilds the active list as the global layers followed by the site's. The site's descriptions
// are kept as given, before any override is resolved, so that `setEnhanced` can load them again in
// the other mode.
void PlanetResources::activate(const std::vector<PlanetManifest::Layer>& siteLayers) {
    siteLayerDescs_ = siteLayers;
    std::vector<LoadedLayer> all = globalLayers_;
    for (const auto& layer : siteLayers) all.push_back(load(layer));
    if (all.size() > maxLayers) {
        // The excess is taken from the front, so global layers go before site layers. If the limit
        // were 8, 6 global and 4 site layers would lose the first 2 global ones.
        const std::size_t dropCount = all.size() - maxLayers;
        std::vector<std::string> dropped;
        for (std::size_t i = 0; i < dropCount; ++i) dropped.push_back(all[i].descriptor.id);
        platform::Log::system(platform::stringf("%zu layers exceed NB_MAX_LAYERS (%zu); dropping %s", all.size(), maxLayers,
                                                joined(dropped, ", ").c_str()));
        all.erase(all.begin(), all.begin() + std::ptrdiff_t(dropCount));
    }
    activeLayers_ = std::move(all);
}

void PlanetResources::setEnhanced(bool enhanced) {
    if (enhanced == enhanced_) return;
    // The flag has to change before the layers are loaded again, because `load` reads it. Without
    // any override the loaded layers can stay as they are.
    enhanced_ = enhanced;
    bool overrides = false;
    for (const auto& layer : manifest_.layers) overrides = overrides || hasOverride(layer);
    for (const auto& layer : siteLayerDescs_) overrides = overrides || hasOverride(layer);
    if (!overrides) return;
    globalLayers_.clear();
    for (const auto& layer : manifest_.layers) globalLayers_.push_back(load(layer));
    // `activate` takes its argument by reference and assigns `siteLayerDescs_` from it, so a copy
    // keeps source and target apart.
    activate(std::vector<PlanetManifest::Layer>(siteLayerDescs_));
}

void PlanetResources::preload(const std::vector<PlanetManifest::Layer>& siteLayers) {
    std::vector<std::string> names;
    for (const auto& layer : siteLayers)
        for (auto& name : layer.textureFiles()) names.push_back(std::move(name));
    // The queued work holds a weak pointer and takes a strong one for one file at a time, so a
    // world that is no longer wanted is not kept alive by the files still queued. The returned
    // textures are dropped here; what counts is that `texture` leaves them in the cache.
    loadQueue_.async([weak = weak_from_this(), names = std::move(names)] {
        for (const auto& name : names) {
            const auto self = weak.lock();
            if (!self) return;
            self->texture(name);
        }
    });
}

// Drops the cache's references to the files not named in `keeping`. A layer that still holds such
// a texture keeps it alive. A file being loaded at this moment is not in the cache yet and enters
// it afterwards, whether named or not.
void PlanetResources::evict(const std::set<std::string>& keeping) {
    const bool noting = loadTimingEnabled();
    std::vector<std::string> removed;
    {
        std::lock_guard guard(lock_);
        for (auto it = cache_.begin(); it != cache_.end();) {
            if (keeping.count(it->first)) {
                ++it;
                continue;
            }
            if (noting) removed.push_back(it->first);
            it = cache_.erase(it);
        }
    }
    if (!removed.empty()) noteLoad("evicted " + joined(removed, ","));
}

// Loads the tiles as a set: the first failure discards those already loaded and gives none. Each
// height file is used twice, once as a texture and once for its gradient tile.
std::optional<DetailTiles> PlanetResources::loadDetailTiles(const PlanetManifest::Detail& detail) {
    // The file being read, for the line of the first that fails.
    const std::string* file = nullptr;
    // It runs inside the argument of `pathOf`, so `file` is set before the path check or the load
    // can throw.
    const auto reading = [&](const std::string& name) -> const std::string& { return *(file = &name); };
    try {
        DetailTiles tiles;
        tiles.terrainHeight = TextureLoader::load(pathOf(reading(detail.terrainHeight)), *device_, detail.terrainHeight);
        tiles.regolithHeight =
            TextureLoader::load(pathOf(reading(detail.regolithHeight)), *device_, detail.regolithHeight);
        tiles.terrainHeightGrad = TextureLoader::loadHeightGradientTile(pathOf(reading(detail.terrainHeight)), *device_);
        tiles.regolithHeightGrad =
            TextureLoader::loadHeightGradientTile(pathOf(reading(detail.regolithHeight)), *device_);
        tiles.terrainAlbedo = TextureLoader::load(pathOf(reading(detail.terrainAlbedo)), *device_, detail.terrainAlbedo);
        tiles.regolithAlbedo =
            TextureLoader::load(pathOf(reading(detail.regolithAlbedo)), *device_, detail.regolithAlbedo);
        return tiles;
    } catch (const std::exception& error) {
        platform::Log::system("surface-detail tiles unavailable (" + *file + ": " + error.what() +
                              "); enhanced mode uses the residual only");
        return std::nullopt;
    }
}

std::shared_ptr<gpu::Texture> PlanetResources::loadNoise3D(const std::string& name) {
    const std::string fileName = std::filesystem::path(name).filename().string();
    const auto path = safeJoin(folder_, name);
    const auto bytes = path ? readWholeFile(*path) : std::nullopt;
    if (!bytes) {
        platform::Log::system(platform::stringf("cloud noise %s unavailable; the decks are uniform", fileName.c_str()));
        return nullptr;
    }
    const std::size_t count = bytes->size();
    // The cube root is rounded, so the exact product below decides. A file of 8,388,608 bytes
    // gives 128 and passes; three bytes more still gives 128 but fails the comparison. Empty files
    // and single texels are refused too.
    const auto n = std::size_t(std::llround(std::cbrt(double(count / 4))));
    if (!(n > 1 && n * n * n * 4 == count)) {
        platform::Log::system(platform::stringf("cloud noise %s is not a cubic RGBA8 volume (%zu bytes)", fileName.c_str(), count));
        return nullptr;
    }
    // The chain runs down to a single texel: 128 gives 8 levels, and 6 gives 3 levels of edge 6, 3
    // and 1.
    const auto levels = std::uint32_t(std::floor(std::log2(double(n)))) + 1;
    gpu::TextureDescriptor d;
    d.textureType = gpu::TextureType::type3D;
    d.pixelFormat = gpu::PixelFormat::rgba8Unorm;
    d.width = d.height = d.depth = std::uint32_t(n);
    d.mipmapLevelCount = levels;
    d.usage = gpu::TextureUsage::shaderRead;
    d.storageMode = gpu::StorageMode::shared;
    d.label = fileName;
    auto texture = device_->makeTexture(d);
    if (!texture) return nullptr;

    // The file is raw texels, x fastest, then y, then z: level 0 is copied from it as it is, the smaller
    // levels are box-filtered here, each from the one before.
    const auto* level = reinterpret_cast<const std::uint8_t*>(bytes->data());
    std::vector<std::uint8_t> current, next;
    std::size_t size = n;
    for (std::uint32_t l = 0; l < levels; ++l) {
        const auto s = std::uint32_t(size);
        texture->replaceRegion(gpu::Region::make3D(0, 0, 0, s, s, s), l, 0, level, 4 * size, 4 * size * size);
        // The last level has no successor, and halving 1 would give an edge of 0.
        if (size == 1) break;
        // An odd edge is rounded down, so its last plane, row and column do not enter the next
        // level: an edge of 3 gives 1, made from texels 0 and 1.
        const std::size_t m = size / 2;
        next.assign(m * m * m * 4, 0);
        for (std::size_t z = 0; z < m; ++z)
            for (std::size_t y = 0; y < m; ++y)
                for (std::size_t x = 0; x < m; ++x)
                    for (std::size_t c = 0; c < 4; ++c) {
                        // Starting at 4, half the divisor, rounds the mean to the nearest value:
                        // eight texels that add up to 1020 give 128, not 127. Eight times 255
                        // still gives 255, so the byte cannot overflow.
                        unsigned sum = 4;
                        for (std::size_t k = 0; k < 2; ++k)
                            for (std::size_t j = 0; j < 2; ++j)
                                for (std::size_t i = 0; i < 2; ++i)
                                    sum += level[(((2 * z + k) * size + 2 * y + j) * size + 2 * x + i) * 4 + c];
                        next[((z * m + y) * m + x) * 4 + c] = std::uint8_t(sum / 8);
                    }
        // After the swap `level` must point into the new `current`, because the next round
        // overwrites the buffer that `next` now holds.
        current.swap(next);
        level = current.data();
        size = m;
    }
    return texture;
}

} // namespace data
