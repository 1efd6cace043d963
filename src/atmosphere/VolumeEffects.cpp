#include "atmosphere/VolumeEffects.hpp"

namespace atmosphere {

VolumeEffects::VolumeEffects(gpu::Device&, const gpu::Library&, gpu::PixelFormat, gpu::PixelFormat) {}

VolumeEffects::Frame VolumeEffects::prepare(int, const data::PlanetManifest&, const render::FrameInput&, double, bool,
                                            const View&) {
    return {};
}

void VolumeEffects::adjustSky(gpu::NBFrameUniforms& uniforms, const data::PlanetManifest&, double) {
    applyHaze(uniforms, hazeDepth_, sunTransmittance_);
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
