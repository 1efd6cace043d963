/*
 * Measures the light around the camera with a compute kernel and hands the samples back to the
 * CPU. encodeEyeProbe writes them into the buffer of the current slot and notes which planet they
 * belong to; eyeProbe later reads that slot and refuses it if the planet differs. eyeProbe does
 * not wait for the GPU, so its caller must pass a slot whose commands have completed.
 */
#include "atmosphere/EarthEffects.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "render/DeviceClass.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace atmosphere {

namespace {
// The log in eyeProbe reads the samples as 18 rows of 32, and 32 * 18 = 576. Three floats of 4
// bytes per sample make 6912 bytes.
constexpr std::size_t probeCount = 576;
constexpr std::size_t probeBytes = probeCount * 3 * sizeof(float);
} // namespace

// Needs the tables from encodeTables. Each early return leaves the slot's owner as it was, since
// the stamp is written only after the dispatch is encoded.
void EarthEffects::encodeEyeProbe(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                                  const data::PlanetManifest& manifest, const std::shared_ptr<gpu::Texture>& colour,
                                  double cameraAltitude) {
    if (!frame_.active || !settings_.eyeProbe || !settings_.eyeModel || !tablesBuilt_) return;
    if (probeBuffers_.empty()) {
        // Collected in a local vector first: if one allocation fails, probeBuffers_ stays empty
        // and the next call tries again, rather than keeping a partial set.
        std::vector<std::shared_ptr<gpu::Buffer>> made;
        for (int i = 0; i < 3; ++i) {
            auto b = device_.makeBuffer(probeBytes);
            if (!b) return;
            b->setLabel("Earth eye probe " + std::to_string(i));
            made.push_back(std::move(b));
        }
        probeBuffers_ = std::move(made);
    }
    // The failure flag limits this to one attempt, so a broken kernel is not rebuilt and logged
    // every frame.
    if (!probeKernel_ && !probeKernelFailed_) {
        try {
            probeKernel_ = render::DeviceClass::computePipeline(device_, library_, "earthEyeKernel");
        } catch (const std::exception& error) {
            probeKernelFailed_ = true;
            platform::Log::system(platform::stringf("earth eye probe kernel failed: %s", error.what()));
        }
    }
    if (!probeKernel_) return;
    auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return;
    const std::shared_ptr<gpu::Texture>& placeholder = black();
    auto orBlack = [&](const std::shared_ptr<gpu::Texture>& t) { return t ? t : placeholder; };
    const auto slot = static_cast<std::size_t>(slot_);
    encoder->setLabel("Earth eye probe");
    encoder->setComputePipelineState(probeKernel_);
    encoder->setBuffer(frameUniforms, 0, 0);
    encoder->setBuffer(buffers_[slot], 0, 1);
    encoder->setBuffer(probeBuffers_[slot], 0, 2);
    encoder->setTexture(transTex_, 0);
    encoder->setTexture(msTex_, 1);
    encoder->setTexture(irrTex_, 2);
    encoder->setTexture(orBlack(texture(manifest.earth->clouds)), 3);
    encoder->setTexture(orBlack(texture(manifest.earth->nightLights)), 4);
    encoder->setTexture(orBlack(colour), 5);
    encoder->setSamplerState(sampler(), 0);
    // 576 threads in groups of 64 make exactly 9 groups.
    encoder->dispatchThreads({static_cast<std::uint32_t>(probeCount), 1, 1}, {64, 1, 1});
    encoder->endEncoding();
    probeOwner_[slot] = manifest.id;
    // Stored per slot because the camera may have crossed this height by the time the samples are
    // read.
    probeInside_[slot] = cameraAltitude < last_.shape.y;
}

// Before the first encode probeBuffers_ is empty, so the size test refuses every slot. The test
// for a negative slot must precede the casts.
std::optional<EyeProbe> EarthEffects::eyeProbe(int slot, const data::PlanetManifest& manifest) {
    if (!settings_.eyeProbe || !manifest.earth || slot < 0 || static_cast<std::size_t>(slot) >= probeBuffers_.size() ||
        probeOwner_[static_cast<std::size_t>(slot)] != manifest.id)
        return std::nullopt;
    const auto& buffer = probeBuffers_[static_cast<std::size_t>(slot)];
    const auto* entries = static_cast<const float*>(buffer->contents());
    if (!entries) return std::nullopt;
    double peak = 0;
    for (std::size_t i = 0; i < probeCount; ++i) {
        // Each sample is three neighbouring floats, so sample 2 sits at 6, 7 and 8. The first two
        // are kept per sample, while the third is only reduced to its maximum.
        probeRadiance_[i] = entries[3 * i];
        probeGround_[i] = entries[3 * i + 1];
        peak = std::max(peak, static_cast<double>(entries[3 * i + 2]));
    }
    // Logs at most about once a second.
    if (settings_.probeLog && platform::mediaTime() - probeLogTime_ > 1.0) {
        probeLogTime_ = platform::mediaTime();
        std::string line = "EARTH probe center column cd/m^2 (top -> bottom): ";
        for (std::size_t row = 0; row < 18; ++row) {
            // Column 16 of each row: row 0 gives sample 16 and row 17 gives sample 560.
            const std::size_t i = 32 * row + 16;
            line += platform::stringf("%s%.3g%s", row ? " " : "", probeRadiance_[i] * 128000.0 / std::numbers::pi,
                                      probeGround_[i] > 0.5f ? "g" : "");
        }
        line += platform::stringf(" peak light %.3g units", peak);
        platform::Log::out(line);
    }
    // The depth and the moon come from the latest state, not from the slot, unlike the samples and
    // the inside flag.
    const glm::dvec3 tau = zenithDepth(lastAltitude_);
    double moonLux = 0;
    if (last_.flags & gpu::NBEarthFlags::moonLight) {
        const double z = last_.moon.z;
        // Below -0.01 the moon gives nothing. Above that the divisor is held at 0.02 or more,
        // which avoids division by zero and caps the path at 50 times the zenith depth. With z =
        // 0.5 and a depth of 0.1 the factor is exp(-0.2), about 0.82.
        moonLux = z <= -0.01 ? 0.0 : last_.moon.w * 128000.0 * std::exp(-tau.g / std::max(z, 0.02));
    }
    EyeProbe probe;
    probe.radiance = probeRadiance_;
    probe.ground = probeGround_;
    probe.insideAtmosphere = probeInside_[static_cast<std::size_t>(slot)];
    probe.moonENU = glm::dvec3(last_.moon);
    probe.moonLux = moonLux;
    probe.extinctionV = tau.g;
    probe.rule = manifest.earth->night;
    probe.peakLight = peak;
    return probe;
}

} // namespace atmosphere
