#pragma once

#include "platform/foundation/Json.hpp"
#include "platform/foundation/MemoryLedger.hpp"
#include "platform/gpu/Forward.hpp"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace data {
class PlanetResources;
}

namespace giants {

/// The "rings" block as the ring renderer reads it, from planet.json or a whole rings.json.
struct RingsConfig {
    double innerRadius = 0; // metres from the planet's centre
    double outerRadius = 0;
    std::string profile;    // lit radial profile, four half floats a texel
    std::optional<std::string> unlitProfile;
    std::optional<std::string> fineProfile; // fine radial structure, texel i at innerRadius + i x fineTexelMetres
    std::optional<double> fineTexelMetres;  // 1000
    std::optional<std::int64_t> fineCount;  // texels that carry data; width x height
    std::optional<std::vector<double>> normalPole;
    std::optional<double> thicknessMetres;  // 12
    static RingsConfig decode(const platform::json::Value& v);
};

/// The ring-plane normal: the first three numbers of `normalPole` normalised, else (0, 0, 1).
glm::dvec3 ringPole(const RingsConfig& config);

/// One world's ring textures and their CPU copies, immutable once loaded.
struct RingAssets {
    RingsConfig config;
    std::shared_ptr<gpu::Texture> profile;
    std::shared_ptr<gpu::Texture> unlit;
    std::shared_ptr<gpu::Texture> fine; // the fine texels and their coarser levels (`ringFineLevels`)
    std::vector<glm::vec4> fineCPU;   // at most `fineCount` texels of the fine structure
    std::vector<glm::vec4> coarseCPU; // the lit profile's first row
};

/// The fine structure and its coarser levels, for a sheet seen from far or at a grazing angle: level 0
/// the texels themselves, each level above the means of pairs of the one below (a lone last texel
/// kept as it is), down to one texel, the levels one after another. (A texture's own mip levels would
/// mean texels of neighbouring rows, which lie far apart in radius.)
std::vector<glm::vec4> ringFineLevels(const std::vector<glm::vec4>& texels);

/// The world's rings block (planet.json, else rings.json); none without a readable one.
std::optional<RingsConfig> readRingsConfig(const std::filesystem::path& folder);
/// Loads a world's ring assets; none without a block naming all three textures, or when one fails to
/// load ("ring textures unavailable: <error>").
std::shared_ptr<const RingAssets> loadRingAssets(const data::PlanetResources& planet, gpu::Device& device);

/// The ring assets of the world a frame draws: cached per world (a failed load is not retried for
/// it), taken from a preload, or loaded now. `assets` runs on the main thread, `preload` on the
/// preparation worker.
class RingAssetCache {
public:
    using Load = std::function<std::shared_ptr<const RingAssets>(const data::PlanetResources&)>;
    explicit RingAssetCache(Load load) : load_(std::move(load)) {}

    std::shared_ptr<const RingAssets> assets(const std::shared_ptr<const data::PlanetResources>& planet);
    void preload(const std::shared_ptr<const data::PlanetResources>& planet);
    /// The assets of the latest lookup.
    const std::shared_ptr<const RingAssets>& current() const { return assets_; }

private:
    Load load_;
    std::shared_ptr<const RingAssets> assets_;
    std::weak_ptr<const data::PlanetResources> assetsPlanet_;
    mutable std::mutex preloadLock_; // guards the two parked fields
    std::weak_ptr<const data::PlanetResources> preloadedPlanet_;
    std::shared_ptr<const RingAssets> preloadedAssets_;
    platform::MemoryLedger::Use memoryUse() const;
    platform::MemoryLedger::Entry memory_{"ring assets", [this] { return memoryUse(); }};
};

} // namespace giants
