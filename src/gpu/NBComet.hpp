#pragma once

#include "platform/gpu/RecordLayout.hpp"

#include <glm/vec4.hpp>

namespace gpu {

/// The comet's record (192 bytes), handed to the comet's fragment function as bytes at buffer 1 and
/// mirrored by `NB_COMET` in shaders/include/nb_comet.glsl. `enuToTex` turns a view direction given in
/// the site's east-north-up frame into (d . axisX, d . axisY, d . centre) of the comet's image plane.
struct NBComet {
    glm::vec4 enuToTex[3]{glm::vec4(0), glm::vec4(0), glm::vec4(0)}; // columns; fourth values 0
    glm::vec4 wideRect{0};   // uMin, uMax, vMin, vMax
    glm::vec4 innerRect{0};
    glm::vec4 dust{0};       // colour, scale x cometGain
    glm::vec4 gas{0};        // colour, saturation
    glm::vec4 ion{0};        // colour, 0
    glm::vec4 extinction{0}; // zenith optical depths, elevation sine floor (0.035)
    glm::vec4 params{0};     // exposure, 0.08, 1, debug flag
    glm::vec4 rod{0};        // rod gains of dust, gas and ion, rod flag
    glm::vec4 mesopic{0};    // cd/m2 per unit, adaptation, 1, 0 (all 0 without an eye model)
};
NB_RECORD_SIZE(NBComet, 192);
NB_RECORD_FIELD(NBComet, wideRect, 48);
NB_RECORD_FIELD(NBComet, innerRect, 64);
NB_RECORD_FIELD(NBComet, dust, 80);
NB_RECORD_FIELD(NBComet, gas, 96);
NB_RECORD_FIELD(NBComet, ion, 112);
NB_RECORD_FIELD(NBComet, extinction, 128);
NB_RECORD_FIELD(NBComet, params, 144);
NB_RECORD_FIELD(NBComet, rod, 160);
NB_RECORD_FIELD(NBComet, mesopic, 176);

} // namespace gpu
