/*
 * Builds, stores and looks up the Earth's terrain and sky pipelines. The prewarm turns the wanted
 * variants and twins into jobs for a background queue; a lookup returns what is stored, gives
 * nothing while a prewarm runs, and otherwise builds on the calling thread. A failed build sets a
 * latch, and later lookups return nothing. Terrain pipelines are stored under text keys, which the
 * performance rebuild parses back to build replacements aside, installed later by the function it
 * returns.
 */
#include "atmosphere/EarthPipelines.hpp"

#include "gpu/FunctionConstants.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/Termination.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "render/device/PipelineFactory.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

namespace atmosphere {

std::string EarthPipelines::terrainKey(int variant, bool polar, bool canyon, bool kernelAir) {
    // The order of the suffixes is fixed, and the parser relies on it: variant 2 with every twin
    // gives "2-polar-canyon-air".
    return std::to_string(variant) + (polar ? "-polar" : "") + (canyon ? "-canyon" : "") + (kernelAir ? "-air" : "");
}

std::optional<EarthPipelines::TerrainKey> EarthPipelines::parseTerrainKey(const std::string& key) {
    // Without a dash the search finds nothing and the whole key is taken, so "3" reads as variant
    // 3.
    const std::string first = key.substr(0, key.find('-'));
    TerrainKey parsed;
    const auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), parsed.variant);
    // The number must fill the whole first piece: "2x-polar" is refused, and so is "-polar", whose
    // first piece is empty.
    if (first.empty() || error != std::errc() || end != first.data() + first.size()) return std::nullopt;
    parsed.polar = key.find("-polar") != std::string::npos;
    const auto endsWith = [&](std::string_view suffix) {
        return key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    parsed.kernelAir = endsWith("-air");
    // The air suffix comes last, so the canyon one is looked for in front of it: "1-canyon-air"
    // has both, "1-air" has no canyon.
    parsed.canyon = endsWith(parsed.kernelAir ? "-canyon-air" : "-canyon");
    return parsed;
}

EarthPipelines::EarthPipelines(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                               gpu::PixelFormat depthFormat, bool canyonTwins)
    : factory_(factory), colorFormat_(colorFormat), depthFormat_(depthFormat), canyonTwins_(canyonTwins) {}

EarthPipelines::~EarthPipelines() {
    // The prewarm's jobs hold a bare pointer to this object, so it must outlive them. The wait
    // happens without the lock, since the jobs need the lock to store their pipelines.
    if (auto group = runningPrewarm()) group->wait();
}

bool EarthPipelines::failed() {
    std::lock_guard guard(lock_);
    return failed_;
}

void EarthPipelines::latchFailure() {
    std::lock_guard guard(lock_);
    failed_ = true;
}

std::optional<platform::DispatchGroup> EarthPipelines::runningPrewarm() {
    std::lock_guard guard(lock_);
    return prewarming_;
}

// ----- Builds -----

EarthPipelines::Pipeline EarthPipelines::buildTerrain(const TerrainKey& twin, bool store) {
    const auto [variant, polar, canyon, kernelAir] = twin;
    const std::string key = terrainKey(variant, polar, canyon, kernelAir);
    gpu::RenderPipelineDescriptor descriptor;
    descriptor.label = "Terrain earth " + key;
    descriptor.colorAttachments[0].pixelFormat = colorFormat_;
    descriptor.depthAttachmentPixelFormat = depthFormat_;
    gpu::FunctionConstantValues constants;
    constants.setBool(gpu::constant::detailTiles, variant > 0);
    // Variant 0 has the detail tiles off, and variants 1, 2 and 3 give tiers 0, 1 and 2. The clamp
    // keeps variant 0 from turning -1 into a huge unsigned number.
    constants.setUInt(gpu::constant::detailTier, static_cast<std::uint32_t>(std::max(variant - 1, 0)));
    constants.setBool(gpu::constant::cloudDeck, false);
    constants.setBool(gpu::constant::modelsVariant, false);
    constants.setBool(gpu::constant::polarTwin, polar);
    constants.setBool(gpu::constant::debugViews, builds_.debugViews);
    constants.setBool(gpu::constant::earthEffects, true);
    constants.setBool(gpu::constant::canyonTwin, canyon);
    constants.setBool(gpu::constant::earthAirPerVertex, builds_.airPerVertex);
    constants.setBool(gpu::constant::earthAirFromKernel, builds_.airPerVertex && kernelAir);
    Pipeline pipeline;
    try {
        // Compiled without the lock, so that jobs can build side by side and lookups are not held
        // up.
        pipeline = factory_.renderPipeline(descriptor, "terrainVertex", "terrainFragment",
                                                       &constants, true);
    } catch (const std::exception& error) {
        platform::Log::system(platform::stringf("earth terrain pipeline %s failed: %s", key.c_str(), error.what()));
        latchFailure();
        return nullptr;
    }
    // The performance rebuild passes false: its result goes back to the caller alone, and frames
    // keep drawing with the stored pipeline.
    if (store) {
        std::lock_guard guard(lock_);
        terrain_[key] = pipeline;
    }
    return pipeline;
}

EarthPipelines::Pipeline EarthPipelines::buildSky(bool store) {
    Pipeline pipeline;
    try {
        gpu::RenderPipelineDescriptor descriptor;
        descriptor.label = "Sky earth";
        descriptor.colorAttachments[0].pixelFormat = colorFormat_;
        descriptor.depthAttachmentPixelFormat = depthFormat_;
        gpu::FunctionConstantValues constants;
        constants.setBool(gpu::constant::cloudVeilFromTable, builds_.cloudVeilFromTable);
        pipeline = factory_.renderPipeline(descriptor, "earthSkyVertex", std::string("earthSkyFragment"), &constants);
    } catch (const std::exception& error) {
        platform::Log::system(platform::stringf("earth sky pipeline failed: %s", error.what()));
        latchFailure();
        return nullptr;
    }
    if (store) {
        std::lock_guard guard(lock_);
        sky_ = pipeline;
    }
    return pipeline;
}

// ----- The prewarm -----

void EarthPipelines::prewarm(std::function<void()> kernels, bool kernelsBuilt) {
    const int n = builds_.terrainVariantCount;
    const bool canyonTwins = canyonTwins_;
    platform::DispatchGroup group;
    {
        std::lock_guard guard(lock_);
        // With 4 variants, canyon twins and air at the vertices this expects 4 * 4 * 2 = 32
        // pipelines; with neither it expects 4 * 2 * 1 = 8.
        const bool complete = terrain_.size() >= static_cast<std::size_t>(n * (canyonTwins ? 4 : 2) *
                                                                          (builds_.airPerVertex ? 2 : 1)) &&
                              sky_ && kernelsBuilt;
        if (prewarming_ || complete) return;
        // Entered before the group is published, so whoever picks it up waits until the background
        // run leaves it. The test above and the store below share one hold of the lock, so two
        // callers cannot both start a prewarm.
        group.enter();
        prewarming_ = group;
    }
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated)
        .async([this, group, jobs = prewarmJobs(std::move(kernels), n, canyonTwins)]() mutable {
            runPrewarm(group, std::move(jobs));
        });
}

std::vector<std::function<void()>> EarthPipelines::prewarmJobs(std::function<void()> kernels, int variants,
                                                                bool canyonTwins) {
    std::vector<std::function<void()>> jobs;
    jobs.emplace_back(std::move(kernels));
    jobs.emplace_back([this] { buildSky(true); });
    // Each pair is polar, then canyon. The number of pairs has to agree with the factor of 4 or 2
    // in the prewarm's completeness test.
    const std::vector<std::pair<bool, bool>> twins =
        canyonTwins ? std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {false, true}, {true, true}}
                    : std::vector<std::pair<bool, bool>>{{false, false}, {true, false}};
    for (const bool kernelAir : {false, true}) {
        if (kernelAir && !builds_.airPerVertex) continue;
        for (const auto& twin : twins)
            for (int v = 0; v < variants; ++v)
                jobs.emplace_back([this, key = TerrainKey{v, twin.first, twin.second, kernelAir}] { buildTerrain(key, true); });
    }
    // The teardown waits for the prewarm: once the program is ending, the builds not yet started are
    // left out.
    for (auto& job : jobs)
        job = [build = std::move(job)] {
            if (!platform::Termination::endPending()) build();
        };
    return jobs;
}

void EarthPipelines::runPrewarm(platform::DispatchGroup group, std::vector<std::function<void()>> jobs) {
    const double start = platform::mediaTime();
    // Without a runner the jobs go one after another on this thread, the kernels first, then the
    // sky, then the terrain.
    if (builds_.runJobs) builds_.runJobs(jobs);
    else for (auto& job : jobs) job();
    if (!platform::Termination::endPending())
        platform::Log::system(
            platform::stringf("earth pipelines prewarmed in %.0f ms", (platform::mediaTime() - start) * 1000.0));
    {
        std::lock_guard guard(lock_);
        // Cleared before the group is left, so that a waiter which wakes up finds no prewarm
        // running.
        prewarming_.reset();
    }
    // This has to stay the last step: the destructor may be waiting on the group, and the object
    // can be gone as soon as it is left.
    group.leave();
}

// ----- Lookups -----

EarthPipelines::Pipeline EarthPipelines::findTerrain(const std::string& key) {
    std::lock_guard guard(lock_);
    const auto it = terrain_.find(key);
    return it == terrain_.end() ? nullptr : it->second;
}

EarthPipelines::Pipeline EarthPipelines::terrain(int variant, bool polar, bool canyon, bool kernelAir) {
    if (failed()) return nullptr;
    // Dropping the flag here makes such a request share the plain key; otherwise the same pipeline
    // would be built again under an "-air" key.
    kernelAir = kernelAir && builds_.airPerVertex;
    const auto lookUp = [&](bool twin) -> Pipeline {
        const std::string key = terrainKey(variant, twin, canyon, kernelAir);
        // Looked up before the test for a prewarm, so pipelines it has already stored are used
        // while the rest are still building.
        if (auto p = findTerrain(key)) return p;
        // While the background builds run, the frame draws the plain ground rather than wait.
        if (runningPrewarm()) return nullptr;
        return buildTerrain({variant, twin, canyon, kernelAir}, true);
    };
    if (auto p = lookUp(polar); p || !polar) return p;
    // A polar twin that failed to build: this frame draws with the ordinary twin.
    return lookUp(false);
}

EarthPipelines::Pipeline EarthPipelines::storedSky() {
    std::lock_guard guard(lock_);
    return sky_;
}

EarthPipelines::Pipeline EarthPipelines::sky() {
    if (failed()) return nullptr;
    // As for the terrain, a stored sky is used even while the prewarm still runs.
    if (auto p = storedSky()) return p;
    if (runningPrewarm()) return nullptr;
    return buildSky(true);
}

// ----- The performance rebuild -----

std::function<void()> EarthPipelines::rebuildForPerfOptions() {
    // A prewarm still running could store more pipelines after the keys are read, and those would
    // miss the rebuild.
    if (auto group = runningPrewarm()) group->wait();
    std::vector<std::string> keys;
    {
        std::lock_guard guard(lock_);
        // The keys are copied so that the lock is free during the builds: a failing build takes it
        // to set the latch, and this mutex cannot be locked twice by one thread.
        for (const auto& entry : terrain_) keys.push_back(entry.first);
    }
    auto rebuilt = std::make_shared<std::map<std::string, Pipeline>>();
    for (const auto& key : keys) {
        const auto parsed = parseTerrainKey(key);
        if (!parsed) continue;
        // A failed build is left out, so the installer does not replace a stored pipeline with
        // null; the latch is set all the same.
        if (auto p = buildTerrain(*parsed, false)) (*rebuilt)[key] = p;
    }
    // The weak pointer expires with this object, so an installer called after its destruction does
    // nothing.
    return [this, alive = std::weak_ptr<int>(alive_), rebuilt] {
        if (!alive.lock()) return;
        std::lock_guard guard(lock_);
        // Installed under one hold of the lock, so a lookup does not run in the middle of the
        // swap.
        for (const auto& [key, pipeline] : *rebuilt) terrain_[key] = pipeline;
    };
}

} // namespace atmosphere
