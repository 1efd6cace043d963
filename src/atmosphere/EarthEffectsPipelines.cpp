/*
 * Builds, caches and binds the GPU pipelines that draw the planet's terrain and sky. prewarm fills
 * the caches from a background queue, while terrainPipeline and skyPipeline look in the cache
 * first, then wait for a running prewarm, and as a last resort build on the calling thread. Both
 * sides share the caches, the failure flag and the prewarm group under one lock, which is held for
 * short reads and writes but not across a build. Once a build has failed, both lookups return null
 * from the next call on. The bind methods then attach the uniforms and textures, with black
 * placeholders for whatever is not there.
 */
#include "atmosphere/EarthEffects.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Termination.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/DeviceClass.hpp"

#include <algorithm>
#include <charconv>

namespace atmosphere {

// The canyon mark must stay last, because parseTerrainKey looks for it at the very end of the key.
// Variant 3 gives "3", "3-polar", "3-canyon" or "3-polar-canyon".
std::string EarthEffects::terrainKey(int variant, bool polar, bool canyon) {
    return std::to_string(variant) + (polar ? "-polar" : "") + (canyon ? "-canyon" : "");
}

// Reverses terrainKey: "3-polar-canyon" gives variant 3 with both flags set. A key without a dash
// is taken whole as the number. A key that starts with a dash, as a negative variant would
// produce, has an empty first part and is refused.
std::optional<EarthEffects::TerrainKey> EarthEffects::parseTerrainKey(const std::string& key) {
    const std::string first = key.substr(0, key.find('-'));
    TerrainKey parsed;
    const auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), parsed.variant);
    // from_chars stops quietly at the first character that is not a digit, so the end pointer is
    // checked as well: "3x" is refused and not read as 3.
    if (first.empty() || error != std::errc() || end != first.data() + first.size()) return std::nullopt;
    parsed.polar = key.find("-polar") != std::string::npos;
    // The length test comes first because size() - 7 would wrap round on a shorter key.
    parsed.canyon = key.size() >= 7 && key.compare(key.size() - 7, 7, "-canyon") == 0;
    return parsed;
}

bool EarthEffects::failed() {
    std::lock_guard guard(lock);
    return failed_;
}

// Hands out a copy of the group so that callers can wait on it without the lock. The prewarm needs
// that lock to store its results and to finish, so waiting with it held would deadlock.
std::optional<platform::DispatchGroup> EarthEffects::runningPrewarm() {
    std::lock_guard guard(lock);
    return prewarming;
}

// Returns null on failure, after setting failed_. With store false the cache is left alone, which
// lets rebuildForPerfOptions build replacements while the old pipelines stay in use.
std::shared_ptr<gpu::RenderPipeline> EarthEffects::buildTerrain(int variant, bool polar, bool canyon, bool store) {
    const std::string key = terrainKey(variant, polar, canyon);
    gpu::RenderPipelineDescriptor descriptor;
    descriptor.label = "Terrain earth " + key;
    descriptor.colorAttachments[0].pixelFormat = colorFormat_;
    descriptor.depthAttachmentPixelFormat = depthFormat_;
    gpu::FunctionConstantValues constants;
    constants.setBool(0, variant > 0);
    // Variant 0 turns constant 0 off and passes 0 here; variant 3 turns it on and passes 2. The
    // max keeps variant 0 from becoming -1, which would convert to a huge unsigned number.
    constants.setUInt(1, static_cast<std::uint32_t>(std::max(variant - 1, 0)));
    constants.setBool(2, false);
    constants.setBool(3, false);
    constants.setBool(12, polar);
    constants.setBool(13, host_.debugViews);
    constants.setBool(24, true);
    constants.setBool(25, canyon);
    std::shared_ptr<gpu::RenderPipeline> pipeline;
    try {
        pipeline = render::DeviceClass::renderPipeline(device_, library_, descriptor, "terrainVertex", "terrainFragment",
                                                       &constants, true);
    } catch (const std::exception& error) {
        platform::Log::system(platform::stringf("earth terrain pipeline %s failed: %s", key.c_str(), error.what()));
        std::lock_guard guard(lock);
        failed_ = true;
        return nullptr;
    }
    if (store) {
        std::lock_guard guard(lock);
        terrain_[key] = pipeline;
    }
    return pipeline;
}

std::shared_ptr<gpu::RenderPipeline> EarthEffects::buildSky(bool store) {
    std::shared_ptr<gpu::RenderPipeline> pipeline;
    try {
        gpu::RenderPipelineDescriptor descriptor;
        descriptor.label = "Sky earth";
        descriptor.colorAttachments[0].pixelFormat = colorFormat_;
        descriptor.depthAttachmentPixelFormat = depthFormat_;
        descriptor.vertexFunction = library_.makeFunction("earthSkyVertex");
        // Thrown inside the try so that a missing vertex function ends in the same log line, flag
        // and null result as a failed pipeline build.
        if (!descriptor.vertexFunction) throw platform::Error("Nimbrel", 2, "no function earthSkyVertex");
        gpu::FunctionConstantValues constants;
        constants.setBool(14, settings_.lowEnd);
        descriptor.fragmentFunction = library_.makeFunction("earthSkyFragment", constants);
        pipeline = device_.makeRenderPipeline(descriptor);
    } catch (const std::exception& error) {
        platform::Log::system(platform::stringf("earth sky pipeline failed: %s", error.what()));
        std::lock_guard guard(lock);
        failed_ = true;
        return nullptr;
    }
    if (store) {
        std::lock_guard guard(lock);
        sky_ = pipeline;
    }
    return pipeline;
}

// Does nothing when effects are off, when the manifest has no earth block, when a prewarm is
// already running or when everything is built.
void EarthEffects::prewarm(const data::PlanetManifest& manifest) {
    if (!settings_.effects || !manifest.earth) return;
    const int n = host_.terrainVariantCount;
    const bool canyonTwins = settings_.canyonTwins();
    platform::DispatchGroup group;
    {
        std::lock_guard guard(lock);
        // Each variant has two twins, or four with canyons: 5 variants make 10 or 20 entries. The
        // sky pipeline and the table kernels must be there too.
        const bool complete = terrain_.size() >= static_cast<std::size_t>(n * (canyonTwins ? 4 : 2)) && sky_ && kernels_;
        if (prewarming || complete) return;
        // Entered before the group is published, so that whoever picks it up really blocks. The
        // test above and the assignment below share one lock hold, which keeps two callers from
        // both starting a prewarm.
        group.enter();
        prewarming = group;
    }
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([this, group, n, canyonTwins] {
        const double start = platform::mediaTime();
        std::vector<std::function<void()>> jobs;
        jobs.emplace_back([this] { buildKernels(); });
        jobs.emplace_back([this] { buildSky(true); });
        const std::vector<std::pair<bool, bool>> twins =
            canyonTwins ? std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {false, true}, {true, true}}
                        : std::vector<std::pair<bool, bool>>{{false, false}, {true, false}};
        for (const auto& twin : twins) {
            const bool polar = twin.first, canyon = twin.second;
            for (int v = 0; v < n; ++v) jobs.emplace_back([this, v, polar, canyon] { buildTerrain(v, polar, canyon, true); });
        }
        // The teardown waits for the prewarm: once the program is ending, the builds not yet started
        // are left out.
        for (auto& job : jobs)
            job = [build = std::move(job)] {
                // Asked when the job starts and not when the list is made, so an ending that
                // begins halfway still skips the remaining builds.
                if (!platform::Termination::endPending()) build();
            };
        // The timing and the release of the group below treat the jobs as finished, so runJobs
        // must not return before they are. Without a runner they run here one after another.
        if (host_.runJobs) host_.runJobs(jobs);
        else for (auto& job : jobs) job();
        if (!platform::Termination::endPending())
            platform::Log::system(platform::stringf("earth pipelines prewarmed in %.0f ms",
                                                    (platform::mediaTime() - start) * 1000.0));
        {
            std::lock_guard guard(lock);
            prewarming.reset();
        }
        // Leaving comes last: a waiter wakes only after the results are stored and prewarming is
        // cleared. The captured copy keeps the group usable after that reset.
        group.leave();
    });
}

// Null means that the terrain cannot be drawn with this pipeline now: effects inactive, an earlier
// failure, a failed build or a program that is ending.
std::shared_ptr<gpu::RenderPipeline> EarthEffects::terrainPipeline(int variant) {
    if (!frame_.active || failed()) return nullptr;
    const auto lookUp = [&](bool polar) -> std::shared_ptr<gpu::RenderPipeline> {
        const std::string key = terrainKey(variant, polar, frame_.canyon);
        auto find = [&] {
            std::lock_guard guard(lock);
            auto it = terrain_.find(key);
            return it == terrain_.end() ? nullptr : it->second;
        };
        if (auto p = find()) return p;
        if (auto group = runningPrewarm()) {
            if (!platform::Termination::waitUnlessEnding(*group)) return nullptr;
            // The prewarm has probably stored this key in the meantime; without a second look the
            // same pipeline would be built twice.
            if (auto p = find()) return p;
        }
        return buildTerrain(variant, polar, frame_.canyon, true);
    };
    // lookUp does not consult failed_, so the fallback still works in this call although the
    // failed polar build has just set the flag. Later calls stop at the test at the top.
    if (auto p = lookUp(frame_.polar); p || !frame_.polar) return p;
    // A polar twin that failed to build: this frame draws with the ordinary twin.
    return lookUp(false);
}

std::shared_ptr<gpu::RenderPipeline> EarthEffects::skyPipeline() {
    if (!frame_.active || failed()) return nullptr;
    {
        // The inner scope releases the lock before runningPrewarm takes it again.
        std::lock_guard guard(lock);
        if (sky_) return sky_;
    }
    if (auto group = runningPrewarm()) {
        if (!platform::Termination::waitUnlessEnding(*group)) return nullptr;
        std::lock_guard guard(lock);
        if (sky_) return sky_;
    }
    return buildSky(true);
}

// Works in two steps: the slow builds happen here, and the returned function only swaps the
// results into the cache. Until it is called, lookups keep returning the old pipelines.
std::function<void()> EarthEffects::rebuildForPerfOptions() {
    // Waiting first makes the list of keys complete and keeps the prewarm from storing over the
    // new pipelines later.
    if (auto group = runningPrewarm()) group->wait();
    std::vector<std::string> keys;
    {
        std::lock_guard guard(lock);
        for (const auto& entry : terrain_) keys.push_back(entry.first);
    }
    auto rebuilt = std::make_shared<std::map<std::string, std::shared_ptr<gpu::RenderPipeline>>>();
    for (const auto& key : keys) {
        const auto parsed = parseTerrainKey(key);
        if (!parsed) continue;
        // A failed build is left out, so the swap keeps that key's old entry, though failed_ is
        // set by then.
        if (auto p = buildTerrain(parsed->variant, parsed->polar, parsed->canyon, false)) (*rebuilt)[key] = p;
    }
    return [this, alive = std::weak_ptr<int>(alive_), rebuilt] {
        // The function can outlive this object, so the weak pointer is tested before any member,
        // the lock included, is touched.
        if (!alive.lock()) return;
        std::lock_guard guard(lock);
        for (const auto& [key, pipeline] : *rebuilt) terrain_[key] = pipeline;
    };
}

// Fills every slot it handles, with black where a texture is missing, so nothing stays bound from
// an earlier draw. The vertex stage is bound only on request: the terrain asks for it, the sky
// does not.
void EarthEffects::bindCommon(gpu::RenderEncoder& encoder, bool vertex, const data::PlanetManifest& manifest) {
    const std::shared_ptr<gpu::Texture>& placeholder = black();
    auto orBlack = [&](const std::shared_ptr<gpu::Texture>& t) { return t ? t : placeholder; };
    const auto& buffer = buffers_[static_cast<std::size_t>(slot_)];
    if (vertex) {
        encoder.setVertexBuffer(buffer, 0, 11);
        encoder.setVertexTexture(orBlack(transTex_), 23);
        encoder.setVertexTexture(orBlack(msTex_), 24);
        encoder.setVertexTexture(orBlack(irrTex_), 30);
        encoder.setVertexSamplerState(sampler(), earthSamplerSlot);
    }
    encoder.setFragmentBuffer(buffer, 0, 11);
    encoder.setFragmentTexture(orBlack(transTex_), 23);
    encoder.setFragmentTexture(orBlack(msTex_), 24);
    encoder.setFragmentTexture(orBlack(irrTex_), 30);
    encoder.setFragmentTexture(orBlack(texture(manifest.earth ? manifest.earth->clouds : std::nullopt)), 25);
    encoder.setFragmentTexture(orBlack(site_.clouds), 26);
    encoder.setFragmentTexture(orBlack(texture(manifest.earth ? manifest.earth->nightLights : std::nullopt)), 27);
    encoder.setFragmentTexture(orBlack(site_.night), 28);
    // Only a default: bindTerrain replaces it when the site has strata, and so must call
    // bindCommon first.
    encoder.setFragmentTexture(placeholder, 29);
    encoder.setFragmentSamplerState(sampler(), earthSamplerSlot);
}

void EarthEffects::bindTerrain(gpu::RenderEncoder& encoder, const data::PlanetManifest& manifest) {
    if (!frame_.active) return;
    bindCommon(encoder, true, manifest);
    // Both tests are needed before front() is dereferenced below. Otherwise the black volume owned
    // by aerial_ stands in, not the texture from black().
    const bool valid = aerial_->active() && aerial_->front();
    const auto& volumeBlack = aerial_->black();
    encoder.setVertexTexture(valid ? aerial_->front()->L : volumeBlack, 25);
    encoder.setVertexTexture(valid ? aerial_->front()->T : volumeBlack, 26);
    if (site_.strata) encoder.setFragmentTexture(site_.strata, 29);
}

void EarthEffects::bindSky(gpu::RenderEncoder& encoder, const data::PlanetManifest& manifest) {
    if (!frame_.active) return;
    bindCommon(encoder, false, manifest);
    // Black is used until encodeSkyView has created the table.
    encoder.setFragmentTexture(skyViewTex_ ? skyViewTex_ : black(), 22);
}

} // namespace atmosphere
