// The model renderer's state: its buffers and shadow map, the site's placements, the model cache (read
// in the background, failures remembered) and every pipeline it builds, also in the background: the
// lit models, their shadow, the snap kernel and the terrain variants that receive shadows and
// flattening.

#include "terrain/ModelRenderer.hpp"

#include "data/DataRoot.hpp"
#include "data/resources/ModelMesh.hpp"
#include "gpu/FunctionConstants.hpp"
#include "gpu/NBModelRecords.hpp"
#include "gpu/TerrainShaders.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BackgroundBuild.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PipelineFactory.hpp"
#include "terrain/Clipmap.hpp"

#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>

namespace terrain {

struct ModelRenderer::Shared {
    std::shared_ptr<gpu::Device> device;
    std::optional<render::PipelineFactory> factory;
    gpu::PixelFormat colorFormat{};
    gpu::PixelFormat depthFormat{};
    bool debugViews = false;

    std::mutex lock; // the renderer's `lock`
    std::map<int, Pipeline> terrainVariants;
    std::set<int> terrainVariantsPending;
    std::set<int> terrainVariantsFailed;
    /// The terrain variants whose build a request started, ever (the main thread's requests only).
    std::uint64_t terrainVariantsRequested = 0;
    Pipeline mainPipeline;
    Pipeline shadowPipeline;
    std::shared_ptr<gpu::ComputePipeline> snapPipeline;
    bool pipelinesBuilding = false;
    /// Models read since the main thread last took them; none for a model that failed.
    std::vector<std::pair<std::string, std::shared_ptr<const data::ModelMesh>>> loaded;

    std::mutex workLock;
    std::condition_variable idle;
    int jobs = 0;
    std::atomic<int> filesRead{0};

    void beginJob() {
        std::lock_guard guard(workLock);
        ++jobs;
    }
    void endJob() {
        std::lock_guard guard(workLock);
        if (--jobs == 0) idle.notify_all();
    }
};

namespace {

gpu::RenderPipelineDescriptor modelDescriptor(const std::string& label, gpu::PixelFormat color, gpu::PixelFormat depth) {
    gpu::RenderPipelineDescriptor d;
    d.label = label;
    d.colorAttachments[0].pixelFormat = color;
    d.depthAttachmentPixelFormat = depth;
    return d;
}

std::shared_ptr<gpu::RenderPipeline> buildMain(const render::PipelineFactory& factory, gpu::PixelFormat color,
                                               gpu::PixelFormat depth) {
    auto d = modelDescriptor("Models", color, depth);
    return factory.renderPipeline(d, "modelVertex", std::string("modelFragment"));
}

std::shared_ptr<gpu::RenderPipeline> buildShadow(const render::PipelineFactory& factory) {
    gpu::RenderPipelineDescriptor d;
    d.label = "Model shadow";
    d.depthAttachmentPixelFormat = gpu::PixelFormat::depth16Unorm;
    return factory.renderPipeline(d, "modelShadowVertex", std::nullopt);
}

std::shared_ptr<gpu::ComputePipeline> buildSnap(const render::PipelineFactory& factory) {
    return factory.computePipeline("modelSnapKernel");
}

/// A model file of one level: one triangle whose corners are all the model's origin, which covers no
/// pixel however it is placed. Its header's box is that point and its radius a metre, as a model
/// file's must be to be read at all.
std::shared_ptr<const data::ModelMesh> emptyTriangle(gpu::Device& device) {
    using Layout = data::ModelFileLayout;
    // The header, one level's entry (vertex offset and count, index offset and count), three vertices
    // (all zero: the origin) and their three indices.
    constexpr std::size_t level = Layout::headerBytes, vertices = level + Layout::lodBytes;
    constexpr std::size_t indices = vertices + 3 * Layout::vertexBytes;
    std::vector<std::byte> bytes(indices + 3 * 4);
    const auto put = [&](std::size_t at, std::uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); };
    std::memcpy(bytes.data(), "NBM1", 4);
    put(4, 1); // version
    put(8, 1); // levels
    put(40, std::bit_cast<std::uint32_t>(1.0f)); // radius
    put(level, std::uint32_t(vertices));
    put(level + 4, 3);
    put(level + 8, std::uint32_t(indices));
    put(level + 12, 3);
    for (std::uint32_t k = 0; k < 3; ++k) put(indices + 4 * k, k);
    return data::ModelMesh::make(bytes, "Model warm-up triangle", device);
}

/// Terrain variant N: the renderer's terrain functions with the models constant on; from
/// `ModelRenderer::cacheAloneVariants` on, the twins of the first ones that read the colour cache alone.
std::shared_ptr<gpu::RenderPipeline> buildTerrainVariant(int n, const render::PipelineFactory& factory,
                                                        gpu::PixelFormat color, gpu::PixelFormat depth, bool debugViews) {
    namespace shaders = gpu::terrainShaders;
    const int tier = n % ModelRenderer::cacheAloneVariants;
    gpu::FunctionConstantValues constants;
    constants.setBool(gpu::constant::detailTiles, tier > 0);
    constants.setUInt(gpu::constant::detailTier, std::uint32_t(std::max(tier - 1, 0)));
    constants.setBool(gpu::constant::cloudDeck, false);
    constants.setBool(gpu::constant::modelsVariant, true);
    constants.setBool(gpu::constant::debugViews, debugViews);
    constants.setBool(gpu::constant::colourCacheAlone, n >= ModelRenderer::cacheAloneVariants);
    auto d = modelDescriptor(platform::stringf("Terrain (models, variant %d)", n), color, depth);
    return factory.renderPipeline(d, shaders::vertexFunction,
                                               std::string(shaders::fragmentFunction), &constants, true);
}
} // namespace

ModelRenderer::ModelRenderer(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                             gpu::PixelFormat depthFormat, const ModelSettings& settings)
    : shared_(std::make_shared<Shared>()), lock(shared_->lock), terrainVariants(shared_->terrainVariants),
      terrainVariantsPending(shared_->terrainVariantsPending), terrainVariantsFailed(shared_->terrainVariantsFailed) {
    shared_->device = factory.sharedDevice();
    shared_->factory = factory;
    gpu::Device& device = *shared_->device;
    shared_->colorFormat = colorFormat;
    shared_->depthFormat = depthFormat;
    dataRoot = data::DataRoot::url();
    debugTint_ = settings.debugTint;
    shadowsEnabled_ = settings.shadows;
    shadowCache_ = settings.shadowCache;
    logModels_ = settings.log;
    hideModels_ = settings.hide;
    gpu::DepthStencilDescriptor depth;
    depth.depthCompareFunction = gpu::CompareFunction::lessEqual;
    depth.depthWriteEnabled = true;
    depth.label = "Model shadow depth";
    shadowDepthState_ = device.makeDepthStencilState(depth);
    auto placeholder = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth16Unorm, 1, 1, false);
    placeholder.storageMode = gpu::StorageMode::gpuPrivate;
    placeholder.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget;
    placeholder.label = "Model shadow placeholder";
    placeholderShadow_ = device.makeTexture(placeholder);
    for (int slot = 0; slot < 3; ++slot) {
        uniformBuffers_[std::size_t(slot)] = device.makeBuffer(sizeof(gpu::NBModelUniforms));
        uniformBuffers_[std::size_t(slot)]->setLabel(platform::stringf("Model uniforms %d", slot));
        instanceBuffers_[std::size_t(slot)] = device.makeBuffer(sizeof(gpu::NBModelInstance) * ModelFrame::maxInstances);
        instanceBuffers_[std::size_t(slot)]->setLabel(platform::stringf("Model instances %d", slot));
    }
    warmMesh_ = emptyTriangle(device);
    shadowKey_.reserve(9 + 6 * ModelFrame::maxInstances);
    lastShadowKey_.reserve(9 + 6 * ModelFrame::maxInstances);
    for (auto& sources : slotSources_) sources.reserve(ModelFrame::maxInstances);
}

ModelRenderer::~ModelRenderer() = default;

void ModelRenderer::setDebugViews(bool on) { shared_->debugViews = on; }

int ModelRenderer::filesRead() const { return shared_->filesRead.load(); }

bool ModelRenderer::modelLoaded(const std::string& name) const { return meshes_.contains(name); }

void ModelRenderer::setSite(const std::optional<std::vector<data::Tour::Spacecraft>>& spacecraft) {
    placements_ = spacecraft.value_or(std::vector<data::Tour::Spacecraft>{});
    ++siteGeneration_;
    snapped_.assign(placements_.size(), std::nullopt);
    slotSnapped_ = {};
    if (placements_.empty()) return;
    buildPipelinesIfNeeded();
    for (int v = 0; v < 4; ++v) (void)terrainPipeline(v);
    std::vector<std::string> names;
    for (const auto& p : placements_)
        if (!requested_.contains(p.model) && !missing_.contains(p.model)) {
            requested_.insert(p.model);
            names.push_back(p.model);
        }
    if (!names.empty()) requestLoads(names);
    makeShadowMapIfNeeded();
    // The launch's warm draws drew the terrain variant of another world's frames, if any: a CPU
    // rasteriser would compile this one's when its craft first come into view, after the fade-in.
    siteWarmDraws_ = !hideModels_ && warmMesh_;
}

void ModelRenderer::makeShadowMapIfNeeded() {
    if (shadowTexture_ || !shadowsEnabled_) return;
    auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth16Unorm, ModelFrame::shadowMapSize,
                                               ModelFrame::shadowMapSize, false);
    d.storageMode = gpu::StorageMode::gpuPrivate;
    d.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget;
    d.label = "Model shadow map";
    shadowTexture_ = shared_->device->makeTexture(d);
}

void ModelRenderer::requestLoads(const std::vector<std::string>& names) {
    // The files are read off the main thread; the frames take the models once they are there.
    std::weak_ptr<Shared> weak = shared_;
    const std::filesystem::path root = dataRoot;
    shared_->beginJob();
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([weak, root, names] {
        const auto s = weak.lock();
        if (!s) return;
        for (const std::string& name : names) {
            const auto path = data::modelPath(root, name);
            ++s->filesRead;
            auto mesh = path ? data::ModelMesh::load(*path, *s->device) : nullptr;
            if (!mesh) platform::Log::system(platform::stringf("model %s unavailable", name.c_str()));
            std::lock_guard guard(s->lock);
            s->loaded.emplace_back(name, std::move(mesh));
        }
        s->endJob();
    });
}

void ModelRenderer::takeLoadedMeshes() {
    std::lock_guard guard(shared_->lock);
    for (auto& [name, mesh] : shared_->loaded) {
        if (mesh) meshes_[name] = std::move(mesh);
        else missing_.insert(name);
    }
    shared_->loaded.clear();
    mainPipeline_ = shared_->mainPipeline;
    shadowPipeline_ = shared_->shadowPipeline;
    snapPipeline_ = shared_->snapPipeline;
    buildsRunning_ = shared_->pipelinesBuilding;
}

void ModelRenderer::buildPipelinesIfNeeded() {
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->mainPipeline || shared_->pipelinesBuilding) return;
        shared_->pipelinesBuilding = true;
    }
    std::weak_ptr<Shared> weak = shared_;
    shared_->beginJob();
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([weak] {
        const auto s = weak.lock();
        if (!s) return;
        const gpu::BackgroundBuild token;
        if (token) {
            try {
                auto main = buildMain(*s->factory, s->colorFormat, s->depthFormat);
                { std::lock_guard guard(s->lock); s->mainPipeline = main; }
                auto shadow = buildShadow(*s->factory);
                { std::lock_guard guard(s->lock); s->shadowPipeline = shadow; }
                auto snap = buildSnap(*s->factory);
                { std::lock_guard guard(s->lock); s->snapPipeline = snap; }
            } catch (const platform::Error& error) {
                platform::Log::system(std::string("model pipelines failed: ") + error.what());
            }
        }
        { std::lock_guard guard(s->lock); s->pipelinesBuilding = false; }
        s->endJob();
    });
}

bool ModelRenderer::terrainVariantSettled(int variant) const {
    std::lock_guard guard(shared_->lock);
    return shared_->terrainVariants.contains(variant) || shared_->terrainVariantsFailed.contains(variant);
}

std::shared_ptr<gpu::RenderPipeline> ModelRenderer::terrainPipeline(int variant) {
    std::lock_guard guard(shared_->lock);
    warm_.terrainAsked = warm_.terrainAsked || warm_.active;
    // The ground draws the craft's shadow only with the variant of its tier (its colour-cache twin is
    // asked for once that is there).
    const bool tierVariant = variant < cacheAloneVariants;
    showing_.terrainAsked = showing_.terrainAsked || tierVariant;
    if (const auto found = shared_->terrainVariants.find(variant); found != shared_->terrainVariants.end()) {
        warm_.terrainDrawn = warm_.terrainDrawn || warm_.active;
        showing_.terrainSettled = showing_.terrainSettled || tierVariant;
        return found->second;
    }
    if (shared_->terrainVariantsFailed.contains(variant)) {
        // The ground goes on without the craft's features: nothing more to wait for.
        showing_.terrainSettled = showing_.terrainSettled || tierVariant;
        return nullptr;
    }
    if (shared_->terrainVariantsPending.contains(variant)) return nullptr;
    shared_->terrainVariantsPending.insert(variant);
    ++shared_->terrainVariantsRequested;
    const std::uint64_t generation = render::PerfOptions::gen();
    std::weak_ptr<Shared> weak = shared_;
    shared_->beginJob();
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([weak, variant, generation] {
        const auto s = weak.lock();
        if (!s) return;
        const gpu::BackgroundBuild token;
        std::shared_ptr<gpu::RenderPipeline> pipeline;
        std::string failure = "the program is exiting";
        if (token) {
            try {
                pipeline = buildTerrainVariant(variant, *s->factory, s->colorFormat, s->depthFormat, s->debugViews);
            } catch (const platform::Error& error) {
                failure = error.what();
            }
        }
        {
            std::lock_guard held(s->lock);
            if (!pipeline) {
                s->terrainVariantsPending.erase(variant);
                s->terrainVariantsFailed.insert(variant);
            } else if (generation == render::PerfOptions::gen()) {
                s->terrainVariants[variant] = pipeline;
            } else {
                // Built with options that have changed since: the next request builds it again.
                s->terrainVariantsPending.erase(variant);
            }
        }
        if (!pipeline) platform::Log::system(platform::stringf("terrain model variant %d failed: %s", variant, failure.c_str()));
        s->endJob();
    });
    return nullptr;
}

void ModelRenderer::prewarmPipelines() {
    buildPipelinesIfNeeded();
    for (int v = 0; v < 4; ++v) (void)terrainPipeline(v);
    makeShadowMapIfNeeded();
    warmDraws_ = !hideModels_ && warmMesh_;
}

void ModelRenderer::noteWarmFrameDrawn() {
    if (!warm_.active) return;
    // A site's frames of craft without a shadow end its warm draws (they would wait for the Sun to
    // rise); the launch's go on until one draws the shadow too.
    const bool shadowDrawn = warm_.shadow || !shadowPipeline_ || !shadowTexture_ || (warm_.noShadow && !warmDraws_);
    if (warm_.main && (warm_.snap || !snapPipeline_) && shadowDrawn && (!warm_.terrainAsked || warm_.terrainDrawn)) {
        warmDraws_ = siteWarmDraws_ = false;
        // An empty warm frame's shadow pass drew nothing: the next shadow is rendered afresh.
        if (warm_.empty) {
            lastShadowKey_.clear();
            shadowNeedsRender_ = true;
        }
    }
    warm_ = {};
}

bool ModelRenderer::prepareWarmFrame() {
    if (!warmDraws_ && !siteWarmDraws_) return false;
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->pipelinesBuilding) return false;
    }
    if (!mainPipeline_) {
        warmDraws_ = siteWarmDraws_ = false; // the pipelines failed: nothing to draw
        return false;
    }
    // After the craft's own records, which the kernel still sets on the ground.
    if (frame_.sources.size() >= std::size_t(ModelFrame::maxInstances)) frame_.sources.pop_back();
    const int index = int(frame_.sources.size());
    auto* record = static_cast<gpu::NBModelInstance*>(instanceBuffers_[std::size_t(frameSlot_)]->contents()) + index;
    *record = gpu::NBModelInstance{};
    record->model[3] = glm::vec4(0, 0, -1000, 1); // below the camera, where the ground hides it anyway
    record->localVertical = glm::vec4(0, 0, 1, 0);
    gpu::NBModelUniforms uniforms{};
    // The kernel reads the finest cell for craft outside every level.
    if (frame_.hasUniforms) uniforms.finestCellDeg = frame_.uniforms.finestCellDeg;
    std::memcpy(uniformBuffers_[std::size_t(frameSlot_)]->contents(), &uniforms, sizeof uniforms);
    // Craft too far to draw cast nothing this frame either.
    frame_.draws.assign(1, {warmMesh_.get(), 0, index});
    frame_.casters.assign(1, {warmMesh_.get(), 0, index});
    instanceCount_ = index + 1;
    active_ = true;
    shadowActive_ = shadowTexture_ && shadowPipeline_;
    warm_.active = true;
    warm_.empty = true;
    return true;
}

std::uint64_t ModelRenderer::terrainVariantsRequested() const {
    std::lock_guard guard(shared_->lock);
    return shared_->terrainVariantsRequested;
}

bool ModelRenderer::pipelinesReady() {
    std::lock_guard guard(shared_->lock);
    return shared_->mainPipeline && shared_->shadowPipeline && shared_->snapPipeline;
}

bool ModelRenderer::siteSettled() {
    takeLoadedMeshes();
    for (const auto& placement : placements_)
        if (!meshes_.contains(placement.model) && !missing_.contains(placement.model)) return false;
    std::lock_guard guard(shared_->lock);
    if (shared_->pipelinesBuilding) return false;
    return shared_->terrainVariants.size() >= shared_->terrainVariantsPending.size();
}

void ModelRenderer::waitForBackgroundWork() {
    {
        std::unique_lock guard(shared_->workLock);
        shared_->idle.wait(guard, [&] { return shared_->jobs == 0; });
    }
    takeLoadedMeshes();
}

std::function<void()> ModelRenderer::rebuildForPerfOptions() {
    std::vector<int> built;
    bool hadMain = false;
    {
        std::lock_guard guard(shared_->lock);
        for (const auto& [variant, pipeline] : shared_->terrainVariants) built.push_back(variant);
        hadMain = shared_->mainPipeline != nullptr;
    }
    auto fresh = std::make_shared<std::map<int, Pipeline>>();
    for (int variant : built) {
        try {
            if (auto p = buildTerrainVariant(variant, *shared_->factory, shared_->colorFormat,
                                                 shared_->depthFormat, shared_->debugViews)) (*fresh)[variant] = p;
        } catch (const platform::Error&) {
        }
    }
    Pipeline main, shadow;
    std::shared_ptr<gpu::ComputePipeline> snap;
    if (hadMain) {
        const Shared& s = *shared_;
        try { main = buildMain(*s.factory, s.colorFormat, s.depthFormat); } catch (const platform::Error&) {}
        try { shadow = buildShadow(*s.factory); } catch (const platform::Error&) {}
        try { snap = buildSnap(*s.factory); } catch (const platform::Error&) {}
    }
    std::weak_ptr<Shared> weak = shared_;
    return [weak, fresh, main, shadow, snap] {
        const auto s = weak.lock();
        if (!s) return;
        std::lock_guard guard(s->lock);
        for (const auto& [variant, pipeline] : *fresh) s->terrainVariants[variant] = pipeline;
        if (main) s->mainPipeline = main;
        if (shadow) s->shadowPipeline = shadow;
        if (snap) s->snapPipeline = snap;
    };
}

// The models' frame: the records and uniforms written into the slot's buffers, the snap kernel that
// sets the models on the ground, the cached sun shadow map and the lit draws.

bool ModelRenderer::prepare(int frameSlot, const render::FrameInput& input, const data::PlanetManifest& manifest,
                            const glm::dmat4& viewProj, double drawableHeight, const Clipmap& clipmap,
                            std::optional<double> ground) {
    frameSlot_ = std::clamp(frameSlot, 0, 2);
    frame_.draws.clear();
    frame_.casters.clear();
    frame_.sources.clear();
    frame_.hasUniforms = false;
    active_ = shadowActive_ = false;
    showing_ = {};
    noteWarmFrameDrawn();
    takeLoadedMeshes();
    learnSnappedHeights();
    const bool drawn = prepareFrame(input, manifest, viewProj, drawableHeight, clipmap, ground);
    // A frame that draws craft is judged as it draws them (`encodeMain`); one that draws none shows them
    // as they stay once it knows where they stand, so that none in view is left out.
    const bool known = frame_.heightsKnown || !snapPipeline_;
    noteShowing(!showing_.draws && known && !buildsRunning_);
    return drawn;
}

bool ModelRenderer::prepareFrame(const render::FrameInput& input, const data::PlanetManifest& manifest,
                                 const glm::dmat4& viewProj, double drawableHeight, const Clipmap& clipmap,
                                 std::optional<double> ground) {
    if (placements_.empty() || !mainPipeline_ || hideModels_) {
        frame_.heightsKnown = true;
        frame_.learning = false;
        return prepareWarmFrame();
    }

    const bool logDue = logModels_ && logCount_ % 120 == 0;
    ModelFrame::Input in;
    in.placements = &placements_;
    in.meshes = &meshes_;
    in.missionTime = missionTime;
    in.frame = &input;
    in.manifest = &manifest;
    in.viewProj = viewProj;
    in.drawableHeight = drawableHeight;
    in.levels = &clipmap.levels;
    in.finestCellMetres = clipmap.finestCellMetres;
    in.debugTint = debugTint_;
    in.shadowPossible = shadowsEnabled_ && shadowTexture_ && shadowPipeline_ && snapPipeline_;
    in.groundGuess = ground;
    in.snapped = &snapped_;
    in.logFirst = logDue;
    auto* records = static_cast<gpu::NBModelInstance*>(instanceBuffers_[std::size_t(frameSlot_)]->contents());
    active_ = frame_.prepare(in, records);
    instanceCount_ = frame_.instanceCount;
    shadowActive_ = frame_.shadowActive;
    showing_.draws = active_;

    if (logModels_ && ++logCount_ % 120 == 1) {
        platform::Log::system(platform::stringf("models %d placements, %d instances, %d draws, %d casters, %ld tris, pipeline %s",
                                                int(placements_.size()), instanceCount_, int(frame_.draws.size()),
                                                int(frame_.casters.size()), frame_.triangles, mainPipeline_ ? "ok" : "nil"));
        for (int k = 0; k < instanceCount_; ++k) {
            const auto& r = records[k];
            platform::Log::out(platform::stringf("  inst %d at (%.1f, %.1f, %.1f) h0 %.1f", k, double(r.model[3].x),
                                                 double(r.model[3].y), double(r.model[3].z), double(r.height)));
        }
    }
    if (!active_ && prepareWarmFrame()) return true;
    if (!frame_.hasUniforms) return false;
    if (shadowActive_) decideShadowRender();
    std::memcpy(uniformBuffers_[std::size_t(frameSlot_)]->contents(), &frame_.uniforms, sizeof frame_.uniforms);
    // A frame with craft draws every pipeline as well.
    if (active_) {
        warm_.active = warmDraws_ || siteWarmDraws_;
        warm_.noShadow = !shadowActive_;
    }
    return active_;
}

void ModelRenderer::decideShadowRender() {
    if (!shadowCache_) {
        shadowNeedsRender_ = true;
        return;
    }
    shadowKey_.clear();
    shadowKey_.insert(shadowKey_.end(), frame_.lightFrame.begin(), frame_.lightFrame.end());
    // The light frame is fixed to the site frame, whose origin stands at the first craft's height: a map
    // drawn about another origin height lies off the craft.
    shadowKey_.push_back(float(frame_.originHeight));
    const auto* records = static_cast<const gpu::NBModelInstance*>(instanceBuffers_[std::size_t(frameSlot_)]->contents());
    for (const ModelDraw& c : frame_.casters) {
        const auto& r = records[c.instanceIndex];
        shadowKey_.insert(shadowKey_.end(), {float(c.instanceIndex), float(c.lod), r.levelCellDeg, r.levelHalfCells,
                                             r.height, r.offset});
    }
    shadowNeedsRender_ = shadowKey_ != lastShadowKey_ || framesSinceShadow_ > 29;
}

const std::shared_ptr<gpu::Texture>& ModelRenderer::shadowOrPlaceholder() const {
    return shadowTexture_ ? shadowTexture_ : placeholderShadow_;
}

void ModelRenderer::encodePrepass(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                                  const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
                                  const std::array<std::shared_ptr<gpu::Texture>, 5>& colorTextures,
                                  const std::shared_ptr<gpu::Sampler>& heightSampler,
                                  const std::shared_ptr<gpu::Sampler>& colorSampler) {
    // The kernel also runs in a frame that draws nothing while a craft's height is still to be learnt.
    if (instanceCount_ <= 0 || !(active_ || shadowActive_ || frame_.learning) || !snapPipeline_) return;
    const auto slot = std::size_t(frameSlot_);
    if (auto encoder = cmd.makeComputeCommandEncoder()) {
        encoder->setLabel("Model snap");
        encoder->setComputePipelineState(snapPipeline_);
        encoder->setBuffer(frameUniforms, 0, 0);
        encoder->setBuffer(uniformBuffers_[slot], 0, 2);
        encoder->setBuffer(instanceBuffers_[slot], 0, 3);
        const auto count = std::uint32_t(instanceCount_);
        encoder->setBytes(&count, sizeof count, 4);
        for (std::uint32_t i = 0; i < 5; ++i) {
            encoder->setTexture(heightTextures[i], i);
            encoder->setTexture(colorTextures[i], i + 5);
        }
        encoder->setSamplerState(heightSampler, 0);
        encoder->setSamplerState(colorSampler, 1);
        // The GL layer runs a kernel's groups at the size it declares.
        render::nb_dispatchThreads(*encoder, {count, 1, 1}, snapPipeline_->threadgroupSize());
        encoder->endEncoding();
        warm_.snap = warm_.active;
        slotSources_[slot].assign(frame_.sources.begin(), frame_.sources.end());
        slotSnapped_[slot] = true;
    }
    if (shadowActive_) encodeShadow(cmd);
}

void ModelRenderer::encodeShadow(gpu::CommandBuffer& cmd) {
    if (!shadowTexture_ || !shadowPipeline_) return;
    if (!shadowNeedsRender_ && !warm_.active) {
        ++framesSinceShadow_;
        showing_.shadowDrawn = true; // the map of an earlier frame with the same key
        return;
    }
    gpu::RenderPassDescriptor pass;
    pass.depthAttachment.texture = shadowTexture_;
    pass.depthAttachment.loadAction = gpu::LoadAction::clear;
    pass.depthAttachment.clearDepth = 1.0;
    pass.depthAttachment.storeAction = gpu::StoreAction::store;
    const auto encoder = cmd.makeRenderCommandEncoder(pass);
    if (!encoder) return;
    warm_.shadow = warm_.active;
    if (frame_.casters.empty() || frame_.casters.front().mesh != warmMesh_.get()) {
        std::swap(shadowKey_, lastShadowKey_);
        framesSinceShadow_ = 0;
        ++shadowRenders_;
        showing_.shadowDrawn = true;
    }
    encoder->setLabel("Model shadow");
    encoder->setRenderPipelineState(shadowPipeline_);
    encoder->setDepthStencilState(shadowDepthState_);
    encoder->setCullMode(gpu::CullMode::none);
    encoder->setDepthBias(1.0f, 2.0f, 0.01f);
    encoder->setVertexBuffer(uniformBuffers_[std::size_t(frameSlot_)], 0, 2);
    for (const ModelDraw& c : frame_.casters) encodeDraw(*encoder, c, false);
    encoder->endEncoding();
}

void ModelRenderer::encodeDraw(gpu::RenderEncoder& encoder, const ModelDraw& draw, bool fragment) const {
    const data::ModelLOD& level = draw.mesh->level(draw.lod);
    const auto& instances = instanceBuffers_[std::size_t(frameSlot_)];
    const std::size_t at = sizeof(gpu::NBModelInstance) * std::size_t(draw.instanceIndex);
    encoder.setVertexBuffer(instances, at, 3);
    if (fragment) encoder.setFragmentBuffer(instances, at, 3);
    encoder.setVertexBuffer(draw.mesh->buffer, std::size_t(level.vertexOffset), 4);
    encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, std::uint32_t(level.indexCount), gpu::IndexType::uint32,
                                  draw.mesh->buffer, std::size_t(level.indexOffset));
}

void ModelRenderer::bindTerrain(gpu::RenderEncoder& encoder) const {
    // The terrain's vertex buffer 2 holds the ground's vertices: its model variants read the uniforms
    // at vertex buffer 5.
    const auto& uniforms = uniformBuffers_[std::size_t(frameSlot_)];
    encoder.setVertexBuffer(uniforms, 0, 5);
    encoder.setFragmentBuffer(uniforms, 0, 2);
    encoder.setFragmentTexture(shadowOrPlaceholder(), 21);
}

void ModelRenderer::encodeMain(gpu::RenderEncoder& encoder) {
    if (!active_ || !mainPipeline_) return;
    encoder.pushDebugGroup("Models");
    encoder.setRenderPipelineState(mainPipeline_);
    encoder.setCullMode(gpu::CullMode::none);
    const auto& uniforms = uniformBuffers_[std::size_t(frameSlot_)];
    encoder.setVertexBuffer(uniforms, 0, 2);
    encoder.setFragmentBuffer(uniforms, 0, 2);
    encoder.setFragmentTexture(shadowOrPlaceholder(), 21);
    for (const ModelDraw& d : frame_.draws) encodeDraw(encoder, d, true);
    encoder.popDebugGroup();
    warm_.main = warm_.active;
    if (showing_.draws) {
        // Drawn where the kernel sets them, with the model pipelines as they stay, the ground with its
        // variant for them, and their shadow where the Sun casts one.
        const bool known = frame_.heightsKnown || !snapPipeline_;
        const bool shadow = !frame_.shadowActive || showing_.shadowDrawn;
        noteShowing(known && !buildsRunning_ && shadow && (!showing_.terrainAsked || showing_.terrainSettled));
    }
}

void ModelRenderer::noteShowing(bool shows) {
    slotShows_[std::size_t(frameSlot_)].store(shows ? siteGeneration_ : 0);
}

void ModelRenderer::frameWithoutGround() { noteShowing(true); }

void ModelRenderer::frameCompleted(int slot) {
    if (slot < 0 || slot >= int(slotShows_.size())) return;
    const std::uint64_t shown = slotShows_[std::size_t(slot)].exchange(0);
    std::uint64_t last = shownGeneration_.load();
    while (shown > last && !shownGeneration_.compare_exchange_weak(last, shown)) {
    }
}

bool ModelRenderer::siteCraftShown() {
    if (placements_.empty() || hideModels_) return true;
    {
        std::lock_guard guard(shared_->lock);
        // Craft whose pipelines failed are never drawn.
        if (!shared_->pipelinesBuilding && !shared_->mainPipeline) return true;
    }
    return shownGeneration_.load() >= siteGeneration_;
}

void ModelRenderer::learnSnappedHeights() {
    const auto slot = std::size_t(frameSlot_);
    if (!slotSnapped_[slot]) return;
    slotSnapped_[slot] = false;
    const auto* records = static_cast<const gpu::NBModelInstance*>(instanceBuffers_[slot]->contents());
    const auto& sources = slotSources_[slot];
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const ModelFrame::RecordSource& source = sources[i];
        if (!source.snaps || source.placement >= int(snapped_.size())) continue;
        // The kernel moved the record along its local vertical onto the ground.
        const gpu::NBModelInstance& r = records[i];
        const double rise = glm::dot(glm::vec3(r.model[3]) - source.position, glm::vec3(r.localVertical));
        if (std::isfinite(rise)) snapped_[std::size_t(source.placement)] = {source.height + rise, r.levelCellDeg};
    }
}

platform::MemoryLedger::Use ModelRenderer::memoryUse() const {
    platform::MemoryLedger::Use use{gpu::storageBytes(shadowTexture_.get()), 0, meshes_.size(),
                                    "every model the ground sites named, kept for the run; one shadow map"};
    for (const auto& [name, mesh] : meshes_)
        if (mesh && mesh->buffer) use.gpuBytes += mesh->buffer->length();
    return use;
}

} // namespace terrain
