#pragma once

#include "data/decoders/StarConfig.hpp"
#include "gpu/NBStarLayer.hpp"
#include "platform/foundation/MemoryLedger.hpp"
#include "platform/gpu/Forward.hpp"

#include <glm/mat3x3.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace data {
class PlanetResources;
}

namespace space {

/// An image placed on the Sun.
struct StarImage {
    gpu::NBStarLayer desc;
    std::shared_ptr<gpu::Texture> tex;
};

/// An image on a plane through the Sun, with the plane's basis (three columns).
struct StarSheet {
    gpu::NBStarLayer desc;
    glm::mat3 basis{1.0f};
    std::shared_ptr<gpu::Texture> tex;
};

struct StarChannelAssets {
    int index = 0; ///< the channel's position in the star block
    std::vector<StarImage> layers; ///< at most two
    std::map<std::string, StarSheet> sheets;
};

struct StarSequenceAssets {
    data::StarConfig::Sequence cfg;
    std::shared_ptr<gpu::Texture> tex; ///< one slice per frame
    gpu::NBStarLayer desc;
};

/// The GPU images of a Sun world, built from its star block and never changed afterwards (except the
/// H-alpha view, which only the Sun of space scenes sets).
struct StarAssets {
    explicit StarAssets(data::StarConfig config) : config(std::move(config)) {}

    data::StarConfig config;
    std::vector<StarImage> wl; ///< white light, at most two
    std::optional<StarImage> filaments;
    std::map<std::string, StarChannelAssets> channels;
    std::map<std::string, StarSequenceAssets> sequences;
    std::shared_ptr<gpu::Texture> granulation; ///< one slice per frame
    std::shared_ptr<gpu::Texture> lut;         ///< without it nothing is drawn
    std::optional<StarSheet> halpha;
};

/// The records that place images on the Sun. None for a layer or sequence whose angle lists hold fewer
/// than two numbers, or a sheet whose rect does not hold exactly four: such an item is skipped.
std::optional<gpu::NBStarLayer> starLayerDesc(const data::StarConfig::Layer& layer, const gpu::Texture& tex);
std::optional<gpu::NBStarLayer> starSheetDesc(const std::vector<double>& rect, const gpu::Texture& tex);
std::optional<gpu::NBStarLayer> starSequenceDesc(const data::StarConfig::Sequence& sequence, const gpu::Texture& tex);

/// Stacks the texture containers `names` (in `folder`) into a 2D-array texture labelled `label`, one
/// slice per name. None without names, and none, logged, when a file is missing, unreadable or does not
/// match the first one's size and level count.
std::shared_ptr<gpu::Texture> loadStarArray(gpu::Device& device, const std::filesystem::path& folder,
                                            const std::vector<std::string>& names, const std::string& label);

/// Builds a Sun world's images from the star block of its planet.json; none, logged, when the block is
/// unreadable. Items that do not load are absent.
std::shared_ptr<StarAssets> buildStarAssets(data::PlanetResources& planet, gpu::Device& device);

/// Holds the images the Sun is drawn with: the current world's, and those built ahead for the next
/// world on the preparation thread. The frame takes the preloaded set when it is for its world and
/// drops it otherwise. A world whose build failed is not built again until another world is asked for.
class StarAssetStore {
public:
    using Build = std::function<std::shared_ptr<const StarAssets>(data::PlanetResources&)>;
    explicit StarAssetStore(Build build) : build_(std::move(build)) {}

    /// Builds a Sun world's images on the calling thread and keeps them for `assets`, replacing an
    /// earlier preload; worlds of other kinds are ignored.
    void preload(const std::shared_ptr<data::PlanetResources>& planet);
    /// The images of the world: the current ones, the preloaded ones or built now. Frame thread.
    std::shared_ptr<const StarAssets> assets(const std::shared_ptr<data::PlanetResources>& planet);
    /// The images of the last `assets` call. Frame thread.
    const std::shared_ptr<const StarAssets>& current() const { return assets_; }

private:
    Build build_;
    std::shared_ptr<const StarAssets> assets_;
    std::weak_ptr<data::PlanetResources> assetsPlanet_;
    mutable std::mutex preloadLock_; // guards the two preloaded fields
    std::weak_ptr<data::PlanetResources> preloadedPlanet_;
    std::shared_ptr<const StarAssets> preloadedAssets_;
    platform::MemoryLedger::Use memoryUse() const;
    platform::MemoryLedger::Entry memory_{"Sun assets", [this] { return memoryUse(); }};
};

} // namespace space
