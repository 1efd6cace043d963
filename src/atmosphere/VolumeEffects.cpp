#include "atmosphere/VolumeEffects.hpp"

#include "atmosphere/HazeLayers.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "data/decoders/ExposureCurve.hpp"
#include "gpu/NBVolumeUniforms.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"
#include "render/DeviceClass.hpp"
#include "render/Settings.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace atmosphere {
namespace {

bool effectsOn() {
    static const bool on = render::intSetting("volumeEffects", 1) != 0;
    return on;
}

} // namespace

VolumeEffects::VolumeEffects(gpu::Device& device, const gpu::Library&, gpu::PixelFormat, gpu::PixelFormat) {
    for (int slot = 0; slot < 3; ++slot) {
        auto made = device.makeBuffer(sizeof(gpu::NBVolumeUniforms));
        if (made) made->setLabel("Volume " + std::to_string(slot));
        buffers_.push_back(std::move(made));
    }
}

VolumeEffects::Frame VolumeEffects::prepare(int slot, const data::PlanetManifest& manifest,
                                            const render::FrameInput& input, double cameraAltitude, bool enhanced,
                                            const View&) {
    buffer = buffers_[std::size_t(std::clamp(slot, 0, 2))];
    frame_ = {};
    if (!effectsOn() || !enhanced) return frame_;
    gpu::NBVolumeUniforms block{};
    if (manifest.haze && !manifest.haze->layers.empty()) {
        const data::Haze& haze = *manifest.haze;
        frame_.haze = true;
        HazeLayers::fill(block, haze, render::DeviceClass::lowEnd());
        frame_.exposure = data::exposureCurve(haze.exposureCurve, cameraAltitude);
        const glm::dvec3 up = data::CameraMath::enuBasis(input.camera.lonDeg, input.camera.latDeg).up;
        const double mu = glm::dot(input.sunDirection, up);
        block.sunTransmittance = float(std::exp(-HazeLayers::tauUpGreen(haze, cameraAltitude) / std::max(mu, 0.05)));
        block.groundTransmittance = float(std::exp(-HazeLayers::tauUpGreen(haze, 0)));
        block.flags |= gpu::NBVolumeFlags::haze;
    }
    if (buffer && buffer->contents()) std::memcpy(buffer->contents(), &block, sizeof block);
    return frame_;
}

void VolumeEffects::adjustSky(gpu::NBFrameUniforms& uniforms, const data::PlanetManifest& manifest,
                              double cameraAltitude) {
    if (!frame_.haze || !manifest.haze) return;
    const double tau = HazeLayers::tauUpGreen(*manifest.haze, cameraAltitude);
    applyHaze(uniforms, tau, std::exp(-tau / std::max(double(uniforms.sunENU.z), 0.05)));
}
void VolumeEffects::applyHaze(gpu::NBFrameUniforms& uniforms, double opticalDepth, double sunTransmittance) {
    for (int lane = 0; lane < 3; ++lane) uniforms.skyExtinction[lane] += static_cast<float>(opticalDepth);
    uniforms.sun[2] *= static_cast<float>(sunTransmittance);
    uniforms.sun[3] *= static_cast<float>(sunTransmittance);
    if (!(sunTransmittance >= 0.002)) uniforms.skyFlags &= ~(gpu::NBSkyFlags::sunDisc | gpu::NBSkyFlags::sunGlare);
    if (opticalDepth > 6) uniforms.skyFlags &= ~gpu::NBSkyFlags::stars;
}

void VolumeEffects::encodeLimb(gpu::CommandBuffer&, const std::shared_ptr<gpu::Buffer>&) {}

void VolumeEffects::encodePrepass(gpu::CommandBuffer&, const std::shared_ptr<gpu::Buffer>&) {}

std::shared_ptr<gpu::RenderPipeline> VolumeEffects::terrainPipeline(int) { return nullptr; }

std::shared_ptr<gpu::RenderPipeline> VolumeEffects::skyPipeline() { return nullptr; }

void VolumeEffects::bindTerrainTable(gpu::RenderEncoder&) {}

void VolumeEffects::bindSky(gpu::RenderEncoder&, const std::shared_ptr<gpu::Buffer>&) {}

void VolumeEffects::encodePlumes(gpu::RenderEncoder&, const std::shared_ptr<gpu::Buffer>&) {}

std::function<void()> VolumeEffects::rebuildForPerfOptions() {
    return [] {};
}

void VolumeEffects::prewarm(const data::PlanetManifest&) {}

} // namespace atmosphere
