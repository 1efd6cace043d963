#pragma once

#include "platform/foundation/Json.hpp"
#include "platform/foundation/MemoryLedger.hpp"
#include "platform/gpu/Forward.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace atmosphere {

/// The sky bodies' textures, close-ups and rings: loaded once and remembered, also when they fail
/// (close-ups excepted, which are asked again when next wanted). Their names come from data files: one
/// that would leave its folder fails as a missing file does. Background loads hand their results over
/// on the main queue; main thread otherwise.
class SkyPlanetTextures {
public:
    /// The keys of a world's "rings" block the sky bodies read (its `planet.json`, nothing else of it).
    struct RingBlock {
        struct R {
            double innerRadius = 0;
            double outerRadius = 0;
            std::string profile;
            std::optional<std::string> unlitProfile;
            static R decode(const platform::json::Value& v);
        };
        std::optional<R> rings;
        static RingBlock decode(const platform::json::Value& v);
    };

    /// A ringed body's ring profiles (lit and unlit side) and radii (metres).
    struct Rings {
        std::shared_ptr<gpu::Texture> lit;
        std::shared_ptr<gpu::Texture> unlit;
        double inner = 0;
        double outer = 0;
    };

    /// Textures from `<skyFolder>/bodies/`, close-ups and worlds from the data root (the sky folder's
    /// parent). Without a device nothing loads.
    SkyPlanetTextures(gpu::Device* device, const std::filesystem::path& skyFolder);
    SkyPlanetTextures(const SkyPlanetTextures&) = delete;
    SkyPlanetTextures& operator=(const SkyPlanetTextures&) = delete;

    /// The body texture of `file` in the sky's bodies folder; none while it loads in the background
    /// (`inBackground`: the low-end class) or when it failed, which is remembered.
    std::shared_ptr<gpu::Texture> texture(const std::string& file, bool inBackground);
    /// Starts the background load of a body texture unless it is loaded or loading.
    void loadInBackground(const std::string& file);
    /// The close-up of `file` (relative to the data root) once loaded in the background at most
    /// `maxSize` texels; a failure is logged and asked again when next wanted.
    std::shared_ptr<gpu::Texture> closeup(const std::string& file, int maxSize);
    /// Forgets the loaded close-ups not in `wanted`.
    void keepCloseups(const std::set<std::string>& wanted);
    /// The rings of a body from its world's "rings" block, remembered also when there are none.
    const std::optional<Rings>& rings(const std::string& name);

    /// Whether the close-up of `file` is loaded and kept.
    bool holdsCloseup(const std::string& file) const { return closeups_.contains(file); }
    /// Whether the load of the body texture `file` has handed its result over (a texture, or none when
    /// the file cannot be loaded).
    bool holdsTexture(const std::string& file) const { return textures_.contains(file); }
    /// Whether the body texture `file` is loading in the background.
    bool loadingTexture(const std::string& file) const { return loadingTextures_.contains(file); }

private:
    gpu::Device* device_;
    std::filesystem::path skyFolder_;
    std::filesystem::path dataRoot_;
    std::map<std::string, std::shared_ptr<gpu::Texture>> textures_;
    std::set<std::string> loadingTextures_;
    std::map<std::string, std::shared_ptr<gpu::Texture>> closeups_;
    std::set<std::string> closeupLoading_;
    std::map<std::string, std::optional<Rings>> rings_;
    /// Held weakly by the background loads, whose results land on the main queue.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    platform::MemoryLedger::Use memoryUse() const;
    platform::MemoryLedger::Entry memory_{"sky bodies", [this] { return memoryUse(); }};
};

} // namespace atmosphere
