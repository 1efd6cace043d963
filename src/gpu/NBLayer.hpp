#pragma once

#include "platform/gpu/RecordLayout.hpp"

#include <glm/vec2.hpp>

#include <cstddef>
#include <cstdint>

namespace gpu {

/// The GPU record of one surface layer (112 bytes), mirrored by `NBLayer` in
/// shaders/include/nb_records.glsl. The frame record carries five of them.
struct NBLayer {
    glm::vec2 originDeg{0};        // the layer's origin, degrees
    glm::vec2 sizeDeg{0};          // the covered span, degrees
    glm::vec2 texelDeg{0};         // sizeDeg / height texture size
    glm::vec2 colorTexelDeg{0};    // sizeDeg / colour texture size
    float heightScale = 1;
    float heightOffset = 0;
    float blendMargin = 0.08f;
    float heightMaxLod = 0;
    std::uint32_t flags = 0;       // NBLayerFlags
    float residualScale = 0;
    float hurst = 0;
    float anchorMetres = 0;
    float anchorAmplitude = 0;
    float colorMaxLod = 0;
    glm::vec2 detailOriginM{0};    // filled per frame from the camera
    glm::vec2 originRelDeg{0};     // filled per frame from the camera
    glm::vec2 regolithOriginM{0};  // filled per frame from the camera
    glm::vec2 residualTexelDeg{0}; // sizeDeg / residual texture size
    float residualMaxLod = 0;
    float _pad0 = 0;
};
NB_RECORD_SIZE(NBLayer, 112);
NB_RECORD_FIELD(NBLayer, originDeg, 0);
NB_RECORD_FIELD(NBLayer, sizeDeg, 8);
NB_RECORD_FIELD(NBLayer, texelDeg, 16);
NB_RECORD_FIELD(NBLayer, colorTexelDeg, 24);
NB_RECORD_FIELD(NBLayer, heightScale, 32);
NB_RECORD_FIELD(NBLayer, heightOffset, 36);
NB_RECORD_FIELD(NBLayer, blendMargin, 40);
NB_RECORD_FIELD(NBLayer, heightMaxLod, 44);
NB_RECORD_FIELD(NBLayer, flags, 48);
NB_RECORD_FIELD(NBLayer, residualScale, 52);
NB_RECORD_FIELD(NBLayer, hurst, 56);
NB_RECORD_FIELD(NBLayer, anchorMetres, 60);
NB_RECORD_FIELD(NBLayer, anchorAmplitude, 64);
NB_RECORD_FIELD(NBLayer, colorMaxLod, 68);
NB_RECORD_FIELD(NBLayer, detailOriginM, 72);
NB_RECORD_FIELD(NBLayer, originRelDeg, 80);
NB_RECORD_FIELD(NBLayer, regolithOriginM, 88);
NB_RECORD_FIELD(NBLayer, residualTexelDeg, 96);
NB_RECORD_FIELD(NBLayer, residualMaxLod, 104);
NB_RECORD_FIELD(NBLayer, _pad0, 108);

/// Bits of `NBLayer::flags`.
namespace NBLayerFlags {
constexpr std::uint32_t height = 0x1;             // a height texture was loaded
constexpr std::uint32_t color = 0x2;              // a colour texture was loaded
constexpr std::uint32_t global = 0x4;             // the layer covers the whole world
constexpr std::uint32_t proceduralResidual = 0x8; // residual detail without a residual texture
constexpr std::uint32_t luma = 0x10;              // the colour texture holds brightness only
constexpr std::uint32_t residualTexture = 0x20;   // a residual texture was loaded
} // namespace NBLayerFlags

} // namespace gpu
