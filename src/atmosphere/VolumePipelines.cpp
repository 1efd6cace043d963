/*
 * Compiles, stores and hands out the render pipelines and compute kernels that draw haze and
 * plumes. A lookup that finds nothing waits for a running prewarm, looks again and then builds on
 * the calling thread; the prewarm's jobs run the same build methods on a background queue and
 * store into the same maps and fields. Compiling happens outside `lock_`, which is taken just to
 * read or store results and cannot be taken twice by one thread. A failed build sets a flag that
 * stops later on-demand builds, while objects already stored are still returned. A rebuild
 * compiles replacements aside and returns a function that swaps them in.
 */
#include "atmosphere/VolumePipelines.hpp"

#include "gpu/FunctionConstants.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/Termination.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/Sampler.hpp"
#include "render/device/PipelineFactory.hpp"

#include <algorithm>
#include <charconv>

namespace atmosphere {
namespace {

// Selects the constants in volumeConstants. The two plume uses yield the same set, as do two haze
// uses with equal `tableTextures`; `variant` matters for terrain alone.
enum class Use { terrain, haze, plumeMarch, plumeSplat };

/// The function constants every volume pipeline is built with.
gpu::FunctionConstantValues volumeConstants(Use use, int variant, std::optional<bool> tableTextures = {}) {
    gpu::FunctionConstantValues c;
    // Terrain variant 0 has no detail tiles, variant 1 has them at tier 0 and variant 3 at tier 2.
    // The max keeps variant 0 from turning -1 into a huge unsigned tier.
    c.setBool(gpu::constant::detailTiles, use == Use::terrain ? variant > 0 : true);
    c.setUInt(gpu::constant::detailTier, use == Use::terrain ? std::uint32_t(std::max(variant - 1, 0)) : 0u);
    c.setBool(gpu::constant::cloudDeck, false);
    c.setBool(gpu::constant::modelsVariant, false);
    c.setBool(gpu::constant::hazeVariant, use == Use::terrain || use == Use::haze);
    c.setBool(gpu::constant::plumeVariant, use == Use::plumeMarch || use == Use::plumeSplat);
    // Left undefined unless the caller passes a value, which the haze table kernel does.
    if (tableTextures) c.setBool(gpu::constant::tableTextures, *tableTextures);
    return c;
}

/// Premultiplied colour over the frame, the frame's alpha kept.
void blendOver(gpu::RenderPipelineColorAttachment& a) {
    // The source is added as it is, because its colour already contains its alpha. A source of 0.1
    // with alpha 0.5 over 0.8 gives 0.1 + 0.8 x 0.5 = 0.5.
    a.blendingEnabled = true;
    a.sourceRGBBlendFactor = gpu::BlendFactor::one;
    a.destinationRGBBlendFactor = gpu::BlendFactor::oneMinusSourceAlpha;
    a.sourceAlphaBlendFactor = gpu::BlendFactor::zero;
    a.destinationAlphaBlendFactor = gpu::BlendFactor::one;
}

} // namespace

// Nothing is compiled here. The factory is copied, but the device is kept by reference and has to
// outlive this object.
VolumePipelines::VolumePipelines(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                                 gpu::PixelFormat depthFormat, Options options)
    : device_(factory.device()), factory_(factory), colorFormat_(colorFormat), depthFormat_(depthFormat), options_(options) {}

VolumePipelines::~VolumePipelines() {
    // A prewarm still building holds this object: let it end first.
    if (auto group = runningPrewarm()) group->wait();
}

// The key names the entry in `sky_`, appears in the pipeline's label and is matched again by the
// rebuild. Each kind needs its own key, or two kinds would share one stored pipeline.
const char* VolumePipelines::skyKey(SkyKind kind) {
    switch (kind) {
    case SkyKind::haze: return "haze";
    case SkyKind::grid: return "grid";
    case SkyKind::limb: return "limb";
    case SkyKind::gridTab: return "gridTab";
    }
    return "haze";
}

bool VolumePipelines::failed() {
    std::lock_guard guard(lock_);
    return failed_;
}

// Must be called without `lock_` held. The catch blocks meet this, since a guard taken inside the
// try block is released before the handler runs.
void VolumePipelines::latchFailure(const std::string& line) {
    platform::Log::system(line);
    std::lock_guard guard(lock_);
    failed_ = true;
}

// Hands out a copy so that the caller can wait with `lock_` free. Waiting while holding it would
// deadlock, as the prewarm's jobs need the lock to store their results.
std::optional<platform::DispatchGroup> VolumePipelines::runningPrewarm() {
    std::lock_guard guard(lock_);
    return prewarming_;
}

bool VolumePipelines::waitForPrewarm() {
    if (auto group = runningPrewarm()) return platform::Termination::waitUnlessEnding(*group);
    return true;
}

// `build` has to store its result in `map` under `key` itself, because nothing is stored here. It
// runs unlocked, so two threads that miss the same key may both compile it, and the later store
// replaces the earlier one.
VolumePipelines::Pipeline VolumePipelines::findOrBuild(std::map<std::string, Pipeline>& map, const std::string& key,
                                                   const std::function<Pipeline()>& build) {
    auto find = [&]() -> Pipeline {
        std::lock_guard guard(lock_);
        auto it = map.find(key);
        return it == map.end() ? nullptr : it->second;
    };
    // Looking before waiting lets a pipeline the prewarm has already finished be used while its
    // other jobs still run.
    if (auto p = find()) return p;
    if (runningPrewarm()) {
        if (!waitForPrewarm()) return nullptr;
        if (auto p = find()) return p;
    }
    // Tested after the lookups, so a failure elsewhere does not withhold a pipeline that is
    // already stored.
    if (failed()) return nullptr;
    return build();
}

// The default count of 4 gives 3, that is variants 1, 2 and 3; a count of 0 or 1 still gives 1.
int VolumePipelines::hazeTerrainVariants() const { return std::max(2, host_.terrainVariantCount) - 1; }


// ----- Lookups -----

template <class T> T VolumePipelines::builtOnDemand(const T& field, void (VolumePipelines::*build)()) {
    // `field` refers to a member that other threads may assign, so each read copies it under the
    // lock.
    const auto held = [&] {
        std::lock_guard guard(lock_);
        return field;
    };
    if (!held()) {
        waitForPrewarm();
        // The second look picks up what the prewarm built meanwhile. `build` returns nothing and
        // must store into the very member `field` refers to, where the last read finds it; after a
        // failed build that read gives null.
        if (!held() && !failed()) (this->*build)();
    }
    return held();
}

VolumePipelines::Pipeline VolumePipelines::terrain(int variant) {
    // The key has to be spelled as in buildTerrain, "2-haze" for variant 2. With a different
    // spelling every lookup would miss and compile again.
    return findOrBuild(terrain_, std::to_string(variant) + "-haze", [&] { return buildTerrain(variant, true); });
}

VolumePipelines::Pipeline VolumePipelines::sky(SkyKind kind) {
    return findOrBuild(sky_, skyKey(kind), [&] { return buildSky(kind, true); });
}

bool VolumePipelines::hasHazeTableKernel() {
    std::lock_guard guard(lock_);
    return hazeTableKernel_ != nullptr;
}

VolumePipelines::Kernel VolumePipelines::limbKernel() {
    return builtOnDemand(limbKernel_, &VolumePipelines::buildLimbKernel);
}

VolumePipelines::Kernel VolumePipelines::hazeTableKernel() {
    return builtOnDemand(hazeTableKernel_, &VolumePipelines::buildHazeTable);
}

VolumePipelines::Pipeline VolumePipelines::splatPipeline() {
    return builtOnDemand(splatPipeline_, &VolumePipelines::buildLowPlumes);
}

VolumePipelines::Pipeline VolumePipelines::marchPipeline() {
    return builtOnDemand(plumePipeline_, &VolumePipelines::buildPlume);
}

// Builds nothing: the composite pipeline is set by buildLowPlumes, so splatPipeline has to be
// called first. Both objects are read under one lock.
std::pair<VolumePipelines::Pipeline, std::shared_ptr<gpu::DepthStencilState>> VolumePipelines::composite() {
    std::lock_guard guard(lock_);
    return {compositePipeline_, plumeDepth_};
}

std::shared_ptr<gpu::DepthStencilState> VolumePipelines::plumeDepth() {
    std::lock_guard guard(lock_);
    return plumeDepth_;
}

std::size_t VolumePipelines::builtTerrainCount() {
    std::lock_guard guard(lock_);
    return terrain_.size();
}

std::size_t VolumePipelines::builtSkyCount() {
    std::lock_guard guard(lock_);
    return sky_.size();
}

// ----- Builds -----

VolumePipelines::Pipeline VolumePipelines::buildTerrain(int variant, bool store) {
    const std::string key = std::to_string(variant) + "-haze";
    gpu::RenderPipelineDescriptor d;
    d.label = "Terrain volume " + key;
    d.colorAttachments[0].pixelFormat = colorFormat_;
    d.depthAttachmentPixelFormat = depthFormat_;
    // The constants also go to the vertex function, as the last argument of renderPipeline is
    // true.
    gpu::FunctionConstantValues constants = volumeConstants(Use::terrain, variant);
    Pipeline pipeline;
    try {
        pipeline = factory_.renderPipeline(d, "terrainVertex", "terrainFragment",
                                                       &constants, true);
    } catch (const std::exception& error) {
        latchFailure(std::string("volume terrain pipeline failed: ") + error.what());
        return nullptr;
    }
    // The rebuild passes false and gets the pipeline back without the stored one being touched, so
    // drawing continues with the old one until the swap.
    if (store) {
        std::lock_guard guard(lock_);
        terrain_[key] = pipeline;
    }
    return pipeline;
}

VolumePipelines::Pipeline VolumePipelines::buildSky(SkyKind kind, bool store) {
    gpu::RenderPipelineDescriptor d;
    d.label = std::string("Sky volume ") + skyKey(kind);
    d.colorAttachments[0].pixelFormat = colorFormat_;
    d.depthAttachmentPixelFormat = depthFormat_;
    gpu::FunctionConstantValues constants = volumeConstants(Use::haze, 0);
    std::string vertex = "volumeSkyVertex", fragment = "volumeSkyFragment";
    // Says whether the vertex function is specialised with the constants too. The grid kinds need
    // that; haze and limb share the plain sky vertex function, which is built without them.
    bool vertexConstants = false;
    switch (kind) {
    case SkyKind::haze: break;
    case SkyKind::grid:
        vertex = options_.gridLow ? "volumeSkyGridVertexLow" : "volumeSkyGridVertex";
        fragment = "volumeSkyGridFragment";
        vertexConstants = true;
        // Set for this kind alone, from what the host reported, so the host has to be set before
        // the grid sky is built.
        constants.setBool(gpu::constant::horizonHalfSteps, host_.horizonHalfSteps);
        break;
    case SkyKind::limb: fragment = "volumeSkyLimbFragment"; break;
    case SkyKind::gridTab:
        vertex = "volumeSkyGridVertexTab";
        fragment = "volumeSkyGridFragment";
        vertexConstants = true;
        break;
    }
    Pipeline pipeline;
    try {
        pipeline = factory_.renderPipeline(d, vertex, fragment, &constants,
                                                       vertexConstants);
    } catch (const std::exception& error) {
        latchFailure(std::string("volume sky pipeline failed: ") + error.what());
        return nullptr;
    }
    if (store) {
        std::lock_guard guard(lock_);
        sky_[skyKey(kind)] = pipeline;
    }
    return pipeline;
}

// The make methods compile and return without storing or latching, which lets both the normal
// builds and the rebuild use them. This one throws on failure, and its callers catch.
VolumePipelines::Kernel VolumePipelines::makeLimbKernel() {
    gpu::FunctionConstantValues constants = volumeConstants(Use::haze, 0);
    return factory_.computePipeline("volumeLimbKernel", &constants);
}

void VolumePipelines::buildLimbKernel() {
    try {
        Kernel kernel = makeLimbKernel();
        std::lock_guard guard(lock_);
        limbKernel_ = kernel;
    } catch (const std::exception& error) {
        latchFailure(std::string("limb sky kernel failed: ") + error.what());
    }
}

// Unlike the other make methods it turns a failure into null, so its callers test the result
// instead of catching. `layeredKernel` selects the function, and the dispatch has to use the grid
// that goes with it.
VolumePipelines::Kernel VolumePipelines::makeHazeTableKernel() {
    gpu::FunctionConstantValues constants = volumeConstants(Use::haze, 0, options_.tableTextures);
    try {
        return factory_.computePipeline(
            options_.layeredKernel ? "hazeAerialKernelT" : "hazeAerialKernel", &constants);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void VolumePipelines::buildHazeTable() {
    Kernel kernel = makeHazeTableKernel();
    if (!kernel) {
        latchFailure("haze aerial kernel failed");
        return;
    }
    std::lock_guard guard(lock_);
    hazeTableKernel_ = kernel;
}

// The state is made unlocked and checked again before storing. If two threads get this far, the
// first stored state stays and the other is dropped.
void VolumePipelines::makePlumeDepth() {
    {
        std::lock_guard guard(lock_);
        if (plumeDepth_) return;
    }
    gpu::DepthStencilDescriptor d;
    // Plumes are drawn whatever the depth buffer holds and leave it unchanged.
    d.depthCompareFunction = gpu::CompareFunction::always;
    d.depthWriteEnabled = false;
    auto state = device_.makeDepthStencilState(d);
    std::lock_guard guard(lock_);
    if (!plumeDepth_) plumeDepth_ = state;
}

// Returns both pipelines or throws, so a splat pipeline without its composite is never handed
// back.
std::pair<VolumePipelines::Pipeline, VolumePipelines::Pipeline> VolumePipelines::makeLowPlumes() {
    gpu::FunctionConstantValues constants = volumeConstants(Use::plumeSplat, 0);
    gpu::RenderPipelineDescriptor splat;
    splat.label = "Plume splats";
    auto& a = splat.colorAttachments[0];
    a.pixelFormat = gpu::PixelFormat::rgba16Float;
    a.blendingEnabled = true;
    // All factors are one, so overlapping splats add up regardless of their order: 0.5 and 0.75
    // give 1.25, which the float target can hold. The composite pipeline later lays the sum over
    // the frame.
    a.sourceRGBBlendFactor = a.destinationRGBBlendFactor = gpu::BlendFactor::one;
    a.sourceAlphaBlendFactor = a.destinationAlphaBlendFactor = gpu::BlendFactor::one;
    Pipeline splatPipeline = factory_.renderPipeline(splat, "plumeSplatVertex",
                                                                 "plumeSplatFragment", &constants, true);
    gpu::RenderPipelineDescriptor composite;
    composite.label = "Plume composite";
    composite.colorAttachments[0].pixelFormat = colorFormat_;
    blendOver(composite.colorAttachments[0]);
    composite.depthAttachmentPixelFormat = depthFormat_;
    Pipeline compositePipeline = factory_.renderPipeline(composite, "volumeSkyVertex",
                                                                     "plumeCompositeFragment", &constants, false);
    return {splatPipeline, compositePipeline};
}

void VolumePipelines::buildLowPlumes() {
    {
        std::lock_guard guard(lock_);
        if (splatPipeline_) return;
    }
    try {
        auto [splat, composite] = makeLowPlumes();
        // Runs before the guard below because it takes `lock_` itself. It also puts the depth
        // state in place before the splat pipeline becomes visible to other threads.
        makePlumeDepth();
        std::lock_guard guard(lock_);
        // Both are stored under one lock, so composite() does not meet a new splat pipeline with
        // its partner still absent.
        splatPipeline_ = splat;
        compositePipeline_ = composite;
    } catch (const std::exception& error) {
        latchFailure(std::string("low-end plume pipelines failed: ") + error.what());
    }
}

// The marched plumes blend straight into the frame, with no intermediate target and so no
// composite pipeline.
VolumePipelines::Pipeline VolumePipelines::makePlume() {
    gpu::FunctionConstantValues constants = volumeConstants(Use::plumeMarch, 0);
    gpu::RenderPipelineDescriptor d;
    d.label = "Plumes";
    d.colorAttachments[0].pixelFormat = colorFormat_;
    blendOver(d.colorAttachments[0]);
    d.depthAttachmentPixelFormat = depthFormat_;
    return factory_.renderPipeline(d, "volumeSkyVertex", "volumePlumeFragment",
                                               &constants, false);
}

void VolumePipelines::buildPlume() {
    try {
        Pipeline pipeline = makePlume();
        makePlumeDepth();
        std::lock_guard guard(lock_);
        plumePipeline_ = pipeline;
    } catch (const std::exception& error) {
        latchFailure(std::string("plume pipeline failed: ") + error.what());
    }
}

void VolumePipelines::prewarm(bool haze, bool plumes, bool splat) {
    const int variants = hazeTerrainVariants();
    platform::DispatchGroup group;
    {
        std::lock_guard guard(lock_);
        // Three skies stand for the haze, grid and limb kinds that prewarmJobs queues in any case.
        // With the host's default count, three terrain variants are needed as well.
        const bool hazeDone = !haze || (terrain_.size() >= std::size_t(variants) && sky_.size() >= 3 && limbKernel_);
        const bool plumesDone = !plumes || plumePipeline_ || splatPipeline_;
        // The test and the assignment to `prewarming_` share one lock, so two callers cannot both
        // start a prewarm.
        if ((hazeDone && plumesDone) || prewarming_) return;
        // Entered before the group is published. Otherwise a thread could find the group still
        // empty and return from its wait at once.
        group.enter();
        prewarming_ = group;
    }
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated)
        .async([this, group, haze, plumes, splat] { runPrewarm(group, haze, plumes, splat); });
}

// The jobs do not depend on each other, so they may run in any order or side by side. With the
// default variant count, haze gives 3 terrain, 3 sky and 1 limb job; the table and its sky add one
// each, and plumes one more.
std::vector<std::function<void()>> VolumePipelines::prewarmJobs(bool haze, bool plumes, bool splat) {
    std::vector<std::function<void()>> jobs;
    if (haze) {
        for (int v = 1; v <= hazeTerrainVariants(); ++v) jobs.emplace_back([this, v] { buildTerrain(v, true); });
        for (SkyKind kind : {SkyKind::haze, SkyKind::grid, SkyKind::limb})
            jobs.emplace_back([this, kind] { buildSky(kind, true); });
        jobs.emplace_back([this] { buildLimbKernel(); });
        if (options_.table) jobs.emplace_back([this] { buildHazeTable(); });
        if (options_.skyTab) jobs.emplace_back([this] { buildSky(SkyKind::gridTab, true); });
    }
    if (plumes) {
        if (splat) jobs.emplace_back([this] { buildLowPlumes(); });
        else jobs.emplace_back([this] { buildPlume(); });
    }
    // The teardown waits for the prewarm: once the program is ending, the builds not yet started
    // are left out.
    for (auto& job : jobs)
        job = [build = std::move(job)] {
            if (!platform::Termination::endPending()) build();
        };
    return jobs;
}

void VolumePipelines::runPrewarm(platform::DispatchGroup group, bool haze, bool plumes, bool splat) {
    const double start = platform::mediaTime();
    std::vector<std::function<void()>> jobs = prewarmJobs(haze, plumes, splat);
    // `runJobs` has to return only after every job has finished, since the prewarm is declared
    // over right below.
    if (host_.runJobs) host_.runJobs(jobs);
    else for (auto& job : jobs) job();
    platform::Log::system(
        platform::stringf("volume pipelines prewarmed in %.0f ms", (platform::mediaTime() - start) * 1000.0));
    {
        std::lock_guard guard(lock_);
        // Cleared before the group is left, so that a thread woken by the wait can start another
        // prewarm instead of finding this one still registered.
        prewarming_.reset();
    }
    // Comes last because a waiting destructor may go on from here. `group` is this function's own
    // copy, so no member is touched any more.
    group.leave();
}

// Works in two steps: it compiles replacements for what is built now, with the old objects still
// in use, and returns a function that installs them together. What was not built yet stays that
// way until a lookup asks for it.
std::function<void()> VolumePipelines::rebuildForPerfOptions() {
    // A prewarm still running would add objects after the snapshot below, and those would miss the
    // rebuild.
    if (auto group = runningPrewarm()) group->wait();
    std::vector<std::string> terrainKeys, skyKeys;
    bool limb, splat, table, march;
    {
        std::lock_guard guard(lock_);
        for (const auto& entry : terrain_) terrainKeys.push_back(entry.first);
        for (const auto& entry : sky_) skyKeys.push_back(entry.first);
        limb = limbKernel_ != nullptr;
        splat = splatPipeline_ != nullptr;
        table = hazeTableKernel_ != nullptr;
        march = plumePipeline_ != nullptr;
    }
    // A null member or an absent key means that the stored object is kept.
    struct Rebuilt {
        std::map<std::string, Pipeline> terrain, sky;
        Kernel limb, table;
        Pipeline splat, composite, march;
    };
    auto rebuilt = std::make_shared<Rebuilt>();
    for (const auto& key : terrainKeys) {
        // Recovers the variant from the key: "2-haze" gives "2" and then 2. A prefix that is empty
        // or not a number to its end is skipped.
        const std::string first = key.substr(0, key.find('-'));
        int variant = 0;
        const auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), variant);
        if (first.empty() || error != std::errc() || end != first.data() + first.size()) continue;
        if (auto p = buildTerrain(variant, false)) rebuilt->terrain[key] = p;
    }
    // Keys cannot be turned back into kinds, so the kinds are listed and their keys looked up. A
    // new kind has to be added here as well.
    for (SkyKind kind : {SkyKind::haze, SkyKind::grid, SkyKind::limb, SkyKind::gridTab})
        if (std::find(skyKeys.begin(), skyKeys.end(), skyKey(kind)) != skyKeys.end())
            if (auto p = buildSky(kind, false)) rebuilt->sky[skyKey(kind)] = p;
    try {
        // An exception leaves the member null, so the working kernel remains and no failure is
        // latched. The plume pipelines below are treated the same way.
        if (limb) rebuilt->limb = makeLimbKernel();
    } catch (const std::exception&) {
    }
    if (table) rebuilt->table = makeHazeTableKernel();
    try {
        if (splat) std::tie(rebuilt->splat, rebuilt->composite) = makeLowPlumes();
    } catch (const std::exception&) {
    }
    try {
        if (march) rebuilt->march = makePlume();
    } catch (const std::exception&) {
    }
    // The installer may outlive this object, so it holds `alive_` weakly and does nothing once
    // that is gone. The shared `rebuilt` keeps the new objects until then. The plume depth state
    // is not replaced, as it does not depend on the function constants.
    return [this, alive = std::weak_ptr<int>(alive_), rebuilt] {
        if (!alive.lock()) return;
        std::lock_guard guard(lock_);
        for (const auto& [key, pipeline] : rebuilt->terrain) terrain_[key] = pipeline;
        for (const auto& [key, pipeline] : rebuilt->sky) sky_[key] = pipeline;
        if (rebuilt->limb) limbKernel_ = rebuilt->limb;
        if (rebuilt->table) hazeTableKernel_ = rebuilt->table;
        // Replaced as a pair or not at all, since the composite pipeline reads what the splat
        // pipeline drew.
        if (rebuilt->splat && rebuilt->composite) {
            splatPipeline_ = rebuilt->splat;
            compositePipeline_ = rebuilt->composite;
        }
        if (rebuilt->march) plumePipeline_ = rebuilt->march;
    };
}

} // namespace atmosphere
