#include "space/StarRenderer.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "data/resources/PlanetResources.hpp"
#include "render/DeviceClass.hpp"
#include "render/Settings.hpp"

#include <glm/trigonometric.hpp>

#include <cmath>

namespace space {

std::unique_ptr<StarRenderer> StarRenderer::make(gpu::Device&, const gpu::Library&, gpu::PixelFormat,
                                                 gpu::PixelFormat) {
    return nullptr;
}

StarRenderer::StarRenderer(gpu::Device& device, const gpu::Library&, gpu::PixelFormat, gpu::PixelFormat)
    : device_(device), store_([this](data::PlanetResources& planet) { return buildStarAssets(planet, device_); }) {}

const StarRenderer::Settings& StarRenderer::settings() {
    static const Settings s = [] {
        Settings v;
        v.timeLapse = render::doubleSetting("granulationTimeLapse").value_or(1);
        v.debug = render::intSetting("starDebug", 0);
        v.coronaGain = render::doubleSetting("coronaGain").value_or(1);
        v.proceduralPhotosphere = render::intSetting("sunProceduralDetail", 0);
        v.pinnedChannel = render::textSetting("starChannel");
        v.pinnedSequence = render::doubleSetting("starSequence");
        return v;
    }();
    return s;
}

StarRenderer::View StarRenderer::view(const render::FrameInput& input, const data::PlanetManifest& manifest,
                                      const glm::dmat4& proj, double aspect, double exposure, double drawableHeight,
                                      bool enhanced) {
    const data::CameraPose& p = input.camera;
    const auto basis = p.basisENU();
    const auto enu = data::CameraMath::enuBasis(p.lonDeg, p.latDeg);
    const auto toBody = [&](const glm::dvec3& a) { return a.x * enu.east + a.y * enu.north + a.z * enu.up; };
    const double lon = glm::radians(p.lonDeg), lat = glm::radians(p.latDeg);

    View v;
    v.cameraPosM = (manifest.radius + p.altitude) * glm::dvec3(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
    v.right = toBody(basis.right);
    v.up = toBody(basis.up);
    v.forward = toBody(basis.forward);
    v.proj = proj;
    v.tanHalfFovY = std::tan(p.fovYDeg * M_PI / 360);
    v.pixelAngle = 2 * v.tanHalfFovY / std::max(drawableHeight, 1.0);
    v.aspect = aspect;
    v.exposure = exposure;
    v.enhanced = enhanced;
    v.time = input.time;
    v.site = input.star;
    v.lowEnd = render::DeviceClass::lowEnd();
    v.occulter = coronagraphOf(input.cme.get(), input.star.get(), input.time, exposure * photosphereLevel(manifest),
                               v.coronaDisplayGain);
    return v;
}

// The level of the images in use: those of the last frame's world, which on the first frame of a Sun
// world may be none or the previous Sun world's.
double StarRenderer::photosphereLevel(const data::PlanetManifest& manifest) const {
    const auto& current = store_.current();
    if (!current) return 56600;
    return space::photosphereLevel(manifest.radius, current->config.referenceDistanceM, current->config.limbDarkening);
}

// The world's texture cache is safe on any thread; the renderer holds the world through its shared
// owner, which the preparation and the frame both have.
std::shared_ptr<const StarRenderer::Assets> StarRenderer::assets(const data::PlanetResources& planet) {
    return store_.assets(std::const_pointer_cast<data::PlanetResources>(planet.shared_from_this()));
}

void StarRenderer::encode(gpu::RenderEncoder&, const Assets&, double, const View&, int, const glm::vec3&) {}

void StarRenderer::encodeOcculter(gpu::RenderEncoder&, const View&, int) {}

std::function<void()> StarRenderer::rebuildForPerfOptions() {
    return [] {};
}

StarSpacePass::StarSpacePass(std::shared_ptr<StarRenderer> star, gpu::Device&) : star_(std::move(star)) {}

void StarSpacePass::prepare(gpu::CommandBuffer&, const SpaceFrame&) {}

void StarSpacePass::encode(gpu::RenderEncoder&, const SpaceFrame&, SpaceStage) {}

bool StarSpacePass::coversSun(const SpaceFrame&) { return false; }

std::pair<double, double> StarSpacePass::viewWeights(const data::StarSite&, double) { return {0, 0}; }

std::optional<std::pair<glm::dvec3, double>> StarSpacePass::endCamera(const data::SpaceScene&) { return std::nullopt; }

void StarRenderer::preload(const data::PlanetResources& planet) {
    store_.preload(std::const_pointer_cast<data::PlanetResources>(planet.shared_from_this()));
}

} // namespace space
