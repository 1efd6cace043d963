#pragma once

#include "platform/gpu/RecordLayout.hpp"

#include <glm/vec2.hpp>

#include <cstdint>

namespace gpu {

/// Places one image on the Sun (48 bytes): its origin, extent and texel size as pairs of angles, how far
/// the shader blends at its edges and how many mipmap levels it has. Mirrored by `NBStarLayer` in
/// shaders/include/nb_records.glsl; an all-zero record is a layer not in use.
struct NBStarLayer {
    glm::vec2 originDeg{0.0f};
    glm::vec2 sizeDeg{0.0f};
    glm::vec2 texelDeg{0.0f};
    float blendMargin = 0;
    float maxLod = 0;
    std::uint32_t flags = 0; // NBStarLayerFlags; the disc-sequence slot of a channel holds its mode instead
    float _p0 = 0;
    float _p1 = 0;
    float _p2 = 0;
};
NB_RECORD_SIZE(NBStarLayer, 48);
NB_RECORD_FIELD(NBStarLayer, originDeg, 0);
NB_RECORD_FIELD(NBStarLayer, sizeDeg, 8);
NB_RECORD_FIELD(NBStarLayer, texelDeg, 16);
NB_RECORD_FIELD(NBStarLayer, blendMargin, 24);
NB_RECORD_FIELD(NBStarLayer, maxLod, 28);
NB_RECORD_FIELD(NBStarLayer, flags, 32);
NB_RECORD_FIELD(NBStarLayer, _p0, 36);
NB_RECORD_FIELD(NBStarLayer, _p1, 40);
NB_RECORD_FIELD(NBStarLayer, _p2, 44);

/// Bits of `NBStarLayer::flags`.
namespace NBStarLayerFlags {
constexpr std::uint32_t used = 0x1;
constexpr std::uint32_t global = 0x2;
} // namespace NBStarLayerFlags

} // namespace gpu
