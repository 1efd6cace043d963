// The haze's passes: the limb sky tables, the low-end haze table, the sky grid and the bindings of the
// haze terrain and sky.

#include "atmosphere/VolumeEffects.hpp"

#include "atmosphere/HazeLayers.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/DeviceClass.hpp"
#include "render/Settings.hpp"

#include <algorithm>
#include <cstring>

namespace atmosphere {
namespace {

// The volume buffer starts with the uniforms and carries the haze table right behind them. The
// compute pass and the vertex stages of terrain and sky all bind the table from this offset, so
// they have to agree on it.
constexpr std::size_t tableOffset = sizeof(gpu::NBVolumeUniforms);

// `layers` becomes the array length or the depth, depending on the type, and is ignored for any
// other type. The storage is private to the GPU, so a shader has to fill the texture before its
// contents mean anything. The result may be null, which the callers test.
std::shared_ptr<gpu::Texture> storageTexture(gpu::Device& device, gpu::TextureType type, std::uint32_t w,
                                             std::uint32_t h, std::uint32_t layers, const std::string& label) {
    auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, w, h, false);
    d.textureType = type;
    if (type == gpu::TextureType::type2DArray) d.arrayLength = layers;
    if (type == gpu::TextureType::type3D) d.depth = layers;
    d.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::shaderWrite;
    d.storageMode = gpu::StorageMode::gpuPrivate;
    auto texture = device.makeTexture(d);
    if (texture) texture->setLabel(label);
    return texture;
}

} // namespace

// Stores the slot's pair only when both textures exist, so a reader that finds a pair can use
// either half. A failed attempt is not remembered: the next call tries again. At 8 bytes a texel,
// 256 x 256 x 4 texels take 2 MiB, so a slot holds 4 MiB.
bool VolumeEffects::makeLimbTables() {
    auto& tables = limbTables_[std::size_t(slot_)];
    if (tables) return true;
    const std::string n = std::to_string(slot_);
    auto single = storageTexture(device_, gpu::TextureType::type2DArray, 256, 256, 4, "Limb sky single " + n);
    auto multi = storageTexture(device_, gpu::TextureType::type2DArray, 256, 256, 4, "Limb sky multi " + n);
    if (!single || !multi) return false;
    tables = std::pair(single, multi);
    return true;
}

// Has to run before bindSky in a frame: it fills the tables that bindSky hands to the fragment
// stage, and clears skyLimb when it cannot encode them, so that bindSky leaves them unbound.
void VolumeEffects::encodeLimb(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms) {
    if (!frame_.skyLimb || failed()) return;
    // Each call takes a fresh copy under the lock, because a prewarm may store the kernel from
    // another thread between two reads.
    auto kernel = [&] {
        std::lock_guard guard(lock);
        return limbKernel_;
    };
    if (!kernel()) {
        waitForPrewarm();
        if (!kernel() && !failed()) buildLimbKernel();
    }
    const Kernel k = kernel();
    std::shared_ptr<gpu::ComputeEncoder> encoder;
    if (k && makeLimbTables()) encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) {
        // Without the tables this frame's sky is the plain haze sky.
        frame_.skyLimb = false;
        return;
    }
    // The pair is present here, since an encoder is only made after makeLimbTables returned true.
    const auto& [single, multi] = *limbTables_[std::size_t(slot_)];
    encoder->setLabel("Limb sky");
    encoder->setComputePipelineState(k);
    encoder->setBuffer(frameUniforms, 0, 0);
    encoder->setBuffer(buffer, 0, 6);
    encoder->setTexture(single, 0);
    encoder->setTexture(multi, 1);
    render::nb_dispatchThreads(*encoder, {std::uint32_t(frame_.limbSize.alt), std::uint32_t(frame_.limbSize.az), 1},
                               {8, 8, 1});
    encoder->endEncoding();
}

// The tried flag is set before the work, so a slot that failed once is not attempted again every
// frame. The list is either empty or complete, which is what the callers' size checks rely on.
// Each texture has 32 x 8 x 32 texels of 8 bytes, 64 KiB.
const std::vector<std::shared_ptr<gpu::Texture>>& VolumeEffects::tableTextures() {
    auto& textures = hazeTabTextures_[std::size_t(slot_)];
    if (!settings_.tableTextures || hazeTabTried_[std::size_t(slot_)]) return textures;
    hazeTabTried_[std::size_t(slot_)] = true;
    std::vector<std::shared_ptr<gpu::Texture>> made;
    for (int i = 0; i < 3; ++i) {
        auto t = storageTexture(device_, gpu::TextureType::type3D, 32, 8, 32,
                                "Haze aerial table " + std::to_string(slot_) + "." + std::to_string(i));
        if (!t) return textures; // a slot whose three textures cannot all be made is not bound
        made.push_back(std::move(t));
    }
    textures = std::move(made);
    return textures;
}

void VolumeEffects::encodeHazeTable(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms) {
    auto kernel = [&] {
        std::lock_guard guard(lock);
        return hazeTableKernel_;
    };
    if (!kernel()) {
        waitForPrewarm();
        if (!kernel() && !failed()) buildHazeTable();
    }
    const Kernel k = kernel();
    auto encoder = k ? cmd.makeComputeCommandEncoder() : nullptr;
    if (!encoder) {
        // Without the table the terrain marches the haze itself again.
        if (buffer && buffer->contents()) {
            // Overwrites just the step count in the mapped uniforms and leaves their other fields
            // alone. A setting of 0 or 1 is raised to 2; with no setting it is 6.
            const auto steps = std::uint32_t(std::max<std::int64_t>(2, render::intSetting("hazeTerrainStepsLow", 6)));
            std::memcpy(static_cast<char*>(buffer->contents()) + offsetof(gpu::NBVolumeUniforms, terrainSteps), &steps,
                        sizeof steps);
        }
        return;
    }
    encoder->setLabel("Haze aerial table");
    encoder->setComputePipelineState(k);
    encoder->setBuffer(frameUniforms, 0, 0);
    encoder->setBuffer(buffer, 0, 6);
    encoder->setBuffer(buffer, tableOffset, 1);
    const auto& textures = tableTextures();
    if (settings_.tableTextures && textures.size() == 3)
        for (std::uint32_t i = 0; i < 3; ++i) encoder->setTexture(textures[i], i);
    // The layered kernel gets one thread per texel, 32 x 8 x 32 = 8192 in 64 groups; the other
    // gets 256 threads in 4 groups. The grid has to fit the kernel bound above.
    if (settings_.layeredKernel) render::nb_dispatchThreads(*encoder, {32, 8, 32}, {8, 8, 2});
    else render::nb_dispatchThreads(*encoder, {32, 8, 1}, {8, 8, 1});
    encoder->endEncoding();
}

// The table is encoded ahead of the render pass whose draws read it. A latched failure holds back
// the table here, while the splats are still handed on to encodeSplats.
void VolumeEffects::encodePrepass(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms) {
    if (!frame_.active()) return;
    if (frame_.hazeTable && !failed()) encodeHazeTable(cmd, frameUniforms);
    encodeSplats(cmd, frameUniforms);
}

void VolumeEffects::bindTerrainTable(gpu::RenderEncoder& encoder) {
    if (!settings_.lowEnd) return;
    // Index 7 receives the buffer even without a table, then from byte 0, so the low-end terrain's
    // vertex function does not meet an empty binding.
    encoder.setVertexBuffer(buffer, settings_.table ? tableOffset : 0, 7);
    // The twin reads the textures in every frame it draws, also one that keeps them unwritten (the
    // camera above the haze): they exist from the first such draw on.
    const auto& textures = tableTextures();
    if (settings_.tableTextures && textures.size() == 3)
        for (std::uint32_t i = 0; i < 3; ++i) encoder.setVertexTexture(textures[i], 21 + i);
}

// Returns true when the sky is dealt with and false when the index buffer could not be made, which
// sends bindSky on to its other path. The indices are built once, from the grid size at the first
// call, and are 16 bits wide, so a grid may have at most 65536 vertices.
bool VolumeEffects::drawLowGrid(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                                SkyKind kind) {
    if (!lowGridTried_) {
        lowGridTried_ = true;
        const auto [x, y] = settings_.gridLowSize;
        const auto indices = HazeLayers::gridIndices(x, y);
        auto made = device_.makeBuffer(indices.data(), indices.size() * sizeof(std::uint16_t));
        if (made) {
            made->setLabel("Haze sky grid indices");
            lowGridIndices_ = std::pair(std::move(made), std::uint32_t(indices.size()));
        }
    }
    if (!lowGridIndices_) return false;
    // With the sky switched off nothing is drawn, yet the answer is true so that the caller does
    // not fall back to another sky.
    if (render::intSetting("hazeSky", 1) == 0) return true;
    const std::uint32_t size[2] = {std::uint32_t(settings_.gridLowSize.first),
                                   std::uint32_t(settings_.gridLowSize.second)};
    encoder.setVertexBytes(size, sizeof size, 1);
    if (kind == SkyKind::gridTab) encoder.setVertexBuffer(buffer, tableOffset, 7);
    encoder.setFragmentBuffer(frameUniforms, 0, 0);
    encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, lowGridIndices_->second, gpu::IndexType::uint16,
                                  lowGridIndices_->first, 0);
    return true;
}

// The low-end grid issues its own draw here. The limb path only binds its two tables and leaves
// the draw to the caller.
void VolumeEffects::bindSky(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms) {
    if (frame_.skyGrid && settings_.gridLow && drawLowGrid(encoder, frameUniforms, skyKind())) return;
    const auto& tables = limbTables_[std::size_t(slot_)];
    if (frame_.skyLimb && tables) {
        encoder.setFragmentTexture(tables->first, 2);
        encoder.setFragmentTexture(tables->second, 3);
    }
}

} // namespace atmosphere
