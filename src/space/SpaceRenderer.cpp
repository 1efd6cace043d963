#include "space/SpaceRenderer.hpp"

#include <glm/geometric.hpp>

#include <algorithm>

namespace space {

namespace {

constexpr double sunRadiusAt1AU = 0.00465; // radians
constexpr double astronomicalUnit = 1.495978707e11; // metres

} // namespace

std::unique_ptr<SpaceRenderer> SpaceRenderer::make(gpu::Device&, const gpu::Library&, gpu::PixelFormat,
                                                   gpu::PixelFormat) {
    return nullptr;
}

SpaceRenderer::SpaceRenderer(gpu::Device&, const gpu::Library&, gpu::PixelFormat, gpu::PixelFormat) {}

double SpaceRenderer::sunVisibility(const render::FrameInput&, const glm::dmat4&, platform::Size, double) { return 1; }

void SpaceRenderer::adjustSky(gpu::NBFrameUniforms& uniforms, const data::SpaceFrameInput& space) {
    const float radius = uniforms.sun[0];
    if (radius > sunRadiusAt1AU) uniforms.sun[2] *= static_cast<float>(sunRadiusAt1AU / radius);

    const auto earth = std::find_if(space.bodies.begin(), space.bodies.end(),
                                    [](const data::SpaceBodyState& body) { return body.id == "earth"; });
    if (earth == space.bodies.end()) return;
    const double d = std::max(glm::length(space.camera.position), 1.0);
    const double e = std::max(glm::length(earth->position), 1.0);
    const double r2 = (d / e) * (d / e);
    uniforms.earthSun[3] *= static_cast<float>(r2 / std::max(double(uniforms.earthMoonTerm), 1e-6));
    uniforms.earthMoonTerm = static_cast<float>(r2);
    uniforms.drawable[3] *= static_cast<float>((d / astronomicalUnit) * (d / astronomicalUnit));
}

std::vector<overlay::LabelProbe::Projected> SpaceRenderer::projectLabels(const render::FrameInput&,
                                                                         const glm::dmat4&, platform::Size) {
    return {};
}

void SpaceRenderer::prepare(gpu::CommandBuffer&, const SpaceFrame&) {}

void SpaceRenderer::encode(gpu::RenderEncoder&, const SpaceFrame&, const render::FrameInput&, atmosphere::SkyRenderer*,
                           std::uint32_t, const glm::mat4&, int) {}

} // namespace space
