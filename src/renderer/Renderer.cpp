// The renderer's construction (its passes build their sub-renderers), the view configuration, the world
// and the surface-detail rule, the warm-pipeline test, the live pipeline swap and what the tour asks of
// the renderer.

#include "renderer/Renderer.hpp"

#include "atmosphere/EyeAdaptation.hpp"
#include "data/AppBundle.hpp"
#include "data/resources/PlanetResources.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BackgroundBuild.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PerfPipelineSwap.hpp"
#include "render/device/PipelineCensus.hpp"
#include "render/diagnostics/HitchLog.hpp"
#include "render/diagnostics/MemoryReturn.hpp"
#include "render/frame/FrameCapture.hpp"
#include "render/frame/FrameRate.hpp"
#include "render/frame/OverlayCompositor.hpp"
#include "render/frame/Snapshot.hpp"
#include "render/frame/Upscaler.hpp"
#include "render/settings/SettingsSource.hpp"
#include "renderer/FramePasses.hpp"
#include "renderer/passes/LabelPass.hpp"
#include "renderer/passes/TerrainPass.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

namespace renderer {

namespace DeviceClass = render::DeviceClass;
namespace HitchLog = render::HitchLog;
namespace PipelineCensus = render::PipelineCensus;
using render::FrameCapture;
using render::FrameRate;
using render::FrameStatistics;
using render::PerfOption;
using render::PerfOptions;
using render::PerfPipelineOwner;
using render::PerfPipelineSwap;
using render::QualityLevel;
using render::RenderScaleRequest;
using render::Snapshot;
using render::Upscaler;
using render::sizeFrames;

/// Named moments of the construction, for its launch line.
class Renderer::Timeline {
public:
    // Keeps the pointer, not a copy of the text, so a name has to outlive the timeline; the
    // construction passes string literals.
    void mark(const char* name) { marks_.emplace_back(name, platform::mediaTime()); }

    /// "<total> ms (<name> <ms>, ...)" as the launch line wants it.
    std::string line() const {
        std::string parts;
        // Starts at 1 because the first mark is only the origin. Each interval carries the name of
        // the mark that ends it: "start" at 10.000 s and "resources" at 10.012 s print "resources
        // 12".
        for (std::size_t i = 1; i < marks_.size(); ++i) {
            if (!parts.empty()) parts += ", ";
            parts += platform::stringf("%s %.0f", marks_[i].first, (marks_[i].second - marks_[i - 1].second) * 1000.0);
        }
        // With a single mark, front and back are the same entry and the total is 0; the check
        // keeps an empty list from being read.
        const double total = marks_.empty() ? 0 : (marks_.back().second - marks_.front().second) * 1000.0;
        return platform::stringf("LAUNCH renderer init %.0f ms (%s)", total, parts.c_str());
    }

private:
    // Name and media time in seconds, in the order marked; `line` turns the differences into
    // milliseconds.
    std::vector<std::pair<const char*, double>> marks_;
};

// `setup_` is declared before `presenter_`, so it is constructed before the presenter receives it
// and destroyed after the presenter is gone. Keep that order of the members.
Renderer::Renderer() : presenter_(std::make_unique<FramePresenter>(setup_)) {}

// A renderer whose construction failed goes without this line, since `constructed_` is still
// false.
Renderer::~Renderer() {
    if (constructed_) platform::Log::system("renderer released");
}

std::shared_ptr<Renderer> Renderer::make(platform::View& view) {
    // The shared pointer has to own the renderer before `construct` runs: `build` hands out
    // `weak_from_this()`, which would be empty on an object that nobody shares yet. `new` is used
    // because the constructor is private.
    std::shared_ptr<Renderer> renderer(new Renderer());
    return renderer->construct(view, std::nullopt) ? renderer : nullptr;
}

std::shared_ptr<Renderer> Renderer::make(platform::View& view, std::shared_ptr<gpu::Library> library) {
    std::shared_ptr<Renderer> renderer(new Renderer());
    // The library arrives as an optional that holds a value, even when the pointer in it is null.
    // A null library therefore fails in `openDevice` and does not fall back to the bundle's, as
    // `std::nullopt` would.
    return renderer->construct(view, std::move(library)) ? renderer : nullptr;
}

void Renderer::makeInBackground(const std::shared_ptr<platform::View>& view,
                                std::function<void(std::shared_ptr<Renderer>)> done) {
    NIMBREL_ASSERT_MAIN_THREAD();
    std::shared_ptr<Renderer> renderer(new Renderer());
    // The device is read from the view here, on the main thread; the background block holds the
    // view only weakly and does not touch it.
    renderer->setup_.device = view->device() ? view->device() : DeviceClass::device();
    platform::DispatchQueue::global(platform::QualityOfService::userInteractive)
        .async([renderer, weakView = std::weak_ptr<platform::View>(view), done = std::move(done)]() mutable {
            {
                // The inner scope ends this object before the renderer is passed to the main
                // queue. If it tests false, nothing is built, `constructed_` stays false and
                // `finish` reports the failure.
                const gpu::BackgroundBuild build;
                if (build) renderer->build(std::nullopt);
            }
            // The renderer goes to the main queue also when it failed: it is released there.
            platform::DispatchQueue::main().async([renderer = std::move(renderer), weakView, done] {
                // The view may have gone away during the build. Then `finish` is skipped, `done`
                // gets null, and the finished renderer is dropped with this block.
                const auto target = weakView.lock();
                done(target && renderer->finish(*target) ? renderer : nullptr);
            });
        });
}

bool Renderer::construct(platform::View& view, std::optional<std::shared_ptr<gpu::Library>> givenLibrary) {
    NIMBREL_ASSERT_MAIN_THREAD();
    setup_.device = view.device() ? view.device() : DeviceClass::device();
    // The result is not needed here: `finish` reads `constructed_`, which only a complete build
    // sets to true.
    build(std::move(givenLibrary));
    return finish(view);
}

void Renderer::setUpFieldsWithoutDevice() {
    const ConstructionSettings& settings = setup_.config.construction;
    setup_.pipelineShaderBits = setup_.config.shaderBits;
    setup_.eye = std::make_unique<atmosphere::EyeAdaptation>(setup_.config.subsystems.atmosphere.eye);
    setup_.skySamples = settings.skySamples;
    // A pinned tier wins; otherwise the renderer starts at tier 2, until `applyQualityLevel`
    // stores another.
    setup_.detailTier = setup_.config.once.pinnedDetailTier.value_or(2);
    setup_.debugFlags = setup_.config.once.debugFlags;
    finestCellOverride_ = settings.finestCellMetres;
    setup_.residualGainOverride = settings.residualGain;
    // The eye model has to exist by now because it is dereferenced here. The resources are still
    // unfilled at this point; `buildPasses` assigns them later to the same member.
    FramePasses made = makeFramePasses(setup_.resources, *setup_.eye);
    setup_.passes = std::make_unique<FramePassList>(std::move(made.list));
    setup_.passes->leaveOut(settings.passesOff);
    // Plain pointers that own nothing, kept so that the renderer can ask these two passes
    // directly. The list in `setup_.passes` holds the passes.
    terrainPass_ = made.terrain;
    labelPass_ = made.labels;
}

bool Renderer::build(std::optional<std::shared_ptr<gpu::Library>> givenLibrary) {
    presenter_->setOwner(weak_from_this());
    // The configuration comes before the other steps because they read it: the fields, the
    // pipeline factory's class, the resources and the passes.
    setup_.config = RenderConfig::make(setup_.device.get());
    const bool lowEnd = setup_.config.lowEnd;
    setUpFieldsWithoutDevice();
    if (!openDevice(std::move(givenLibrary))) return false;
    // Needs the device and library that `openDevice` has just secured. `buildPasses` dereferences
    // this optional, so it must be filled first.
    setup_.pipelines.emplace(setup_.device, setup_.library, setup_.config.pipelineClass);
    DeviceClass::logOnce();
    PerfOptions::logAtLaunchOnce();
    PipelineCensus::start(*setup_.pipelines);
    FrameRate::start(lowEnd, PerfOptions::isOn(PerfOption::frameRate30), render::ProcessReads(render::processSettings()));

    Timeline timeline;
    timeline.mark("start");
    // A failure here leaves without the launch line and with `constructed_` still false, so
    // `finish` refuses the renderer.
    if (!buildPasses(timeline)) return false;
    timeline.mark("renderers");
    presenter_->makeFrameEnd(lowEnd);
    // Nobody has been given the renderer yet, so there is no world to set; in effect this gives
    // the freshly built passes their first options.
    applySurfaceDetail();
    timeline.mark("rest");
    platform::Log::system(timeline.line());

    presenter_->makeFrameBuffers();
    constructed_ = hasWhatFramesNeed();
    return constructed_;
}

bool Renderer::finish(platform::View& view) {
    NIMBREL_ASSERT_MAIN_THREAD();
    // This depends on the queue and library alone, so a view is set up even when a pass failed to
    // build afterwards. When the build never ran, both are null and the view is left as it was.
    if (setup_.queue && setup_.library) configure(view, setup_.device);
    if (!constructed_) return false;
    // Comes last, so that only a complete renderer gets a swap and starts to observe option
    // changes.
    startPerfSwap();
    return true;
}

bool Renderer::openDevice(std::optional<std::shared_ptr<gpu::Library>> givenLibrary) {
    // Device, queue and shader library: without any of them there is no renderer, and nothing to say.
    if (!setup_.device) return false;
    setup_.queue = setup_.device->makeCommandQueue();
    if (!setup_.queue) return false;
    // Three cases: no value opens the bundle's "shaders" folder, a value with a library uses it,
    // and a value holding null leaves the library null and fails below.
    if (givenLibrary) {
        setup_.library = std::move(*givenLibrary);
    } else if (const auto& folder = data::AppBundle::code().resourceURL) {
        setup_.library = setup_.device->makeLibrary(*folder / "shaders");
    }
    // The pixel formats are those `configure` gives the view.
    return setup_.library != nullptr;
}

bool Renderer::buildPasses(Timeline& timeline) {
    const ConstructionSettings& settings = setup_.config.construction;
    // What every pass may draw with exists before the first pass is built.
    setup_.resources = FrameResources::make(*setup_.device, settings.anisoColor, settings.anisoDetail);
    timeline.mark("resources");
    // Dereferences the pipeline factory, so `openDevice` must have succeeded and the factory must
    // be in place before this runs.
    const PassBuild context{*setup_.pipelines, setup_.queue, setup_.formats, setup_.config};
    // Only two passes get a mark of their own. The time of the others falls into whichever mark
    // comes next, at the latest "renderers" in `build`.
    return setup_.passes->build(context, [&](std::string_view pass) {
        if (pass == "terrain")
            timeline.mark("terrain");
        else if (pass == "models")
            timeline.mark("models");
    });
}

bool Renderer::hasWhatFramesNeed() const {
    // The frame has no road around these: a renderer without them is no renderer.
    const char* missing = setup_.resources.missing();
    // Looked at only when the resources are complete, so the log names a single missing thing, the
    // resources' first.
    if (!missing && !presenter_->hasFrameBuffers()) missing = "frame buffers";
    if (missing) platform::Log::system(platform::stringf("renderer setup failed: no %s", missing));
    return missing == nullptr;
}

void Renderer::configure(platform::View& view, std::shared_ptr<gpu::Device> device) {
    view.setDevice(std::move(device));
    // The view has to carry the same formats the pipelines are built for, or they could not draw
    // into it. Being static, this takes the defaults of `Formats` and not a renderer's own.
    view.setColorPixelFormat(Formats{}.color);
    view.setDepthStencilPixelFormat(Formats{}.depth);
    view.setClearDepth(0); // reversed depth: nearer is larger
    view.setClearColor({0, 0, 0, 1});
    view.setPreferredFramesPerSecond(60);
    // Captures and snapshots read the drawables back.
    view.setFramebufferOnly(!FrameCapture::shared().requested() && !Snapshot::shared().requested());
}

platform::Size Renderer::drawableSize(const platform::View& view) { return view.drawableSize(); }

void Renderer::setPlanet(std::shared_ptr<data::PlanetResources> planet) {
    NIMBREL_ASSERT_MAIN_THREAD();
    setup_.planet = std::move(planet);
    // Covers a world that arrives after the options were set; `applySurfaceDetail` covers options
    // that change while a world is present. A null world just clears the member.
    if (setup_.planet) setup_.planet->setEnhanced(setup_.surfaceDetail != 0);
}

void Renderer::applySurfaceDetail() {
    if (setup_.planet) setup_.planet->setEnhanced(setup_.surfaceDetail != 0);
    setup_.passes->applyOptions(passOptions());
}

PassOptions Renderer::passOptions() const {
    // The finest cell is 1.0 with surface detail and 2.0 without. An override beats both: with 0.5
    // set, the cell stays 0.5 whichever way the detail is switched.
    return {setup_.surfaceDetail != 0, finestCellOverride_.value_or(setup_.surfaceDetail != 0 ? 1.0 : 2.0), landersShown_};
}

void Renderer::draw(platform::View& view) {
    NIMBREL_ASSERT_MAIN_THREAD();
    // Installed before the presenter encodes anything, so pipelines do not change in the middle of
    // a frame. `perfSwap_` exists only after a successful `finish`.
    if (DeviceClass::lowEnd()) applyPerfSwap();
    presenter_->draw(view);
}

void Renderer::setUpscaler(std::unique_ptr<Upscaler> upscaler) { presenter_->setUpscaler(std::move(upscaler)); }

void Renderer::drawableSizeWillChange(platform::View& view, platform::Size size) {
    presenter_->drawableSizeWillChange(view, size);
}

void Renderer::releaseHeldRenderer(std::shared_ptr<Renderer> held) { FramePresenter::releaseHeld(std::move(held)); }

overlay::LabelProbe* Renderer::labelProbe() { return labelPass_ ? labelPass_->probe() : nullptr; }

bool Renderer::pipelinesWarm() { return setup_.passes->warm(); }

bool Renderer::siteSettled() { return setup_.passes->siteSettled(); }

bool Renderer::siteFramesBehind(double now) const {
    // The comparison is strict because `siteFirstFrame_` is the count at the site's start. If 120
    // frames were committed then, completion of frame 120 still belongs to the earlier site, and
    // 121 is the first that counts.
    return presenter_->lastCompletedFrame() > siteFirstFrame_ && presenter_->eyeSettled() &&
           !presenter_->stalls().stalled(now, 0);
}

bool Renderer::terrainPipelinesWarm() { return terrainPass_->warm(); }

// The renderer's part in the live pipeline swap of the low-end class: the observer of option changes,
// the owners of a rebuild and the installation at the start of a frame.

void Renderer::startPerfSwap() {
    // The plain `this` relies on the renderer owning the swap. The observer below goes through a
    // weak reference instead, so that it does not keep the renderer alive.
    perfSwap_ = std::make_unique<PerfPipelineSwap>([this] { return perfOwners(); });
    if (DeviceClass::lowEnd())
        perfSwap_->observe(platform::weakly(weak_from_this(), [](Renderer& renderer) { renderer.perfRebuild(); }));
}

std::vector<std::shared_ptr<PerfPipelineOwner>> Renderer::perfOwners() {
    // Throws unless a shared pointer owns the renderer, which both `make` functions and
    // `makeInBackground` see to.
    const std::shared_ptr<Renderer> self = shared_from_this();
    // The passes' owners in the rebuild order, each held through the renderer or shared.
    std::vector<std::shared_ptr<PerfPipelineOwner>> owners;
    setup_.passes->perfOwners(self, owners);
    return owners;
}

void Renderer::perfRebuild() {
    NIMBREL_ASSERT_MAIN_THREAD();
    // Only begins the rebuild. Frames go on with the installed pipelines until `applyPerfSwap`
    // takes over the new ones at the start of a later frame.
    perfSwap_->start();
}

void Renderer::applyPerfSwap() { perfSwap_->install(setup_.pipelineShaderBits); }

// What the tour asks of the renderer: the quality level and frame statistics, and the world and site
// steps, which go to the passes.

QualityLevel Renderer::qualityLevel() const {
    // Scale and floor are those left by the last successful sizing, not the ones last asked for.
    // The passes then get the level to put in their own values.
    QualityLevel level{renderScale_.scale, static_cast<int>(setup_.detailTier), 0, 1, renderScale_.floor};
    setup_.passes->describeQuality(level);
    return level;
}

void Renderer::applyQualityLevel(const QualityLevel& level) {
    // The render scale is the view's: `applyRenderScale` sets it.
    setup_.detailTier = level.detailTier;
    setup_.passes->applyQuality(level);
}

FrameStatistics Renderer::frameStatistics() const {
    FrameStatistics stats;
    const FramePresenter& frames = *presenter_;
    stats.drawableSize = frames.lastDrawableSize();
    stats.gpuSeconds = frames.lastGPUTime();
    stats.smoothedGPUSeconds = frames.smoothedGPUTime();
    const terrain::Clipmap::Stats& ground = frames.lastStats();
    stats.levels = ground.levels;
    stats.blocks = ground.blocks;
    stats.culledHole = ground.culledHole;
    stats.culledHorizon = ground.culledHorizon;
    stats.culledFrustum = ground.culledFrustum;
    // Runs after the ground's counters are copied, so that a pass adds to filled statistics and
    // its values are not overwritten by them.
    setup_.passes->addStatistics(stats);
    stats.gpuCounters = frames.lastGPUCounters();
    return stats;
}

bool Renderer::stalled(double now, double within) const { return presenter_->stalls().stalled(now, within); }

void Renderer::applyRenderScale(platform::View& view, const RenderScaleRequest& request) {
    // When the sizing yields nothing, the previous scale and screen size stay in effect, and
    // `qualityLevel` goes on reporting them.
    if (const auto applied = sizeFrames(view, request, presenter_->upscaler(), setup_.config.platform)) {
        renderScale_ = *applied;
        presenter_->setScreenPixels(applied->screen);
    }
}

double Renderer::takeCPUEncodeAverage() { return presenter_->takeCPUEncodeAverage(); }

void Renderer::setTourOptions(const TourOptions& options) {
    setup_.surfaceDetail = options.surfaceDetail;
    setup_.wireframe = options.wireframe;
    // Has to follow the assignment above, since it reads `surfaceDetail` from `setup_` for both
    // the world and the passes.
    applySurfaceDetail();
}

void Renderer::setLabelListener(LabelListener listener) {
    // Without a label pass or its probe the listener is dropped, not kept for later.
    if (overlay::LabelProbe* probe = labelProbe()) probe->onFrame = std::move(listener);
}

void Renderer::setOverlay(std::shared_ptr<platform::ui::Layer> root, platform::Size canvas) {
    presenter_->setOverlay(std::move(root), canvas);
}

void Renderer::setLandersShown(bool shown) {
    landersShown_ = shown;
    // The passes get the whole set of options again, rebuilt from the stored fields, so the flag
    // must be stored first.
    setup_.passes->applyOptions(passOptions());
}

void Renderer::prepareWorld(const data::PlanetManifest& manifest, const std::filesystem::path& folder,
                            const std::vector<data::Tour::Site>& sites) {
    // The step only borrows the caller's manifest, folder and sites; a pass that needs them after
    // this call has to copy them.
    setup_.passes->onWorld({WorldStep::Kind::prepare, &manifest, &folder, &sites, nullptr});
}

void Renderer::preloadWorld(const data::PlanetResources& planet) {
    setup_.passes->onWorld({WorldStep::Kind::preload, &planet.manifest(), nullptr, nullptr, &planet});
}

void Renderer::beginSite(const SiteStep& step) {
    // Taken before any of the site's work, so that every frame committed from here on counts as
    // the new site's in `siteFramesBehind`.
    siteFirstFrame_ = presenter_->framesCommitted();
    // The models' spacecraft take most of the passes' part.
    HitchLog::time([] { return std::string("startSite models.setSite"); }, 0, [&] { setup_.passes->onSite(step); });
    // Without a manifest the eye model is not told of the site. With one, `step.site` must be set
    // too, because it is dereferenced.
    if (step.manifest)
        HitchLog::time([] { return std::string("startSite eye.beginSite"); }, 0,
                       [&] { setup_.eye->beginSite(*step.site, *step.manifest, step.sunDirection); });
    // Left until the passes and the eye have changed over, so that memory they freed on the way
    // can be given back as well.
    render::giveBackFreedMemoryAfterSceneStart();
}

void Renderer::prewarmModels() { setup_.passes->onWorld({WorldStep::Kind::prewarm}); }

void Renderer::forgetFrameHistory() {
    setup_.passes->forgetHistory();
    setup_.eye->reset();
}

} // namespace renderer
