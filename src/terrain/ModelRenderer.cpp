// The model renderer's state: its buffers and shadow map, the site's placements, the model cache (read
// in the background, failures remembered) and every pipeline it builds, also in the background: the
// lit models, their shadow, the snap kernel and the terrain variants that receive shadows and
// flattening.

#include "terrain/ModelRenderer.hpp"

#include "data/DataRoot.hpp"
#include "gpu/NBModelRecords.hpp"
#include "gpu/TerrainShaders.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BackgroundBuild.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/DeviceClass.hpp"
#include "render/Settings.hpp"

#include <atomic>
#include <condition_variable>

namespace terrain {

struct ModelRenderer::Shared {
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<const gpu::Library> library;
    gpu::PixelFormat colorFormat{};
    gpu::PixelFormat depthFormat{};
    bool debugViews = false;

    std::mutex lock; // the renderer's `lock`
    std::map<int, Pipeline> terrainVariants;
    std::set<int> terrainVariantsPending;
    std::set<int> terrainVariantsFailed;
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

std::shared_ptr<gpu::RenderPipeline> buildMain(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat color,
                                               gpu::PixelFormat depth) {
    auto d = modelDescriptor("Models", color, depth);
    return render::DeviceClass::renderPipeline(device, library, d, "modelVertex", std::string("modelFragment"));
}

std::shared_ptr<gpu::RenderPipeline> buildShadow(gpu::Device& device, const gpu::Library& library) {
    gpu::RenderPipelineDescriptor d;
    d.label = "Model shadow";
    d.depthAttachmentPixelFormat = gpu::PixelFormat::depth16Unorm;
    return render::DeviceClass::renderPipeline(device, library, d, "modelShadowVertex", std::nullopt);
}

std::shared_ptr<gpu::ComputePipeline> buildSnap(gpu::Device& device, const gpu::Library& library) {
    return render::DeviceClass::computePipeline(device, library, "modelSnapKernel");
}

/// Terrain variant N: the renderer's terrain functions with the models constant on.
std::shared_ptr<gpu::RenderPipeline> buildTerrainVariant(int n, gpu::Device& device, const gpu::Library& library,
                                                        gpu::PixelFormat color, gpu::PixelFormat depth, bool debugViews) {
    namespace shaders = gpu::terrainShaders;
    gpu::FunctionConstantValues constants;
    constants.setBool(shaders::detailTilesConstant, n > 0);
    constants.setUInt(shaders::detailTierConstant, std::uint32_t(std::max(n - 1, 0)));
    constants.setBool(shaders::cloudDeckConstant, false);
    constants.setBool(shaders::modelsConstant, true);
    constants.setBool(shaders::debugViewsConstant, debugViews);
    auto d = modelDescriptor(platform::stringf("Terrain (models, variant %d)", n), color, depth);
    return render::DeviceClass::renderPipeline(device, library, d, shaders::vertexFunction,
                                               std::string(shaders::fragmentFunction), &constants, true);
}
} // namespace

ModelRenderer::ModelRenderer(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                             gpu::PixelFormat depthFormat)
    : shared_(std::make_shared<Shared>()), lock(shared_->lock), terrainVariants(shared_->terrainVariants),
      terrainVariantsPending(shared_->terrainVariantsPending), terrainVariantsFailed(shared_->terrainVariantsFailed) {
    shared_->device = device.shared_from_this();
    shared_->library = library.shared_from_this();
    shared_->colorFormat = colorFormat;
    shared_->depthFormat = depthFormat;
    dataRoot = data::DataRoot::url();
    debugTint_ = float(render::intSetting("debugModels", 0));
    shadowsEnabled_ = render::intSetting("modelShadows", 1) != 0;
    shadowCache_ = render::intSetting("shadowCache", 1) != 0;
    static const bool logModels = render::boolSetting("logModels");
    static const bool hideModels = render::boolSetting("hideModels");
    logModels_ = logModels;
    hideModels_ = hideModels;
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
    shadowKey_.reserve(8 + 6 * ModelFrame::maxInstances);
    lastShadowKey_.reserve(8 + 6 * ModelFrame::maxInstances);
}

ModelRenderer::~ModelRenderer() = default;

void ModelRenderer::setDebugViews(bool on) { shared_->debugViews = on; }

int ModelRenderer::filesRead() const { return shared_->filesRead.load(); }

bool ModelRenderer::modelLoaded(const std::string& name) const { return meshes_.contains(name); }

void ModelRenderer::setSite(const std::optional<std::vector<data::Tour::Spacecraft>>& spacecraft) {
    placements_ = spacecraft.value_or(std::vector<data::Tour::Spacecraft>{});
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
    if (!shadowTexture_ && shadowsEnabled_) {
        auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth16Unorm, ModelFrame::shadowMapSize,
                                                   ModelFrame::shadowMapSize, false);
        d.storageMode = gpu::StorageMode::gpuPrivate;
        d.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget;
        d.label = "Model shadow map";
        shadowTexture_ = shared_->device->makeTexture(d);
    }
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
                auto main = buildMain(*s->device, *s->library, s->colorFormat, s->depthFormat);
                { std::lock_guard guard(s->lock); s->mainPipeline = main; }
                auto shadow = buildShadow(*s->device, *s->library);
                { std::lock_guard guard(s->lock); s->shadowPipeline = shadow; }
                auto snap = buildSnap(*s->device, *s->library);
                { std::lock_guard guard(s->lock); s->snapPipeline = snap; }
            } catch (const platform::Error& error) {
                platform::Log::system(std::string("model pipelines failed: ") + error.what());
            }
        }
        { std::lock_guard guard(s->lock); s->pipelinesBuilding = false; }
        s->endJob();
    });
}

std::shared_ptr<gpu::RenderPipeline> ModelRenderer::terrainPipeline(int variant) {
    std::lock_guard guard(shared_->lock);
    if (const auto found = shared_->terrainVariants.find(variant); found != shared_->terrainVariants.end())
        return found->second;
    if (shared_->terrainVariantsPending.contains(variant) || shared_->terrainVariantsFailed.contains(variant))
        return nullptr;
    shared_->terrainVariantsPending.insert(variant);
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
                pipeline = buildTerrainVariant(variant, *s->device, *s->library, s->colorFormat, s->depthFormat, s->debugViews);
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
}

bool ModelRenderer::pipelinesReady() {
    std::lock_guard guard(shared_->lock);
    return shared_->mainPipeline && shared_->shadowPipeline && shared_->snapPipeline;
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
            if (auto p = buildTerrainVariant(variant, *shared_->device, *shared_->library, shared_->colorFormat,
                                                 shared_->depthFormat, shared_->debugViews)) (*fresh)[variant] = p;
        } catch (const platform::Error&) {
        }
    }
    Pipeline main, shadow;
    std::shared_ptr<gpu::ComputePipeline> snap;
    if (hadMain) {
        const Shared& s = *shared_;
        try { main = buildMain(*s.device, *s.library, s.colorFormat, s.depthFormat); } catch (const platform::Error&) {}
        try { shadow = buildShadow(*s.device, *s.library); } catch (const platform::Error&) {}
        try { snap = buildSnap(*s.device, *s.library); } catch (const platform::Error&) {}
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

} // namespace terrain
