#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PipelineFactory.hpp"
#include "terrain/LayerCachePlan.hpp"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace data {
class PlanetResources;
}

namespace terrain {

/// The colour layer cache of the low-end class: the blended ground colour in a toroidal clipmap of its
/// own (one 2D-array texture, N x N texels a level), each level's window a little ahead of the camera,
/// filled and scrolled under a texel budget by a kernel, and read by the terrain fragment function
/// through an `NBColorCache` table instead of the colour layers. Owned and driven by the height cache.
/// Main thread, but for the kernel's background build.
class LayerColorCache : public std::enable_shared_from_this<LayerColorCache> {
public:
    /// The update's input, made by the height cache from its own.
    struct Frame {
        const data::PlanetResources* planet = nullptr;
        data::CameraPose camera;
        std::optional<double> groundHeight;
        double pixelAngle = 0;
        double residualFactor = 1;
        int cacheGeneration = 0;
    };

    static std::shared_ptr<LayerColorCache> make(const render::PipelineFactory& factory,
                                                 const ColorCacheSettings& settings);

    /// Plans and encodes this frame's fills into the encoder `encoder()` makes on first need; returns
    /// the texels dispatched. `textures` are the 19 of the kernel (heights 0-4, colours 5-9, fillers,
    /// residuals 14-18).
    int update(const Frame& frame, const std::function<gpu::ComputeEncoder*()>& encoder,
               const std::shared_ptr<gpu::Buffer>& frameUniforms,
               const std::array<std::shared_ptr<gpu::Texture>, 19>& textures);
    /// Fragment texture 22, bytes 10 and sampler 3: the cache when `active`, else the empty ones.
    void bind(gpu::RenderEncoder& encoder, bool active) const;
    /// Lets go of the texture; the next update makes it anew.
    void release();

    bool kernelReady() const;
    const gpu::NBColorCache& table() const { return plan_.table; }
    /// Whether the table holds every level the last update planned, down to the finest: until then the
    /// terrain's fragments that want a level still to be filled take the colour layers' colours.
    bool holdsEveryPlannedLevel() const {
        return plan_.table.kMin <= plan_.table.kMax && plan_.table.kMin <= finestPlanned_;
    }
    const ColorCachePlan& plan() const { return plan_; }
    const std::shared_ptr<gpu::Texture>& texture() const { return texture_; }

    /// The longest the statistics wait before their log line, seconds.
    static constexpr double statsSeconds = 5;

private:
    LayerColorCache(gpu::Device& device, ColorCacheSettings settings);
    bool makeTexture();
    void encode(const std::vector<ColorCachePlan::Job>& jobs, const ColorCachePlan::Frame& planned,
                const Frame& frame, gpu::ComputeEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                const std::array<std::shared_ptr<gpu::Texture>, 19>& textures);
    void count(const ColorCachePlan::Frame& planned, int texels, double degPerMetre);

    gpu::Device& device_;
    mutable std::mutex kernelLock_;
    std::shared_ptr<gpu::ComputePipeline> kernel_;
    std::shared_ptr<gpu::Texture> texture_;
    std::shared_ptr<gpu::Texture> view_;
    std::shared_ptr<gpu::Texture> dummy_;
    std::shared_ptr<gpu::Sampler> sampler_;
    ColorCachePlan plan_;
    /// The finest level the last update planned, -1 when it planned none.
    int finestPlanned_ = -1;
    gpu::NBColorCache emptyTable_;
    bool allocationLogged_ = false;

    struct Stats {
        int frames = 0, texels = 0, dropped = 0, levels = 0, ready = 0;
    };
    std::mutex statsLock_;
    Stats stat_;
    double statStart_;
};

/// The colour cache's inputs from a world's active layers: the finest colour texel in latitude
/// (degrees; a residual texture's when finer) and the residual factor.
struct ColorLayerTexel {
    double texelDeg = 0;
    double residualFactor = 0;
};
ColorLayerTexel colorLayerTexel(const data::PlanetResources& planet, double residualGain);

} // namespace terrain
