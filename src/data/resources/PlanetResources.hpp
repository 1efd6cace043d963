#pragma once

#include "data/decoders/PlanetManifest.hpp"
#include "gpu/NBLayer.hpp"
#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/MemoryLedger.hpp"
#include "platform/gpu/Forward.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace data {

/// One surface layer with its textures and GPU record, for the surface-detail mode it was loaded in.
struct LoadedLayer {
    /// The layer as resolved for that mode, with its own `real` and `enhanced` override blocks kept.
    PlanetManifest::Layer descriptor;
    std::shared_ptr<gpu::Texture> height;
    std::shared_ptr<gpu::Texture> color;
    std::shared_ptr<gpu::Texture> residual;
    gpu::NBLayer uniforms;
};

/// The six surface-detail textures; the gradient ones are the height-gradient conversions of the two
/// height tiles.
struct DetailTiles {
    std::shared_ptr<gpu::Texture> terrainHeight;
    std::shared_ptr<gpu::Texture> terrainAlbedo;
    std::shared_ptr<gpu::Texture> regolithHeight;
    std::shared_ptr<gpu::Texture> regolithAlbedo;
    std::shared_ptr<gpu::Texture> terrainHeightGrad;
    std::shared_ptr<gpu::Texture> regolithHeightGrad;
};

/// The GPU textures of one world: its surface layers with their records (at most `maxLayers` active),
/// the surface-detail tiles, the cloud map and noise cube, and a cache of every texture file loaded by
/// name. Made from a decoded manifest, the world's folder and the device, on a worker ahead of time or
/// on the main thread; it never fails: every missing part is logged once and stays absent.
///
/// File names come from the world's data and are joined to `folder()` only when they stay inside it;
/// any other name counts as a missing file.
///
/// Threads: `texture`, `preload` and `evict` may be called from any thread; one file is read once
/// however many threads ask for it. The layer lists and `enhanced` belong to the thread that owns the
/// object (the preparation worker, then the main thread). Owned through a shared pointer, so that
/// queued preloads can skip their files once the object is gone.
class PlanetResources : public std::enable_shared_from_this<PlanetResources> {
public:
    static constexpr std::size_t maxLayers = 5; // NB_MAX_LAYERS

    /// Loads everything synchronously on the calling thread.
    static std::shared_ptr<PlanetResources> make(PlanetManifest manifest, std::filesystem::path folder,
                                                 std::shared_ptr<gpu::Device> device);
    ~PlanetResources();
    PlanetResources(const PlanetResources&) = delete;
    PlanetResources& operator=(const PlanetResources&) = delete;

    const PlanetManifest& manifest() const { return manifest_; }
    /// A number no other world's resources of the process have (never reused, unlike an address).
    std::uint64_t identity() const { return identity_; }
    const std::filesystem::path& folder() const { return folder_; }
    const std::vector<LoadedLayer>& globalLayers() const { return globalLayers_; }
    const std::vector<LoadedLayer>& activeLayers() const { return activeLayers_; }
    const std::optional<DetailTiles>& detailTiles() const { return detailTiles_; }
    const std::shared_ptr<gpu::Texture>& cloudTexture() const { return cloudTexture_; }
    const std::shared_ptr<gpu::Texture>& cloudNoise() const { return cloudNoise_; }

    /// The surface-detail mode (initially on). Setting another value reloads the layers when any layer
    /// of the world or of the current site has a `real` or `enhanced` override.
    bool enhanced() const { return enhanced_; }
    void setEnhanced(bool enhanced);

    /// The texture in file `name` (relative to the folder), loaded once and cached; nullptr when the
    /// file failed now or before (the first failure is logged). Blocks while another thread loads it.
    std::shared_ptr<gpu::Texture> texture(const std::string& name);

    /// Loads a layer for the current mode.
    LoadedLayer load(const PlanetManifest::Layer& layer);

    /// Makes the world's layers followed by the site's extra layers active, keeping the last five.
    void activate(const std::vector<PlanetManifest::Layer>& siteLayers);

    /// Queues the loading of every file the layers name on the serial queue "nimbrel.textures" and
    /// returns at once.
    void preload(const std::vector<PlanetManifest::Layer>& siteLayers);

    /// Drops every cached texture whose name is not in `keeping` (layers that hold one keep it alive).
    void evict(const std::set<std::string>& keeping);

private:
    PlanetResources(PlanetManifest manifest, std::filesystem::path folder, std::shared_ptr<gpu::Device> device);

    /// `folder()/name`; a name that would leave the folder throws the error of a missing file.
    std::filesystem::path pathOf(const std::string& name) const;
    std::optional<DetailTiles> loadDetailTiles(const PlanetManifest::Detail& detail);
    std::shared_ptr<gpu::Texture> loadNoise3D(const std::string& name);
    /// Whether a layer's height scale and offset give ground a world can have (logged once per layer
    /// when not).
    bool heightsUsable(const PlanetManifest::Layer& layer);

    PlanetManifest manifest_;
    std::filesystem::path folder_;
    std::shared_ptr<gpu::Device> device_;
    std::vector<LoadedLayer> globalLayers_;
    std::optional<DetailTiles> detailTiles_;
    std::shared_ptr<gpu::Texture> cloudTexture_;
    std::shared_ptr<gpu::Texture> cloudNoise_;

    std::mutex lock_; // guards cache_, failed_, refusedHeights_ and loading_ only; never held while reading or waiting
    std::map<std::string, std::shared_ptr<gpu::Texture>> cache_;
    std::set<std::string> failed_;
    std::set<std::string> refusedHeights_; // ids of layers whose heights were dropped
    std::map<std::string, platform::DispatchGroup> loading_;
    platform::DispatchQueue loadQueue_;

    std::vector<LoadedLayer> activeLayers_;
    std::vector<PlanetManifest::Layer> siteLayerDescs_;
    bool enhanced_ = true;
    std::uint64_t identity_;
    std::uint64_t fixedBytes_ = 0; // the detail tiles, the cloud map and noise, made once at construction
    std::unique_ptr<platform::MemoryLedger::Entry> memory_; // made last, so it goes first
};

} // namespace data
