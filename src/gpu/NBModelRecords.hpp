#pragma once

#include "platform/gpu/RecordLayout.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <cstdint>

namespace gpu {

/// One spacecraft model placed on the ground (144 bytes), at a stride of 144 bytes in the frame slot's
/// instance buffer; mirrored by `NBModelInstance` in shaders/include/nb_records.glsl. Positions are
/// metres in the camera's east-north-up frame. The CPU writes the model at its given height; the snap
/// kernel then moves it onto the ground and writes the record back.
struct NBModelInstance {
    glm::mat4 model{0};             // columns scale x right, forward, up, and the position (w 1)
    glm::vec4 localVertical{0};     // up at the placement, w 0
    glm::vec2 deltaLonLatDeg{0};    // placement minus camera, longitude wrapped into [-180, 180)
    float height = 0;               // the placement's given height (0 when absent)
    float offset = 0;               // raised above the ground by this much when snapped
    std::uint32_t variant = 0;
    std::uint32_t snap = 0;         // 1: set on the ground by the snap kernel
    float levelCellRad = 0;         // cell edge of the clipmap level holding the placement (0: none)
    float levelCellDeg = 0;
    glm::vec2 levelOriginRad{0};    // that level's origin minus the camera, radians
    std::array<std::uint32_t, 2> reserved0{};
    float levelHalfCells = 0;
    std::array<std::uint32_t, 3> reserved1{};
};
NB_RECORD_SIZE(NBModelInstance, 144);
NB_RECORD_FIELD(NBModelInstance, model, 0);
NB_RECORD_FIELD(NBModelInstance, localVertical, 64);
NB_RECORD_FIELD(NBModelInstance, deltaLonLatDeg, 80);
NB_RECORD_FIELD(NBModelInstance, height, 88);
NB_RECORD_FIELD(NBModelInstance, offset, 92);
NB_RECORD_FIELD(NBModelInstance, variant, 96);
NB_RECORD_FIELD(NBModelInstance, snap, 100);
NB_RECORD_FIELD(NBModelInstance, levelCellRad, 104);
NB_RECORD_FIELD(NBModelInstance, levelCellDeg, 108);
NB_RECORD_FIELD(NBModelInstance, levelOriginRad, 112);
NB_RECORD_FIELD(NBModelInstance, levelHalfCells, 128);

/// What every model draw, the snap kernel and the model variants of the terrain share in a frame (256
/// bytes, vertex and fragment buffer 2); mirrored by `NB_MODEL_UNIFORMS` in nb_records.glsl.
struct NBModelUniforms {
    glm::mat4 shadowMatrix{0};            // camera frame to the shadow map's clip space (0: no shadow)
    std::array<glm::vec4, 8> flatten{};   // east, north, up, radius in the camera frame
    glm::vec4 skyLight{0};                // rgb, 0
    float groundAlbedo = 0;
    float shadowTexel = 0;                // metres
    float shadowDepthRange = 0;           // metres
    float ambient = 0;
    std::uint32_t shadowFlag = 0;
    std::uint32_t flattenCount = 0;
    float finestCellDeg = 0;
    float debugTint = 0;
    std::array<std::uint32_t, 4> reserved{};
};
NB_RECORD_SIZE(NBModelUniforms, 256);
NB_RECORD_FIELD(NBModelUniforms, shadowMatrix, 0);
NB_RECORD_FIELD(NBModelUniforms, flatten, 64);
NB_RECORD_FIELD(NBModelUniforms, skyLight, 192);
NB_RECORD_FIELD(NBModelUniforms, groundAlbedo, 208);
NB_RECORD_FIELD(NBModelUniforms, shadowTexel, 212);
NB_RECORD_FIELD(NBModelUniforms, shadowDepthRange, 216);
NB_RECORD_FIELD(NBModelUniforms, ambient, 220);
NB_RECORD_FIELD(NBModelUniforms, shadowFlag, 224);
NB_RECORD_FIELD(NBModelUniforms, flattenCount, 228);
NB_RECORD_FIELD(NBModelUniforms, finestCellDeg, 232);
NB_RECORD_FIELD(NBModelUniforms, debugTint, 236);

/// A spacecraft of a space scene (256 bytes, vertex and fragment bytes 1 of its draws); mirrored by
/// `NB_SPACE_MODEL_UNIFORMS` in nb_records.glsl.
struct NBSpaceModelUniforms {
    glm::mat4 mvp{0};         // projection x camera rotation x model
    glm::mat4 model{0};       // attitude x scale; translation: the object relative to the camera
    glm::mat4 light{0};       // model space to the shadow map's clip space
    glm::vec4 sunModel{0};    // unit direction to the Sun in model space; w: its light relative to the camera's
    glm::vec4 camModel{0};    // the camera in model space, w 0
    glm::vec4 params{0};      // exposure, 1, 0, shadow texel in model units
    glm::vec4 planetModel{0}; // unit direction to the nearest planet in model space; w: its light's strength
};
NB_RECORD_SIZE(NBSpaceModelUniforms, 256);
NB_RECORD_FIELD(NBSpaceModelUniforms, mvp, 0);
NB_RECORD_FIELD(NBSpaceModelUniforms, model, 64);
NB_RECORD_FIELD(NBSpaceModelUniforms, light, 128);
NB_RECORD_FIELD(NBSpaceModelUniforms, sunModel, 192);
NB_RECORD_FIELD(NBSpaceModelUniforms, camModel, 208);
NB_RECORD_FIELD(NBSpaceModelUniforms, params, 224);
NB_RECORD_FIELD(NBSpaceModelUniforms, planetModel, 240);

} // namespace gpu
