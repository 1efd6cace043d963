#pragma once

#include "platform/gpu/RecordLayout.hpp"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <cstdint>

namespace gpu {

/// One cloud-map layer of a giant's disc (48 bytes), mirrored by `NBGiantLayer` in
/// shaders/include/nb_giant.glsl.
struct NBGiantLayer {
    glm::vec2 originDeg{0}; // longitude and latitude of the map's origin; (0, 0) for polar caps
    glm::vec2 sizeDeg{0};   // the map's extent; a polar cap's colatitude radius twice
    glm::vec2 texelDeg{0};  // one texel of mip level 0, degrees
    float blendMargin = 0;
    float maxLod = 0;       // the texture's highest mip level
    float lowLod = 0;       // the coarse level the flow samples, filled every frame
    std::uint32_t kind = 0; // 0 rectangle, 1 north polar cap, 2 south polar cap
    std::uint32_t flags = 0; // NBGiantLayerFlags
    float gain = 1;
};
NB_RECORD_SIZE(NBGiantLayer, 48);
NB_RECORD_FIELD(NBGiantLayer, originDeg, 0);
NB_RECORD_FIELD(NBGiantLayer, sizeDeg, 8);
NB_RECORD_FIELD(NBGiantLayer, texelDeg, 16);
NB_RECORD_FIELD(NBGiantLayer, blendMargin, 24);
NB_RECORD_FIELD(NBGiantLayer, maxLod, 28);
NB_RECORD_FIELD(NBGiantLayer, lowLod, 32);
NB_RECORD_FIELD(NBGiantLayer, kind, 36);
NB_RECORD_FIELD(NBGiantLayer, flags, 40);
NB_RECORD_FIELD(NBGiantLayer, gain, 44);

namespace NBGiantLayerFlags {
constexpr std::uint32_t global = 0x1;   // the base layer covers the whole sphere
constexpr std::uint32_t coverage = 0x2; // the layer covers what lies under it
} // namespace NBGiantLayerFlags

/// One vortex: (longitude, latitude, semi-axis in longitude, semi-axis in latitude) in degrees, then
/// (rate in radians per second, core, edge, 0).
struct NBGiantVortex {
    glm::vec4 shape{0};
    glm::vec4 motion{0};
};
NB_RECORD_SIZE(NBGiantVortex, 32);

/// The giant's disc block (640 bytes per frame slot), bound at fragment buffer 1 of the disc pass and
/// mirrored by `NB_GIANT_UNIFORMS` in shaders/include/nb_giant.glsl. Lengths are in units of the
/// equatorial radius R unless a field says otherwise; directions are body-fixed with z to the north.
struct NBGiantUniforms {
    glm::vec4 east{0};
    glm::vec4 north{0};
    glm::vec4 up{0};
    glm::vec4 colorMatrix[3]{}; // columns
    glm::vec4 cameraPosition{0};
    glm::vec4 sunDirection{0};
    glm::vec4 ringPole{0};
    glm::vec4 hazeColor{0};
    glm::vec4 noDataColor{0};
    glm::vec4 nightColor{0};
    float flattening = 0;
    float inversePolarFactor = 0; // 1 / (1 - f)
    float radius = 0;             // metres
    float minnaertK = 0;
    float flowPhase = 0;          // seconds
    float timeLapse = 0;
    float flowCycle = 0;
    float lowpassDeg = 0;
    float hazeExtinction = 0;
    float hazeScaleHeight = 0;
    float hazeG = 0;
    float hazeStrength = 0;
    float detailStrength = 0;
    float detailPeriod = 0;
    glm::vec2 ringRadii{0};
    float ringShine = 0;
    float ringBrightness = 0;
    float pixelAngle = 0;
    float albedoGain = 0;
    std::uint32_t layerCount = 0;
    std::uint32_t vortexCount = 0;
    std::uint32_t flags = 0; // NBGiantFlags
    float hexagonColatDeg = 0;
    float hexagonWidthDeg = 0;
    float hexagonOrientationDeg = 0;
    float one = 1;
    float ringOpacity = 0;
    // The layers start on 16 bytes, where a uniform block places an array of structs.
    std::uint32_t _pad0[4]{};
    NBGiantLayer layers[4]{};
    NBGiantVortex vortices[4]{};
};
NB_RECORD_SIZE(NBGiantUniforms, 640);
NB_RECORD_FIELD(NBGiantUniforms, east, 0);
NB_RECORD_FIELD(NBGiantUniforms, north, 16);
NB_RECORD_FIELD(NBGiantUniforms, up, 32);
NB_RECORD_FIELD(NBGiantUniforms, colorMatrix, 48);
NB_RECORD_FIELD(NBGiantUniforms, cameraPosition, 96);
NB_RECORD_FIELD(NBGiantUniforms, sunDirection, 112);
NB_RECORD_FIELD(NBGiantUniforms, ringPole, 128);
NB_RECORD_FIELD(NBGiantUniforms, hazeColor, 144);
NB_RECORD_FIELD(NBGiantUniforms, noDataColor, 160);
NB_RECORD_FIELD(NBGiantUniforms, nightColor, 176);
NB_RECORD_FIELD(NBGiantUniforms, flattening, 192);
NB_RECORD_FIELD(NBGiantUniforms, minnaertK, 204);
NB_RECORD_FIELD(NBGiantUniforms, flowPhase, 208);
NB_RECORD_FIELD(NBGiantUniforms, hazeExtinction, 224);
NB_RECORD_FIELD(NBGiantUniforms, detailStrength, 240);
NB_RECORD_FIELD(NBGiantUniforms, ringRadii, 248);
NB_RECORD_FIELD(NBGiantUniforms, ringShine, 256);
NB_RECORD_FIELD(NBGiantUniforms, pixelAngle, 264);
NB_RECORD_FIELD(NBGiantUniforms, albedoGain, 268);
NB_RECORD_FIELD(NBGiantUniforms, layerCount, 272);
NB_RECORD_FIELD(NBGiantUniforms, flags, 280);
NB_RECORD_FIELD(NBGiantUniforms, hexagonColatDeg, 284);
NB_RECORD_FIELD(NBGiantUniforms, one, 296);
NB_RECORD_FIELD(NBGiantUniforms, ringOpacity, 300);
NB_RECORD_FIELD(NBGiantUniforms, layers, 320);
NB_RECORD_FIELD(NBGiantUniforms, vortices, 512);

/// Bits of `NBGiantUniforms::flags`.
namespace NBGiantFlags {
constexpr std::uint32_t rings = 0x1;        // the disc pass draws rings
constexpr std::uint32_t unlitRings = 0x2;   // with an unlit profile
constexpr std::uint32_t hexagon = 0x4;
constexpr std::uint32_t debugLayers = 0x8;
constexpr std::uint32_t ringsHandedOver = 0x10; // the ring renderer draws the rings close up
constexpr std::uint32_t flowOff = 0x20;
} // namespace NBGiantFlags

} // namespace gpu
