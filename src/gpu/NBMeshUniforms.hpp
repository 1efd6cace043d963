#pragma once

#include "platform/gpu/RecordLayout.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

namespace gpu {

/// One jet of a comet nucleus in the mesh record.
struct NBMeshJet {
    glm::vec4 source{0}; // vent position (body-fixed metres); w: strength
    glm::vec4 axis{0};   // unit jet direction; w: opening angle in radians
    glm::vec4 normal{0}; // unit surface normal at the vent; w: activity 0..1
};
NB_RECORD_SIZE(NBMeshJet, 48);

/// A mesh body's frame (1088 bytes), vertex and fragment buffer 1 of its draws, mirrored by
/// `NB_MESH_UNIFORMS` in shaders/include/nb_records.glsl. Positions are body-fixed metres; the vertex
/// function subtracts `cameraPos` before `viewProj`.
struct NBMeshUniforms {
    glm::mat4 viewProj{0};     // body-fixed offset from the camera to clip space
    glm::mat4 shadowMatrix{0}; // body-fixed position to shadow-map coordinates
    glm::vec4 cameraPos{0};    // w: 1 in the enhanced surface mode
    glm::vec4 sunDir{0};       // unit, towards the Sun; w: 1
    glm::vec4 colour{0};       // a: albedo
    glm::vec4 photometry{0};   // Lambert share, phase slope, opposition amplitude and width
    glm::vec4 exposure{0};     // exposure, display gain, ambient, time
    glm::vec4 detail{0};       // detail metres, detail strength, shadow texel, shadow extent
    glm::vec4 coma{0};         // strength, asymmetry, samples, jet count
    glm::vec4 comaColour{0};   // w: 0.98 x shadow extent
    glm::vec4 screen{0};       // 1 / width, 1 / height, tan(fovY / 2), aspect
    glm::vec4 right{0};
    glm::vec4 up{0};
    glm::vec4 forward{0};
    NBMeshJet jets[16]{};
};
NB_RECORD_SIZE(NBMeshUniforms, 1088);
NB_RECORD_FIELD(NBMeshUniforms, viewProj, 0);
NB_RECORD_FIELD(NBMeshUniforms, shadowMatrix, 64);
NB_RECORD_FIELD(NBMeshUniforms, cameraPos, 128);
NB_RECORD_FIELD(NBMeshUniforms, sunDir, 144);
NB_RECORD_FIELD(NBMeshUniforms, colour, 160);
NB_RECORD_FIELD(NBMeshUniforms, photometry, 176);
NB_RECORD_FIELD(NBMeshUniforms, exposure, 192);
NB_RECORD_FIELD(NBMeshUniforms, detail, 208);
NB_RECORD_FIELD(NBMeshUniforms, coma, 224);
NB_RECORD_FIELD(NBMeshUniforms, comaColour, 240);
NB_RECORD_FIELD(NBMeshUniforms, screen, 256);
NB_RECORD_FIELD(NBMeshUniforms, right, 272);
NB_RECORD_FIELD(NBMeshUniforms, up, 288);
NB_RECORD_FIELD(NBMeshUniforms, forward, 304);
NB_RECORD_FIELD(NBMeshUniforms, jets, 320);

} // namespace gpu
