#pragma once

#include "platform/gpu/RecordLayout.hpp"

#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>

namespace gpu {

/// The Earth's atmosphere, clouds, night and strata for one frame (448 bytes), bound by the Earth's
/// terrain, sky, table and probe passes and mirrored by NB_EARTH_UNIFORMS in
/// shaders/include/nb_earth.glsl. Coefficients are per metre, altitudes and widths in metres,
/// directions in the camera's east-north-up frame.
struct NBEarthUniforms {
    glm::vec4 rayleigh{0};     // xyz scattering per channel, w scale height
    glm::vec4 mie{0};          // scattering, extinction, scale height, phase asymmetry g
    glm::vec4 ozone{0};        // xyz absorption per channel, w altitude of the layer's peak
    glm::vec4 shape{0};        // ozone half-width, top of the atmosphere, ground albedo, flattening
    glm::vec4 sun{0};          // xyz sunlight colour, w the Sun's angular radius (radians)
    glm::vec4 moon{0};         // xyz unit direction, w illuminance as a fraction of the Sun's
    glm::vec4 cloud{0};        // altitude, albedo, opacity, shadow strength
    glm::vec4 cloudSite{0};    // the site's regional cloud window
    glm::vec4 nightSite{0};    // the site's regional night-lights window
    glm::vec4 night{0};        // xyz night-light radiance, w decode exponent of the map
    glm::vec4 ocean{0};        // mean square slope, colour variation, sky reflection, water albedo scale
    glm::vec4 airglow{0};      // xyz upper layer radiance / 15039.6, w its altitude
    glm::vec4 airglow2{0};     // xyz lower layer radiance / 12533, w its altitude
    glm::vec4 airglowWidth{0}; // widths of the two layers, cloud detail, the frame's time
    glm::vec4 aurora{0};
    glm::vec4 auroraWindow{0};
    glm::vec4 auroraColor0{0};
    glm::vec4 auroraColor1{0};
    glm::vec4 auroraColor2{0};
    glm::vec4 polePole{0};     // xyz the north pole's direction, w the planet's radius
    glm::vec4 exposure{0};     // (1, 0, 0, the sky view's exposure scale or 0)
    glm::vec4 night2{0};       // cd/m2 per unit / exposure, adapted luminance, mesopic factor, night ground lux / 128000
    glm::vec4 skyGlow{0};      // night sky glow per channel
    glm::vec4 strata{0};       // zMin, 1 / (zMax - zMin), dip x, dip y
    glm::vec4 strataRef{0};    // longitude and latitude offset (degrees), metres per degree of each
    glm::vec4 strata2{0};      // base, wall settings 1 and 2, blur width (negated: debug view)
    glm::vec4 aerial{0};       // x the exposure scale of the aerial-perspective volume, y the camera's
                               // altitude above the ellipsoid (the observer of every Earth table and march)
    std::uint32_t flags = 0;   // NBEarthFlags
    std::uint32_t skySteps = 0;
    std::uint32_t terrainSteps = 0;
    std::uint32_t msSteps = 0;
};
NB_RECORD_SIZE(NBEarthUniforms, 448);
NB_RECORD_FIELD(NBEarthUniforms, rayleigh, 0);
NB_RECORD_FIELD(NBEarthUniforms, mie, 16);
NB_RECORD_FIELD(NBEarthUniforms, ozone, 32);
NB_RECORD_FIELD(NBEarthUniforms, shape, 48);
NB_RECORD_FIELD(NBEarthUniforms, sun, 64);
NB_RECORD_FIELD(NBEarthUniforms, moon, 80);
NB_RECORD_FIELD(NBEarthUniforms, cloud, 96);
NB_RECORD_FIELD(NBEarthUniforms, cloudSite, 112);
NB_RECORD_FIELD(NBEarthUniforms, nightSite, 128);
NB_RECORD_FIELD(NBEarthUniforms, night, 144);
NB_RECORD_FIELD(NBEarthUniforms, ocean, 160);
NB_RECORD_FIELD(NBEarthUniforms, airglow, 176);
NB_RECORD_FIELD(NBEarthUniforms, airglow2, 192);
NB_RECORD_FIELD(NBEarthUniforms, airglowWidth, 208);
NB_RECORD_FIELD(NBEarthUniforms, aurora, 224);
NB_RECORD_FIELD(NBEarthUniforms, auroraWindow, 240);
NB_RECORD_FIELD(NBEarthUniforms, auroraColor0, 256);
NB_RECORD_FIELD(NBEarthUniforms, auroraColor1, 272);
NB_RECORD_FIELD(NBEarthUniforms, auroraColor2, 288);
NB_RECORD_FIELD(NBEarthUniforms, polePole, 304);
NB_RECORD_FIELD(NBEarthUniforms, exposure, 320);
NB_RECORD_FIELD(NBEarthUniforms, night2, 336);
NB_RECORD_FIELD(NBEarthUniforms, skyGlow, 352);
NB_RECORD_FIELD(NBEarthUniforms, strata, 368);
NB_RECORD_FIELD(NBEarthUniforms, strataRef, 384);
NB_RECORD_FIELD(NBEarthUniforms, strata2, 400);
NB_RECORD_FIELD(NBEarthUniforms, aerial, 416);
NB_RECORD_FIELD(NBEarthUniforms, flags, 432);
NB_RECORD_FIELD(NBEarthUniforms, skySteps, 436);
NB_RECORD_FIELD(NBEarthUniforms, terrainSteps, 440);
NB_RECORD_FIELD(NBEarthUniforms, msSteps, 444);

/// Bits of `NBEarthUniforms::flags`.
namespace NBEarthFlags {
constexpr std::uint32_t clouds = 0x1;          // the global cloud layer is drawn
constexpr std::uint32_t siteClouds = 0x2;      // the site's regional cloud window
constexpr std::uint32_t nightLights = 0x4;     // the world's night-lights map is loaded
constexpr std::uint32_t siteNight = 0x8;       // the site's regional night-lights window
constexpr std::uint32_t enhanced = 0x10;       // enhanced surface detail
constexpr std::uint32_t moonLight = 0x20;      // the Moon lights the scene
constexpr std::uint32_t airglow = 0x40;
constexpr std::uint32_t always = 0x100;
constexpr std::uint32_t lowEnd = 0x200;
constexpr std::uint32_t skyView = 0x400;       // the sky pass reads the sky-view table
constexpr std::uint32_t spectral = 0x800;
constexpr std::uint32_t strata = 0x1000;
constexpr std::uint32_t aerial = 0x2000;       // the aerial-perspective volume is valid
constexpr std::uint32_t spectralSky = 0x4000;  // spectral sky only (low-end class above the atmosphere)
constexpr std::uint32_t groundAir = 0x8000;    // the ground's air kernel worked out the air at its vertices
} // namespace NBEarthFlags

} // namespace gpu
