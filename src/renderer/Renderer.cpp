// The renderer's construction, the view configuration, the world and the surface-detail rule, the
// lazily built renderers and the warm-pipeline test.

#include "renderer/Renderer.hpp"

#include "atmosphere/AuroraRenderer.hpp"
#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/EyeAdaptation.hpp"
#include "atmosphere/EyeStars.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "data/AppBundle.hpp"
#include "data/resources/PlanetResources.hpp"
#include "giants/CometRenderer.hpp"
#include "giants/GiantRenderer.hpp"
#include "giants/RingRenderer.hpp"
#include "overlay/LabelProbe.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BackgroundBuild.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "render/DeviceClass.hpp"
#include "render/FrameCapture.hpp"
#include "render/FrameRate.hpp"
#include "render/OverlayCompositor.hpp"
#include "render/PerfOptions.hpp"
#include "render/PerfPipelineSwap.hpp"
#include "render/PipelineCensus.hpp"
#include "render/Settings.hpp"
#include "render/Snapshot.hpp"
#include "render/Upscaler.hpp"
#include "renderer/FramePasses.hpp"
#include "renderer/passes/TerrainRenderer.hpp"
#include "space/CMERenderer.hpp"
#include "space/SpacePasses.hpp"
#include "space/SpaceRenderer.hpp"
#include "space/StarRenderer.hpp"
#include "terrain/MeshBodyRenderer.hpp"
#include "terrain/ModelRenderer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

namespace render {

namespace {

constexpr std::size_t uniformsBytes = sizeof(gpu::NBFrameUniforms);
constexpr std::size_t instanceBytes = terrain::Clipmap::maxInstances * sizeof(gpu::NBBlockInstance);

} // namespace

/// Named moments of the construction, for its launch line.
class Renderer::Timeline {
public:
    void mark(const char* name) { marks_.emplace_back(name, platform::mediaTime()); }

    /// "<total> ms (<name> <ms>, ...)" as the launch line wants it.
    std::string line() const {
        std::string parts;
        for (std::size_t i = 1; i < marks_.size(); ++i) {
            if (!parts.empty()) parts += ", ";
            parts += platform::stringf("%s %.0f", marks_[i].first, (marks_[i].second - marks_[i - 1].second) * 1000.0);
        }
        const double total = marks_.empty() ? 0 : (marks_.back().second - marks_.front().second) * 1000.0;
        return platform::stringf("LAUNCH renderer init %.0f ms (%s)", total, parts.c_str());
    }

private:
    std::vector<std::pair<const char*, double>> marks_;
};

namespace {

/// The results of the nine sub-renderer jobs, one slot each. Shared with the jobs, so that a failed
/// construction can leave them to finish and drop their results.
struct JobSlots {
    std::unique_ptr<atmosphere::SkyRenderer> sky;
    std::unique_ptr<atmosphere::VolumeEffects> volume;
    std::unique_ptr<atmosphere::EarthEffects> earth;
    std::unique_ptr<terrain::MeshBodyRenderer> meshBody;
    std::unique_ptr<giants::GiantRenderer> giant;
    std::unique_ptr<space::StarRenderer> star;
    std::unique_ptr<giants::RingRenderer> rings;
    std::unique_ptr<space::SpaceRenderer> space;
    std::unique_ptr<giants::CometRenderer> comets;
};

using Jobs = std::array<std::function<void()>, 9>;

Jobs subRendererJobs(const std::shared_ptr<JobSlots>& slots, const std::shared_ptr<gpu::Device>& device,
                     const std::shared_ptr<gpu::Library>& library, Renderer::Formats f) {
    // Each job writes only its own slot.
    return {
        [=] { slots->sky = atmosphere::SkyRenderer::make(*device, *library, f.color, f.depth); },
        [=] { slots->volume = std::make_unique<atmosphere::VolumeEffects>(*device, *library, f.color, f.depth); },
        [=] { slots->earth = std::make_unique<atmosphere::EarthEffects>(*device, *library, f.color, f.depth); },
        [=] { slots->meshBody = std::make_unique<terrain::MeshBodyRenderer>(*device, *library, f.color, f.depth); },
        [=] { slots->giant = giants::GiantRenderer::make(*device, *library, f.color, f.depth); },
        [=] { slots->star = space::StarRenderer::make(*device, *library, f.color, f.depth); },
        [=] { slots->rings = giants::RingRenderer::make(*device, *library, f.color, f.depth); },
        [=] { slots->space = space::SpaceRenderer::make(*device, *library, f.color, f.depth); },
        [=] { slots->comets = giants::CometRenderer::make(*device, *library, f.color, f.depth); },
    };
}

} // namespace

/// The sub-renderers' construction jobs, running or run.
struct Renderer::SubRendererBuild {
    std::shared_ptr<JobSlots> slots;
    std::shared_ptr<Jobs> jobs;
    platform::DispatchGroup done;
    bool parallel = false;
};

Renderer::Renderer() : stalls(platform::mediaTime) {}

Renderer::~Renderer() {
    if (constructed_) platform::Log::system("renderer released");
}

std::shared_ptr<Renderer> Renderer::make(platform::View& view) {
    std::shared_ptr<Renderer> renderer(new Renderer());
    return renderer->construct(view, std::nullopt) ? renderer : nullptr;
}

std::shared_ptr<Renderer> Renderer::make(platform::View& view, std::shared_ptr<gpu::Library> library) {
    std::shared_ptr<Renderer> renderer(new Renderer());
    return renderer->construct(view, std::move(library)) ? renderer : nullptr;
}

void Renderer::makeInBackground(const std::shared_ptr<platform::View>& view,
                                std::function<void(std::shared_ptr<Renderer>)> done) {
    NIMBREL_ASSERT_MAIN_THREAD();
    std::shared_ptr<Renderer> renderer(new Renderer());
    renderer->device = view->device() ? view->device() : DeviceClass::device();
    platform::DispatchQueue::global(platform::QualityOfService::userInteractive)
        .async([renderer, weakView = std::weak_ptr<platform::View>(view), done = std::move(done)]() mutable {
            {
                const gpu::BackgroundBuild build;
                if (build) renderer->build(std::nullopt);
            }
            // The renderer goes to the main queue also when it failed: it is released there.
            platform::DispatchQueue::main().async([renderer = std::move(renderer), weakView, done] {
                const auto target = weakView.lock();
                done(target && renderer->finish(*target) ? renderer : nullptr);
            });
        });
}

bool Renderer::construct(platform::View& view, std::optional<std::shared_ptr<gpu::Library>> givenLibrary) {
    NIMBREL_ASSERT_MAIN_THREAD();
    device = view.device() ? view.device() : DeviceClass::device();
    build(std::move(givenLibrary));
    return finish(view);
}

void Renderer::setUpFieldsWithoutDevice(const ConstructionSettings& settings) {
    terrain_ = std::make_shared<TerrainRenderer>();
    pipelineShaderBits = PerfOptions::shaderBits();
    eye = std::make_unique<atmosphere::EyeAdaptation>();
    // The eye counts the stars the sky loaded, without reading the catalogue again.
    eye->setStarSource([this] {
        std::vector<atmosphere::EyeStar> stars;
        if (skyBodies)
            for (const gpu::NBStar& s : skyBodies->stars()) stars.push_back({s.x, s.y, s.z, s.flux});
        return stars;
    });
    for (int i = 0; i < 3; ++i) inflight.signal();
    skySamples = settings.skySamples;
    surfaceDetail = settings.surfaceDetail ? 1 : 0;
    detailTier = settings.detailTier;
    finestCellOverride = settings.finestCellMetres;
    residualGainOverride = settings.residualGain;
    passes_ = std::make_unique<FramePassList>(makeFramePasses(*this));
}

bool Renderer::build(std::optional<std::shared_ptr<gpu::Library>> givenLibrary) {
    const bool lowEnd = DeviceClass::lowEnd();
    const ConstructionSettings settings = constructionSettings(lowEnd);
    setUpFieldsWithoutDevice(settings);
    if (!openDevice(std::move(givenLibrary))) return false;
    DeviceClass::logOnce();
    PerfOptions::logAtLaunchOnce();
    PipelineCensus::start(device, library);
    FrameRate::start(lowEnd, PerfOptions::isOn(PerfOption::frameRate30), intSetting);

    Timeline timeline;
    timeline.mark("start");
    auto subRenderers = buildPipelines(lowEnd, timeline);
    if (!subRenderers) return false;
    makeSamplersAndPlaceholders(settings, lowEnd);
    timeline.mark("sky+samplers");

    models = std::make_unique<terrain::ModelRenderer>(*device, *library, colorFormat, depthFormat);
    timeline.mark("models");
    terrain_->makeGround(queue, lowEnd);
    labelProbe = std::make_unique<overlay::LabelProbe>(*device, *library);
    takeSubRenderers(*subRenderers);
    timeline.mark("renderers");

    connectSubRenderers(settings, lowEnd);
    applySurfaceDetail();
    timeline.mark("rest");
    platform::Log::system(timeline.line());

    makeFrameBuffers();
    constructed_ = hasWhatFramesNeed();
    return constructed_;
}

bool Renderer::finish(platform::View& view) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (queue && library) configure(view, device);
    if (!constructed_) return false;
    startPerfSwap();
    return true;
}

bool Renderer::openDevice(std::optional<std::shared_ptr<gpu::Library>> givenLibrary) {
    // Device, queue and shader library: without any of them there is no renderer, and nothing to say.
    if (!device) return false;
    queue = device->makeCommandQueue();
    if (!queue) return false;
    if (givenLibrary) {
        library = std::move(*givenLibrary);
    } else if (const auto& folder = data::AppBundle::code().resourceURL) {
        library = device->makeLibrary(*folder / "shaders");
    }
    // The pixel formats are those `configure` gives the view.
    return library != nullptr;
}

std::optional<Renderer::SubRendererBuild> Renderer::buildPipelines(bool lowEnd, Timeline& timeline) {
    const Formats formats{colorFormat, depthFormat};
    // The sub-renderers build side by side with the terrain variants unless the pipelines are built
    // one at a time.
    const bool parallel = parallelPipelines();
    SubRendererBuild build;
    build.slots = std::make_shared<JobSlots>();
    build.jobs = std::make_shared<Jobs>(subRendererJobs(build.slots, device, library, formats));
    build.parallel = parallel;
    if (parallel) {
        platform::DispatchQueue::global(platform::QualityOfService::userInteractive).async(build.done, [jobs = build.jobs] {
            platform::concurrentPerform(jobs->size(), [&](std::size_t i) { (*jobs)[i](); });
        });
    }
    if (!terrain_->buildTerrainPipelines(device, library, formats, parallel, lowEnd)) return std::nullopt;
    timeline.mark("terrain");
    if (!terrain_->buildSkyPipeline()) return std::nullopt;
    return build;
}

void Renderer::makeSamplersAndPlaceholders(const ConstructionSettings& settings, bool lowEnd) {
    resources_ = FrameResources::make(*device, settings.anisoColor, settings.anisoDetail);
    terrain_->resources = &resources_;
    terrain_->makeClipmap({settings.cellPerAltitude, settings.groundLevelsMax, settings.levelEdgePixels,
                           settings.screenMeshSnap},
                          lowEnd);
}

namespace {

/// What the Earth's pipelines need of the renderer's terrain pipelines and builds.
atmosphere::EarthEffects::Host earthHost() {
    atmosphere::EarthEffects::Host host;
    host.terrainVariantCount = Renderer::terrainVariantCount();
    host.debugViews = Renderer::debugViews();
    host.polar = [](const data::CameraPose& camera, const data::PlanetManifest& manifest) {
        return Renderer::polarTerrain() && TerrainRenderer::viewReachesPole(camera, manifest);
    };
    host.runJobs = [](std::vector<std::function<void()>>& jobs) {
        if (!Renderer::parallelPipelines()) {
            for (auto& job : jobs) job();
            return;
        }
        platform::concurrentPerform(jobs.size(), [&](std::size_t i) { jobs[i](); });
    };
    return host;
}

} // namespace

void Renderer::takeSubRenderers(SubRendererBuild& build) {
    if (build.parallel) {
        build.done.wait();
    } else {
        for (const auto& job : *build.jobs) job();
    }
    JobSlots& slots = *build.slots;
    skyBodies = std::move(slots.sky);
    volume = std::move(slots.volume);
    earth = std::move(slots.earth);
    if (earth) earth->setHost(earthHost());
    meshBody = std::move(slots.meshBody);
    giant = std::move(slots.giant);
    star = std::move(slots.star);
    rings = std::move(slots.rings);
    space = std::move(slots.space);
    comets = std::move(slots.comets);
}

void Renderer::connectSubRenderers(const ConstructionSettings& settings, bool lowEnd) {
    spaceWeatherPass = std::make_shared<space::CMESpacePass>();
    if (lowEnd) {
        terrain_->makeLayerCache();
        upscaler = std::make_unique<Upscaler>(device, library, colorFormat, depthFormat);
    }
    overlayCompositor = std::make_unique<OverlayCompositor>(device, library);

    // The space-weather pass of space frames draws with the lazily built CME and aurora renderers.
    spaceWeatherPass->cme = [weak = weak_from_this()]() -> space::CMERenderer* {
        const auto renderer = weak.lock();
        return renderer ? renderer->cme() : nullptr;
    };
    spaceWeatherPass->aurora = [weak = weak_from_this()]() -> atmosphere::AuroraRenderer* {
        const auto renderer = weak.lock();
        return renderer ? renderer->aurora() : nullptr;
    };
    if (space) space->passes.push_back(spaceWeatherPass);
    if (star && settings.spaceSun && space) space->sunPass = std::make_shared<space::StarSpacePass>(star, *device);
    if (space)
        space->passes.push_back(std::make_shared<space::SpaceModelPass>(*device, *library, colorFormat, depthFormat));
    if (giant) {
        giant->ringsHandedOver = [weak = weak_from_this()](const FrameInput& input) {
            const auto renderer = weak.lock();
            return renderer && renderer->rings && renderer->rings->owns(input, renderer->planet_.get());
        };
    }
}

void Renderer::makeFrameBuffers() {
    for (int slot = 0; slot < 3; ++slot) {
        auto uniforms = device->makeBuffer(uniformsBytes);
        auto instances = device->makeBuffer(instanceBytes);
        if (uniforms) uniforms->setLabel(platform::stringf("Uniforms %d", slot));
        if (instances) instances->setLabel(platform::stringf("Instances %d", slot));
        uniformBuffers.push_back(std::move(uniforms));
        instanceBuffers.push_back(std::move(instances));
    }
}

bool Renderer::hasWhatFramesNeed() const {
    // The frame has no road around these: a renderer without them is no renderer.
    const auto made = [](const std::vector<std::shared_ptr<gpu::Buffer>>& buffers) {
        return std::all_of(buffers.begin(), buffers.end(), [](auto& b) { return b && b->contents(); });
    };
    const char* missing = resources_.missing();
    if (!missing && !(made(uniformBuffers) && made(instanceBuffers))) missing = "frame buffers";
    if (missing) platform::Log::system(platform::stringf("renderer setup failed: no %s", missing));
    return missing == nullptr;
}

void Renderer::configure(platform::View& view, std::shared_ptr<gpu::Device> device) {
    view.setDevice(std::move(device));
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
    planet_ = std::move(planet);
    if (planet_) planet_->setEnhanced(surfaceDetail != 0);
}

void Renderer::applySurfaceDetail() {
    if (planet_) planet_->setEnhanced(surfaceDetail != 0);
    terrain_->setFinestCell(finestCellOverride.value_or(surfaceDetail != 0 ? 1.0 : 2.0));
}

space::CMERenderer* Renderer::cme() {
    if (!cme_) {
        const auto table = space::CMETable::load("may2024");
        cme_ = table ? space::CMERenderer::make(*device, *library, colorFormat, depthFormat, *table) : nullptr;
    }
    return cme_->get();
}

atmosphere::AuroraRenderer* Renderer::aurora() {
    if (!aurora_) aurora_ = atmosphere::AuroraRenderer::make(*device, *library, colorFormat, depthFormat);
    return aurora_->get();
}

bool Renderer::pipelinesWarm() { return passes_->warm(); }

bool Renderer::terrainPipelinesWarm() { return terrain_->warm(); }

} // namespace render
