#pragma once

#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "platform/foundation/MemoryLedger.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/frame/FrameInput.hpp"
#include "terrain/ModelFrame.hpp"

#include <glm/mat4x4.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace terrain {

class Clipmap;

/// Draws the spacecraft models placed on a terrain site: set on the ground by a kernel that reads the
/// same heights as the terrain, flattening the ground under them, casting a cached sun shadow on
/// themselves and on the ground, with its own terrain pipeline variants that receive those shadows and
/// flattening. Models are read once per renderer (in the background) and kept; a model that fails is
/// logged once and never read again. Main thread, except where noted.
/// What the models' renderer is built with, read by the renderer's configuration.
struct ModelSettings {
    float debugTint = 0;     // `debugModels`
    bool shadows = true;     // `modelShadows`
    bool shadowCache = true; // `shadowCache`
    bool log = false;        // `logModels`, read once per process
    bool hide = false;       // `hideModels`, read once per process
};

class ModelRenderer final : public render::PerfPipelineOwner {
    struct Shared;
    std::shared_ptr<Shared> shared_;

public:
    ModelRenderer(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                  gpu::PixelFormat depthFormat, const ModelSettings& settings = {});
    ~ModelRenderer() override;

    /// Whether model instances are drawn in this frame. `ground`: the ground's height under the camera
    /// when the ground probe has one.
    bool prepare(int frameSlot, const render::FrameInput& input, const data::PlanetManifest& manifest,
                 const glm::dmat4& viewProj, double drawableHeight, const Clipmap& clipmap,
                 std::optional<double> ground = std::nullopt);
    /// The model snap and shadow passes of a terrain frame.
    void encodePrepass(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                       const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
                       const std::array<std::shared_ptr<gpu::Texture>, 5>& colorTextures,
                       const std::shared_ptr<gpu::Sampler>& heightSampler,
                       const std::shared_ptr<gpu::Sampler>& colorSampler);
    /// The terrain pipeline of a tier index built with the models constant; none while it is not ready.
    /// Never waits: the first request of a variant starts its build in the background.
    std::shared_ptr<gpu::RenderPipeline> terrainPipeline(int variant);
    /// Whether the build of terrain variant `variant` has ended, with a pipeline or without.
    bool terrainVariantSettled(int variant) const;
    /// The terrain variants of the four tiers; variant `cacheAloneVariants + tier` is the twin of a
    /// tier's that reads the ground's colour from the colour cache alone.
    static constexpr int cacheAloneVariants = 4;
    /// How many terrain variants a request has started to build so far (any thread).
    std::uint64_t terrainVariantsRequested() const;
    void bindTerrain(gpu::RenderEncoder& encoder) const;
    void encodeMain(gpu::RenderEncoder& encoder);
    /// The frame being prepared is of a world without ground: it draws no craft.
    void frameWithoutGround();
    /// The GPU completed the frame of `slot` (any thread).
    void frameCompleted(int slot);

    /// The site's placements (none for a site without spacecraft), at every site start. A site with craft
    /// has its first frames draw the model pipelines once (see `prewarmPipelines`), under its black.
    void setSite(const std::optional<std::vector<data::Tour::Spacecraft>>& spacecraft);
    /// Builds the model pipelines and requests every terrain variant ahead of the first frames, and has
    /// the next terrain frames that draw no craft draw the pipelines once with nothing to show (see
    /// `warmDrawsPending`).
    void prewarmPipelines();
    /// A CPU rasteriser compiles a pipeline for the state it is drawn with at its first draw, on the
    /// thread that draws: seconds for the ground kernel and the terrain's model variant. So that this
    /// happens under the launch cover, or a new site's black, rather than when craft come into view, the
    /// frames after the prewarm (or a site's start) draw each model pipeline once, an empty triangle with
    /// the frame's own textures and targets, until one such frame drew them all. Frames of other worlds
    /// end it.
    bool warmDrawsPending() const { return warmDraws_; }
    /// The same draws started by a site with craft (`setSite`); a new site's fade-in waits for them.
    bool siteWarmDrawsPending() const { return siteWarmDraws_; }
    /// No more such frames (the frames are of a world without ground).
    void cancelWarmDraws() { warmDraws_ = siteWarmDraws_ = false; }
    /// The terrain variants are built with the renderer's debug views (set before the first request).
    void setDebugViews(bool on);
    /// Where the model files are read from (`<root>/models/<name>.nbm`): the data root.
    std::filesystem::path dataRoot;
    /// Whether the placements of the mission's time are drawn (the `landers` option), else today's.
    bool missionTime = true;

    /// Runs on the rebuild queue; the returned closure installs the new pipelines on the main thread.
    std::function<void()> rebuildForPerfOptions() override;

    /// Guards the variant collections and the three model pipelines (any thread); the background
    /// builds share them, so they outlive the renderer while a build still runs.
    std::mutex& lock;
    std::map<int, std::shared_ptr<gpu::RenderPipeline>>& terrainVariants;
    std::set<int>& terrainVariantsPending;
    std::set<int>& terrainVariantsFailed;

    // What tests and diagnostics read.
    /// Waits until the model files and pipelines asked for so far are read and built (tests).
    void waitForBackgroundWork();
    const ModelFrame& frame() const { return frame_; }
    /// The frame slot of the last prepared frame.
    int frameSlot() const { return frameSlot_; }
    bool hasShadowMap() const { return shadowTexture_ != nullptr; }
    bool modelLoaded(const std::string& name) const;
    int filesRead() const;
    int shadowRenders() const { return shadowRenders_; }
    int instanceCount() const { return instanceCount_; }
    const std::shared_ptr<gpu::Buffer>& instanceBuffer(int slot) const { return instanceBuffers_[std::size_t(slot)]; }
    const std::shared_ptr<gpu::Buffer>& uniformBuffer(int slot) const { return uniformBuffers_[std::size_t(slot)]; }
    bool pipelinesReady();
    /// Whether the site's frames can draw its craft as they will stay: every placement's model read (or
    /// failed), the model pipelines built (or failed) and every terrain variant asked for settled.
    bool siteSettled();
    /// Whether a frame of the site that shows its craft as they stay has completed: every craft where the
    /// snap kernel sets it, each one in view drawn, and where the Sun casts their shadow, the shadow
    /// drawn on them and on the ground. A site without craft to draw has nothing to wait for.
    bool siteCraftShown();

private:
    using Pipeline = std::shared_ptr<gpu::RenderPipeline>;

    void buildPipelinesIfNeeded();
    void makeShadowMapIfNeeded();
    /// Ends the warm draws once the frame before drew every pipeline that exists.
    void noteWarmFrameDrawn();
    /// A frame that draws nothing but the empty triangle with every model pipeline; true when due.
    bool prepareWarmFrame();
    void requestLoads(const std::vector<std::string>& names);
    void takeLoadedMeshes();
    /// Takes, from the slot's records of its last frame (which the GPU has completed), the heights the
    /// snap kernel set the craft at.
    void learnSnappedHeights();
    bool prepareFrame(const render::FrameInput& input, const data::PlanetManifest& manifest,
                      const glm::dmat4& viewProj, double drawableHeight, const Clipmap& clipmap,
                      std::optional<double> ground);
    /// Marks the frame being encoded as one that shows the site's craft as they stay, or not.
    void noteShowing(bool shows);
    void decideShadowRender();
    void encodeShadow(gpu::CommandBuffer& cmd);
    void encodeDraw(gpu::RenderEncoder& encoder, const ModelDraw& draw, bool fragment) const;
    const std::shared_ptr<gpu::Texture>& shadowOrPlaceholder() const;

    std::shared_ptr<gpu::DepthStencilState> shadowDepthState_;
    std::shared_ptr<gpu::Texture> placeholderShadow_;
    std::shared_ptr<gpu::Texture> shadowTexture_;
    std::array<std::shared_ptr<gpu::Buffer>, 3> uniformBuffers_;
    std::array<std::shared_ptr<gpu::Buffer>, 3> instanceBuffers_;

    ModelFrame::Meshes meshes_;
    /// One empty triangle, drawn by the warm frames.
    std::shared_ptr<const data::ModelMesh> warmMesh_;
    bool warmDraws_ = false;
    bool siteWarmDraws_ = false;
    // What the last warm frame drew: the snap kernel, the shadow, the lit models, and whether the ground
    // asked for its model variant and got it.
    struct WarmFrame {
        bool active = false;
        bool snap = false;
        bool shadow = false;
        bool main = false;
        bool terrainAsked = false;
        bool terrainDrawn = false;
        /// The frame drew the empty triangle alone, no craft: its shadow is no shadow.
        bool empty = false;
        /// The frame drew craft that cast no shadow (the Sun down): it draws no shadow pass to warm.
        bool noShadow = false;
    };
    mutable WarmFrame warm_;
    // What the frame being encoded drew of the site's craft: whether it draws any (the warm triangle
    // aside), whether the ground asked for its model variant of the tier and got it (or its build failed
    // for good), and whether the shadow map it samples holds this frame's shadow.
    struct Showing {
        bool draws = false;
        bool terrainAsked = false;
        bool terrainSettled = false;
        bool shadowDrawn = false;
    };
    Showing showing_;
    /// Counts the sites; a frame that showed the craft of site n marks its slot with n, and its
    /// completion makes n the last site whose craft were shown.
    std::uint64_t siteGeneration_ = 1;
    std::array<std::atomic<std::uint64_t>, 3> slotShows_{};
    std::atomic<std::uint64_t> shownGeneration_{0};
    /// By placement: the height the kernel set it at, once a completed frame tells.
    std::vector<std::optional<ModelFrame::SnappedHeight>> snapped_;
    /// By slot: the records of its last frame the kernel set on the ground, still to be read back.
    std::array<std::vector<ModelFrame::RecordSource>, 3> slotSources_;
    std::array<bool, 3> slotSnapped_{};
    /// Whether the model pipelines' build was still running when the frame took them.
    bool buildsRunning_ = false;
    std::set<std::string, std::less<>> missing_;
    std::set<std::string, std::less<>> requested_;
    std::vector<data::Tour::Spacecraft> placements_;
    ModelFrame frame_;

    float debugTint_ = 0;
    bool shadowsEnabled_ = true;
    bool shadowCache_ = true;
    bool logModels_ = false;
    bool hideModels_ = false;

    bool active_ = false;
    bool shadowActive_ = false;
    std::vector<float> shadowKey_;
    std::vector<float> lastShadowKey_;
    long framesSinceShadow_ = 1000000;
    bool shadowNeedsRender_ = true;
    int frameSlot_ = 0;
    int instanceCount_ = 0;
    long logCount_ = 0;
    int shadowRenders_ = 0;
    // The pipelines the frame draws with, taken under the lock at the start of each prepared frame.
    Pipeline mainPipeline_;
    Pipeline shadowPipeline_;
    std::shared_ptr<gpu::ComputePipeline> snapPipeline_;
    platform::MemoryLedger::Use memoryUse() const;
    platform::MemoryLedger::Entry memory_{"spacecraft on the ground", [this] { return memoryUse(); }};
};

} // namespace terrain
