/*
 * Finds a world's ring configuration, loads its textures with copies for the CPU, and caches the
 * result for the world being drawn. The configuration comes from the manifest or else from
 * rings.json, and a world lacking a needed part simply has no ring assets. preload loads on its
 * caller's thread and parks the result under a lock; the next change of world in assets takes it
 * or loads afresh. The planets are held weakly, so the cache does not keep a world alive.
 */
#include "giants/RingAssets.hpp"

#include "data/decoders/FileData.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/resources/HalfTexels.hpp"
#include "data/resources/PlanetResources.hpp"
#include "data/resources/TextureLoader.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/Texture.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace giants {

namespace {

/// A ring texture of the world's folder; the error of one that does not load names its file.
std::shared_ptr<gpu::Texture> loadTexture(const data::PlanetResources& planet, const std::string& name,
                                          gpu::Device& device) {
    try {
        return data::TextureLoader::load(data::safeJoinOrThrow(planet.folder(), name), device, std::nullopt);
    } catch (const std::exception& error) {
        throw platform::Error("Nimbrel", 1, name + ": " + error.what());
    }
}

/// The fine structure's levels in a float texture of about as many rows as columns, filled row by row.
std::shared_ptr<gpu::Texture> fineLevelsTexture(const std::vector<glm::vec4>& texels, gpu::Device& device) {
    // The texels must not be empty, or the width would be 0 and the division below undefined;
    // loadRingAssets checks this. Four texels make 4 + 2 + 1 = 7 entries, so a 3 x 3 texture with
    // two spare ones.
    std::vector<glm::vec4> levels = ringFineLevels(texels);
    const auto width = std::uint32_t(std::ceil(std::sqrt(double(levels.size()))));
    const auto height = std::uint32_t((levels.size() + width - 1) / width);
    // Fills up the last row with zeros, because the upload reads whole rows.
    levels.resize(std::size_t(width) * height, glm::vec4(0));
    auto texture = device.makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba32Float, width, height, false));
    if (!texture) throw platform::Error("Nimbrel", 1, "no texture for the fine ring levels");
    texture->setLabel("Ring fine levels");
    texture->replaceRegion(gpu::Region::make2D(0, 0, width, height), 0, levels.data(), std::size_t(width) * sizeof(glm::vec4));
    return texture;
}

} // namespace

// Puts all levels one after another in one list, each averaging pairs of the level before. Five
// texels give levels of 5, 3, 2 and 1, eleven entries in all; an odd last texel is carried over
// unchanged. An empty list stays empty.
std::vector<glm::vec4> ringFineLevels(const std::vector<glm::vec4>& texels) {
    std::vector<glm::vec4> levels(texels);
    std::size_t start = 0, count = texels.size();
    while (count > 1) {
        for (std::size_t i = 0; i < count; i += 2)
            levels.push_back(i + 1 < count ? (levels[start + i] + levels[start + i + 1]) * 0.5f : levels[start + i]);
        // The new level was appended right behind the old one, so skipping the old count lands on
        // its first entry.
        start += count;
        count = (count + 1) / 2;
    }
    return levels;
}

RingsConfig RingsConfig::decode(const platform::json::Value& v) {
    RingsConfig c;
    c.innerRadius = v.required<double>("innerRadius");
    c.outerRadius = v.required<double>("outerRadius");
    c.profile = v.required<std::string>("profile");
    // A configuration without the unlit or fine profile still decodes, but loadRingAssets returns
    // null for it.
    c.unlitProfile = v.optional<std::string>("unlitProfile");
    c.fineProfile = v.optional<std::string>("fineProfile");
    c.fineTexelMetres = v.optional<double>("fineTexelMetres");
    c.fineCount = v.optional<std::int64_t>("fineCount");
    c.normalPole = v.optional<std::vector<double>>("normalPole");
    c.thicknessMetres = v.optional<double>("thicknessMetres");
    return c;
}

// Returns a unit vector. Components past the third are ignored, and a missing, short or zero
// vector gives +z, since normalizing zero would yield NaN.
glm::dvec3 ringPole(const RingsConfig& config) {
    if (config.normalPole && config.normalPole->size() >= 3) {
        const glm::dvec3 p((*config.normalPole)[0], (*config.normalPole)[1], (*config.normalPole)[2]);
        if (glm::length(p) > 0) return glm::normalize(p);
    }
    return {0, 0, 1};
}

namespace {

// Picks the rings block alone out of planet.json, so the manifest's other keys play no part here.
struct ManifestRings {
    std::optional<RingsConfig> rings;
    static ManifestRings decode(const platform::json::Value& v) { return {v.optional<RingsConfig>("rings")}; }
};

} // namespace

std::optional<RingsConfig> readRingsConfig(const std::filesystem::path& folder) {
    std::string problem;
    // A block in the manifest wins. A manifest that cannot be decoded is reported, one without the
    // block is not, and both go on to rings.json.
    if (const auto manifest = data::decodeFile<ManifestRings>(folder / "planet.json", problem); manifest && manifest->rings)
        return manifest->rings;
    else if (!manifest)
        data::reportUnusableFile("rings block of", folder / "planet.json", problem, "; the world's rings.json is read");
    // Without a block of the manifest's own, the rings are those of rings.json, if the world has one.
    if (!std::filesystem::exists(folder / "rings.json")) return std::nullopt;
    auto rings = data::decodeFile<RingsConfig>(folder / "rings.json", problem);
    if (!rings) data::reportUnusableFile("rings block", folder / "rings.json", problem, "; the world has no rings");
    return rings;
}

// Returns null unless all three textures load, so a caller never sees a partly textured set. The
// CPU copies may be empty even on success.
std::shared_ptr<const RingAssets> loadRingAssets(const data::PlanetResources& planet, gpu::Device& device) {
    auto config = readRingsConfig(planet.folder());
    if (!config || !config->unlitProfile || !config->fineProfile) return nullptr;
    auto a = std::make_shared<RingAssets>();
    a->config = *config;
    try {
        a->profile = loadTexture(planet, config->profile, device);
        a->unlit = loadTexture(planet, *config->unlitProfile, device);
        a->fine = loadTexture(planet, *config->fineProfile, device);
    } catch (const std::exception& error) {
        platform::Log::system(std::string("ring textures unavailable: ") + error.what());
        return nullptr;
    }
    const auto finePath = data::safeJoin(planet.folder(), *config->fineProfile);
    // The default count comes from the size of the loaded texture, so it must be taken before
    // a->fine is replaced below. The cast makes the product 64-bit.
    const std::int64_t fineCount = config->fineCount.value_or(std::int64_t(a->fine->width()) * a->fine->height());
    if (finePath) a->fineCPU = data::readHalf4(*finePath, fineCount);
    // If no texels could be read, the texture as loaded stays, without the coarser levels.
    if (!a->fineCPU.empty()) {
        try {
            a->fine = fineLevelsTexture(a->fineCPU, device);
        } catch (const std::exception& error) {
            platform::Log::system(std::string("ring textures unavailable: ") + error.what());
            return nullptr;
        }
    }
    if (const auto path = data::safeJoin(planet.folder(), config->profile)) a->coarseCPU = data::readHalf4(*path, a->profile->width());
    platform::Log::system(platform::stringf("rings %s: profile %u, fine %zu texels", planet.manifest().id.c_str(),
                                            a->profile->width(), a->fineCPU.size()));
    return a;
}

std::shared_ptr<const RingAssets> RingAssetCache::assets(const std::shared_ptr<const data::PlanetResources>& planet) {
    // An expired planet locks to null, which cannot equal the planet tested above.
    if (!planet) return nullptr;
    // A world whose load failed keeps none: loading again every frame would read its files each time.
    if (assetsPlanet_.lock() == planet) return assets_;
    // Noted before loading, so that a null result is remembered as well.
    assetsPlanet_ = planet;
    // Kept apart from the pointer because preload may have parked a null: that is an answer too,
    // and must not cause a second load.
    bool parked = false;
    std::shared_ptr<const RingAssets> taken;
    {
        const std::lock_guard guard(preloadLock_);
        if (preloadedPlanet_.lock() == planet) taken = std::move(preloadedAssets_), parked = true;
        // The parked pair is dropped even if it belongs to another world, which frees its memory
        // but means that world loads again when drawn.
        preloadedPlanet_.reset();
        preloadedAssets_.reset();
    }
    // Loading happens outside the lock, so a preload on another thread is not held up by file
    // reads.
    assets_ = parked ? std::move(taken) : load_(*planet);
    return assets_;
}

void RingAssetCache::preload(const std::shared_ptr<const data::PlanetResources>& planet) {
    if (!planet || !planet->manifest().isGiant()) return;
    // Loads before taking the lock, so a frame calling assets waits for a pointer swap at most. A
    // later preload replaces one not yet taken.
    auto loaded = load_(*planet);
    const std::lock_guard guard(preloadLock_);
    preloadedPlanet_ = planet;
    preloadedAssets_ = std::move(loaded);
}

platform::MemoryLedger::Use RingAssetCache::memoryUse() const {
    const auto add = [](const std::shared_ptr<const RingAssets>& a, platform::MemoryLedger::Use& use) {
        if (!a) return;
        ++use.entries;
        use.gpuBytes += gpu::storageBytes(a->profile.get()) + gpu::storageBytes(a->unlit.get()) +
                        gpu::storageBytes(a->fine.get());
        // Capacity and not size, since that is what the vectors really occupy.
        use.cpuBytes += (a->fineCPU.capacity() + a->coarseCPU.capacity()) * sizeof(glm::vec4);
    };
    platform::MemoryLedger::Use use{0, 0, 0, "one ringed world's, kept until another world is drawn, and one prepared"};
    add(assets_, use);
    // The lock covers the parked set alone. Taking it moves the pointer out, so one load is not
    // counted twice.
    const std::lock_guard guard(preloadLock_);
    add(preloadedAssets_, use);
    return use;
}

} // namespace giants
