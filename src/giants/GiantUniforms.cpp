/*
 * Composes the uniform block of one frame of a giant's disc from its assets, the camera and the
 * settings, with most lengths scaled so that the planet's radius is 1. The block starts zeroed and
 * each fill function writes its own part. The order counts: the layers use the low-pass width that
 * the look has set, and the pipeline index reads the ring flag, so it needs a finished block.
 * Values missing from the configuration fall back to defaults here.
 */
#include "giants/GiantUniforms.hpp"


#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace giants {

namespace {

constexpr double radiansPerDegree = std::numbers::pi / 180;

glm::vec4 bodyVector(const glm::dvec3& v) { return {float(v.x), float(v.y), float(v.z), 0.0f}; }
glm::vec4 rgbOf(Rgb c) { return {float(c.r), float(c.g), float(c.b), 0.0f}; }

/// The camera's frame and position in units of R.
void fillCamera(gpu::NBGiantUniforms& u, const GiantFrame& f) {
    // Longitude and latitude give a right-handed frame in body axes. At 0, 0 east is (0, 1, 0),
    // north (0, 0, 1) and up (1, 0, 0).
    const double lon = f.camera.lonDeg * radiansPerDegree, lat = f.camera.latDeg * radiansPerDegree;
    const glm::dvec3 east(-std::sin(lon), std::cos(lon), 0);
    const glm::dvec3 north(-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat));
    const glm::dvec3 up(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
    const double R = f.radius, s = std::sin(lat);
    // The altitude counts from the flattened surface, whose radius is about R (1 - flattening sin²
    // lat), so the drop towards the pole is taken off. At an altitude of 0.5 R with flattening
    // 0.1, k is 1.5 over the equator and 1.4 over a pole.
    const double k = 1 + (f.camera.altitude - R * f.flattening * s * s) / R;
    u.east = bodyVector(east);
    u.north = bodyVector(north);
    u.up = bodyVector(up);
    u.cameraPosition = bodyVector(up * k);
    const double sunLength = glm::length(f.sunDirection);
    // A sun vector of length zero would divide to NaN, so +z takes its place.
    u.sunDirection = sunLength > 0 ? bodyVector(f.sunDirection / sunLength) : glm::vec4(0, 0, 1, 0);
    // The angle one pixel covers at the view's centre: 90 degrees over 1000 pixels gives 2 x 1 /
    // 1000 = 0.002. The floor of 1 guards against a height of zero.
    u.pixelAngle = float(2 * std::tan(f.camera.fovYDeg * radiansPerDegree / 2) / std::max(f.drawableHeight, 1.0));
}

// The identity is written first and stays unless the configuration has exactly three rows of
// three. The configuration lists rows while the block holds columns, so rows[0][2] lands in
// colorMatrix[2].x.
void fillColourMatrix(gpu::NBGiantUniforms& u, const GiantConfig::Enhanced* e) {
    for (int j = 0; j < 3; ++j) u.colorMatrix[j] = glm::vec4(0);
    for (int j = 0; j < 3; ++j) u.colorMatrix[j][j] = 1;
    if (!e || !e->colorMatrix || e->colorMatrix->size() != 3) return;
    const auto& rows = *e->colorMatrix;
    if (std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.size() != 3; })) return;
    for (int j = 0; j < 3; ++j)
        u.colorMatrix[j] = {float(rows[0][std::size_t(j)]), float(rows[1][std::size_t(j)]),
                            float(rows[2][std::size_t(j)]), 0.0f};
}

/// The look's values: shading, flow, haze and detail.
void fillLook(gpu::NBGiantUniforms& u, const GiantConfig& c, const GiantFrame& f, const GiantSettings& s) {
    // An empty block takes the place of a missing one, so the reads below need no test and reach
    // their defaults.
    const GiantConfig::Enhanced none;
    const GiantConfig::Enhanced& e = c.enhanced ? *c.enhanced : none;
    const double R = f.radius;
    u.flattening = float(f.flattening);
    u.inversePolarFactor = float(1 / (1 - f.flattening));
    u.radius = float(R);
    // The enhanced view tries its own value, then the base one, then 0.9; the real view skips the
    // first.
    u.minnaertK = float(f.enhanced ? e.minnaertK.value_or(c.minnaertK.value_or(0.9)) : c.minnaertK.value_or(0.9));
    const double cycle = e.flowCycle.value_or(8);
    // Time is wrapped as a double before it narrows to float, which would lose fractions of a
    // second at large values. The span is a whole number of cycles, so the flow does not jump:
    // with a cycle of 8, time 8003 becomes 3.
    u.flowPhase = float(std::fmod(f.time, 1000 * cycle));
    u.timeLapse = float(s.timeLapse.value_or(e.timeLapse.value_or(1500)));
    u.flowCycle = float(cycle);
    u.lowpassDeg = float(e.lowpassDeg.value_or(2));
    // Per kilometre becomes per radius: 0.0002 with a radius of 60,000 km gives 12. The heights
    // and periods below go the other way, so 150 km becomes 0.0025.
    u.hazeExtinction = float(e.hazeBeta.value_or(0.0002) * R / 1000);
    u.hazeScaleHeight = float(e.hazeScaleHeightKm.value_or(150) * 1000 / R);
    u.hazeG = float(e.hazeG.value_or(0.6));
    u.hazeStrength = float(e.hazeStrength.value_or(0.5) * f.diskGain);
    // Tier 0 turns detail off whatever the setting says; otherwise the setting wins over the
    // configuration.
    u.detailStrength = f.detailTier == 0 ? 0.0f : float(s.detail.value_or(e.detailStrength.value_or(0.25)));
    u.detailPeriod = float(e.detailPeriodKm.value_or(3000) * 1000 / R);
    u.ringShine = float(e.ringShine.value_or(0));
    // The enhanced ring brightness multiplies the base one, 1.5 x 0.8 = 1.2, whereas the enhanced
    // albedo gain below replaces its base.
    u.ringBrightness = float((f.enhanced && e.ringBrightness ? *e.ringBrightness : 1) * c.ringBrightness.value_or(1));
    const double albedo = f.enhanced ? e.albedoGain.value_or(c.albedoGain.value_or(1)) : c.albedoGain.value_or(1);
    u.albedoGain = float(albedo * f.diskGain);
    u.hazeColor = rgbOf(firstThree(e.hazeColor, {0.6, 0.8, 1.0}));
    u.noDataColor = rgbOf(firstThree(c.noDataColor, {0.18, 0.18, 0.18}));
    u.nightColor = rgbOf(firstThree(e.nightColor, {0.9, 0.85, 0.75}));
    fillColourMatrix(u, c.enhanced ? &*c.enhanced : nullptr);
}

// Needs fillLook to have run, since lowpassDeg would still be 0 and each lowLod with it.
void fillLayers(gpu::NBGiantUniforms& u, const GiantAssets& a) {
    const float L = u.lowpassDeg;
    const std::size_t n = std::min<std::size_t>(a.layers.size(), 4);
    u.layerCount = std::uint32_t(n);
    for (std::size_t i = 0; i < n; ++i) {
        gpu::NBGiantLayer layer = a.layers[i].desc;
        const float t = layer.texelDeg.y;
        // lowLod is the mip level whose texels are about as wide as the low-pass width: 2 degrees
        // over texels of 0.25 is 8, so level 3, capped at the map's last. The tiny divisor avoids
        // dividing by zero.
        const float ratio = t > 0.000001f ? L / t : L / 0.000001f;
        layer.lowLod = ratio > 1 ? std::min(std::log2(ratio), layer.maxLod) : 0.0f;
        u.layers[i] = layer;
    }
}

void fillVortices(gpu::NBGiantUniforms& u, const GiantConfig& c) {
    if (!c.vortices) return;
    const std::size_t n = std::min<std::size_t>(c.vortices->size(), 4);
    u.vortexCount = std::uint32_t(n);
    for (std::size_t i = 0; i < n; ++i) {
        const GiantConfig::Vortex& v = (*c.vortices)[i];
        // Wraps the longitude into -180 up to but not including 180: 200 becomes -160, and 180
        // becomes -180.
        const double lon = v.lon - 360 * std::floor((v.lon + 180) / 360);
        u.vortices[i].shape = {float(lon), float(v.lat), float(v.semiLonDeg), float(v.semiLatDeg)};
        u.vortices[i].motion = {float(vortexRate(v.periodHours)), float(v.core.value_or(0.6)),
                                float(v.edge.value_or(1.4)), 0.0f};
    }
}

// The opacity is written even when no rings are drawn; the flags, radii and pole then stay zero.
void fillRings(gpu::NBGiantUniforms& u, const GiantAssets& a, const GiantFrame& f) {
    const double opacity = a.config.ringOpacity.value_or(1);
    u.ringOpacity = float(opacity);
    if (!drawsRings(a)) return;
    const GiantRings& r = *a.rings;
    u.flags |= gpu::NBGiantFlags::rings;
    // Tells the shader that the unlit slot holds a real profile and not the placeholder.
    if (a.ringUnlit) u.flags |= gpu::NBGiantFlags::unlitRings;
    if (f.ringsHandedOver) u.flags |= gpu::NBGiantFlags::ringsHandedOver;
    u.ringRadii = {float(r.innerRadius / f.radius), float(r.outerRadius / f.radius)};
    // The pole stays +z if the configured vector is too short a list or has no length, the same
    // rule as ringPole.
    glm::dvec3 pole(0, 0, 1);
    if (r.normalPole && r.normalPole->size() >= 3) {
        const glm::dvec3 p((*r.normalPole)[0], (*r.normalPole)[1], (*r.normalPole)[2]);
        if (glm::length(p) > 0) pole = glm::normalize(p);
    }
    u.ringPole = bodyVector(pole);
    u.ringOpacity = float(opacity * r.tauScale.value_or(1));
}

} // namespace

bool drawsRings(const GiantAssets& assets) { return assets.rings && assets.ringLit; }

// The sign of the period carries over, so a negative one turns the other way. Ten hours gives
// about 0.000175.
double vortexRate(double periodHours) {
    if (periodHours == 0) return 0;
    return 2 * std::numbers::pi / (periodHours * 3600);
}

gpu::NBGiantUniforms composeGiantUniforms(const GiantAssets& assets, const GiantFrame& frame,
                                          const GiantSettings& settings) {
    // Zeroing matters because flags are only ever OR-ed in and the vortex count is left alone when
    // there are none.
    gpu::NBGiantUniforms u{};
    fillCamera(u, frame);
    fillLook(u, assets.config, frame, settings);
    fillLayers(u, assets);
    fillVortices(u, assets.config);
    if (assets.config.hexagon) {
        const auto& h = *assets.config.hexagon;
        u.flags |= gpu::NBGiantFlags::hexagon;
        u.hexagonColatDeg = float(h.colatDeg);
        u.hexagonWidthDeg = float(h.widthDeg.value_or(5));
        u.hexagonOrientationDeg = float(h.orientationDeg.value_or(0));
    }
    if (settings.debugLayers) u.flags |= gpu::NBGiantFlags::debugLayers;
    if (settings.flow == 0) u.flags |= gpu::NBGiantFlags::flowOff;
    u.one = 1;
    fillRings(u, assets, frame);
    return u;
}

// The index must follow the order in which makeDiscPipelines fills its list: enhanced with rings
// is 3.
int giantPipelineIndex(const gpu::NBGiantUniforms& uniforms, bool enhanced) {
    return 2 * (enhanced ? 1 : 0) + ((uniforms.flags & gpu::NBGiantFlags::rings) ? 1 : 0);
}

} // namespace giants
