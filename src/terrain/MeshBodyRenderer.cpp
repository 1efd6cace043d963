#include "terrain/MeshBodyRenderer.hpp"

#include <cmath>
#include <numbers>

namespace terrain {

MeshBodyRenderer::MeshBodyRenderer(gpu::Device&, const gpu::Library&, gpu::PixelFormat, gpu::PixelFormat) {}

bool MeshBodyRenderer::isWarm() {
    std::lock_guard guard(lock_);
    return !requested_;
}

render::FrameInput MeshBodyRenderer::applySpin(const render::FrameInput& input) { return input; }

bool MeshBodyRenderer::prepare(gpu::CommandBuffer&, const data::PlanetResources&, const FrameContext&) {
    return false;
}

bool MeshBodyRenderer::wantsComa(bool) { return false; }

void MeshBodyRenderer::encodeMesh(gpu::RenderEncoder&, bool) {}

void MeshBodyRenderer::encodeComaSky(gpu::RenderEncoder&, const std::shared_ptr<gpu::DepthStencilState>&) {}

glm::dvec3 MeshBodyRenderer::cameraPosition(const data::CameraPose& camera, double radius) {
    constexpr double toRad = std::numbers::pi / 180.0;
    const double lon = camera.lonDeg * toRad;
    const double lat = camera.latDeg * toRad;
    const double r = radius + camera.altitude;
    return r * glm::dvec3(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
}

double MeshBodyRenderer::occlusion(const glm::dvec3&, const glm::dvec3&, double) { return -1; }

void MeshBodyRenderer::preload(const data::PlanetResources&) {}

} // namespace terrain
