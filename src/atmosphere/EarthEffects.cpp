#include "atmosphere/EarthEffects.hpp"

namespace atmosphere {

EarthEffects::EarthEffects(gpu::Device&, const gpu::Library&, gpu::PixelFormat, gpu::PixelFormat) {}

std::optional<EyeProbe> EarthEffects::eyeProbe(int, const data::PlanetManifest&) { return std::nullopt; }

EarthEffects::Frame EarthEffects::prepare(int, const data::PlanetManifest&, const std::filesystem::path&,
                                          const render::FrameInput&, bool, double, double,
                                          const std::optional<EyeFrame>&) {
    return {};
}

void EarthEffects::adjustSky(gpu::NBFrameUniforms& uniforms, double) {
    applySkyTerms(uniforms, skyExtinction_, sunTransmittance_);
}

void EarthEffects::applySkyTerms(gpu::NBFrameUniforms& uniforms, const glm::vec4& extinction, double transmittance) {
    uniforms.skyExtinction = extinction;
    uniforms.sun[2] *= static_cast<float>(transmittance);
    uniforms.sun[3] *= static_cast<float>(transmittance);
    if (!(transmittance >= 0.0001)) uniforms.skyFlags &= ~(gpu::NBSkyFlags::sunDisc | gpu::NBSkyFlags::sunGlare);
}

void EarthEffects::encodeTables(gpu::CommandBuffer&, const data::PlanetManifest&) {}

void EarthEffects::encodeEyeProbe(gpu::CommandBuffer&, const std::shared_ptr<gpu::Buffer>&,
                                  const data::PlanetManifest&, const std::shared_ptr<gpu::Texture>&, double) {}

void EarthEffects::encodeSkyView(gpu::CommandBuffer&, const std::shared_ptr<gpu::Buffer>&, const glm::dvec3&, double) {}

void EarthEffects::encodeAerial(gpu::CommandBuffer&, const std::shared_ptr<gpu::Buffer>&, const glm::dvec3&, double) {}

std::shared_ptr<gpu::RenderPipeline> EarthEffects::terrainPipeline(int) { return nullptr; }

std::shared_ptr<gpu::RenderPipeline> EarthEffects::skyPipeline() { return nullptr; }

void EarthEffects::bindTerrain(gpu::RenderEncoder&, const data::PlanetManifest&) {}

void EarthEffects::bindSky(gpu::RenderEncoder&, const data::PlanetManifest&) {}

std::function<void()> EarthEffects::rebuildForPerfOptions() {
    return [] {};
}

void EarthEffects::prewarm(const data::PlanetManifest&) {}

void EarthEffects::preload(const data::PlanetManifest&, const std::filesystem::path&, const std::vector<data::Tour::Site>&) {}

} // namespace atmosphere
