#include "atmosphere/EarthGroundAir.hpp"

#include "gpu/TerrainShaders.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BackgroundBuild.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "render/device/DeviceClass.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

namespace atmosphere {

namespace {

constexpr std::size_t slots = 3;
constexpr std::uint32_t verticesPerInstance = gpu::terrainShaders::blockVertices;

std::size_t bufferBytes(std::size_t instances) {
    return instances * verticesPerInstance * EarthGroundAir::vertexBytes;
}

using Buffers = std::array<std::shared_ptr<gpu::Buffer>, slots>;

/// The slot buffers for `instances`, or none when one could not be made.
std::optional<Buffers> makeBuffers(gpu::Device& device, std::size_t instances) {
    Buffers buffers;
    for (std::size_t i = 0; i < slots; ++i) {
        buffers[i] = device.makeBuffer(bufferBytes(instances), gpu::StorageMode::gpuPrivate);
        if (!buffers[i]) {
            platform::Log::system(platform::stringf("earth ground air: no buffers for %zu instances", instances));
            return std::nullopt;
        }
        buffers[i]->setLabel("Earth ground air " + std::to_string(i));
    }
    return buffers;
}

} // namespace

/// What the background work shares with the frames; it outlives the object while that work runs.
struct EarthGroundAir::Shared {
    explicit Shared(const render::PipelineFactory& f) : device(f.sharedDevice()), factory(f) {}

    std::shared_ptr<gpu::Device> device;
    render::PipelineFactory factory;
    mutable std::mutex lock;
    bool built = false;
    std::shared_ptr<gpu::ComputePipeline> kernel;
    /// The slots' buffers: changed on the thread that encodes the frames alone, once the kernel is there,
    /// so that a frame binds the buffer its kernel wrote.
    Buffers buffers;
    std::size_t capacity = 0;
    bool growing = false;
    /// Bigger buffers made in the background, taken by the next frame.
    std::optional<Buffers> grown;
    std::size_t grownCapacity = 0;
};

EarthGroundAir::EarthGroundAir(const render::PipelineFactory& factory)
    : shared_(std::make_shared<Shared>(factory)) {}

EarthGroundAir::~EarthGroundAir() = default;

void EarthGroundAir::build() {
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->built) return;
        shared_->built = true;
    }
    std::shared_ptr<gpu::ComputePipeline> kernel;
    try {
        kernel = shared_->factory.computePipeline("earthGroundAirKernel");
    } catch (const std::exception&) {
        // The factory logged it; the vertex function keeps marching the air itself.
    }
    auto buffers = kernel ? makeBuffers(*shared_->device, instanceStep) : std::nullopt;
    std::lock_guard guard(shared_->lock);
    shared_->kernel = std::move(kernel);
    if (!buffers) return;
    shared_->buffers = std::move(*buffers);
    shared_->capacity = instanceStep;
}

void EarthGroundAir::grow(const std::shared_ptr<Shared>& shared, std::size_t instances) {
    {
        std::lock_guard guard(shared->lock);
        if (shared->growing) return;
        shared->growing = true;
    }
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([shared, instances] {
        const gpu::BackgroundBuild build;
        auto buffers = build ? makeBuffers(*shared->device, instances) : std::nullopt;
        std::lock_guard guard(shared->lock);
        shared->growing = false;
        if (!buffers) return;
        shared->grown = std::move(*buffers);
        shared->grownCapacity = instances;
    });
}

bool EarthGroundAir::encode(gpu::CommandBuffer& cmd, int slot, const Inputs& in) {
    if (slot < 0 || slot >= int(slots) || in.instanceCount == 0 || !in.vertices || !in.transmittance ||
        !in.multiScatter)
        return false;
    std::shared_ptr<gpu::ComputePipeline> kernel;
    std::shared_ptr<gpu::Buffer> target;
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->grown) {
            // The frames in flight keep the old buffers alive through their command buffers.
            shared_->buffers = std::move(*shared_->grown);
            shared_->capacity = shared_->grownCapacity;
            shared_->grown.reset();
        }
        kernel = shared_->kernel;
        if (kernel && in.instanceCount <= shared_->capacity) target = shared_->buffers[std::size_t(slot)];
    }
    if (!kernel) return false;
    if (!target) {
        grow(shared_, (in.instanceCount + instanceStep - 1) / instanceStep * instanceStep);
        return false;
    }
    const auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return false;
    encoder->setLabel("Earth ground air");
    encoder->setComputePipelineState(kernel);
    encoder->setBuffer(in.frameUniforms, 0, 0);
    encoder->setBuffer(in.earthRecord, 0, 1);
    encoder->setBuffer(in.vertices, 0, 2);
    encoder->setBuffer(target, 0, 3);
    encoder->setTexture(in.transmittance, 0);
    encoder->setTexture(in.multiScatter, 1);
    encoder->setSamplerState(in.sampler, 0);
    render::nb_dispatchThreads(*encoder, {in.instanceCount * verticesPerInstance, 1, 1}, {64, 1, 1});
    encoder->endEncoding();
    return true;
}

void EarthGroundAir::bind(gpu::RenderEncoder& encoder, int slot, const std::shared_ptr<gpu::Buffer>& otherwise) const {
    std::shared_ptr<gpu::Buffer> own;
    {
        std::lock_guard guard(shared_->lock);
        if (slot >= 0 && slot < int(slots)) own = shared_->buffers[std::size_t(slot)];
    }
    encoder.setVertexBuffer(own ? own : otherwise, 0, vertexBufferSlot);
}

platform::MemoryLedger::Use EarthGroundAir::memoryUse() const {
    std::lock_guard guard(shared_->lock);
    platform::MemoryLedger::Use use{0, 0, 0, "one buffer per frame slot for the most ground instances a frame drew"};
    for (const auto& buffer : shared_->buffers)
        if (buffer) use.gpuBytes += buffer->length();
    return use;
}

} // namespace atmosphere
