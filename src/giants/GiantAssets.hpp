#pragma once

#include "giants/GiantConfig.hpp"
#include "gpu/NBGiantUniforms.hpp"
#include "platform/foundation/MemoryLedger.hpp"
#include "platform/gpu/Forward.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace data {
class PlanetResources;
}

namespace giants {

/// The GPU resources of one giant world's disc, immutable once built.
struct GiantAssets {
    struct Layer {
        gpu::NBGiantLayer desc;
        std::shared_ptr<gpu::Texture> tex;
    };
    std::filesystem::path folder;
    GiantConfig config;               // every key absent when the block is missing or unreadable
    std::optional<GiantRings> rings;
    std::vector<Layer> layers;        // at most 4, the base layer first
    std::shared_ptr<gpu::Texture> wind;
    std::shared_ptr<gpu::Texture> noise;
    std::shared_ptr<gpu::Texture> ringLit;
    std::shared_ptr<gpu::Texture> ringUnlit;
    /// The colour texture of the world's first surface layer when these were built (none without
    /// one); the assets stay valid while the world shows the same one.
    std::shared_ptr<gpu::Texture> baseTexture;
};

/// Builds a giant world's assets on the calling thread; never fails (missing parts stay absent).
std::shared_ptr<const GiantAssets> buildGiantAssets(data::PlanetResources& planet, gpu::Device& device);

/// Completes a layer record with its texture's mip levels and texel size.
gpu::NBGiantLayer finishLayer(gpu::NBGiantLayer desc, std::uint32_t width, std::uint32_t height,
                              std::uint32_t levelCount);

/// Texels of the wind-rate table, from the south pole northwards.
inline constexpr int windTexels = 720;
/// The angular rate (radians per second) of the zonal wind at each texel's latitude; none without a
/// usable wind block (fewer than 2 samples, a step not above 0).
std::optional<std::vector<float>> windRates(const std::optional<GiantConfig::Wind>& wind, double radius,
                                            double flattening);
std::shared_ptr<gpu::Texture> makeWindTexture(const std::vector<float>& rates, gpu::Device& device);

/// The edge of the noise cube a file of `size` bytes holds (4 n³ bytes, n at least 2); none otherwise.
std::optional<std::uint32_t> noiseEdge(std::uintmax_t size);
/// The cube's mip levels after level 0 (`bytes`, n³ RGBA texels): each texel the rounded mean of the
/// 2 x 2 x 2 texels under it, down to 1 x 1 x 1; ⌊log2 n⌋ levels.
std::vector<std::vector<std::uint8_t>> noiseMips(const std::vector<std::uint8_t>& bytes, std::uint32_t edge);
/// The noise cube of the file `name` in the world's `folder`, logged as "giant noise <name> unavailable"
/// when it cannot be read. A name that leaves the folder is such a file (`data::safeJoin`).
std::shared_ptr<gpu::Texture> loadNoise(const std::filesystem::path& folder, const std::string& name,
                                        gpu::Device& device);

/// The assets of the world a frame draws: those built for it before, those a preload parked for it or
/// built now. `assets` runs on the main thread, `preload` on the preparation worker.
class GiantAssetCache {
public:
    using Build = std::function<std::shared_ptr<const GiantAssets>(data::PlanetResources&)>;
    explicit GiantAssetCache(Build build) : build_(std::move(build)) {}

    std::shared_ptr<const GiantAssets> assets(const std::shared_ptr<data::PlanetResources>& planet);
    /// Builds a giant world's assets and parks them for its first frame (other kinds are ignored).
    void preload(const std::shared_ptr<data::PlanetResources>& planet);

private:
    Build build_;
    std::shared_ptr<const GiantAssets> assets_;
    std::weak_ptr<data::PlanetResources> assetsPlanet_;
    mutable std::mutex preloadLock_; // guards the two parked fields
    std::weak_ptr<data::PlanetResources> preloadedPlanet_;
    std::shared_ptr<const GiantAssets> preloadedAssets_;
    platform::MemoryLedger::Use memoryUse() const;
    platform::MemoryLedger::Entry memory_{"giant assets", [this] { return memoryUse(); }};
};

} // namespace giants
