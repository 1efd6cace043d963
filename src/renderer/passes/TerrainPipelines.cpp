/*
 * Builds, stores and chooses the render pipelines that draw terrain and its sky. build() fills the
 * installed set of mutex-guarded holders, in part from background queues, while frames ask
 * terrain() and get the nearest variant that exists so far. Specialised twins are extras: when one
 * is absent, the caller falls back to a more general pipeline, so only variant 0 is indispensable.
 * rebuild() fills a separate set that install() then swaps in. Background work captures the
 * holders by shared pointer, so a build that finishes after a swap writes harmlessly into the old
 * ones.
 */
#include "renderer/passes/TerrainPipelines.hpp"

#include "atmosphere/SkyRenderer.hpp"
#include "data/astronomy/CameraPose.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "gpu/FunctionConstants.hpp"
#include "gpu/TerrainShaders.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BackgroundBuild.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "render/device/PipelineFactory.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

namespace renderer {

namespace {

// Tier index 0 is real data only, so the printed detail tier is one lower than the index: index 2
// reads "Terrain (enhanced, tier 1)".
std::string tierLabel(int tier) {
    return tier == 0 ? std::string("Terrain (real)") : platform::stringf("Terrain (enhanced, tier %d)", tier - 1);
}

// The remainder by 4 gives the tier index and 4 or more means clouds: variant 6 has tier index 2
// and the suffix " clouds".
std::string variantLabel(int variant) { return tierLabel(variant % 4) + (variant >= 4 ? " clouds" : ""); }

bool endsWith(const std::string& text, const std::string& suffix) {
    // The size test must come first, because the unsigned subtraction would wrap around for a text
    // shorter than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// Constant values shared by a variant and its twins: the detail tiles and tier, the cloud deck, the
/// models' variant (never here) and the debug views.
gpu::FunctionConstantValues tierConstants(int tier, bool clouds, bool debugViews) {
    gpu::FunctionConstantValues constants;
    constants.setBool(gpu::constant::detailTiles, tier != 0);
    // Tier indices 0 and 1 both give detail tier 0 here; the detailTiles constant above is what
    // tells them apart.
    constants.setUInt(gpu::constant::detailTier, tier == 0 ? 0u : static_cast<std::uint32_t>(tier - 1));
    constants.setBool(gpu::constant::cloudDeck, clouds);
    constants.setBool(gpu::constant::modelsVariant, false);
    constants.setBool(gpu::constant::debugViews, debugViews);
    return constants;
}

gpu::RenderPipelineDescriptor terrainDescriptor(const std::string& label, ViewFormats formats) {
    gpu::RenderPipelineDescriptor descriptor;
    descriptor.label = label;
    descriptor.colorAttachments[0].pixelFormat = formats.color;
    descriptor.depthAttachmentPixelFormat = formats.depth;
    return descriptor;
}

} // namespace

// ----- Holders -----

void TerrainVariants::set(int variant, std::shared_ptr<gpu::RenderPipeline> pipeline) {
    // The count goes up with or without a pipeline. warm() waits for it to reach 8, so a variant
    // left out on purpose has to be stored as null rather than skipped.
    std::lock_guard guard(lock_);
    if (variant >= 0 && variant < 8) p_[variant] = std::move(pipeline);
    ++settledCount_;
}

std::shared_ptr<gpu::RenderPipeline> TerrainVariants::operator[](int variant) const {
    // builtFor() takes the same non-recursive mutex, so it has to finish before this method locks,
    // or the thread would deadlock.
    const int built = builtFor(variant);
    std::lock_guard guard(lock_);
    // With nothing built the index is -1, which is raised to 0; that slot is empty then, so the
    // result is none.
    return p_[std::size_t(std::max(built, 0))];
}

int TerrainVariants::builtFor(int variant) const {
    std::lock_guard guard(lock_);
    variant = std::clamp(variant, 0, 7);
    const int groupStart = variant >= 4 ? 4 : 0;
    // The search only goes down, towards less detail. With 0, 1 and 4 built, variant 6 tries 6 and
    // 5 and settles on 4, keeping the clouds.
    for (int v = variant; v >= groupStart; --v)
        if (p_[std::size_t(v)]) return v;
    // Only when no clouded variant at or below the wanted one exists are the clouds given up,
    // starting at the same tier: variant 6 goes on with 2, then 1, then 0.
    if (variant >= 4)
        for (int v = variant - 4; v >= 0; --v)
            if (p_[std::size_t(v)]) return v;
    return p_[0] ? 0 : -1;
}

bool TerrainVariants::has(int variant) const {
    std::lock_guard guard(lock_);
    // Unlike operator[], this looks at the exact slot without any fallback, and an index out of
    // range is simply not built.
    return variant >= 0 && variant < 8 && p_[variant] != nullptr;
}

int TerrainVariants::settledCount() const {
    std::lock_guard guard(lock_);
    return settledCount_;
}

void PolarPipelines::set(int tier, std::shared_ptr<gpu::RenderPipeline> pipeline) {
    std::lock_guard guard(lock_);
    p_[tier] = std::move(pipeline);
}

std::shared_ptr<gpu::RenderPipeline> PolarPipelines::get(int tier) const {
    std::lock_guard guard(lock_);
    const auto found = p_.find(tier);
    return found == p_.end() ? nullptr : found->second;
}

std::size_t PolarPipelines::count() const {
    std::lock_guard guard(lock_);
    return p_.size();
}

std::shared_ptr<gpu::RenderPipeline> LayerPipelines::lookup(int key, bool& claimed) {
    std::lock_guard guard(lock_);
    // try_emplace inserts an empty placeholder only when the key is new. Doing the test and the
    // insertion under one lock means that of several callers just one sees claimed as true and
    // starts the build.
    const auto [found, inserted] = p_.try_emplace(key, nullptr);
    claimed = inserted;
    return found->second;
}

void LayerPipelines::set(int key, std::shared_ptr<gpu::RenderPipeline> pipeline) {
    std::lock_guard guard(lock_);
    // An empty pipeline counts as a failure; without this entry settled() could not tell it from
    // the placeholder of a running build.
    if (!pipeline) failed_.insert(key);
    p_[key] = std::move(pipeline);
}

void LayerPipelines::fail(int key) {
    std::lock_guard guard(lock_);
    // The placeholder in p_ stays, so later lookups neither find a twin nor claim the key again. A
    // failed build is therefore not retried in this holder.
    failed_.insert(key);
}

bool LayerPipelines::settled(int key) {
    std::lock_guard guard(lock_);
    const auto found = p_.find(key);
    // An entry alone proves nothing, since a claimed key has an empty one while its build runs. It
    // takes a pipeline or a recorded failure.
    return (found != p_.end() && found->second) || failed_.contains(key);
}

TerrainPipelineSet TerrainPipelineSet::make(const RenderConfig::OnceSettings& settings) {
    return {std::make_shared<TerrainVariants>(), std::make_shared<PolarPipelines>(),
            std::make_shared<PolarPipelines>(), settings.terrainVariantCount, settings.debugViews};
}

// ----- The installed pipelines -----

TerrainPipelines::TerrainPipelines() {
    // The holders exist from the start, so lookups before build() find empty ones instead of null
    // pointers. The default settings used here affect only the set's two plain values, which are
    // dropped; installed() takes those from once_.
    const TerrainPipelineSet set = TerrainPipelineSet::make();
    variants_ = set.terrain;
    polar_ = set.polar;
    below_ = set.below;
    layers_ = std::make_shared<LayerPipelines>();
}

TerrainPipelines::TerrainPipelines(const RenderConfig& config) : TerrainPipelines() {
    once_ = config.once;
    lowEnd_ = config.lowEnd;
}

TerrainPipelineSet TerrainPipelines::installed() const {
    return {variants_, polar_, below_, once_.terrainVariantCount, once_.debugViews};
}

bool TerrainPipelines::build(const render::PipelineFactory& factory, ViewFormats formats, const RenderConfig& config) {
    // Kept for later: buildSky(), rebuild() and the twins started by twinOf() all dereference this
    // factory, so build() has to run before them.
    factory_ = factory;
    formats_ = formats;
    once_ = config.once;
    lowEnd_ = config.lowEnd;
    const bool parallel = once_.parallelPipelines;
    // The set shares the installed holders, so whatever is built into it becomes visible to frames
    // at once.
    const TerrainPipelineSet set = installed();
    if (parallel) {
        platform::concurrentPerform(8, [&](std::size_t variant) {
            buildVariant(static_cast<int>(variant), set, *factory_, formats, nullptr);
        });
    } else {
        // Variant 0 is built alone and first because every fallback ends there; the others follow
        // only after the check below.
        buildVariant(0, set, *factory_, formats, nullptr);
    }
    if (!set.terrain->has(0)) {
        const platform::Error error("Nimbrel", 1, "no Real data only terrain pipeline");
        platform::Log::system(platform::stringf("pipeline creation failed: %s", error.what()));
        return false;
    }
    // Low-end configurations return with variant 0 ready and serve it through the fallback until
    // the background builds store the rest.
    if (lowEnd_) {
        buildInBackground(set, *factory_, formats);
    } else if (!parallel) {
        for (int variant = 1; variant < 8; ++variant) buildVariant(variant, set, *factory_, formats, nullptr);
    }
    return true;
}

bool TerrainPipelines::buildSky() {
    try {
        sky_ = makeSky(*factory_, formats_);
    } catch (const platform::Error& error) {
        platform::Log::system(platform::stringf("pipeline creation failed: %s", error.what()));
        return false;
    }
    return true;
}

bool TerrainPipelines::warm() const {
    // Polar twins are made only for the cloudless variants 0 to 3, so their target is the number
    // of variants per group rather than 8.
    return variants_->settledCount() >= 8 && polar_->count() >= static_cast<std::size_t>(once_.terrainVariantCount);
}

TerrainPipelines::Rebuilt TerrainPipelines::rebuild() const {
    // Fresh holders, so the installed generation keeps serving frames unchanged while this one is
    // built.
    Rebuilt rebuilt{TerrainPipelineSet::make(once_), nullptr, false};
    const TerrainPipelineSet& set = rebuilt.set;
    const bool lowEnd = lowEnd_;
    const platform::DispatchGroup polarBuilds;
    for (int variant = 0; variant < 8; ++variant) {
        // The limit applies to each group of four: with a count of 2, variants 2, 3, 6 and 7 are
        // left out. Storing null still counts them as settled.
        if (lowEnd && variant % 4 >= set.variantCount)
            set.terrain->set(variant, nullptr);
        else
            buildVariant(variant, set, *factory_, formats_, &polarBuilds);
    }
    // Has to follow the loop, since it makes twins only for clouded variants already present in
    // the set.
    if (lowEnd) buildBelowDeckTwins(set, *factory_, formats_);
    // The polar twins finish in callbacks. Waiting here means that their builds have ended before
    // the set is handed over for installation.
    polarBuilds.wait();
    try {
        rebuilt.sky = makeSky(*factory_, formats_);
    } catch (const platform::Error&) {
        // The old sky pipeline stays.
    }
    rebuilt.complete = set.terrain->has(0);
    return rebuilt;
}

void TerrainPipelines::install(const Rebuilt& rebuilt) {
    // The sky is replaced independently of the terrain: it can be new while the old variants stay,
    // and the other way round.
    if (rebuilt.sky) sky_ = rebuilt.sky;
    // Without variant 0 the new set has no last fallback, so the whole installed generation is
    // kept.
    if (!rebuilt.complete) return;
    variants_ = rebuilt.set.terrain;
    polar_ = rebuilt.set.polar;
    below_ = rebuilt.set.below;
    layers_ = std::make_shared<LayerPipelines>(); // built with the old options
}

// ----- Builds -----

void TerrainPipelines::buildVariant(int variant, const TerrainPipelineSet& set, const render::PipelineFactory& factory,
                                    ViewFormats formats, const platform::DispatchGroup* polarGroup) {
    // Example: variant 5 is tier index 1 with clouds, which sets detail tiles on and detail tier
    // 0.
    const int tier = variant % 4;
    gpu::FunctionConstantValues constants = tierConstants(tier, variant >= 4, set.debugViews);
    gpu::RenderPipelineDescriptor descriptor = terrainDescriptor(variantLabel(variant), formats);
    std::shared_ptr<gpu::RenderPipeline> state;
    try {
        state = factory.renderPipeline(descriptor, gpu::terrainShaders::vertexFunction,
                                       gpu::terrainShaders::fragmentFunction, &constants, true);
    } catch (const platform::Error&) {
        // The factory logged it; the lookup serves the nearest built variant instead.
    }
    // Stored even when empty, so that a failed build settles too. Clouded variants stop after
    // this, as they have no polar twin.
    set.terrain->set(variant, state);
    if (!state || variant >= 4) return;

    // The polar twin: the same vertex function, the fragment function the factory chose for the
    // variant, seen with constant 12.
    constants.setBool(gpu::constant::polarTwin, true);
    gpu::RenderPipelineDescriptor polar = descriptor;
    polar.label = (descriptor.label.empty() ? std::string("Terrain") : descriptor.label) + " polar";
    // The descriptor's fragment function is read back after the build, because the factory may
    // have put in another entry point than the one asked for. The twin must follow that choice.
    const std::string chosen = descriptor.fragmentFunction ? descriptor.fragmentFunction->name() : "terrainFragment";
    // "Static" anywhere in the name selects the static entry. The "Half" ending is tested
    // afterwards and replaces that choice when the factory knows a half name.
    std::string entry = chosen.find("Static") != std::string::npos ? "terrainFragmentStatic" : "terrainFragment";
    if (endsWith(chosen, "Half"))
        if (auto half = factory.halfName("terrainFragment")) entry = *half;
    try {
        polar.fragmentFunction = factory.function(entry, &constants);
    } catch (const platform::Error&) {
        return; // no twin: the frame uses the variant itself
    }
    std::optional<platform::DispatchGroup> group;
    if (polarGroup) {
        // The callback can run after this function has returned, so it holds its own copy of the
        // group. Entering before the build starts keeps a wait from ending too early.
        group = *polarGroup;
        group->enter();
    }
    factory.buildInBackground(polar, [holder = set.polar, group, variant](std::shared_ptr<gpu::RenderPipeline> pipeline,
                                                                           const platform::Error* error) {
        if (pipeline)
            holder->set(variant, std::move(pipeline));
        else
            platform::Log::system(platform::stringf("polar terrain pipeline %d: %s", variant,
                                                    error ? error->what() : "no pipeline"));
        // Runs after success and failure alike; a missed leave would block the wait in rebuild()
        // forever.
        if (group) group->leave();
    });
}

std::shared_ptr<gpu::RenderPipeline> TerrainPipelines::terrain(int variant, bool polar, std::uint32_t layers) {
    // A polar request reads only the polar holder, so it can give none where the variant itself
    // exists. The plain lookup falls back to a lower variant.
    auto general = polar ? polar_->get(variant) : (*variants_)[variant];
    // With all layers present there is nothing to leave out of the shaders, so no twin is built.
    if (layers >= gpu::terrainShaders::layerCount) return general;
    auto twin = twinOf(variant, polar, layers, false);
    return twin ? twin : general;
}

std::shared_ptr<gpu::RenderPipeline> TerrainPipelines::cacheAloneTwin(int variant, std::uint32_t layers) {
    // The twin of the variant the frame draws with: the low-end class leaves some variants out.
    const int built = variants_ ? variants_->builtFor(variant) : -1;
    if (built < 0) return nullptr;
    // The layer count is capped rather than refused as in terrain(): a world with all layers still
    // gains from reading the colour cache alone.
    return twinOf(built, false, std::min(layers, std::uint32_t(gpu::terrainShaders::layerCount)), true);
}

bool TerrainPipelines::cacheAloneTwinSettled(int variant, std::uint32_t layers) const {
    const int built = variants_ ? variants_->builtFor(variant) : -1;
    // In these cases cacheAloneTwin() would start no build, so reporting the twin as unsettled
    // would keep a waiting caller waiting for nothing.
    if (built < 0 || !layers_ || !(*variants_)[built] || !variants_->has(built)) return true;
    return layers_->settled(
        twinKey(built, false, std::min(layers, std::uint32_t(gpu::terrainShaders::layerCount)), true));
}

int TerrainPipelines::twinKey(int variant, bool polar, std::uint32_t layers, bool cacheAlone) {
    // Packs the four choices into one number; keys stay distinct while the layer count is below 8.
    // Variant 5, not polar, 3 layers, cache alone: (5 * 2 + 0) * 8 + 3 = 83, then 83 * 2 + 1 =
    // 167.
    return ((variant * 2 + (polar ? 1 : 0)) * 8 + static_cast<int>(layers)) * 2 + (cacheAlone ? 1 : 0);
}

std::shared_ptr<gpu::RenderPipeline> TerrainPipelines::twinOf(int variant, bool polar, std::uint32_t layers,
                                                              bool cacheAlone) {
    // Twins only of what was built: the low-end class leaves some variants out on purpose.
    if (!layers_ || !(polar ? polar_->get(variant) : (*variants_)[variant]) || (!polar && !variants_->has(variant)))
        return nullptr;
    const int key = twinKey(variant, polar, layers, cacheAlone);
    bool claimed = false;
    if (auto twin = layers_->lookup(key, claimed)) return twin;
    // Another call has claimed the key, so its build is running or has ended without a pipeline;
    // starting a second one would repeat the work.
    if (!claimed) return nullptr;
    const ViewFormats formats = formats_;
    // Everything is captured by value, so the build does not touch this object. If install()
    // replaces layers_ meanwhile, the result lands in the old holder and cannot mix with the new
    // options.
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated)
        .async([holder = layers_, factory = *factory_, formats, key, variant, polar, layers, cacheAlone,
                debugViews = once_.debugViews] {
            const gpu::BackgroundBuild build;
            if (!build) return;
            gpu::FunctionConstantValues constants = tierConstants(variant % 4, variant >= 4, debugViews);
            if (polar) constants.setBool(gpu::constant::polarTwin, true);
            constants.setUInt(gpu::constant::groundLayers, layers);
            constants.setBool(gpu::constant::colourCacheAlone, cacheAlone);
            const std::string label = variantLabel(variant) + (polar ? " polar" : "") +
                                      platform::stringf(", %u layers", layers) + (cacheAlone ? ", colour cache alone" : "");
            gpu::RenderPipelineDescriptor descriptor = terrainDescriptor(label, formats);
            try {
                holder->set(key, factory.renderPipeline(descriptor, gpu::terrainShaders::vertexFunction,
                                                        gpu::terrainShaders::fragmentFunction, &constants, true));
            } catch (const platform::Error&) {
                // The factory logged it; the frames keep the general pipeline.
                holder->fail(key);
            }
        });
    // The call that starts the build gets none too; a later frame picks the twin up from the
    // holder.
    return nullptr;
}

void TerrainPipelines::buildBelowDeckTwins(const TerrainPipelineSet& set, const render::PipelineFactory& factory,
                                           ViewFormats formats) {
    // The twins are stored by tier index, 0 to 3, while the variant they belong to is the clouded
    // one at tier + 4: tier 2 needs variant 6.
    for (int tier = 0; tier < std::min(set.variantCount, 4); ++tier) {
        if (!set.terrain->has(tier + 4)) continue;
        gpu::FunctionConstantValues constants = tierConstants(tier, true, set.debugViews);
        constants.setBool(gpu::constant::belowDeck, true);
        gpu::RenderPipelineDescriptor descriptor = terrainDescriptor(tierLabel(tier) + " clouds below deck", formats);
        try {
            set.below->set(tier, factory.renderPipeline(descriptor, gpu::terrainShaders::vertexFunction,
                                                        gpu::terrainShaders::fragmentFunction, &constants, true));
        } catch (const platform::Error&) {
            // No twin: the frame uses the clouded variant.
        }
    }
}

void TerrainPipelines::buildInBackground(TerrainPipelineSet set, render::PipelineFactory factory, ViewFormats formats) {
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated)
        .async([set = std::move(set), factory = std::move(factory), formats] {
            const double start = platform::mediaTime();
            for (int variant = 1; variant < 8; ++variant) {
                // Taken anew for each variant and released at the end of the pass, so the work can
                // stop between two variants instead of holding on through all seven.
                const gpu::BackgroundBuild build;
                if (!build) return;
                if (variant % 4 < set.variantCount)
                    buildVariant(variant, set, factory, formats, nullptr);
                else
                    set.terrain->set(variant, nullptr);
            }
            platform::Log::system(platform::stringf("terrain pipelines 1-7 built in the background in %.1f s",
                                                    platform::mediaTime() - start));
            const gpu::BackgroundBuild build;
            // The below-deck twins come last because they depend on the clouded variants stored by
            // the loop above.
            if (build) buildBelowDeckTwins(set, factory, formats);
        });
}

std::shared_ptr<gpu::RenderPipeline> TerrainPipelines::makeSky(const render::PipelineFactory& factory,
                                                             ViewFormats formats) {
    const auto build = [&](const std::string& vertex, const std::string& fragment) {
        gpu::RenderPipelineDescriptor descriptor = terrainDescriptor("Sky", formats);
        descriptor.vertexFunction = factory.function(vertex);
        descriptor.fragmentFunction = factory.function(fragment);
        return factory.build(descriptor);
    };
    if (factory.halfActive()) {
        try {
            // Either stage may lack a half version; it then uses its plain name, so the two can be
            // mixed.
            return build(factory.halfName("skyVertex").value_or("skyVertex"),
                         factory.halfName("skyFragment").value_or("skyFragment"));
        } catch (const platform::Error& error) {
            platform::Log::system(
                platform::stringf("pipeline \"%s\" with the half twins failed, without: %s", "Sky", error.what()));
        }
    }
    // Reached without half support or after the half build failed. An error here is not caught:
    // buildSky() turns it into false, and rebuild() keeps the old sky.
    return build("skyVertex", "skyFragment");
}

// ----- Choices -----

std::shared_ptr<gpu::RenderPipeline> TerrainPipelines::venusBelow(int tier, const data::PlanetManifest& manifest,
                                                                  double cameraAltitude,
                                                                  const atmosphere::SkyRenderer* sky) const {
    if (!lowEnd_ || !once_.venusBelow) return nullptr;
    // The twin is considered only while the sky has an active aerial texture.
    if (!sky || !sky->aerialActive || !sky->aerialTexture) return nullptr;
    if (!manifest.clouds) return nullptr;
    const double base = atmosphere::SkyRenderer::deckBase(*manifest.clouds);
    // Both the camera and the highest ground must lie more than 100 below the deck's base: for a
    // base of 48000, under 47900. The aerialInDeck flag replaces the camera's test but not the
    // ground's.
    if ((cameraAltitude < base - 100 || sky->aerialInDeck) && manifest.maxHeight < base - 100)
        return below_->get(tier);
    return nullptr;
}

} // namespace renderer
