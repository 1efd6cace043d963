#pragma once

#include "platform/gpu/RecordLayout.hpp"

#include <glm/vec2.hpp>

#include <cstddef>
#include <cstdint>

namespace gpu {

/// One clipmap level's entry of the height layer cache's table (32 bytes), read by the terrain vertex
/// function; the table of 32 entries is indexed by level. Mirrored by `NBCacheLevel` in
/// shaders/include/nb_records.glsl.
struct NBCacheLevel {
    glm::ivec2 org{0};          // the level's grid origin in global cells, modulo 528 (non-negative)
    std::uint32_t slice = 0;    // the slice holding the level
    std::uint32_t sliceUp = 0;  // the slice of the next coarser level when flags bit 1 is set
    std::uint32_t flags = 0;    // 0 not cached, 1 cached, 3 cached with sliceUp
    std::uint32_t _pad0 = 0;
    std::uint32_t _pad1 = 0;
    std::uint32_t _pad2 = 0;
};
NB_RECORD_SIZE(NBCacheLevel, 32);
NB_RECORD_FIELD(NBCacheLevel, org, 0);
NB_RECORD_FIELD(NBCacheLevel, slice, 8);
NB_RECORD_FIELD(NBCacheLevel, sliceUp, 12);
NB_RECORD_FIELD(NBCacheLevel, flags, 16);
NB_RECORD_FIELD(NBCacheLevel, _pad0, 20);
NB_RECORD_FIELD(NBCacheLevel, _pad1, 24);
NB_RECORD_FIELD(NBCacheLevel, _pad2, 28);

/// The inline parameters of one fill job of the height cache (80 bytes), also those of its self-check.
struct NBCacheFill {
    glm::ivec2 size{0};          // job size in texels
    glm::ivec2 texel{0};         // the job's first texel in the slice (gx mod 264, gy mod 264)
    std::uint32_t slice = 0;
    float sDeg = 0;              // the level's cell, degrees
    float lat0 = 0;              // latitude of the first row, degrees
    std::uint32_t zero = 0;
    glm::vec2 layerUV[5] = {};   // the first texel's place in each active layer's texture
    glm::vec2 relDeg{0};         // the first texel relative to the camera, degrees
};
NB_RECORD_SIZE(NBCacheFill, 80);
NB_RECORD_FIELD(NBCacheFill, size, 0);
NB_RECORD_FIELD(NBCacheFill, texel, 8);
NB_RECORD_FIELD(NBCacheFill, slice, 16);
NB_RECORD_FIELD(NBCacheFill, sDeg, 20);
NB_RECORD_FIELD(NBCacheFill, lat0, 24);
NB_RECORD_FIELD(NBCacheFill, zero, 28);
NB_RECORD_FIELD(NBCacheFill, layerUV, 32);
NB_RECORD_FIELD(NBCacheFill, relDeg, 72);

/// The result of the height cache's self-check of one level (32 bytes).
struct NBCacheCheck {
    float maxDh = 0;             // largest |cached - fresh| height, metres
    float maxDSlope = 0;         // largest slope difference
    std::uint32_t compared = 0;  // texels compared
    float maxH = 0;              // largest |height|, metres
    std::uint32_t off = 0;       // texels off by more than 1e-4 cell
    std::uint16_t lastX = 0;     // the last such texel
    std::uint16_t lastY = 0;
    std::uint32_t _unused[2] = {};
};
NB_RECORD_SIZE(NBCacheCheck, 32);
NB_RECORD_FIELD(NBCacheCheck, maxDh, 0);
NB_RECORD_FIELD(NBCacheCheck, maxDSlope, 4);
NB_RECORD_FIELD(NBCacheCheck, compared, 8);
NB_RECORD_FIELD(NBCacheCheck, maxH, 12);
NB_RECORD_FIELD(NBCacheCheck, off, 16);
NB_RECORD_FIELD(NBCacheCheck, lastX, 20);
NB_RECORD_FIELD(NBCacheCheck, lastY, 22);

/// One level of the colour layer cache's table (32 bytes: padded to 16, as a uniform block places the
/// elements of an array of structs).
struct NBColorLevel {
    glm::vec2 uv{0};             // frac(camera texel position / N)
    glm::vec2 center{0};         // the level's window centre minus the camera's texel position, texels
    std::uint32_t slice = 0;
    std::uint32_t ready = 0;
    std::uint32_t _pad0 = 0;
    std::uint32_t _pad1 = 0;
};
NB_RECORD_SIZE(NBColorLevel, 32);
NB_RECORD_FIELD(NBColorLevel, uv, 0);
NB_RECORD_FIELD(NBColorLevel, center, 8);
NB_RECORD_FIELD(NBColorLevel, slice, 16);
NB_RECORD_FIELD(NBColorLevel, ready, 20);

/// The colour layer cache's table (816 bytes), read by the terrain fragment function.
struct NBColorCache {
    glm::vec2 invTexel0{0};      // (xs / t0, 1 / t0)
    float halfCover = 0;         // N / 2 - 2
    float residScale = 0;        // the residual factor in 8-bit storage, else 0
    std::int32_t kMin = 1;       // finest ready level
    std::int32_t kMax = 0;       // coarsest ready level (kMin > kMax: none)
    float invN = 0;
    float lodBias = 0;
    float centerMax = 0;
    std::uint32_t _pad0 = 0;
    std::uint32_t _pad1 = 0;
    std::uint32_t _pad2 = 0;
    NBColorLevel levels[24] = {};
};
NB_RECORD_SIZE(NBColorCache, 816);
NB_RECORD_FIELD(NBColorCache, invTexel0, 0);
NB_RECORD_FIELD(NBColorCache, halfCover, 8);
NB_RECORD_FIELD(NBColorCache, residScale, 12);
NB_RECORD_FIELD(NBColorCache, kMin, 16);
NB_RECORD_FIELD(NBColorCache, kMax, 20);
NB_RECORD_FIELD(NBColorCache, invN, 24);
NB_RECORD_FIELD(NBColorCache, lodBias, 28);
NB_RECORD_FIELD(NBColorCache, centerMax, 32);
NB_RECORD_FIELD(NBColorCache, _pad0, 36);
NB_RECORD_FIELD(NBColorCache, _pad1, 40);
NB_RECORD_FIELD(NBColorCache, _pad2, 44);
NB_RECORD_FIELD(NBColorCache, levels, 48);

/// The inline parameters of one fill job of the colour cache (48 bytes).
struct NBColorFill {
    glm::ivec2 size{0};          // job size in texels
    glm::ivec2 texel{0};         // the job's first texel in the slice (x0 mod N, y0 mod N)
    std::uint32_t slice = 0;
    float residualFactor = 0;
    glm::vec2 texelDeg{0};       // (lonTexel, latTexel)
    glm::vec2 relDeg{0};         // the first texel's centre relative to the camera, degrees
    std::int32_t n = 0;
    std::int32_t eightBit = 0;
};
NB_RECORD_SIZE(NBColorFill, 48);
NB_RECORD_FIELD(NBColorFill, size, 0);
NB_RECORD_FIELD(NBColorFill, texel, 8);
NB_RECORD_FIELD(NBColorFill, slice, 16);
NB_RECORD_FIELD(NBColorFill, residualFactor, 20);
NB_RECORD_FIELD(NBColorFill, texelDeg, 24);
NB_RECORD_FIELD(NBColorFill, relDeg, 32);
NB_RECORD_FIELD(NBColorFill, n, 40);
NB_RECORD_FIELD(NBColorFill, eightBit, 44);

} // namespace gpu
