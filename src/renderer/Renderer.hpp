#pragma once

#include "data/decoders/Tour.hpp"
#include "overlay/LabelProbe.hpp"
#include "platform/gpu/Forward.hpp"
#include "platform/gpu/PixelFormat.hpp"
#include "platform/view/Geometry.hpp"
#include "platform/view/View.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/diagnostics/IntervalHistogram.hpp"
#include "render/frame/FrameInput.hpp"
#include "render/frame/QualityTarget.hpp"
#include "render/frame/RenderScale.hpp"
#include "renderer/FramePass.hpp"
#include "renderer/FramePresenter.hpp"
#include "renderer/FrameResources.hpp"
#include "renderer/RenderConfig.hpp"
#include "terrain/Clipmap.hpp"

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
class OverlayCompositor;
class PerfPipelineSwap;
class Upscaler;
} // namespace render

namespace renderer {

class LabelPass;
class TerrainPass;

/// The renderer: it owns the GPU device, queue and shader library, the frame's shared resources, the
/// list of passes (each owning the sub-renderer of its drawing subsystem) and the per-frame buffers, and
/// turns one `FrameInput` per display refresh into one frame of the view it draws into (as the view's
/// delegate), with up to three frames in flight.
///
/// The tour makes one renderer for the first view it is attached to (`make`, failable), keeps it, and
/// hands it a later view through `configure`. It sets the frame source (`setFrameSource`) and the world
/// (`setPlanet`); until both are set nothing is drawn. Its frames are its `FramePresenter`'s. Everything
/// here runs on the main thread except where noted.
///
/// A frame calls the drawing subsystems through the renderer's passes (`passes()`), in the fixed order
/// `makeFramePasses` sets. The settings it reads are listed with their readers in `render/settings/Settings.hpp`.
class Renderer final : public platform::ViewDelegate,
                       public render::QualityTarget,
                       public std::enable_shared_from_this<Renderer> {
public:
    // ----- The renderer object -----

    /// The pixel formats of the view the pipelines draw into.
    using Formats = ViewFormats;

    /// The branch a frame is drawn by, in the order they are tried.
    using Branch = FrameBranch;

    /// When the frame of a 30-fps tick is to be shown (media times; a tick of 0 means none).
    using PresentTarget = FramePresenter::PresentTarget;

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
    const std::shared_ptr<data::PlanetResources>& planet() const { return setup_.planet; }
    void setPlanet(std::shared_ptr<data::PlanetResources> planet);
    /// Applies `surfaceDetail` to the world and to the clipmap's finest cell.
    void applySurfaceDetail();

    // ----- What the tour asks of the renderer -----

    // The quality level and the frame statistics (the quality control's whole view of the renderer).
    render::QualityLevel qualityLevel() const override;
    void applyQualityLevel(const render::QualityLevel& level) override;
    render::FrameStatistics frameStatistics() const override;
    bool stalled(double now, double within) const override;
    /// Sizes the frames of `view` for the render scale asked for (the upscaler and the view's drawable
    /// size) and keeps the scale in effect after the screen's floor, which `qualityLevel` reports.
    void applyRenderScale(platform::View& view, const render::RenderScaleRequest& request);
    /// The delays from ticks to the ends of their frames' GPU work since the last take (low-end class).
    render::IntervalHistogram::Taken takeReadyIntervals() { return presenter_->readyIntervals().take(); }
    /// The late count for the quality control at 30-fps pacing; starts it again at 0.
    int takeLateControl() { return presenter_->readyIntervals().takeLateControl(); }
    void resetReadyIntervals() { presenter_->readyIntervals().reset(); }
    /// The mean CPU encoding time of the frames since the last call, seconds (0 without frames); starts
    /// a new count.
    double takeCPUEncodeAverage();

    /// Whether `detailTier` pins the detail tier, which the quality ladder then leaves.
    bool detailTierPinned() const { return setup_.config.once.pinnedDetailTier.has_value(); }
    /// Whether `groundLevelsMax` pins the extra ground levels, which the quality ladder then leaves.
    bool groundLevelsPinned() const { return setup_.config.construction.groundLevelsMax.has_value(); }
    /// The instant (seconds since 1970) every eruption of the space weather is pinned at; none when they
    /// play in their own time.
    std::optional<double> pinnedEruptionTime() const { return setup_.config.subsystems.space.cme.time; }

    /// What the tour sets when it attaches the renderer to its view.
    struct TourOptions {
        std::int64_t surfaceDetail = 1;
        bool wireframe = false;
    };
    /// Takes the tour's options and applies the surface detail (`applySurfaceDetail`).
    void setTourOptions(const TourOptions& options);
    /// The tour's frame source: it gives every frame its input.
    void setFrameSource(std::function<render::FrameInput()> source) { presenter_->setFrameSource(std::move(source)); }
    const std::function<render::FrameInput()>& frameSource() const { return presenter_->frameSource(); }
    /// When the frame of the coming 30-fps tick is to be shown; the presentation consumes it.
    void setPresentTarget(const PresentTarget& target) { presenter_->setPresentTarget(target); }
    const PresentTarget& presentTarget() const { return presenter_->presentTarget(); }
    /// Who hears each frame's label anchors as projected on screen (the tour's label step).
    using LabelListener =
        std::function<void(const render::FrameInput&, const std::vector<overlay::LabelProbe::Projected>&)>;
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
    void preloadWorld(const data::PlanetResources& planet);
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
    /// Whether the current site's frames draw it as they will go on drawing it: its spacecraft read and
    /// their pipelines built (a new site's fade-in waits for it).
    bool siteSettled();
    /// Whether a frame of the current site has completed, among them the one whose eye took the site's
    /// light, and no burst of slow frames is under way at `now`: a CPU rasteriser compiles a pipeline at
    /// its first draw, so a site's first frames may take seconds, and a fade-in begun meanwhile would
    /// show its next frames stop; and a fade-in begun before the eye took the site's light (the Earth's
    /// probe with the aurora's, three frames late) would show the exposure jump (the tour's fade-in waits).
    bool siteFramesBehind(double now) const;

    /// The frame's passes in their fixed order.
    FramePassList& passes() { return *setup_.passes; }

    /// One frame (the view's `draw`): main thread.
    void draw(platform::View& view) override;
    void drawableSizeWillChange(platform::View& view, platform::Size size) override;

    /// Whether the terrain variants and their polar twins have settled.
    bool terrainPipelinesWarm();
    /// The depth states, samplers and placeholders every frame draws with.
    const FrameResources& frameResources() const { return setup_.resources; }
    /// The device class and settings the renderer and its passes were built with.
    const RenderConfig& config() const { return setup_.config; }

    /// The GPU side: the device, its queue, the shader library and the view's formats.
    const std::shared_ptr<gpu::Device>& device() const { return setup_.device; }
    const std::shared_ptr<gpu::CommandQueue>& queue() const { return setup_.queue; }
    const std::shared_ptr<gpu::Library>& library() const { return setup_.library; }
    /// The factory every pipeline of the renderer is built through (none before its library is open).
    const std::optional<render::PipelineFactory>& pipelines() const { return setup_.pipelines; }
    Formats formats() const { return setup_.formats; }
    /// The eye model the frames adapt to.
    atmosphere::EyeAdaptation* eye() const { return setup_.eye.get(); }
    /// The performance options' shader bits of the installed pipelines.
    std::uint32_t pipelineShaderBits() const { return setup_.pipelineShaderBits; }
    /// The debug views' flags (the tour's, unless changed here).
    void setDebugFlags(std::uint32_t flags) { setup_.debugFlags = flags; }

    // What the frames keep and measure (`FramePresenter`).
    /// Three units: one per frame in flight.
    platform::DispatchSemaphore& framesInFlight() { return presenter_->framesInFlight(); }
    int frameIndex() const { return presenter_->frameIndex(); }
    const std::vector<std::shared_ptr<gpu::Buffer>>& uniformBuffers() const { return presenter_->uniformBuffers(); }
    const std::vector<std::shared_ptr<gpu::Buffer>>& instanceBuffers() const { return presenter_->instanceBuffers(); }
    const std::optional<render::FrameInput>& lastFrameInput() const { return presenter_->lastFrameInput(); }
    platform::Size lastDrawableSize() const { return presenter_->lastDrawableSize(); }
    /// The branch the latest frame was drawn by.
    Branch lastBranch() const { return presenter_->lastBranch(); }
    /// GPU seconds of the latest completed frame and their smoothed value.
    double lastGPUTime() const { return presenter_->lastGPUTime(); }
    double smoothedGPUTime() const { return presenter_->smoothedGPUTime(); }
    /// Sets the latest GPU time to 0 until the next frame completes.
    void resetLastGPUTime() { presenter_->resetLastGPUTime(); }
    /// The frames encoded since the last `takeCPUEncodeAverage`.
    std::int64_t encodedFrames() const { return presenter_->encodedFrames(); }
    /// The GPU seconds of each pass per frame (the group its work sits in), averaged over the frames
    /// completed within the last second; empty before the first frame completed or without timer
    /// queries. On a CPU rasteriser they are the rasteriser's wall time of each pass.
    std::vector<gpu::GroupTime> passTimes() const { return presenter_->passTimes().averages(); }
    /// Forgets the passes' GPU times measured so far.
    void resetPassTimes() { presenter_->passTimes().reset(); }
    const render::GPUStallDetector& stalls() const { return presenter_->stalls(); }
    /// The render-scale upscaler (low-end class), sized by `applyRenderScale`; none otherwise.
    render::Upscaler* upscaler() const { return presenter_->upscaler(); }
    void setUpscaler(std::unique_ptr<render::Upscaler> upscaler);

    // Live pipeline swap (low-end class).
    /// Starts a rebuild of every pipeline that depends on the performance options; the next frame
    /// installs it. Called when a pipeline-relevant option changes.
    void perfRebuild();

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
    /// The options passes apply.
    PassOptions passOptions() const;
    /// Whether the depth states, samplers, placeholders and frame buffers exist (else logged).
    bool hasWhatFramesNeed() const;
    /// Sets up the live pipeline swap: its rebuild queue, and on the low-end class the observer of
    /// option changes.
    void startPerfSwap();
    /// The owners of one rebuild, in order, each kept alive through the renderer.
    std::vector<std::shared_ptr<render::PerfPipelineOwner>> perfOwners();
    /// The first step of a low-end frame: installs a rebuild that finished in the background.
    void applyPerfSwap();

    /// The GPU side, configuration, resources, passes, eye model, world and options its frames draw
    /// with.
    FrameSetup setup_;
    std::unique_ptr<render::PerfPipelineSwap> perfSwap_;
    /// The passes the renderer asks by name: the ground's warmth, the label probe.
    TerrainPass* terrainPass_ = nullptr;
    LabelPass* labelPass_ = nullptr;
    bool landersShown_ = true;
    /// The render scale the frames have, after the floor, as the last sizing left it.
    render::RenderScaleInEffect renderScale_;
    std::optional<double> finestCellOverride_;
    bool constructed_ = false;
    /// The frames; made with the renderer, so that the tour may hand it a frame source at once.
    std::unique_ptr<FramePresenter> presenter_;
    /// The frames committed when the current site began.
    std::uint64_t siteFirstFrame_ = 0;
};

} // namespace renderer
