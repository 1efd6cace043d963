/*
 * Runs a compute kernel that writes the air at a frame's ground vertices into the frame slot's
 * texture, and binds that texture for the terrain draw. Frames get false from the encode step
 * until the build has published a kernel and textures with enough rows. A frame with too many
 * instances starts a background growth, and a later encode swaps the bigger set in. The state that
 * background work and frames both touch sits in one block with its own lock.
 */
#include "atmosphere/EarthGroundAir.hpp"

#include "gpu/TerrainShaders.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BackgroundBuild.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/DeviceClass.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

namespace atmosphere {

namespace {

constexpr std::size_t slots = 3;
constexpr std::uint32_t verticesPerInstance = gpu::terrainShaders::blockVertices;

using Textures = std::array<std::shared_ptr<gpu::Texture>, slots>;

/// The slots' textures for `instances` (a row each, `texelsPerVertex` texels a vertex), or none when one
/// could not be made.
std::optional<Textures> makeTextures(gpu::Device& device, std::size_t instances) {
    Textures textures;
    for (std::size_t i = 0; i < slots; ++i) {
        // A texel of this format is 16 bytes, so the five texels of a vertex take 80 bytes in each
        // slot's texture.
        auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba32Float,
                                                   verticesPerInstance * EarthGroundAir::texelsPerVertex,
                                                   static_cast<std::uint32_t>(instances), false);
        d.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::shaderWrite;
        d.storageMode = gpu::StorageMode::gpuPrivate;
        d.label = "Earth ground air " + std::to_string(i);
        textures[i] = device.makeTexture(d);
        if (!textures[i]) {
            platform::Log::system(platform::stringf("earth ground air: no textures for %zu instances", instances));
            // One failure gives up the whole set, so the recorded capacity holds for every slot.
            return std::nullopt;
        }
    }
    return textures;
}

} // namespace

/// What the background work shares with the frames; it outlives the object while that work runs.
struct EarthGroundAir::Shared {
    explicit Shared(const render::PipelineFactory& f) : device(f.sharedDevice()), factory(f) {}

    std::shared_ptr<gpu::Device> device;
    // A copy, so that background work does not depend on the caller's factory staying alive.
    render::PipelineFactory factory;
    mutable std::mutex lock;
    bool built = false;
    std::shared_ptr<gpu::ComputePipeline> kernel;
    /// The slots' textures: changed on the thread that encodes the frames alone, once the kernel is there,
    /// so that a frame binds the texture its kernel wrote.
    Textures textures;
    // Rows in each current texture; zero until a set has been installed, which sends any frame
    // with a kernel to the growth path.
    std::size_t capacity = 0;
    bool growing = false;
    /// Bigger textures made in the background, taken by the next frame.
    std::optional<Textures> grown;
    std::size_t grownCapacity = 0;
};

EarthGroundAir::EarthGroundAir(const render::PipelineFactory& factory)
    : shared_(std::make_shared<Shared>(factory)) {}

EarthGroundAir::~EarthGroundAir() = default;

void EarthGroundAir::build() {
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->built) return;
        // Set before the work starts, so a second caller returns at once, even while the first is
        // still building, and a failed build is not repeated.
        shared_->built = true;
    }
    std::shared_ptr<gpu::ComputePipeline> kernel;
    try {
        // Built without the lock: a frame encoded meanwhile sees no kernel and returns false
        // instead of waiting.
        kernel = shared_->factory.computePipeline("earthGroundAirKernel");
    } catch (const std::exception&) {
        // The factory logged it; the vertex function keeps marching the air itself.
    }
    auto textures = kernel ? makeTextures(*shared_->device, instanceStep) : std::nullopt;
    std::lock_guard guard(shared_->lock);
    // Stored even when the textures failed. The capacity is then still zero, and the next encode
    // asks for a new set through the growth path.
    shared_->kernel = std::move(kernel);
    if (!textures) return;
    shared_->textures = std::move(*textures);
    shared_->capacity = instanceStep;
}

void EarthGroundAir::grow(const std::shared_ptr<Shared>& shared, std::size_t instances) {
    {
        std::lock_guard guard(shared->lock);
        // One growth runs at a time. A larger request made meanwhile is dropped, and a later frame
        // asks again if the new set is still too small for it.
        if (shared->growing) return;
        shared->growing = true;
    }
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([shared, instances] {
        const gpu::BackgroundBuild build;
        auto textures = build ? makeTextures(*shared->device, instances) : std::nullopt;
        std::lock_guard guard(shared->lock);
        // Cleared on failure too, so that a later frame can start another attempt.
        shared->growing = false;
        if (!textures) return;
        shared->grown = std::move(*textures);
        shared->grownCapacity = instances;
    });
}

bool EarthGroundAir::encode(gpu::CommandBuffer& cmd, int slot, const Inputs& in) {
    if (slot < 0 || slot >= int(slots) || in.instanceCount == 0 || !in.vertices || !in.transmittance ||
        !in.multiScatter)
        return false;
    std::shared_ptr<gpu::ComputePipeline> kernel;
    std::shared_ptr<gpu::Texture> target;
    {
        std::lock_guard guard(shared_->lock);
        // Taken before the capacity test below, so the frame that picks up the bigger set can
        // already use it.
        if (shared_->grown) {
            // The frames in flight keep the old textures alive through their command buffers.
            shared_->textures = std::move(*shared_->grown);
            shared_->capacity = shared_->grownCapacity;
            shared_->grown.reset();
        }
        kernel = shared_->kernel;
        // The target stays null for a frame that does not fit, while smaller frames go on using
        // the current set during a growth.
        if (kernel && in.instanceCount <= shared_->capacity) target = shared_->textures[std::size_t(slot)];
    }
    if (!kernel) return false;
    if (!target) {
        // Rounds up to a whole step: 257 instances ask for (257 + 255) / 256 * 256 = 512 rows, and
        // exactly 256 ask for 256.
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
    encoder->setTexture(in.transmittance, 0);
    encoder->setTexture(in.multiScatter, 1);
    encoder->setTexture(target, 2);
    encoder->setSamplerState(in.sampler, 0);
    // One thread for each vertex of each instance, in groups of 64.
    render::nb_dispatchThreads(*encoder, {in.instanceCount * verticesPerInstance, 1, 1}, {64, 1, 1});
    encoder->endEncoding();
    return true;
}

void EarthGroundAir::bind(gpu::RenderEncoder& encoder, int slot, const std::shared_ptr<gpu::Texture>& otherwise) const {
    std::shared_ptr<gpu::Texture> own;
    {
        std::lock_guard guard(shared_->lock);
        // A texture found here does not mean that the kernel ran for this frame; only the result
        // of the encode step tells that.
        if (slot >= 0 && slot < int(slots)) own = shared_->textures[std::size_t(slot)];
    }
    encoder.setVertexTexture(own ? own : otherwise, vertexTextureSlot);
}

platform::MemoryLedger::Use EarthGroundAir::memoryUse() const {
    std::lock_guard guard(shared_->lock);
    platform::MemoryLedger::Use use{0, 0, 0, "one texture per frame slot for the most ground instances a frame drew"};
    for (const auto& texture : shared_->textures) use.gpuBytes += gpu::storageBytes(texture.get());
    return use;
}

} // namespace atmosphere
