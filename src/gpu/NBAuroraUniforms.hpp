#pragma once

#include "platform/gpu/RecordLayout.hpp"

#include <glm/vec4.hpp>

namespace gpu {

/// What the aurora's march, its eye probe and its noise read of one frame (256 bytes, sixteen float4),
/// mirrored by `NB_AURORA_UNIFORMS` in shaders/include/nb_aurora.glsl. Positions and directions are in
/// the world's body-fixed frame (metres, centred on the planet).
struct NBAuroraUniforms {
    glm::vec4 window{0.0f};         // the map's coverage window, as the map gives it
    glm::vec4 camera{0.0f};         // camera position; w the planet's radius
    glm::vec4 bodyToENU[3]{};       // columns: (east.x, north.x, up.x, 0), (.y), (.z)
    glm::vec4 pole{0.0f};           // geomagnetic pole direction; w the footprint altitude
    glm::vec4 shell{0.0f};          // bottom, top (metres above the surface), step count, kR at code 1
    glm::vec4 profileGreen{0.0f};   // peak, sigma below, scale above, 1 / max(column, 1)
    glm::vec4 profileRed{0.0f};
    glm::vec4 profileBlue{0.0f};
    glm::vec4 colourGreen{0.0f};    // colour x units per kR; w the frame time
    glm::vec4 colourRed{0.0f};      // colour x units per kR x red share; w the detail
    glm::vec4 colourBlue{0.0f};     // colour x units per kR; w the blue ratio
    glm::vec4 light{0.0f};          // green share, exposure x gains, pixel angle, adaptation
    glm::vec4 steps{0.0f};          // segment metres, reference mode, phase, lane count
    glm::vec4 blend{0.0f};          // blend, jitter, anisotropy, 0
};
NB_RECORD_SIZE(NBAuroraUniforms, 256);
NB_RECORD_FIELD(NBAuroraUniforms, window, 0);
NB_RECORD_FIELD(NBAuroraUniforms, camera, 16);
NB_RECORD_FIELD(NBAuroraUniforms, bodyToENU, 32);
NB_RECORD_FIELD(NBAuroraUniforms, pole, 80);
NB_RECORD_FIELD(NBAuroraUniforms, shell, 96);
NB_RECORD_FIELD(NBAuroraUniforms, profileGreen, 112);
NB_RECORD_FIELD(NBAuroraUniforms, profileRed, 128);
NB_RECORD_FIELD(NBAuroraUniforms, profileBlue, 144);
NB_RECORD_FIELD(NBAuroraUniforms, colourGreen, 160);
NB_RECORD_FIELD(NBAuroraUniforms, colourRed, 176);
NB_RECORD_FIELD(NBAuroraUniforms, colourBlue, 192);
NB_RECORD_FIELD(NBAuroraUniforms, light, 208);
NB_RECORD_FIELD(NBAuroraUniforms, steps, 224);
NB_RECORD_FIELD(NBAuroraUniforms, blend, 240);

} // namespace gpu
