/*
 * Keeps two pairs of 3D textures, one read while the other is being rebuilt by a compute kernel.
 * Each frame, encode turns the Earth record and the view into a key and hands it to the schedule,
 * which answers with the rows to compute, if there are any. Those rows are dispatched into the
 * back pair, and the pairs swap once a rebuild completes. The Earth buffer is then marked with the
 * front's state, so its record must be filled in before encode is called. buildKernel has to
 * succeed first, as encode returns false without a kernel.
 */
#include "atmosphere/EarthAerialTable.hpp"

#include "gpu/NBEarthUniforms.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/PipelineFactory.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace atmosphere {

namespace {

constexpr std::uint32_t width = 128, height = EarthAerialTable::rows, depth = 32;

// Private storage keeps the volumes out of the CPU's reach, so their contents come from compute
// writes alone.
std::shared_ptr<gpu::Texture> makeVolume(gpu::Device& device, const std::string& label) {
    gpu::TextureDescriptor d;
    d.textureType = gpu::TextureType::type3D;
    d.pixelFormat = gpu::PixelFormat::rgba16Float;
    d.width = width;
    d.height = height;
    d.depth = depth;
    d.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::shaderWrite;
    d.storageMode = gpu::StorageMode::gpuPrivate;
    d.label = label;
    return device.makeTexture(d);
}

} // namespace

EarthAerialTable::EarthAerialTable(gpu::Device& device, Settings settings) : device_(device), settings_(settings) {}

// A built kernel and a recorded failure both end later calls at the first test, so a failing build
// is tried and logged a single time.
void EarthAerialTable::buildKernel(const render::PipelineFactory& factory) {
    if (!settings_.enabled || kernel_ || kernelFailed_) return;
    try {
        kernel_ = factory.computePipeline("earthAerialKernel");
    } catch (const std::exception& error) {
        kernelFailed_ = true;
        platform::Log::system(platform::stringf("earth aerial kernel failed: %s", error.what()));
    }
}

std::optional<EarthAerialTable::Pair> EarthAerialTable::makePair(const char* which) {
    Pair pair{makeVolume(device_, std::string("Earth AP in-scatter ") + which),
              makeVolume(device_, std::string("Earth AP transmittance ") + which)};
    // Both textures or neither: callers never get a pair with a null half.
    if (!pair.L || !pair.T) return std::nullopt;
    return pair;
}

const std::shared_ptr<gpu::Texture>& EarthAerialTable::black() {
    if (!black_) {
        gpu::TextureDescriptor d;
        d.textureType = gpu::TextureType::type3D;
        d.pixelFormat = gpu::PixelFormat::rgba16Float;
        d.label = "Earth AP placeholder";
        black_ = device_.makeTexture(d);
        if (black_) {
            // Four 16-bit channels make the 8 bytes of one rgba16Float texel, and zero bits read
            // as 0.0 in half floats.
            const std::array<std::uint16_t, 4> zero{};
            black_->replaceRegion(gpu::Region{{0, 0, 0}, {1, 1, 1}}, 0, 0, zero.data(), sizeof zero, sizeof zero);
        }
    }
    return black_;
}

// Collects the inputs whose change can make the table stale. The record is copied out by bytes, so
// the caller's memory is not modified here.
AerialKey EarthAerialTable::keyOf(const void* record, const glm::dvec3& sunDirENU, double cameraAltitude) {
    gpu::NBEarthUniforms u;
    std::memcpy(&u, record, sizeof u);
    AerialKey key;
    key.h = cameraAltitude;
    const double n = glm::length(sunDirENU);
    // Only the direction counts: (0, 0, 2) and (0, 0, 1) give the same key. A zero vector is kept
    // as it is, since dividing by its length would yield NaN.
    key.sun = n > 0 ? sunDirENU / n : sunDirENU;
    key.moon = glm::dvec4(u.moon);
    // The mask keeps bits 0x20, 0x40, 0x200 and 0x800. The 0x2000 bit that encode sets itself is
    // outside it, so marking the table valid does not alter the key.
    key.flags = u.flags & 0xa60u;
    key.atmosphere = {u.rayleigh.x, u.rayleigh.y, u.rayleigh.z, u.rayleigh.w, u.mie.x,      u.mie.y,
                      u.mie.z,      u.mie.w,      u.ozone.x,    u.ozone.y,    u.ozone.z,    u.ozone.w,
                      u.shape.x,    u.shape.y,    u.shape.w,    u.sun.x,      u.sun.y,      u.sun.z,
                      u.airglow.x,  u.airglow.y,  u.airglow.z,  u.airglow.w,  u.airglow2.x, u.airglow2.y,
                      u.airglow2.z, u.airglow2.w, u.airglowWidth.x, u.airglowWidth.y};
    return key;
}

// Encodes the step's rows into the back pair, which must exist. `dispatched` turns false when no
// encoder could be made, and the caller must then leave the schedule alone.
void EarthAerialTable::dispatch(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                                const std::shared_ptr<gpu::Buffer>& earthBuffer,
                                const std::shared_ptr<gpu::Texture>& trans, const std::shared_ptr<gpu::Texture>& ms,
                                const AerialStep& step, bool& dispatched) {
    auto encoder = cmd.makeComputeCommandEncoder();
    dispatched = encoder != nullptr;
    if (!encoder) return;
    if (!sampler_) {
        gpu::SamplerDescriptor d;
        d.minFilter = d.magFilter = gpu::SamplerMinMagFilter::linear;
        d.label = "Earth AP tables";
        sampler_ = device_.makeSampler(d);
    }
    // The grid starts at zero for each band, so the kernel needs the first row as an offset.
    const std::array<float, 4> pass{step.scale, static_cast<float>(step.firstRow), 0, 0};
    encoder->setLabel("Earth aerial table");
    encoder->setComputePipelineState(kernel_);
    encoder->setBuffer(frameUniforms, 0, 0);
    encoder->setBuffer(earthBuffer, 0, 1);
    encoder->setBytes(pass.data(), sizeof pass, 2);
    encoder->setTexture(trans, 0);
    encoder->setTexture(ms, 1);
    encoder->setTexture(back_->L, 2);
    encoder->setTexture(back_->T, 3);
    encoder->setSamplerState(sampler_, 0);
    // lastRow is inclusive: rows 24 to 47 give 47 - 24 + 1 = 24. The grid is one thread deep, with
    // one thread for each direction rather than for each texel of the volume.
    encoder->dispatchThreads({width, static_cast<std::uint32_t>(step.lastRow - step.firstRow + 1), 1}, {8, 8, 1});
    encoder->endEncoding();
}

bool EarthAerialTable::encode(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                              const std::shared_ptr<gpu::Buffer>& earthBuffer,
                              const std::shared_ptr<gpu::Texture>& trans, const std::shared_ptr<gpu::Texture>& ms,
                              const glm::dvec3& sunDirENU, double cameraAltitude, float exposure) {
    // Cleared first, so that every early return below leaves the table inactive.
    active_ = false;
    // Written as a negated "less than" so that an altitude equal to the limit, or NaN, counts as
    // too high.
    const bool tooHigh = settings_.maxAltitude && !(cameraAltitude < *settings_.maxAltitude);
    if (!settings_.enabled || tooHigh || !kernel_ || !trans || !ms || !earthBuffer || !earthBuffer->contents()) {
        // Drops a rebuild in progress, while the front pair and its key stay.
        schedule_.pending.reset();
        return false;
    }
    // The volumes are allocated on the first frame that passes the checks above, so a disabled
    // table takes no texture memory for them.
    if (!front_) {
        front_ = makePair("front");
        back_ = makePair("back");
    }
    if (!front_ || !back_) return false;

    auto* record = static_cast<gpu::NBEarthUniforms*>(earthBuffer->contents());
    const AerialKey key = keyOf(record, sunDirENU, cameraAltitude);
    // The floor keeps the scale positive when the exposure is zero.
    const float scale = std::max(exposure, 1e-30f);
    const AerialStep step = schedule_.plan(key, scale, settings_.bands);
    if (step.kind != AerialStep::Kind::none) {
        bool dispatched = false;
        dispatch(cmd, frameUniforms, earthBuffer, trans, ms, step, dispatched);
        // Work that was not encoded changes nothing: the front stays what it was.
        if (dispatched) {
            schedule_.apply(step);
            // Until the last band is done the back holds a mix of new and old rows, so the swap
            // waits for completion.
            if (step.completes) std::swap(front_, back_);
            if (settings_.log && step.completes) {
                if (step.kind == AerialStep::Kind::whole)
                    platform::Log::system(platform::stringf("earth aerial table built whole (alt %.0f m)", cameraAltitude));
                else
                    platform::Log::system(platform::stringf("earth aerial table rebuilt over %d frames (alt %.0f m)",
                                                            settings_.bands, cameraAltitude));
            }
        }
    }
    // No key means that no build has completed yet, so the front's contents are undefined.
    if (!schedule_.frontKey) return false;
    record->flags |= gpu::NBEarthFlags::aerial;
    // This is the scale the front was built at, not this frame's: a table built at 0.5 still
    // reports 0.5 when the exposure has moved to 0.8.
    record->aerial.x = schedule_.frontScale;
    active_ = true;
    return true;
}

} // namespace atmosphere
