#pragma once

#include "platform/gpu/Forward.hpp"
#include "render/device/PerfOptions.hpp"
#include "renderer/FrameResources.hpp"
#include "renderer/RenderConfig.hpp"
#include "renderer/passes/TerrainPipelines.hpp"
#include "terrain/Clipmap.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace atmosphere {
class EarthEffects;
class SkyRenderer;
class VolumeEffects;
} // namespace atmosphere

namespace data {
class PlanetResources;
struct CameraPose;
struct PlanetManifest;
} // namespace data

namespace platform {
class DispatchGroup;
}

namespace terrain {
class GroundProbe;
class GroundVertices;
class LayerCache;
class ModelRenderer;
} // namespace terrain

namespace render {
struct QualityLevel;
}

namespace renderer {

struct FrameContext;

/// The ground of terrain worlds and the sky drawn behind it: the terrain pipeline variants with their
/// twins and the sky pipeline, the clipmap, the ground probe, the ground's vertices and the low-end
/// layer cache. Its pipelines are among the performance rebuild's owners.
class TerrainRenderer final : public render::PerfPipelineOwner, public std::enable_shared_from_this<TerrainRenderer> {
public:
    /// Empty pipeline holders; nothing of the GPU yet.
    TerrainRenderer();
    ~TerrainRenderer() override;
    TerrainRenderer(const TerrainRenderer&) = delete;
    TerrainRenderer& operator=(const TerrainRenderer&) = delete;

    // ----- Construction (may run on a build thread) -----

    /// Builds the terrain variants (all eight side by side when the configuration's builds are
    /// parallel, else variant 0 first) through `factory`; false, logged "pipeline creation failed: ...",
    /// without variant 0. The low-end class builds variants 1 to 7 in the background. The renderer keeps
    /// the factory for its subsystems' builds and `config` for its frames.
    bool buildTerrainPipelines(const render::PipelineFactory& factory, ViewFormats formats,
                               const RenderConfig& config);
    /// Builds the sky pipeline; false, logged, when it fails.
    bool buildSkyPipeline();
    /// The clipmap with the configuration's settings and the device class's coarseness.
    void makeClipmap();
    /// The ground probe and the ground's vertices (on a GPU the low-end class keeps the vertex work in
    /// its vertex functions); the layer cache updates through `queue`.
    void makeGround(std::shared_ptr<gpu::CommandQueue> queue);
    /// The layer cache (low-end class).
    void makeLayerCache();
    /// The layer cache, none outside the low-end class.
    const terrain::LayerCache* layerCache() const { return layerCache_.get(); }
    terrain::LayerCache* layerCache() { return layerCache_.get(); }

    // ----- What the renderer asks of it -----

    /// The finest cell of the clipmap, in metres.
    void setFinestCell(double metres);
    double finestCellMetres() const;
    /// The ground levels and coarseness of the quality level.
    void describeQuality(render::QualityLevel& level) const;
    void applyQuality(const render::QualityLevel& level);
    /// The smoothed ground height under the camera, when the probe has one.
    std::optional<double> groundHeight() const;
    /// Drops the ground probe's results still in flight; its height stands until the next result
    /// replaces it.
    void forgetHistory();
    /// Whether the terrain variants and their polar twins have settled.
    bool warm() const;
    /// Builds the terrain and sky pipelines for the current performance options (rebuild queue);
    /// returns their installer, which holds this renderer weakly.
    std::function<void()> rebuildForPerfOptions() override;

    // ----- The frame -----

    /// Reads the ground probe and updates the clipmap for a terrain world's frame; the clipmap's
    /// statistics become the frame's.
    void updateClipmap(FrameContext& frame);
    /// Copies the frame's blocks into the slot's instance buffer, then encodes the layer cache's, the
    /// ground probe's and the ground vertices' pre-passes; sets the frame's `groundVerticesKey`.
    void encodeGroundPrepass(gpu::CommandBuffer& cmd, FrameContext& frame);
    /// The ground of the terrain branch with the models on it, drawn with the renderers the frame hands
    /// on (the Earth's, the volume effects', the models' and the sky bodies').
    void encodeGround(gpu::RenderEncoder& encoder, const FrameContext& frame);
    /// The sky after the ground (`afterGround`) or over a mesh body.
    void encodeSky(gpu::RenderEncoder& encoder, const FrameContext& frame, bool afterGround);

    /// The clipmap the models place themselves on.
    const terrain::Clipmap& clipmap() const { return *clipmap_; }

    // ----- Pipelines and their choice -----

    /// The terrain variants with their twins and the ground sky's pipeline.
    TerrainPipelines& pipelines() { return pipelines_; }
    /// Whether the last frame's ground drew with a twin that reads the colour cache alone.
    bool colourCacheAloneDrawn() const { return cacheAloneDrawn_; }
    /// Whether the last frame's ground may switch to such a twin that is not built, or has not been
    /// drawn, yet (a new site waits for it: a CPU rasteriser compiles a pipeline at its first draw).
    bool cacheAloneTwinPending() const { return twinPending_; }
    /// The colour-cache twins drawn so far, by the ground or ahead of it.
    std::size_t cacheAloneTwinsDrawn() const { return twinsDrawn_.size(); }
    /// Whether the view from `camera` reaches beyond 70 degrees of latitude.
    static bool viewReachesPole(const data::CameraPose& camera, const data::PlanetManifest& manifest);
    /// The copies of block instances into a slot's instance buffer, at most as many as it holds; returns
    /// the number copied.
    static std::uint32_t copyInstances(const std::vector<gpu::NBBlockInstance>& instances, gpu::Buffer& buffer);

    /// The samplers, placeholders and depth states it draws with; set by the renderer before frames.
    const FrameResources* resources = nullptr;

private:
    /// Whether the platform draws the ground with the twin that reads the colour cache alone where the
    /// cache serves every pixel of ground of the view, and the cache is there.
    bool colourCacheMayServe(const FrameContext& frame) const;
    /// Whether it does, and the cache serves every pixel of ground of the frame's view.
    bool colourCacheServesView(const FrameContext& frame) const;
    /// Notes the colour-cache twin the frame's ground may switch to (`twin`, none while it builds or
    /// when it failed; `settled` once its build ended; `drawsIt` when the frame's ground draws with it):
    /// one never drawn is drawn once after the ground, so that its first frame does not stop for it.
    void noteCacheAloneTwin(std::shared_ptr<gpu::RenderPipeline> twin, bool settled, bool drawsIt);
    /// Draws that twin with the ground's bindings in a corner of the frame, where the ground already
    /// drawn in front of it leaves the picture as it was.
    void warmCacheAloneTwin(gpu::RenderEncoder& encoder, const FrameContext& frame);
    /// The terrain pipeline of the frame's world and detail tier, with what it binds of its own.
    void bindTerrainPipeline(gpu::RenderEncoder& encoder, const FrameContext& frame);
    /// The layer, residual and detail-tile textures of the ground (placeholders where absent).
    void bindTerrainTextures(gpu::RenderEncoder& encoder, const data::PlanetResources& planet);
    /// The height ranges of the world's regional layers, last layer first, into `ranges`.
    static void siteHeightRanges(const data::PlanetResources& planet, bool enhanced,
                                 std::vector<terrain::Clipmap::HeightRange>& ranges);
    static double finestHeightTexelMetres(const data::PlanetResources& planet, const data::CameraPose& camera);

    /// The installed pipelines (a performance rebuild replaces them at a frame's start).
    TerrainPipelines pipelines_;
    std::optional<render::PipelineFactory> factory_;
    std::shared_ptr<gpu::Device> device_;
    std::shared_ptr<gpu::CommandQueue> queue_;
    ViewFormats formats_;
    RenderConfig config_;
    std::unique_ptr<terrain::Clipmap> clipmap_;
    /// The clipmap's view of a frame, refilled by every frame so that its list of height ranges keeps
    /// its storage.
    terrain::Clipmap::FrameContext clipmapContext_;
    std::unique_ptr<terrain::GroundProbe> ground_;
    std::unique_ptr<terrain::GroundVertices> groundVertices_;
    std::unique_ptr<terrain::LayerCache> layerCache_;
    bool cacheAloneDrawn_ = false;
    /// The colour-cache twin to draw once after this frame's ground, and the twins drawn so far.
    std::shared_ptr<gpu::RenderPipeline> twinToWarm_;
    std::vector<std::weak_ptr<gpu::RenderPipeline>> twinsDrawn_;
    bool twinPending_ = false;
};

} // namespace renderer
