#include "terrain/GroundVertices.hpp"

#include "gpu/FunctionConstants.hpp"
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
#include "platform/gpu/RenderEncoder.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PipelineFactory.hpp"
#include "terrain/Clipmap.hpp"
#include "terrain/LayerCache.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

namespace terrain {

namespace {

namespace shaders = gpu::terrainShaders;

constexpr int tiers = 4;
constexpr std::uint32_t allLayers = shaders::layerCount;

/// A kernel's place in the cache: tier index, layer count and whether it reads the height layer cache.
int kernelKey(int tier, std::uint32_t layers, bool layerCache) {
    return (layerCache ? 64 : 0) + tier * 8 + static_cast<int>(std::min(layers, allLayers));
}

std::size_t bufferBytes(std::size_t instances) {
    return instances * shaders::blockVertices * shaders::groundVertexBytes;
}

} // namespace

/// What the background builds share with the frames; it outlives the object while a build runs.
struct GroundVertices::Shared {
    std::shared_ptr<gpu::Device> device;
    std::optional<render::PipelineFactory> factory;
    std::mutex lock;
    /// By kernelKey; none while building or after a failed build.
    std::map<int, std::shared_ptr<gpu::ComputePipeline>> kernels;
    int settledTiers = 0;
    bool growing = false;
    std::optional<std::array<std::shared_ptr<gpu::Buffer>, 3>> grown;
    std::size_t grownCapacity = 0;

    /// Builds the kernel in the background unless it was asked for before; `counted` builds count
    /// towards `settledTiers`.
    static void build(const std::shared_ptr<Shared>& shared, int tier, std::uint32_t layers, bool layerCache,
                      bool counted);
    /// Makes the three buffers for `instances` in the background.
    static void grow(const std::shared_ptr<Shared>& shared, std::size_t instances);
};

void GroundVertices::Shared::build(const std::shared_ptr<Shared>& shared, int tier, std::uint32_t layers,
                                   bool layerCache, bool counted) {
    const int key = kernelKey(tier, layers, layerCache);
    {
        std::lock_guard guard(shared->lock);
        if (!shared->kernels.try_emplace(key, nullptr).second) return;
    }
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([shared, tier, layers, layerCache,
                                                                                     counted, key] {
        const gpu::BackgroundBuild build;
        if (!build) return;
        gpu::FunctionConstantValues constants;
        constants.setBool(gpu::constant::detailTiles, tier != 0);
        constants.setUInt(gpu::constant::detailTier, tier == 0 ? 0u : static_cast<std::uint32_t>(tier - 1));
        constants.setUInt(gpu::constant::groundLayers, std::min(layers, allLayers));
        constants.setBool(gpu::constant::layerCacheOn, layerCache);
        std::shared_ptr<gpu::ComputePipeline> kernel;
        try {
            kernel = shared->factory->computePipeline(shaders::vertexKernel, &constants);
        } catch (const platform::Error&) {
            // The factory logged it; the vertex function keeps working out its own vertices.
        }
        std::lock_guard guard(shared->lock);
        shared->kernels[key] = std::move(kernel);
        if (counted) ++shared->settledTiers;
    });
}

void GroundVertices::Shared::grow(const std::shared_ptr<Shared>& shared, std::size_t instances) {
    {
        std::lock_guard guard(shared->lock);
        if (shared->growing) return;
        shared->growing = true;
    }
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([shared, instances] {
        const gpu::BackgroundBuild build;
        if (!build) return;
        std::array<std::shared_ptr<gpu::Buffer>, 3> buffers;
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            buffers[i] = shared->device->makeBuffer(bufferBytes(instances), gpu::StorageMode::gpuPrivate);
            if (buffers[i]) buffers[i]->setLabel("Ground vertices " + std::to_string(i));
        }
        std::lock_guard guard(shared->lock);
        shared->growing = false;
        if (std::all_of(buffers.begin(), buffers.end(), [](const auto& b) { return b != nullptr; })) {
            shared->grown = std::move(buffers);
            shared->grownCapacity = instances;
        } else {
            platform::Log::system(platform::stringf("ground vertices: no buffers for %zu instances", instances));
        }
    });
}

GroundVertices::GroundVertices(const render::PipelineFactory& factory, bool enabled, bool layerCache)
    : shared_(std::make_shared<Shared>()) {
    shared_->device = factory.sharedDevice();
    shared_->factory = factory;
    if (!enabled) return;
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        buffers_[i] = shared_->device->makeBuffer(bufferBytes(instanceStep), gpu::StorageMode::gpuPrivate);
        if (!buffers_[i]) return; // without its buffers no frame runs the pass
        buffers_[i]->setLabel("Ground vertices " + std::to_string(i));
    }
    capacity_ = instanceStep;
    for (int tier = 0; tier < tiers; ++tier) Shared::build(shared_, tier, allLayers, layerCache, true);
}

GroundVertices::~GroundVertices() = default;


bool GroundVertices::warm() const {
    if (capacity_ == 0) return true; // nothing builds
    std::lock_guard guard(shared_->lock);
    return shared_->settledTiers >= tiers;
}

std::shared_ptr<gpu::ComputePipeline> GroundVertices::kernel(int tier, std::uint32_t layers, bool layerCache) {
    // The kernel for the world's layer count leaves the absent layers out; until it is built the one
    // for all five gives the same vertices. One that reads the cache the other way round would not:
    // the frame's vertex function works its vertices out itself until the right one is there.
    Shared::build(shared_, tier, allLayers, layerCache, false);
    Shared::build(shared_, tier, layers, layerCache, false);
    std::lock_guard guard(shared_->lock);
    for (const std::uint32_t count : {layers, allLayers}) {
        const auto found = shared_->kernels.find(kernelKey(tier, count, layerCache));
        if (found != shared_->kernels.end() && found->second) return found->second;
    }
    return nullptr;
}

void GroundVertices::takeGrownBuffers() {
    std::lock_guard guard(shared_->lock);
    if (!shared_->grown) return;
    // The frames in flight keep the old buffers alive through their command buffers.
    buffers_ = std::move(*shared_->grown);
    capacity_ = shared_->grownCapacity;
    shared_->grown.reset();
}

std::uint32_t GroundVertices::encode(gpu::CommandBuffer& cmd, int slot, int tier, std::uint32_t layers,
                                     const Inputs& in) {
    if (capacity_ == 0 || slot < 0 || slot >= int(buffers_.size()) || in.instanceCount == 0 || tier < 0 ||
        tier >= tiers)
        return 0;
    takeGrownBuffers();
    if (in.instanceCount > capacity_) {
        const std::size_t wanted = std::min((in.instanceCount + instanceStep - 1) / instanceStep * instanceStep,
                                            Clipmap::maxInstances);
        if (wanted > capacity_) Shared::grow(shared_, wanted);
        return 0;
    }
    const bool layerCache = in.layerCache != nullptr;
    const auto pipeline = kernel(tier, layers, layerCache);
    if (!pipeline) return 0;
    const auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return 0;
    encoder->setLabel("Ground vertices");
    encoder->setComputePipelineState(pipeline);
    encoder->setBuffer(in.frameUniforms, 0, shaders::vertexKernelFrameBuffer);
    encoder->setBuffer(in.instances, 0, shaders::vertexKernelInstanceBuffer);
    encoder->setBuffer(buffers_[std::size_t(slot)], 0, shaders::vertexKernelResultBuffer);
    for (std::size_t i = 0; i < in.heights.size(); ++i)
        encoder->setTexture(in.heights[i], shaders::vertexKernelHeightTextures + static_cast<std::uint32_t>(i));
    encoder->setTexture(in.terrainTileHeight, shaders::terrainTileTextures);
    encoder->setTexture(in.regolithTileHeight, shaders::regolithTileTextures);
    encoder->setSamplerState(in.heightSampler, shaders::vertexKernelHeightSampler);
    encoder->setSamplerState(in.tileSampler, shaders::vertexKernelTileSampler);
    if (layerCache)
        in.layerCache->bindHeights(*encoder, shaders::vertexKernelLayerCacheBuffer,
                                   shaders::vertexKernelLayerCacheTableBuffer);
    // One workgroup a block, which works out the block's heights once for all of its vertices.
    constexpr std::uint32_t group = shaders::vertexKernelGroup;
    render::nb_dispatchThreads(*encoder, {in.instanceCount * group, 1, 1}, {group, 1, 1});
    encoder->endEncoding();
    return shaders::vertexKernelKey(tier, layerCache);
}

void GroundVertices::bind(gpu::RenderEncoder& encoder, int slot, std::uint32_t key,
                          const std::shared_ptr<gpu::Buffer>& otherwise) const {
    const std::shared_ptr<gpu::Buffer> own =
        slot >= 0 && slot < int(buffers_.size()) ? buffers_[std::size_t(slot)] : nullptr;
    encoder.setVertexBuffer(own ? own : otherwise, 0, shaders::groundVerticesBuffer);
    const std::uint32_t bound = own ? key : 0u;
    encoder.setVertexBytes(&bound, sizeof bound, shaders::groundVerticesKeyBuffer);
}

} // namespace terrain
