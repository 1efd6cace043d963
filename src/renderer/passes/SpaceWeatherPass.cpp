/*
 * Draws coronal mass ejections and the aurora along two routes. In space frames a shared
 * CMESpacePass fetches the renderers through callbacks; in other frames the pre-pass encodes them
 * and leaves flags in the frame, by which encode composites them. Both routes share the same two
 * renderers, made when first asked for with the settings that build stored.
 */
#include "renderer/passes/SpaceWeatherPass.hpp"

#include "atmosphere/AuroraRenderer.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "space/CMERenderer.hpp"
#include "space/CMESpacePass.hpp"

#include <cmath>

#include <glm/trigonometric.hpp>

namespace renderer {

using render::FrameInput;

SpaceWeatherPass::SpaceWeatherPass() = default;

SpaceWeatherPass::~SpaceWeatherPass() = default;

bool SpaceWeatherPass::build(const PassBuild& context) {
    pipelines_ = context.pipelines;
    formats_ = context.formats;
    cmeSettings_ = context.config.subsystems.space.cme;
    auroraSettings_ = context.config.subsystems.atmosphere.aurora;
    spacePass_ = std::make_shared<space::CMESpacePass>();
    // The space-weather pass of space frames draws with the renderers built here on first use.
    spacePass_->cme = [this] { return cme(); };
    spacePass_->aurora = [this] { return aurora(); };
    return true;
}

space::CMERenderer* SpaceWeatherPass::cme() {
    // Two levels of emptiness: an empty optional means not tried yet, a null pointer inside it
    // means that construction failed.
    if (!cme_) {
        // Every site draws from the one table; a failure is kept, so it is neither retried nor logged again.
        cme_ = space::CMERenderer::make(*pipelines_, formats_.color, formats_.depth,
                                        space::CMETable::load("may2024"), cmeSettings_);
    }
    return cme_->get();
}

void SpaceWeatherPass::onSite(const SiteStep&) {
    // Looks at the member and not at aurora(), so a change of site never builds a renderer.
    if (aurora_ && *aurora_) (*aurora_)->forgetProbes();
}

// A renderer never asked for, or one that failed, counts as settled; otherwise a site without an
// ejection would wait for ever.
bool SpaceWeatherPass::siteSettled() { return !cme_ || !*cme_ || !(*cme_)->staging(); }

atmosphere::AuroraRenderer* SpaceWeatherPass::aurora() {
    if (!aurora_)
        aurora_ = atmosphere::AuroraRenderer::make(*pipelines_, formats_.color, formats_.depth, auroraSettings_);
    return aurora_->get();
}

void SpaceWeatherPass::prepare(Stage, FrameContext& f) {
    // Frames without an aurora return before aurora() is called, so they do not pay for building
    // its renderer.
    if (!f.input->aurora) return;
    if (atmosphere::AuroraRenderer* renderer = aurora()) renderer->addToProbe(f.eyeProbe);
}

void SpaceWeatherPass::encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) {
    // The aurora draws with the frame's eye, in space frames too.
    if (f.input->aurora)
        if (atmosphere::AuroraRenderer* renderer = aurora()) renderer->eye = f.eye;
    // Zero in space frames, where the shared space pass does the drawing, so encode adds no second
    // composite.
    f.spaceWeather = f.input->space ? 0 : encodeWeather(cmd, f);
}

void SpaceWeatherPass::encode(gpu::RenderEncoder& encoder, FrameContext& f) {
    if (f.spaceWeather) compositeWeather(encoder, f.spaceWeather);
}

space::CMERenderer::View SpaceWeatherPass::planetView(const data::CMESite& site, const FrameInput& input,
                                                      const data::PlanetManifest& manifest, platform::Size drawable,
                                                      double exposure, bool enhanced) {
    const data::CameraPose& pose = input.camera;
    const double lon = glm::radians(pose.lonDeg), lat = glm::radians(pose.latDeg);
    const double sinLat = std::sin(lat);
    // Approximates the ellipsoid's radius at this latitude. With a radius of 6000 km and a
    // flattening of 0.01 it gives 6000 km at the equator, 5970 at 45 degrees and 5940 at the
    // poles, before the altitude is added.
    const double r = manifest.radius * (1 - manifest.flattening * sinLat * sinLat) + pose.altitude;
    const auto enu = data::CameraMath::enuBasis(pose.lonDeg, pose.latDeg);
    // The pose's axes are given in east, north and up; this sum turns them into the body-fixed
    // axes that cameraFromSun uses too.
    const auto toBody = [&](const glm::dvec3& a) { return a.x * enu.east + a.y * enu.north + a.z * enu.up; };
    const auto basis = pose.basisENU();
    space::CMERenderer::View v;
    v.cameraFromSun = r * glm::dvec3(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), sinLat);
    v.right = toBody(basis.right);
    v.up = toBody(basis.up);
    v.forward = toBody(basis.forward);
    v.fovYDeg = pose.fovYDeg;
    const double aspect = drawable.width / drawable.height;
    // A height of zero, or a ratio that is not finite, falls back to 16:9 so that the view stays
    // usable.
    v.aspect = drawable.height > 0 && std::isfinite(aspect) ? aspect : 16.0 / 9.0;
    v.exposure = exposure;
    // The site's own distance wins, then the sky's Sun distance, then 1 AU. A value of 0.72
    // becomes about 1.077e11 metres below.
    const double au = site.unitDistanceAU ? *site.unitDistanceAU : input.sky ? input.sky->sunDistanceAU : 1.0;
    v.unitDistanceM = au * 1.495978707e11;
    v.sceneDate = site.start() + site.sceneSeconds(input.time);
    // A missing frame name, or one other than eclipticJ2000, means carrington.
    v.frame = site.frame && *site.frame == "eclipticJ2000" ? space::CMERenderer::Frame::eclipticJ2000
                                                            : space::CMERenderer::Frame::carrington;
    v.drawableWidth = int(drawable.width);
    v.drawableHeight = int(drawable.height);
    v.enhanced = enhanced;
    // An absent grading value gets its default: exponent 0, reference 20, floor 3.
    v.gradeExponent = site.gradeExponent.value_or(0);
    v.gradeReferenceRsun = site.gradeReferenceRsun.value_or(20);
    v.gradeFloorRsun = site.gradeFloorRsun.value_or(3);
    v.displayGain = site.displayGainAt(input.time);
    v.sunOccludes = true;
    v.maxRows = site.marchRows;
    return v;
}

std::uint8_t SpaceWeatherPass::encodeWeather(gpu::CommandBuffer& cmd, const FrameContext& f) {
    std::uint8_t flags = 0;
    const FrameInput& in = *f.input;
    const double exposure = f.uniforms.exposure;
    if (in.cme) {
        // The flag is set only if the renderer exists and its pre-pass reports something drawn, so
        // the composite never shows an ejection that was not encoded this frame.
        if (space::CMERenderer* cme = this->cme();
            cme && cme->encodeStagedPrepass(
                       cmd, planetView(*in.cme, in, *f.manifest, f.drawableSize, exposure, f.enhanced)))
            flags |= FrameContext::spaceWeatherCME;
    }
    if (in.aurora) {
        atmosphere::AuroraRenderer* renderer = aurora();
        if (renderer && renderer->encodePrepass(cmd, *in.aurora, in, *f.manifest, f.uniformBuffer, exposure,
                                                f.drawableSize, f.enhanced))
            flags |= FrameContext::spaceWeatherAurora;
    }
    return flags;
}

void SpaceWeatherPass::compositeWeather(gpu::RenderEncoder& encoder, std::uint8_t flags) {
    // Uses the members directly, so compositing cannot construct a renderer in the middle of a
    // render pass. The ejection goes first and the aurora over it.
    if ((flags & FrameContext::spaceWeatherCME) && cme_ && *cme_) (*cme_)->encodeComposite(encoder);
    if ((flags & FrameContext::spaceWeatherAurora) && aurora_ && *aurora_) (*aurora_)->encodeComposite(encoder);
}

FieldAccess SpaceWeatherPass::access(Stage stage) const {
    using enum FrameField;
    switch (stage) {
    case Stage::eyeProbe: return {{eyeProbe}, {eyeProbe}}; // adds the aurora's light to the probe
    case Stage::prepass: return {{drawableSize, exposure, recordBuffers, eye}, {spaceWeather}};
    case Stage::main: return {{spaceWeather}, {}};
    default: return {};
    }
}

} // namespace renderer
