#pragma once

#include "platform/gpu/RecordLayout.hpp"

#include <glm/vec2.hpp>

#include <cstddef>
#include <cstdint>

namespace gpu {

/// One visible 32 x 32-cell block of a terrain clipmap level (48 bytes), read by the terrain vertex
/// shader as vertex buffer 1, one record per instance; mirrored by `NBBlockInstance` in
/// shaders/include/nb_records.glsl.
///
/// Vertex (c, r) of the block, 0 <= c, r <= 32, lies at cell (blockCellOffset + (c, r)) of its level,
/// at longitude/latitude camera + levelOriginRad + spacingRad x cell.
struct NBBlockInstance {
    glm::vec2 levelOriginRad{0};   // level origin minus the camera's longitude/latitude, radians
    float spacingRad = 0;          // cell edge, radians
    float spacingDeg = 0;          // cell edge, degrees
    glm::ivec2 blockCellOffset{0}; // the block's first cell in the level grid
    glm::ivec2 holeMin{0};         // the finer level's window in this level's cells ...
    glm::ivec2 holeMax{0};         // ... exclusive end; both holeNone on the finest level
    std::uint32_t level = 0;
    std::uint32_t halfCells = 0;   // half the edge of this level's visible window, cells

    static constexpr std::int32_t holeNone = 2147483647;
};
NB_RECORD_SIZE(NBBlockInstance, 48);
NB_RECORD_FIELD(NBBlockInstance, levelOriginRad, 0);
NB_RECORD_FIELD(NBBlockInstance, spacingRad, 8);
NB_RECORD_FIELD(NBBlockInstance, spacingDeg, 12);
NB_RECORD_FIELD(NBBlockInstance, blockCellOffset, 16);
NB_RECORD_FIELD(NBBlockInstance, holeMin, 24);
NB_RECORD_FIELD(NBBlockInstance, holeMax, 32);
NB_RECORD_FIELD(NBBlockInstance, level, 40);
NB_RECORD_FIELD(NBBlockInstance, halfCells, 44);

} // namespace gpu
