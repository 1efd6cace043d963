#pragma once

#include "gpu/NBClouds.hpp"
#include "gpu/NBLayer.hpp"
#include "platform/gpu/RecordLayout.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>

namespace gpu {

/// The per-frame record every pass of a frame reads (1488 bytes), mirrored by NB_FRAME_UNIFORMS in
/// shaders/include/nb_records.glsl. The frame zeroes it, fills it on the CPU in a fixed order and
/// copies it once into the slot's "Uniforms i" buffer. Three-component values are stored in 16 bytes
/// (x, y, z and a fourth float that stays 0); directions are in the camera's east-north-up frame.
struct NBFrameUniforms {
    glm::mat4 viewProj{0};         // projection x view (the view carries no translation)
    glm::vec4 cameraRight{0};
    glm::vec4 cameraUp{0};
    glm::vec4 cameraBack{0};       // minus the camera's forward vector
    glm::vec4 sunENU{0};           // unit vector towards the Sun; z is the sine of its elevation
    float cameraAltitude = 0;      // metres above the ellipsoid
    float cameraLonDeg = 0;
    float cameraLatDeg = 0;
    float sinLat = 0;
    float cosLat = 0;
    float latRad = 0;
    float radius = 0;
    float flattening = 0;
    float tanHalfFovY = 0;
    float aspect = 0;
    float time = 0;                // site time, seconds
    float exposure = 0;
    float atmosphereHeight = 0;
    float atmosphereScaleHeight = 0;
    float fogDensity = 0;
    float _reserved0 = 0;
    glm::vec4 fogColor{0};
    glm::vec4 sunColor{0};
    float _reserved1[8] = {};
    float lightingStrength = 0;
    float ambient = 0;
    std::uint32_t layerCount = 0;
    std::uint32_t debugFlags = 0;
    std::uint32_t skySamples = 0;
    std::uint32_t enhanced = 0;
    float finestMetres = 0;
    float terrainTileMetres = 0;   // 0 when no terrain detail tiles are drawn
    float regolithTileMetres = 0;
    float rockiness = 0;
    float albedoStrength = 0;
    float hurst = 0;
    float anchorMetres = 0;
    float anchorAmplitude = 0;
    float terrainRmsMetres = 0;
    float regolithRmsMetres = 0;
    float residualGain = 0;
    std::uint32_t detailTier = 0;
    float albedoLinear = 0;
    float irregular = 0;
    NBClouds clouds;               // zero on a world without a cloud deck
    NBLayer layers[5];             // zero past the active layers

    // The sky block, written by the sky renderer.
    glm::vec4 starRotation[3]{};   // star sphere orientation in the camera's ENU frame (w = 0)
    glm::vec4 earthRotation[3]{};  // the Earth disc's body rotation, three columns
    glm::vec4 earthDisc{0};        // direction / radius in xyz, angular radius in w
    glm::vec4 earthSun{0};         // the Earth's sun direction in xyz, albedo scale in w
    glm::vec4 sun{0};              // angular radius, 1 / (0.8 radius^2), glare strength, transmittance
    glm::vec4 stars{0};            // brightness, size in pixels, 0.00025, debug
    glm::vec4 skyExtinction{0};    // optical depths
    glm::vec4 drawable{0};         // width, height, pixel angle, the Earth's night-light radiance
    std::uint32_t skyFlags = 0;    // NBSkyFlags
    float angle14Deg = 0;          // 14 degrees in radians
    float earthCloudAlbedo = 0;
    float earthMoonTerm = 0;
    glm::vec4 eyeStarTest{0};
    glm::vec4 eyeGrid{0};
};
NB_RECORD_SIZE(NBFrameUniforms, 1488);
NB_RECORD_FIELD(NBFrameUniforms, viewProj, 0);
NB_RECORD_FIELD(NBFrameUniforms, cameraRight, 64);
NB_RECORD_FIELD(NBFrameUniforms, cameraUp, 80);
NB_RECORD_FIELD(NBFrameUniforms, cameraBack, 96);
NB_RECORD_FIELD(NBFrameUniforms, sunENU, 112);
NB_RECORD_FIELD(NBFrameUniforms, cameraAltitude, 128);
NB_RECORD_FIELD(NBFrameUniforms, cameraLonDeg, 132);
NB_RECORD_FIELD(NBFrameUniforms, cameraLatDeg, 136);
NB_RECORD_FIELD(NBFrameUniforms, sinLat, 140);
NB_RECORD_FIELD(NBFrameUniforms, cosLat, 144);
NB_RECORD_FIELD(NBFrameUniforms, latRad, 148);
NB_RECORD_FIELD(NBFrameUniforms, radius, 152);
NB_RECORD_FIELD(NBFrameUniforms, flattening, 156);
NB_RECORD_FIELD(NBFrameUniforms, tanHalfFovY, 160);
NB_RECORD_FIELD(NBFrameUniforms, aspect, 164);
NB_RECORD_FIELD(NBFrameUniforms, time, 168);
NB_RECORD_FIELD(NBFrameUniforms, exposure, 172);
NB_RECORD_FIELD(NBFrameUniforms, atmosphereHeight, 176);
NB_RECORD_FIELD(NBFrameUniforms, atmosphereScaleHeight, 180);
NB_RECORD_FIELD(NBFrameUniforms, fogDensity, 184);
NB_RECORD_FIELD(NBFrameUniforms, _reserved0, 188);
NB_RECORD_FIELD(NBFrameUniforms, fogColor, 192);
NB_RECORD_FIELD(NBFrameUniforms, sunColor, 208);
NB_RECORD_FIELD(NBFrameUniforms, _reserved1, 224);
NB_RECORD_FIELD(NBFrameUniforms, lightingStrength, 256);
NB_RECORD_FIELD(NBFrameUniforms, ambient, 260);
NB_RECORD_FIELD(NBFrameUniforms, layerCount, 264);
NB_RECORD_FIELD(NBFrameUniforms, debugFlags, 268);
NB_RECORD_FIELD(NBFrameUniforms, skySamples, 272);
NB_RECORD_FIELD(NBFrameUniforms, enhanced, 276);
NB_RECORD_FIELD(NBFrameUniforms, finestMetres, 280);
NB_RECORD_FIELD(NBFrameUniforms, terrainTileMetres, 284);
NB_RECORD_FIELD(NBFrameUniforms, regolithTileMetres, 288);
NB_RECORD_FIELD(NBFrameUniforms, rockiness, 292);
NB_RECORD_FIELD(NBFrameUniforms, albedoStrength, 296);
NB_RECORD_FIELD(NBFrameUniforms, hurst, 300);
NB_RECORD_FIELD(NBFrameUniforms, anchorMetres, 304);
NB_RECORD_FIELD(NBFrameUniforms, anchorAmplitude, 308);
NB_RECORD_FIELD(NBFrameUniforms, terrainRmsMetres, 312);
NB_RECORD_FIELD(NBFrameUniforms, regolithRmsMetres, 316);
NB_RECORD_FIELD(NBFrameUniforms, residualGain, 320);
NB_RECORD_FIELD(NBFrameUniforms, detailTier, 324);
NB_RECORD_FIELD(NBFrameUniforms, albedoLinear, 328);
NB_RECORD_FIELD(NBFrameUniforms, irregular, 332);
NB_RECORD_FIELD(NBFrameUniforms, clouds, 336);
NB_RECORD_FIELD(NBFrameUniforms, layers, 688);
NB_RECORD_FIELD(NBFrameUniforms, starRotation, 1248);
NB_RECORD_FIELD(NBFrameUniforms, earthRotation, 1296);
NB_RECORD_FIELD(NBFrameUniforms, earthDisc, 1344);
NB_RECORD_FIELD(NBFrameUniforms, earthSun, 1360);
NB_RECORD_FIELD(NBFrameUniforms, sun, 1376);
NB_RECORD_FIELD(NBFrameUniforms, stars, 1392);
NB_RECORD_FIELD(NBFrameUniforms, skyExtinction, 1408);
NB_RECORD_FIELD(NBFrameUniforms, drawable, 1424);
NB_RECORD_FIELD(NBFrameUniforms, skyFlags, 1440);
NB_RECORD_FIELD(NBFrameUniforms, angle14Deg, 1444);
NB_RECORD_FIELD(NBFrameUniforms, earthCloudAlbedo, 1448);
NB_RECORD_FIELD(NBFrameUniforms, earthMoonTerm, 1452);
NB_RECORD_FIELD(NBFrameUniforms, eyeStarTest, 1456);
NB_RECORD_FIELD(NBFrameUniforms, eyeGrid, 1472);

/// Bits of `NBFrameUniforms::skyFlags`.
namespace NBSkyFlags {
constexpr std::uint32_t stars = 0x1;
constexpr std::uint32_t sunDisc = 0x2;     // the Sun disc is drawn, with its visibility query
constexpr std::uint32_t earthDisc = 0x4;
constexpr std::uint32_t sunGlare = 0x8;
constexpr std::uint32_t skyPlanets = 0x10;
} // namespace NBSkyFlags

/// Bits of `NBFrameUniforms::debugFlags`.
namespace NBDebugFlags {
constexpr std::uint32_t levels = 0x1;      // colour the ground by clipmap level
constexpr std::uint32_t hideGeometry = 0x2; // terrain and mesh geometry are not drawn
constexpr std::uint32_t detail = 0x10;     // show the surface-detail contribution
} // namespace NBDebugFlags

} // namespace gpu
