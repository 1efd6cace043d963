/*
 * Converts the camera, the planet's manifest and the settings from double precision into the float
 * block handed to the GPU. fillHeader has to run first because it zeroes the whole block.
 * fillLightingAndDetail then stores the detail values, two of which (the regolith tile size and
 * the anchor size) fillLayers reads back, so the layers come after it. fillClouds also depends on
 * the header, as it scales the exposure stored there. Ground distances for repeating patterns are
 * wrapped into a period before they are narrowed to float, which would otherwise lose their fine
 * digits.
 */
#include "render/frame/FrameUniforms.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "data/decoders/EarthSite.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace render::FrameUniforms {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double degree = pi / 180.0;

// Eases from 0 to 1 with a flat start and end: 0.25 gives 0.15625 and 0.5 gives 0.5. Input outside
// 0..1 is held at the nearer end.
double smoothstep(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

/// A span of altitudes as a divisor: zero counts as 1e-6.
double span(double s) { return s == 0.0 ? 1e-6 : s; }

/// x wrapped into [0, period); x unchanged when the period is not a positive finite number.
double wrapInto(double x, double period) {
    // Written as a negated comparison so that a NaN period is caught as well.
    if (!(period > 0.0) || !std::isfinite(period)) return x;
    double r = std::fmod(x, period);
    // std::fmod keeps the sign of x: -30 with a period of 360 stays -30 and becomes 330 here.
    if (r < 0.0) r += period;
    // Adding the period to a tiny negative remainder can round to the period itself, which lies
    // outside the half-open range.
    return r >= period ? 0.0 : r;
}

/// Degrees wrapped into [-180, 180).
double wrap180(double deg) { return wrapInto(deg + 180.0, 360.0) - 180.0; }

/// The field of view as the projection takes it.
double usableFovY(double fovYDeg) {
    // NaN would pass through std::clamp unchanged and spoil each tangent taken from it.
    if (!std::isfinite(fovYDeg)) fovYDeg = 50.0;
    return std::clamp(fovYDeg, data::CameraMath::minFovYDeg, data::CameraMath::maxFovYDeg);
}

glm::vec4 float3(const glm::dvec3& v) { return glm::vec4(glm::vec3(v), 0.0f); }

/// The first three numbers of a colour list; zero when it has fewer.
glm::vec4 colour3(const std::vector<double>& list) {
    return list.size() >= 3 ? float3(glm::dvec3(list[0], list[1], list[2])) : glm::vec4(0.0f);
}

std::uint32_t toUInt32(std::int64_t value) {
    // A negative number becomes 0 instead of wrapping to a huge unsigned one.
    return std::uint32_t(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

bool isSRGBCloudFormat(gpu::PixelFormat format) {
    using F = gpu::PixelFormat;
    switch (format) {
    case F::astc_4x4_sRGB:
    case F::astc_5x5_sRGB:
    case F::astc_6x6_sRGB:
    case F::astc_8x8_sRGB:
    case F::astc_10x10_sRGB:
    case F::rgba8Unorm_sRGB:
    case F::bgra8Unorm_sRGB:
    case F::r8Unorm_sRGB: return true;
    default: return false;
    }
}

struct Band {
    double base = 0;
    double extinction = 0;
    double density = 1;
};

/// The cloud bands: rows of at least two numbers with a base below the top, the eight lowest in a
/// stable ascending order of their bases (rows with equal bases keep their file order); the one
/// default band when none is left.
std::size_t selectBands(const data::PlanetManifest::Clouds& clouds, double top, std::array<Band, 8>& bands) {
    std::size_t n = 0;
    if (clouds.bands)
        for (const auto& row : *clouds.bands) {
            // The negated comparison also drops a row whose base is NaN.
            if (row.size() < 2 || !(row[0] < top)) continue;
            const Band band{row[0], row[1], row.size() >= 3 ? row[2] : 1.0};
            // After every kept band of an equal or lower base: the stable order.
            std::size_t at = n;
            while (at > 0 && bands[at - 1].base > band.base) --at;
            // With eight bands held, a row that sorts last is dropped here; one that sorts lower
            // is inserted below and pushes the highest band out.
            if (at == bands.size()) continue;
            if (n < bands.size()) ++n;
            for (std::size_t i = n - 1; i > at; --i) bands[i] = bands[i - 1];
            bands[at] = band;
        }
    if (n == 0) {
        // This band is not checked against the top altitude, unlike the rows above.
        bands[0] = {clouds.baseAltitude.value_or(47500.0), clouds.cloudExtinction.value_or(0.0012), 1.0};
        n = 1;
    }
    return n;
}

} // namespace

// Lowers the pose's altitude by radius * flattening * sin²(latitude), to first order the depth of
// a flattened body's surface below its equatorial radius. A radius of 6,000,000 and a flattening
// of 0.003 take off nothing at the equator, 9,000 at 45 degrees and 18,000 at a pole.
double cameraAltitude(const data::CameraPose& camera, double radius, double flattening) {
    const double s = std::sin(camera.latDeg * degree);
    return camera.altitude - radius * flattening * s * s;
}

double pixelAngle(double fovYDeg, double renderHeight) {
    // Twice the tangent of the half angle is the image height at distance 1, shared out over the
    // rows: 50 degrees over 1000 rows gives about 0.00093 radians. A height below 1 counts as 1,
    // which rules out a division by zero.
    return 2.0 * std::tan(usableFovY(fovYDeg) * degree / 2.0) / std::max(renderHeight, 1.0);
}

void fillHeader(gpu::NBFrameUniforms& u, const HeaderInput& in) {
    // Every byte, the padding and the layer records' non-zero defaults included.
    std::memset(static_cast<void*>(&u), 0, sizeof u);
    const data::PlanetManifest& m = in.manifest;
    const data::CameraPose& camera = in.camera;

    u.viewProj = data::f4(in.viewProj);
    const data::CameraPose::Basis basis = camera.basisENU();
    u.cameraRight = float3(basis.right);
    u.cameraUp = float3(basis.up);
    u.cameraBack = float3(-basis.forward);

    const data::CameraMath::ENU enu = data::CameraMath::enuBasis(camera.lonDeg, camera.latDeg);
    // The dot products turn the body-fixed direction into east, north and up at the camera, so a
    // Sun straight overhead becomes (0, 0, 1).
    const glm::dvec3 sun(glm::dot(in.sunDirection, enu.east), glm::dot(in.sunDirection, enu.north),
                         glm::dot(in.sunDirection, enu.up));
    const double sunLength = glm::length(sun);
    // Otherwise the direction keeps the zero left by the clearing above.
    if (sunLength > 0.0 && std::isfinite(sunLength)) u.sunENU = float3(sun / sunLength);

    const double lat = camera.latDeg * degree;
    u.cameraAltitude = float(cameraAltitude(camera, m.radius, m.flattening));
    u.cameraLonDeg = float(camera.lonDeg);
    u.cameraLatDeg = float(camera.latDeg);
    u.sinLat = float(std::sin(lat));
    u.cosLat = float(std::cos(lat));
    u.latRad = float(lat);
    u.radius = float(m.radius);
    u.flattening = float(m.flattening);
    u.tanHalfFovY = float(std::tan(usableFovY(camera.fovYDeg) * degree / 2.0));
    u.aspect = in.aspect > 0.0 && std::isfinite(in.aspect) ? float(in.aspect) : float(16.0 / 9.0);
    u.time = float(in.time);
    // The factors multiply and a missing one counts as 1: an input of 1.5 with a manifest value of
    // 2 gives 3.
    u.exposure = float(in.exposure * m.exposure.value_or(1.0) * in.exposureMul.value_or(1.0));

    const auto& atmosphere = m.atmosphere ? *m.atmosphere : data::PlanetManifest::Atmosphere::none();
    u.atmosphereHeight = float(atmosphere.height);
    u.atmosphereScaleHeight = float(atmosphere.scaleHeight);
    u.fogDensity = float(atmosphere.fogDensity);
    u.fogColor = colour3(atmosphere.fogColor);
    u.sunColor = colour3(atmosphere.sunColor);
}

void multiplyExposure(gpu::NBFrameUniforms& u, double factor) { u.exposure = float(double(u.exposure) * factor); }

void fillLightingAndDetail(gpu::NBFrameUniforms& u, const DetailInput& in) {
    const data::PlanetManifest& m = in.manifest;
    double lighting = 0;
    // The setting beats everything. Next comes the site's Earth relief, which counts only if the
    // manifest has an Earth part too, then the manifest's strength, then 0.5.
    if (in.lightingStrengthSetting) {
        lighting = *in.lightingStrengthSetting;
    } else {
        lighting = m.lightingStrength.value_or(0.5);
        if (m.earth && in.earth && in.earth->relief) lighting = *in.earth->relief;
    }
    u.lightingStrength = float(lighting);
    u.ambient = float(m.ambient.value_or(0.25));
    u.layerCount = std::uint32_t(std::min<std::size_t>(in.layerCount, std::numeric_limits<std::uint32_t>::max()));
    u.debugFlags = in.debugFlags;
    u.skySamples = toUInt32(in.skySamples);
    u.enhanced = in.surfaceDetail != 0 ? 1u : 0u;

    using Detail = data::PlanetManifest::Detail;
    const Detail* d = m.detail ? &*m.detail : nullptr;
    // Takes the key as a pointer to member, so that a missing detail block and a missing single
    // key both lead to the fallback. A key that is present with the value 0 is kept.
    const auto detail = [d](std::optional<double> Detail::*key, double fallback) {
        return float(d && (d->*key) ? *(d->*key) : fallback);
    };
    u.finestMetres = detail(&Detail::finestMetres, 0.05);
    // On a planet with an Earth part the tiles stay hidden unless the site's Earth block asks for
    // detail.
    const bool earthHidesTiles = m.earth && !(in.earth && in.earth->detail.value_or(false));
    // Zero stands for no terrain tiles, whether none are loaded or they are hidden.
    u.terrainTileMetres = in.hasDetailTiles && !earthHidesTiles ? detail(&Detail::terrainTileMetres, 64.0) : 0.0f;
    u.regolithTileMetres = detail(&Detail::regolithTileMetres, 4.0);
    u.rockiness = detail(&Detail::rockiness, 0.5);
    u.albedoStrength = detail(&Detail::albedoStrength, 0.3);
    u.hurst = detail(&Detail::hurst, 0.75);
    u.anchorMetres = detail(&Detail::anchorMetres, 60.0);
    u.anchorAmplitude = detail(&Detail::anchorAmplitude, 2.5);
    u.terrainRmsMetres = detail(&Detail::terrainRmsMetres, 1.0);
    u.regolithRmsMetres = detail(&Detail::regolithRmsMetres, 0.05);
    u.residualGain =
        in.residualGainOverride ? float(*in.residualGainOverride) : detail(&Detail::residualGain, 1.0);
    u.detailTier = std::uint32_t(std::clamp<std::int64_t>(in.detailTier, 0, 2));
    u.albedoLinear = m.albedoLinear.value_or(false) ? 1.0f : 0.0f;
    u.irregular = m.irregular.value_or(false) ? 1.0f : 0.0f;
}

gpu::NBClouds cloudUniforms(const CloudInput& in) {
    using Clouds = data::PlanetManifest::Clouds;
    const Clouds& c = in.clouds;
    const double h = in.cameraAltitude;
    const double radius = in.manifest.radius;
    const double lat = in.camera.latDeg * degree;
    gpu::NBClouds r;

    r.cloudColor = float3(Clouds::colour(c.cloudColor, {0.9, 0.88, 0.81}));
    r.insideColor = float3(Clouds::colour(c.insideColor, {0.93, 0.97, 0.9}));
    r.belowColor = float3(Clouds::colour(c.belowColor, {0.85, 0.97, 0.8}));

    // The drift wraps at a whole number of coverage patterns, so that the pattern never jumps.
    const double noisePeriod = c.noisePeriod.value_or(8000.0);
    const double coveragePeriod = c.coveragePeriod.value_or(64000.0);
    // With the defaults this is 8000 * 4 * 8 = 256,000 m, which holds 32 noise periods and 4
    // coverage periods. A coverage period under half the noise period rounds to 0, and wrapInto
    // then leaves the drift unwrapped.
    const double driftPeriod = noisePeriod * 4.0 * std::round(coveragePeriod / noisePeriod);
    // Wind travel plus the camera's longitude as an arc length on its circle of latitude; at 60
    // m/s an hour adds 216,000 m.
    const double eastward = in.time * c.windSpeed.value_or(60.0) + in.camera.lonDeg * radius * std::cos(lat) * degree;
    r.driftOrigin = glm::vec2(float(wrapInto(eastward, driftPeriod)), float(wrapInto(radius * lat, driftPeriod)));

    const double cloudExtinction = c.cloudExtinction.value_or(0.0012);
    const glm::dvec3 falloff = c.lightFalloff ? c.lightFalloff->value : glm::dvec3(3e-5);
    // Expressed relative to the cloud extinction: 3e-5 / 0.0012 = 0.025. span() keeps an
    // extinction of zero from dividing by zero.
    r.lightFalloff = float3(falloff / span(cloudExtinction));

    const double fog = in.manifest.atmosphere ? in.manifest.atmosphere->fogDensity : 0.0;
    // Without its own clear-air extinction the deck takes the atmosphere's fog density for all
    // three channels, or 0 when there is no atmosphere.
    const glm::dvec3 clear = c.clearExtinction ? c.clearExtinction->value : glm::dvec3(fog);
    const double gainGround = c.clearGainGround.value_or(1.0), gain = c.clearGain.value_or(1.0);
    const double gainAltitude = span(c.clearGainAltitude.value_or(3000.0));
    // The gain eases from its ground value to its upper value over the gain altitude: with 1 at
    // the ground, 3 above and 3000 m, a camera at 1500 m gets 2.
    r.clearExtinction = float3(clear * (gainGround + (gain - gainGround) * smoothstep(h / gainAltitude)));

    const double top = c.topAltitude.value_or(70000.0);
    r.topAltitude = float(top);
    r.baseAltitude = float(c.baseAltitude.value_or(47500.0));
    r.hazeBaseAltitude = float(c.hazeBaseAltitude.value_or(31000.0));
    r.cloudExtinction = float(cloudExtinction);
    r.hazeExtinction = float(c.hazeExtinction.value_or(0.0001));
    r.markingStrength = float(c.markingStrength.value_or(1.0));
    r.minHeight = float(in.manifest.minHeight);

    std::uint32_t flags = gpu::NBCloudFlags::deck;
    if (in.cloudTextureFormat) {
        flags |= gpu::NBCloudFlags::texture;
        // This bit is set only together with the texture bit.
        if (isSRGBCloudFormat(*in.cloudTextureFormat)) flags |= gpu::NBCloudFlags::sRGBTexture;
    }
    if (in.hasCloudNoise) flags |= gpu::NBCloudFlags::noise;
    r.textureFlags = flags;

    if (in.hasCloudNoise) {
        // The fine structure fades in above s0..s1 and out above s2..s3; a list of fewer than four
        // altitudes keeps it everywhere.
        double w = 1.0;
        const auto& list = c.structureAltitudes;
        if (!list || list->size() >= 4) {
            std::array<double, 4> s{18000.0, 25000.0, top + 60000.0, top + 150000.0};
            if (list) std::copy_n(list->begin(), 4, s.begin());
            // The product of a fade in and a fade out: with the default altitudes and top, 21,500
            // m is halfway through the first and gives 0.5. span() covers two equal altitudes.
            w = smoothstep((h - s[0]) / span(s[1] - s[0])) * (1.0 - smoothstep((h - s[2]) / span(s[3] - s[2])));
        }
        r.structureWeight = float(w * in.cloudStructure);
    }

    r.limbExtinction = float(c.limbExtinction.value_or(0.00015));
    r.limbScaleHeight = float(c.limbScaleHeight.value_or(4000.0));
    r.minnaertK = float(c.minnaertK.value_or(1.2));
    const double hidden = c.sunHiddenAltitude.value_or(57000.0), visible = c.sunVisibleAltitude.value_or(64000.0);
    // Halfway between the default limits, at 60,500 m, the Sun counts as half visible.
    r.sunVisibility = float(smoothstep((h - hidden) / span(visible - hidden)));
    // The blend is centred on the deck's top and reaches 1000 m each way: for a top of 70,000 m it
    // is 0 at 69,000, 0.5 at 70,000 and 1 at 71,000.
    r.deckTopBlend = float(smoothstep((h - (top - 1000.0)) / 2000.0));
    r.pixelAngle = float(in.pixelAngle);

    std::array<Band, 8> bands;
    const std::size_t n = selectBands(c, top, bands);
    r.bandCount = std::uint32_t(n);
    double depthAbove = 0;
    // Runs from the highest slot down because each band needs the optical depth of those above it.
    // Bands of extinction 0.001 from 47,500 m and 0.002 from 60,000 m under a top of 70,000 m give
    // the upper one a depth above of 0 and the lower one 0.002 * 10,000 = 20.
    for (std::size_t i = 8; i-- > 0;) {
        if (i >= n) {
            // An unused slot starts at the top of the deck, so the bases stay in ascending order
            // over the whole array.
            r.bandBase[i] = float(top);
            continue;
        }
        // A band ends where the next one begins, and the highest ends at the deck's top.
        const double bandTop = i + 1 < n ? bands[i + 1].base : top;
        r.bandBase[i] = float(bands[i].base);
        r.bandExtinction[i] = float(bands[i].extinction);
        r.bandDepthAbove[i] = float(depthAbove);
        r.bandDensity[i] = float(bands[i].density);
        // Added after the band's own value is stored, so that it counts only for lower bands. The
        // maximum with 0 matters for a default band whose base lies above the top.
        depthAbove += bands[i].extinction * std::max(0.0, bandTop - bands[i].base);
    }

    r.markDark = float3(Clouds::colour(c.markDark, {0.72, 0.6, 0.42}));
    r.markBright = float3(Clouds::colour(c.markBright, {1.05, 1.04, 1.0}));
    r.noisePeriod = float(noisePeriod);
    r.noisePeriodVertical = float(c.noisePeriodVertical.value_or(3000.0));
    r.coveragePeriod = float(coveragePeriod);
    r.holeStrength = float(c.holeStrength.value_or(0.5));
    r.shadowStrength = float(c.shadowStrength.value_or(1.2));
    r.lobeStrength = float(c.lobeStrength.value_or(1.0));
    // Kept within 1 to 12 whatever the manifest says.
    r.nearSteps = std::int32_t(std::clamp<std::int64_t>(c.nearSteps.value_or(5), 1, 12));
    r.densityBrightness = float(c.densityBrightness.value_or(0.4));
    return r;
}

void fillClouds(gpu::NBFrameUniforms& u, const CloudInput& in) {
    u.clouds = cloudUniforms(in);
    // Scales the stored exposure in place, so a second call on the same header would apply the
    // cloud factor twice.
    multiplyExposure(u, in.clouds.exposure(in.cameraAltitude));
}

void fillLayers(gpu::NBFrameUniforms& u, const LayerInput& in) {
    // Slots past the last layer must not keep records from an earlier fill.
    std::memset(static_cast<void*>(u.layers), 0, sizeof u.layers);
    const data::CameraPose& camera = in.camera;
    const double lat = camera.latDeg * degree;
    const double northward = in.radius * lat;
    // 320 tiles make one period, 1280 m for a tile of 4 m. The lower limit matters because
    // wrapInto does not wrap at all for a period of zero.
    const double regolithPeriod = std::max(320.0 * double(u.regolithTileMetres), 0.001);
    // Layers beyond the array's size are left out.
    const std::size_t count = std::min<std::size_t>(in.layers.size(), std::size(u.layers));
    for (std::size_t i = 0; i < count; ++i) {
        const data::LoadedLayer& layer = in.layers[i];
        gpu::NBLayer record = layer.uniforms;
        // A layer's own anchor size wins when positive; otherwise the planet-wide one applies,
        // where 60 m gives a period of 2400 m.
        const double anchor = record.anchorMetres > 0.0f ? double(record.anchorMetres) : double(u.anchorMetres);
        const double anchorPeriod = std::max(40.0 * anchor, 0.001);
        // East-west metres from the layer's centre meridian, and north-south metres from the equator.
        const double centreLon = double(record.originDeg.x) + 0.5 * double(record.sizeDeg.x);
        // Wrapping the difference takes the short way round the date line: a camera at 179 and a
        // centre at -179 degrees are 358 apart, which becomes -2.
        const double eastward = in.radius * std::cos(lat) * wrap180(camera.lonDeg - centreLon) * degree;
        record.detailOriginM = glm::vec2(float(wrapInto(eastward, anchorPeriod)), float(wrapInto(northward, anchorPeriod)));
        record.regolithOriginM =
            glm::vec2(float(wrapInto(eastward, regolithPeriod)), float(wrapInto(northward, regolithPeriod)));
        const auto& origin = layer.descriptor.originDeg;
        // The descriptor's origin is preferred when it holds both numbers. The camera's position
        // is subtracted in double and only the difference is narrowed, since a float near 180
        // degrees has steps of about 0.000015 degrees.
        const double originLon = origin.size() >= 2 ? origin[0] : double(record.originDeg.x);
        const double originLat = origin.size() >= 2 ? origin[1] : double(record.originDeg.y);
        record.originRelDeg = glm::vec2(float(wrap180(originLon - camera.lonDeg)), float(originLat - camera.latDeg));
        u.layers[i] = record;
    }
}

} // namespace render::FrameUniforms
