#pragma once

#include "data/decoders/Tour.hpp"
#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/gpu/Forward.hpp"
#include "platform/gpu/PixelFormat.hpp"
#include "platform/view/Geometry.hpp"
#include "platform/view/View.hpp"
#include "render/FrameInput.hpp"
#include "render/GPUStallDetector.hpp"
#include "render/IntervalHistogram.hpp"
#include "render/PerfOptions.hpp"
#include "render/QualityTarget.hpp"
#include "render/RenderScale.hpp"
#include "overlay/LabelProbe.hpp"
#include "renderer/RenderConfig.hpp"
#include "renderer/FramePass.hpp"
#include "renderer/FrameResources.hpp"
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
class EyeAdaptation;
}

namespace data {
class PlanetResources;
struct PlanetManifest;
} // namespace data

namespace overlay {
class LabelProbe;
}

namespace platform {
class DispatchGroup;
namespace ui {
class Layer;
}
} // namespace platform

namespace render {

class LabelPass;
class PerfPipelineSwap;
class OverlayCompositor;
class Upscaler;

/// The renderer: it owns the GPU device, queue and shader library, the frame's shared resources, the
/// list of passes (each owning the sub-renderer of its drawing subsystem) and the per-frame buffers, and
/// turns one `FrameInput` per display refresh into one frame of the view it draws into (as the view's
/// delegate), with up to three frames in flight.
///
/// The tour makes one renderer for the first view it is attached to (`make`, failable), keeps it, and
/// hands it a later view through `configure`. It sets `frameSource` and the world (`setPlanet`); until
/// both are set nothing is drawn. Everything here runs on the main thread except where noted.
///
/// A frame calls the drawing subsystems through the renderer's passes (`passes()`), in the fixed order
/// `makeFramePasses` sets. The settings it reads are listed with their readers in `render/Settings.hpp`.
class Renderer final : public platform::ViewDelegate,
                       public QualityTarget,
                       public std::enable_shared_from_this<Renderer> {
public:
    // ----- The renderer object -----

    /// The pixel formats of the view the pipelines draw into.
    using Formats = ViewFormats;

    /// The branch a frame is drawn by, in the order they are tried.
    using Branch = FrameBranch;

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
    /// Sizes the frames of `view` for the render scale asked for (the upscaler and the view's drawable
    /// size) and keeps the scale in effect after the screen's floor, which `qualityLevel` reports.
    void applyRenderScale(platform::View& view, const RenderScaleRequest& request);
    /// The delays from ticks to the ends of their frames' GPU work since the last take (low-end class).
    IntervalHistogram::Taken takeReadyIntervals() { return readyIntervals.take(); }
    /// The late count for the quality control at 30-fps pacing; starts it again at 0.
    int takeLateControl() { return readyIntervals.takeLateControl(); }
    void resetReadyIntervals() { readyIntervals.reset(); }
    /// The mean CPU encoding time of the frames since the last call, seconds (0 without frames); starts
    /// a new count.
    double takeCPUEncodeAverage();

    /// What the tour sets when it attaches the renderer to its view.
    struct TourOptions {
        std::uint32_t debugFlags = 0;
        std::int64_t surfaceDetail = 1;
        bool wireframe = false;
    };
    /// Takes the tour's options and applies the surface detail (`applySurfaceDetail`).
    void setTourOptions(const TourOptions& options);
    /// The tour's frame source: it gives every frame its input.
    void setFrameSource(std::function<FrameInput()> source) { frameSource = std::move(source); }
    /// When the frame of the coming 30-fps tick is to be shown; the presentation consumes it.
    void setPresentTarget(const PresentTarget& target) { presentTarget = target; }
    /// Who hears each frame's label anchors as projected on screen (the tour's label step).
    using LabelListener =
        std::function<void(const FrameInput&, const std::vector<overlay::LabelProbe::Projected>&)>;
    void setLabelListener(LabelListener listener);
    /// The overlay laid over every frame: its root layer (none: no overlay) on a canvas of `canvas`
    /// points.
    void setOverlay(std::shared_ptr<platform::ui::Layer> root, platform::Size canvas);
    /// Whether landers and rovers keep mission time on the ground.
    void setLandersShown(bool shown);
    /// The background half of a world's preparation, on the calling (background) thread: the
    /// pipelines and site textures the world will need, before its resources exist.
    void prepareWorld(const data::PlanetManifest& manifest, const std::filesystem::path& folder,
                      const std::vector<data::Tour::Site>& sites);
    /// Builds the assets of a world's resources ahead of its frames (background thread); the giant's
    /// and the rings' only on the low-end class.
    void preloadWorld(const data::PlanetResources& planet, bool lowEnd);
    /// A site starts: its spacecraft on the ground, its label anchors, the eye model's reference and
    /// the sky bodies' textures to load ahead (timed for the hitch log).
    void beginSite(const SiteStep& step);
    /// Builds the models' pipelines ahead of their first frame.
    void prewarmModels();
    /// Forgets what earlier frames measured: the ground height, the eye's adaptation and the labels'
    /// occlusion (the tour is revealed).
    void forgetFrameHistory();

    /// The label anchors' probe, whose frames the tour's labels follow.
    overlay::LabelProbe* labelProbe();

    /// Whether every pipeline build and prewarm has settled (the launch cover waits for it).
    bool pipelinesWarm();

    /// The frame's passes in their fixed order.
    FramePassList& passes() { return *passes_; }

    /// One frame (the view's `draw`): main thread.
    void draw(platform::View& view) override;
    void drawableSizeWillChange(platform::View& view, platform::Size size) override;

    /// The near plane of a frame in metres; `ringNearPlane` is the ring renderer's, when it owns the frame.
    static double nearPlane(const FrameInput& input, const data::PlanetManifest& manifest,
                            std::optional<double> ringNearPlane);
    /// Whether the terrain variants and their polar twins have settled.
    bool terrainPipelinesWarm();
    /// The depth states, samplers and placeholders every frame draws with.
    const FrameResources& frameResources() const { return resources_; }
    /// The device class and settings the renderer and its passes were built with.
    const RenderConfig& config() const { return config_; }

    /// The low-end test stall's schedule: whether a stall is due at `now`, moving `stallAt` on. Stalls
    /// come in pairs 0.17 s apart, one pair per `period`.
    static bool testStallDue(std::vector<double>& stallAt, double now, double period);

    /// Adds the time since `cpuEncodeStart` to `cpuEncodeSum` and counts one frame.
    void cpuEncodeEnd();
    /// Takes a frame slot (`inflight`) once a frame in flight gives one back; false, drawing nothing,
    /// when the program begins to end first.
    bool takeFrameSlot();

    // Live pipeline swap (low-end class).
    /// Starts a rebuild of every pipeline that depends on the performance options; the next frame
    /// installs it. Called when a pipeline-relevant option changes.
    void perfRebuild();

    // The renderer's state. Fields other subsystems read or write are public.
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::CommandQueue> queue;
    std::shared_ptr<gpu::Library> library;
    /// The view's formats, as `configure` sets them (those of `Formats`).
    gpu::PixelFormat colorFormat = gpu::PixelFormat::bgra8Unorm_sRGB;
    gpu::PixelFormat depthFormat = gpu::PixelFormat::depth32Float;
    /// The render-scale upscaler (low-end class), sized by `applyRenderScale`.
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
    /// The GPU time of each pass's work in the frames completed within the last second (the pass's
    /// debug group); filled on the completion thread.
    gpu::GroupTimeWindow passTimes{1.0};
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
    /// The whole construction on the main thread; false when it fails.
    bool construct(platform::View& view, std::optional<std::shared_ptr<gpu::Library>> givenLibrary);
    /// The construction's part that needs neither the view nor the main thread, on the `device` set
    /// before: false when it fails.
    bool build(std::optional<std::shared_ptr<gpu::Library>> givenLibrary);
    /// The fields that need no device.
    void setUpFieldsWithoutDevice();
    /// The construction's end on the main thread: the view set up for the device (once the queue and
    /// the shader library exist) and the live pipeline swap; false when the build failed or did not
    /// run.
    bool finish(platform::View& view);
    /// The queue and the shader library; false without the device or either of them.
    bool openDevice(std::optional<std::shared_ptr<gpu::Library>> givenLibrary);
    /// Builds every pass, with the frame resources once the ground can be drawn; false when a pass
    /// cannot be built (logged).
    bool buildPasses(Timeline& timeline);
    /// The low-end upscaler and the overlay's compositor.
    void makeFrameEnd(bool lowEnd);
    /// The options passes apply.
    PassOptions passOptions() const;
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

    RenderConfig config_;
    std::shared_ptr<data::PlanetResources> planet_;
    std::unique_ptr<PerfPipelineSwap> perfSwap_;
    FrameResources resources_;
    std::unique_ptr<FramePassList> passes_;
    /// The passes the renderer asks by name: the ground's warmth, the label probe.
    FramePass* terrainPass_ = nullptr;
    LabelPass* labelPass_ = nullptr;
    bool landersShown_ = true;
    /// The render scale the frames have, after the floor, as the last sizing left it.
    RenderScaleInEffect renderScale_;
    /// Completed frames, for the GPU log line (completion thread only).
    std::int64_t gpuLogCount_ = 0;
    bool testSpinFailed_ = false;
    bool constructed_ = false;
};

} // namespace render
