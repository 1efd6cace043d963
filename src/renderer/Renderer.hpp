#pragma once

#include "data/decoders/Tour.hpp"
#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/gpu/PixelFormat.hpp"
#include "platform/view/Geometry.hpp"
#include "platform/view/View.hpp"
#include "render/FrameInput.hpp"
#include "render/GPUStallDetector.hpp"
#include "render/IntervalHistogram.hpp"
#include "render/PerfOptions.hpp"
#include "render/QualityTarget.hpp"
#include "renderer/FramePass.hpp"
#include "terrain/Clipmap.hpp"

#include <glm/mat4x4.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace atmosphere {
class AuroraRenderer;
class EarthEffects;
class EyeAdaptation;
class SkyRenderer;
class VolumeEffects;
} // namespace atmosphere

namespace data {
class PlanetResources;
struct PlanetManifest;
} // namespace data

namespace giants {
class CometRenderer;
class GiantRenderer;
class RingRenderer;
} // namespace giants

namespace gpu {
class Buffer;
class CommandBuffer;
class CommandQueue;
class ComputePipeline;
class DepthStencilState;
class Device;
class Drawable;
class Library;
class RenderEncoder;
class RenderPipeline;
class Sampler;
class Texture;
} // namespace gpu

namespace overlay {
class LabelProbe;
}

namespace platform {
class DispatchGroup;
namespace ui {
class Layer;
}
} // namespace platform

namespace space {
class CMERenderer;
class CMESpacePass;
class SpaceRenderer;
class StarRenderer;
} // namespace space

namespace terrain {
class GroundProbe;
class GroundVertices;
class LayerCache;
class MeshBodyRenderer;
class ModelRenderer;
} // namespace terrain

namespace render {

class PerfPipelineSwap;
class OverlayCompositor;
class Upscaler;

/// The renderer: it owns the GPU device, queue and shader library, the terrain and sky pipelines, every
/// sub-renderer of the drawing subsystems and the per-frame buffers, and turns one `FrameInput` per
/// display refresh into one frame of the view it draws into (as the view's delegate), with up to three
/// frames in flight.
///
/// The tour makes one renderer for the first view it is attached to (`make`, failable), keeps it, and
/// hands it a later view through `configure`. It sets `frameSource` and the world (`setPlanet`); until
/// both are set nothing is drawn. Everything here runs on the main thread except where noted.
///
/// A frame calls the drawing subsystems through the renderer's passes (`passes()`), in the fixed order
/// `makeFramePasses` sets. The settings it reads are listed with their readers in `render/Settings.hpp`.
class Renderer final : public platform::ViewDelegate,
                       public PerfPipelineOwner,
                       public QualityTarget,
                       public std::enable_shared_from_this<Renderer> {
public:
    /// The settings a renderer reads each time one is constructed.
    struct ConstructionSettings {
        std::int64_t skySamples = 12;          // `skySamples`
        bool surfaceDetail = true;             // `surfaceDetail` non-zero
        int detailTier = 2;                    // `detailTier`, clamped to 0..2
        std::optional<double> finestCellMetres; // `finestCellMetres`
        std::optional<double> residualGain;    // `residualGain`
        int anisoColor = 4;                    // `anisoColor` (1 on a low-end device), clamped to 1..16
        int anisoDetail = 2;                   // `anisoDetail`, clamped to 1..16
        std::optional<double> cellPerAltitude; // `cellPerAltitude`
        /// The integer parts of `groundLevelsMax` and `screenMeshSnap`; a value that is not finite
        /// counts as absent, one outside the range of `int` is clamped into it.
        std::optional<int> groundLevelsMax;
        std::optional<double> levelEdgePixels; // `levelEdgePixels`
        std::optional<int> screenMeshSnap;
        bool spaceSun = true;                  // `spaceSun` non-zero
    };
    static ConstructionSettings constructionSettings(bool lowEnd);

    /// The settings read once per process (see the accessors below for the keys).
    struct OnceSettings {
        int terrainVariantCount = 4;
        bool cellPerAltitudePinned = false;
        double screenMeshPixels = 8.0;
        double cloudStructureOverride = 1.0;
        bool venusBelow = true;
        bool polarTerrain = true;
        bool parallelPipelines = true;
        bool logGPU = false;
        bool debugViews = false;
        double testStallPeriod = 0;
    };
    /// Reads the once-per-process settings now, for a device of the given class.
    static OnceSettings readOnceSettings(bool lowEnd);

    /// Terrain pipeline variants per group of four: 4, except on a low-end device, where it is 2, or
    /// 2 + `detailTier` (negative counting as 0, at most 4) when `detailTier` is present.
    static int terrainVariantCount();
    /// Whether `cellPerAltitude` is present.
    static bool cellPerAltitudePinned();
    /// `screenMeshPixels` (8).
    static double screenMeshPixels();
    /// `cloudStructure` (1; a present 0 stays 0).
    static double cloudStructureOverride();
    /// `venusBelow` (1): allows the below-deck terrain twins.
    static bool venusBelow();
    /// `polarTerrain` (1): allows the polar terrain twins.
    static bool polarTerrain();
    /// `parallelPipelines` (1) non-zero and the device not low-end.
    static bool parallelPipelines();
    /// `logGPU` (false).
    static bool logGPU();
    /// `debugLevels`, `debugSky` or `debugDetail` true, or `debugAblate` non-zero.
    static bool debugViews();
    /// `testStall` in seconds on a low-end device; 0 elsewhere.
    static double testStallPeriod();

    // ----- The renderer object -----

    class TerrainPipelines;
    class PolarPipelines;
    class LayerPipelines;

    /// The pixel formats of the view the pipelines draw into.
    struct Formats {
        gpu::PixelFormat color = gpu::PixelFormat::bgra8Unorm_sRGB;
        gpu::PixelFormat depth = gpu::PixelFormat::depth32Float;
    };

    /// One generation of terrain pipelines: the eight variants, their polar twins and the below-deck
    /// twins. Background builds hold these, never the renderer.
    struct PipelineSet {
        std::shared_ptr<TerrainPipelines> terrain;
        std::shared_ptr<PolarPipelines> polar;
        std::shared_ptr<PolarPipelines> below;
        static PipelineSet make();
    };

    /// The branch a frame is drawn by, in the order they are tried.
    using Branch = FrameBranch;

    /// What the branch choice looks at.
    struct BranchFacts {
        bool spaceFrame = false;     // a space frame was built
        bool spaceRenderer = false;
        bool sunWorld = false;
        bool starRenderer = false;
        bool giantWorld = false;
        bool giantRenderer = false;
        bool meshWorld = false;
    };

    /// Waits the frame spent before its encoding, for the hitch log (seconds; start is a media time).
    struct HitchWaits {
        double inflight = 0;
        double drawable = 0;
        double start = 0;
    };

    /// When the frame of a 30-fps tick is to be shown (media times; a tick of 0 means none).
    struct PresentTarget {
        double tick = 0;
        double target = 0;
    };

    /// The renderer for `view` with the program's shader library, or none when the GPU side cannot be
    /// set up: without a device, a command queue or the shader library (silently), or when terrain
    /// variant 0 or the sky pipeline cannot be built (logged "pipeline creation failed: ...").
    static std::shared_ptr<Renderer> make(platform::View& view);
    /// The same with a given shader library (none: the failure of a missing library).
    static std::shared_ptr<Renderer> make(platform::View& view, std::shared_ptr<gpu::Library> library);
    /// As `make`, with the construction's long part (the shader library, the pipelines, the
    /// sub-renderers) on a background queue, so that the main thread goes on meanwhile: `done` gets the
    /// renderer, or none as `make` would return or when `view` went away meanwhile, on the main queue.
    /// Main thread.
    static void makeInBackground(const std::shared_ptr<platform::View>& view,
                                 std::function<void(std::shared_ptr<Renderer>)> done);
    ~Renderer() override;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    /// Sets the view up for a renderer on `device`: sRGB BGRA8 colour, 32-bit float depth cleared to 0
    /// (reversed depth), opaque black, 60 frames per second.
    static void configure(platform::View& view, std::shared_ptr<gpu::Device> device);
    /// The size a frame of `view` renders at, in pixels.
    static platform::Size drawableSize(const platform::View& view);

    /// The world being drawn; set by the tour when a world loads and cleared at teardown. Setting a
    /// world gives it the renderer's surface-detail choice.
    const std::shared_ptr<data::PlanetResources>& planet() const { return planet_; }
    void setPlanet(std::shared_ptr<data::PlanetResources> planet);
    /// Applies `surfaceDetail` to the world and to the clipmap's finest cell.
    void applySurfaceDetail();

    // ----- What the tour asks of the renderer -----

    // The quality level and the frame statistics (the quality control's whole view of the renderer).
    QualityLevel qualityLevel() const override;
    void applyQualityLevel(const QualityLevel& level) override;
    FrameStatistics frameStatistics() const override;
    bool stalled(double now, double within) const override;
    /// The mean CPU encoding time of the frames since the last call, seconds (0 without frames); starts
    /// a new count.
    double takeCPUEncodeAverage();

    /// Whether landers and rovers keep mission time on the ground.
    void setLandersShown(bool shown);
    /// The background half of a world's preparation, on the calling (background) thread: the
    /// pipelines and site textures the world will need, before its resources exist.
    void prepareWorld(const data::PlanetManifest& manifest, const std::filesystem::path& folder,
                      const std::vector<data::Tour::Site>& sites);
    /// Builds the assets of a world's resources ahead of its frames (background thread); the giant's
    /// and the rings' only on the low-end class.
    void preloadWorld(const data::PlanetResources& planet, bool lowEnd);
    /// A site starts: its spacecraft on the ground and its label anchors (timed for the hitch log by
    /// the caller).
    void setSiteModels(const data::Tour::Site& site);
    void setLabelAnchors(const data::Tour::Site& site);
    /// The eye model's reference for a site.
    void beginSiteEye(const data::Tour::Site& site, const data::PlanetManifest& manifest,
                      const glm::dvec3& sunDirection);
    /// Starts loading the textures of a site's sky bodies (low-end class).
    void prefetchSkyBodies(const data::Tour::Site& site, bool enhanced);
    /// Builds the models' pipelines ahead of their first frame.
    void prewarmModels();
    /// Forgets what earlier frames measured: the ground height, the eye's adaptation and the labels'
    /// occlusion (the tour is revealed).
    void forgetFrameHistory();

    /// Built on first use; a failed construction is not retried.
    space::CMERenderer* cme();
    atmosphere::AuroraRenderer* aurora();

    /// Whether every pipeline build and prewarm has settled (the launch cover waits for it).
    bool pipelinesWarm();

    /// The frame's passes in their fixed order.
    FramePassList& passes() { return *passes_; }

    /// One frame (the view's `draw`): main thread.
    void draw(platform::View& view) override;
    void drawableSizeWillChange(platform::View& view, platform::Size size) override;

    /// The branch a frame with these facts takes: a space frame, the Sun, a giant, a mesh body, or
    /// terrain for everything else (a Sun or giant world without its renderer included).
    static Branch branch(const BranchFacts& facts);
    /// The near plane of a frame in metres; `ringNearPlane` is the ring renderer's, when it owns the frame.
    static double nearPlane(const FrameInput& input, const data::PlanetManifest& manifest,
                            std::optional<double> ringNearPlane);
    /// Copies block instances into a slot's instance buffer, at most as many as it holds; returns the
    /// number copied.
    static std::uint32_t copyInstances(const std::vector<gpu::NBBlockInstance>& instances, gpu::Buffer& buffer);

    // Terrain and sky pipelines.
    /// Builds variant `variant` with its polar twin into `set`; the polar build enters and leaves
    /// `polarGroup` when one is given.
    static void buildTerrain(int variant, const PipelineSet& set, gpu::Device& device, const gpu::Library& library,
                             Formats formats, const platform::DispatchGroup* polarGroup);
    /// Builds the below-deck twins of the clouded variants present in `set` (low-end class).
    static void buildBelowDeckTwins(const PipelineSet& set, gpu::Device& device, const gpu::Library& library,
                                    Formats formats);
    /// Builds variants 1 to 7 and then the below-deck twins on a user-initiated global queue (low-end
    /// class); returns at once.
    static void buildTerrainInBackground(PipelineSet set, std::shared_ptr<gpu::Device> device,
                                         std::shared_ptr<gpu::Library> library, Formats formats);
    /// The sky pipeline; throws the build's error.
    static std::shared_ptr<gpu::RenderPipeline> makeSkyPipeline(gpu::Device& device, const gpu::Library& library,
                                                               Formats formats);
    /// Whether the view from `camera` reaches beyond 70 degrees of latitude.
    static bool viewReachesPole(const data::CameraPose& camera, const data::PlanetManifest& manifest);
    /// The pipeline of variant `variant` (its polar twin when `polar`) for a world of `layers` layers:
    /// the twin built for that many layers once it exists (the first call starts its build), the
    /// general one until then.
    std::shared_ptr<gpu::RenderPipeline> terrainPipeline(int variant, bool polar, std::uint32_t layers);
    /// The below-deck twin for a tier index, or none.
    std::shared_ptr<gpu::RenderPipeline> venusBelowPipeline(int tier, const data::PlanetManifest& manifest,
                                                           double cameraAltitude);

    // The renderer's own steps that its passes call.
    /// Reads the ground probe and updates the clipmap for a terrain world's frame.
    void updateClipmap(const FrameContext& frame);
    /// The layer cache's, the ground probe's and the ground vertices' pre-passes of a terrain world's
    /// frame; sets the frame's `groundVerticesKey`.
    void encodeGroundPrepass(gpu::CommandBuffer& cmd, FrameContext& frame);
    /// The ground of the terrain branch, and the renderer's sky after terrain (`terrainPass`) or over a
    /// mesh body.
    void encodeTerrainPass(gpu::RenderEncoder& encoder, const FrameContext& frame);
    void encodeSkyPass(gpu::RenderEncoder& encoder, const FrameContext& frame, bool terrainPass);
    /// Whether the terrain variants and their polar twins have settled.
    bool terrainPipelinesWarm();

    /// The space-weather pre-pass of a frame that is not a space frame: flags of what it drew (0 =
    /// nothing).
    std::uint8_t encodeSpaceWeatherPrepass(gpu::CommandBuffer& cmd, const FrameInput& input,
                                           const data::PlanetManifest& manifest,
                                           const std::shared_ptr<gpu::Buffer>& frameUniforms, double exposure);
    /// Composites the space weather drawn by the pre-pass, by its flags.
    void encodeSpaceWeather(gpu::RenderEncoder& encoder, std::uint8_t flags);

    /// The low-end test stall's schedule: whether a stall is due at `now`, moving `stallAt` on. Stalls
    /// come in pairs 0.17 s apart, one pair per `period`.
    static bool testStallDue(std::vector<double>& stallAt, double now, double period);

    /// Adds the time since `cpuEncodeStart` to `cpuEncodeSum` and counts one frame.
    void cpuEncodeEnd();

    // Live pipeline swap (low-end class).
    /// Starts a rebuild of every pipeline that depends on the performance options; the next frame
    /// installs it. Called when a pipeline-relevant option changes.
    void perfRebuild();
    /// Runs on the rebuild queue: builds the renderer's terrain and sky pipelines for the current
    /// options and returns their installer, which holds the renderer weakly.
    std::function<void()> rebuildForPerfOptions() override;

    // The renderer's state. Fields other subsystems read or write are public.
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::CommandQueue> queue;
    std::shared_ptr<gpu::Library> library;
    std::shared_ptr<TerrainPipelines> terrainPipelines;
    std::shared_ptr<PolarPipelines> polarPipelines;
    std::shared_ptr<PolarPipelines> venusBelowPipelines;
    std::shared_ptr<LayerPipelines> layerPipelines;
    std::shared_ptr<gpu::RenderPipeline> skyPipeline;
    /// The view's formats, as `configure` sets them (those of `Formats`).
    gpu::PixelFormat colorFormat = gpu::PixelFormat::bgra8Unorm_sRGB;
    gpu::PixelFormat depthFormat = gpu::PixelFormat::depth32Float;
    std::shared_ptr<gpu::DepthStencilState> terrainDepth;
    std::shared_ptr<gpu::DepthStencilState> skyDepth;
    std::shared_ptr<gpu::Sampler> heightSampler;
    std::shared_ptr<gpu::Sampler> colorSampler;
    std::unique_ptr<terrain::Clipmap> clipmap;
    std::shared_ptr<gpu::Texture> placeholderHeight;
    std::shared_ptr<gpu::Texture> placeholderColor;
    std::shared_ptr<gpu::Texture> placeholderDetailHeight;
    std::shared_ptr<gpu::Texture> placeholderDetailAlbedo;
    std::shared_ptr<gpu::Texture> placeholderDetailHeightGrad;
    std::shared_ptr<gpu::Texture> placeholderResidual;
    std::shared_ptr<gpu::Texture> placeholderNoise3D;
    std::shared_ptr<gpu::Sampler> detailSampler;
    std::shared_ptr<gpu::Sampler> tileVertexSampler;
    std::unique_ptr<terrain::ModelRenderer> models;
    std::unique_ptr<terrain::GroundProbe> ground;
    std::unique_ptr<terrain::GroundVertices> groundVertices;
    std::unique_ptr<overlay::LabelProbe> labelProbe;
    std::unique_ptr<atmosphere::SkyRenderer> skyBodies;
    std::unique_ptr<atmosphere::VolumeEffects> volume;
    std::unique_ptr<atmosphere::EarthEffects> earth;
    std::unique_ptr<giants::GiantRenderer> giant;
    std::unique_ptr<terrain::MeshBodyRenderer> meshBody;
    std::shared_ptr<space::StarRenderer> star;
    std::unique_ptr<giants::RingRenderer> rings;
    std::unique_ptr<space::SpaceRenderer> space;
    std::unique_ptr<giants::CometRenderer> comets;
    std::shared_ptr<space::CMESpacePass> spaceWeatherPass;
    std::unique_ptr<terrain::LayerCache> layerCache;
    /// The render-scale upscaler (low-end class); the tour sizes it through `Upscaler::configure`.
    std::unique_ptr<Upscaler> upscaler;
    /// Lays `overlayRoot` (a canvas of `overlayCanvas` points, scaled to the drawable) over every frame
    /// after its captures and snapshots, before its presentation; nothing while there is no root.
    std::unique_ptr<OverlayCompositor> overlayCompositor;
    std::shared_ptr<platform::ui::Layer> overlayRoot;
    platform::Size overlayCanvas{1920, 1080};
    /// The performance options' shader bits of the installed pipelines.
    std::uint32_t pipelineShaderBits = 0;
    std::unique_ptr<atmosphere::EyeAdaptation> eye;
    /// Three units: one per frame in flight.
    platform::DispatchSemaphore inflight{0};
    int frameIndex = 0;
    std::vector<std::shared_ptr<gpu::Buffer>> uniformBuffers;
    std::vector<std::shared_ptr<gpu::Buffer>> instanceBuffers;
    /// The tour's frame source; nothing is drawn while it is empty.
    std::function<FrameInput()> frameSource;
    std::uint32_t debugFlags = 0;
    std::int64_t skySamples = 12;
    std::int64_t surfaceDetail = 1;
    std::int64_t detailTier = 2;
    std::optional<double> finestCellOverride;
    std::optional<double> residualGainOverride;
    bool wireframe = false;
    terrain::Clipmap::Stats lastStats;
    /// GPU seconds of the latest completed frame and their smoothed value; written on the completion
    /// thread, read anywhere.
    std::atomic<double> lastGPUTime{0};
    std::atomic<double> smoothedGPUTime{0};
    GPUStallDetector stalls;
    /// Set by the tour's tick at 30-fps pacing; the presentation consumes it.
    PresentTarget presentTarget;
    /// The delay from a tick to the end of its frame's GPU work.
    IntervalHistogram readyIntervals;
    std::vector<double> testStallAt;
    std::shared_ptr<gpu::ComputePipeline> testSpin;
    std::shared_ptr<gpu::Buffer> testSpinOut;
    std::optional<FrameInput> lastFrameInput;
    glm::dmat4 lastViewProj{1.0};
    platform::Size lastDrawableSize{1920, 1080};
    /// The GPU calls of the latest committed frame, by pass (main thread).
    std::shared_ptr<const gpu::GroupedCounters> lastGPUCounters;
    double cpuEncodeSum = 0;
    std::int64_t cpuEncodeFrames = 0;
    double cpuEncodeStart = 0;
    HitchWaits hitchWaits;
    /// The branch the latest frame was drawn by.
    Branch lastBranch = Branch::none;

    /// Completion handlers hold the renderer while they run. When theirs has become the last reference
    /// (the tour let go of the renderer meanwhile), the renderer is handed to the main queue to be
    /// released there, so that it never dies on the completion thread.
    static void releaseHeldRenderer(std::shared_ptr<Renderer> held);

private:
    Renderer();
    class Timeline;
    struct SubRendererBuild;
    /// The whole construction on the main thread; false when it fails.
    bool construct(platform::View& view, std::optional<std::shared_ptr<gpu::Library>> givenLibrary);
    /// The construction's part that needs neither the view nor the main thread, on the `device` set
    /// before: false when it fails.
    bool build(std::optional<std::shared_ptr<gpu::Library>> givenLibrary);
    /// The fields that need no device.
    void setUpFieldsWithoutDevice(const ConstructionSettings& settings);
    /// The construction's end on the main thread: the view set up for the device (once the queue and
    /// the shader library exist) and the live pipeline swap; false when the build failed or did not
    /// run.
    bool finish(platform::View& view);
    /// The queue and the shader library; false without the device or either of them.
    bool openDevice(std::optional<std::shared_ptr<gpu::Library>> givenLibrary);
    /// Starts the sub-renderers' jobs and builds the terrain variants and the sky pipeline; none when
    /// terrain variant 0 or the sky cannot be built (logged).
    std::optional<SubRendererBuild> buildPipelines(const PipelineSet& pipelines, bool lowEnd, Timeline& timeline);
    void makeSamplersAndPlaceholders(const ConstructionSettings& settings, bool lowEnd);
    /// Waits for the sub-renderers' jobs (or runs them) and takes their results.
    void takeSubRenderers(SubRendererBuild& build);
    /// The low-end layer cache and upscaler, and what the sub-renderers hand each other.
    void connectSubRenderers(const ConstructionSettings& settings, bool lowEnd);
    void makeFrameBuffers();
    /// Whether the depth states, samplers, placeholders and frame buffers exist (else logged).
    bool hasWhatFramesNeed() const;

    /// The frame's CPU steps up to the copies into the slot's buffers.
    void prepareFrame(platform::View& view, FrameContext& frame);
    /// The input, the render size, the near plane and the matrices.
    void beginFrame(platform::View& view, FrameContext& frame);
    /// The record's header with the passes' exposure steps, the lighting, detail and cloud fields.
    void fillRecordHeader(FrameContext& frame);
    /// The eye probe, the Sun's visibility, the eye model's update and its exposure lift.
    void updateEye(FrameContext& frame);
    /// The frame's encoding, from the command buffer to the presentation.
    void encodeFrame(platform::View& view, FrameContext& frame);
    /// The main pass: exactly one branch by world kind.
    void encodeMainPass(gpu::RenderEncoder& encoder, FrameContext& frame);
    /// The terrain pipeline of the frame's world and detail tier, with what it binds of its own.
    void bindTerrainPipeline(gpu::RenderEncoder& encoder, const FrameContext& frame);
    /// The tier index of the frame's terrain pipelines: 0 real data only, 1 to 3 the detail tier + 1.
    int terrainTier() const;
    /// The layer, residual and detail-tile textures of the terrain pass (placeholders where absent).
    void bindTerrainTextures(gpu::RenderEncoder& encoder, const data::PlanetResources& planet);
    void encodeTestStall(gpu::CommandBuffer& cmd);
    /// The frame end before the presentation: the upscale pass, then a due frame capture and snapshot.
    void encodeFrameEnd(gpu::CommandBuffer& cmd, gpu::Drawable& drawable);
    /// The size frames render at: the upscaler's render size while it is on, else the view's.
    platform::Size renderSize(const platform::View& view) const;
    /// Sets up the live pipeline swap: its rebuild queue, and on the low-end class the observer of
    /// option changes.
    void startPerfSwap();
    /// The owners of one rebuild, in order, each kept alive through the renderer.
    std::vector<std::shared_ptr<PerfPipelineOwner>> perfOwners();
    /// The first step of a low-end frame: installs a rebuild that finished in the background.
    void applyPerfSwap();
    /// Commits the frame's command buffer and presents its drawable.
    void presentFrame(const std::shared_ptr<gpu::CommandBuffer>& cmd, const std::shared_ptr<gpu::Drawable>& drawable,
                      platform::View& view);
    /// The completion of a frame's command buffer (completion thread).
    void frameCompleted(gpu::CommandBuffer& cmd, int slot, bool drewSun);
    /// The height ranges of the world's regional layers, last layer first, into `ranges`.
    void siteHeightRanges(const data::PlanetResources& planet,
                          std::vector<terrain::Clipmap::HeightRange>& ranges) const;
    static double finestHeightTexelMetres(const data::PlanetResources& planet, const data::CameraPose& camera);

    std::shared_ptr<data::PlanetResources> planet_;
    std::optional<std::unique_ptr<space::CMERenderer>> cme_;
    std::optional<std::unique_ptr<atmosphere::AuroraRenderer>> aurora_;
    std::unique_ptr<PerfPipelineSwap> perfSwap_;
    std::unique_ptr<FramePassList> passes_;
    /// The render scale of the current quality level; the tour sizes the view from it.
    double renderScale_ = 1;
    /// The clipmap's view of a terrain frame, refilled by every frame so that its list of height
    /// ranges keeps its storage.
    terrain::Clipmap::FrameContext clipmapContext_;
    /// Completed frames, for the GPU log line (completion thread only).
    std::int64_t gpuLogCount_ = 0;
    bool testSpinFailed_ = false;
    bool constructed_ = false;

    static const OnceSettings& onceSettings();
};

} // namespace render
