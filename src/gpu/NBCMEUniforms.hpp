#pragma once

#include "platform/gpu/RecordLayout.hpp"

#include <glm/vec4.hpp>

#include <cstdint>

namespace gpu {

/// One coronal mass ejection's graduated-cylindrical shell (96 bytes), in solar radii from the Sun's
/// centre in the view's frame; mirrored by `NBCMEShell` in shaders/include/nb_cme.glsl.
struct NBCMEShell {
    glm::vec4 origin{0}; // foot point; w: L, foot point to apex
    glm::vec4 axisZ{0};  // unit shell axis; w: effective aspect ratio
    glm::vec4 axisX{0};  // unit leg axis; w: 1 / ((kappa + 1)(sin alpha + 1))
    glm::vec4 shape{0};  // sin alpha, cos alpha, electron density scale, sheath brightness
    glm::vec4 extra{0};  // noise seed, strand strength, age (s), apex speed (km/s)
    glm::vec4 derived{0}; // half-width h, 1 / h, 1 / L, profile slot (-1: analytic)
};
NB_RECORD_SIZE(NBCMEShell, 96);
NB_RECORD_FIELD(NBCMEShell, origin, 0);
NB_RECORD_FIELD(NBCMEShell, axisZ, 16);
NB_RECORD_FIELD(NBCMEShell, axisX, 32);
NB_RECORD_FIELD(NBCMEShell, shape, 48);
NB_RECORD_FIELD(NBCMEShell, extra, 64);
NB_RECORD_FIELD(NBCMEShell, derived, 80);

/// The CME march's uniforms (528 bytes per frame slot), bound at fragment buffer 0 of the march;
/// mirrored by `NB_CME_UNIFORMS` in shaders/include/nb_cme.glsl.
struct NBCMEUniforms {
    glm::vec4 right{0};
    glm::vec4 up{0};
    glm::vec4 back{0};      // -forward
    glm::vec4 camera{0};    // camera from the Sun's centre in solar radii; w: tan(fovY / 2)
    glm::vec4 view{0};      // aspect, radiance scale, grade exponent, grade reference radius
    glm::vec4 constant{0};  // (1, 1, 1, limb-darkening coefficient)
    glm::vec4 grade{0};     // grade floor radius, display gain
    glm::vec4 kernel{0};    // entries per octave of radius, last entry
    std::int32_t shellCount = 0;
    std::int32_t steps = 0;
    std::int32_t sunOccludes = 0;
    std::int32_t _pad0 = 0;
    NBCMEShell shells[4];
};
NB_RECORD_SIZE(NBCMEUniforms, 528);
NB_RECORD_FIELD(NBCMEUniforms, right, 0);
NB_RECORD_FIELD(NBCMEUniforms, up, 16);
NB_RECORD_FIELD(NBCMEUniforms, back, 32);
NB_RECORD_FIELD(NBCMEUniforms, camera, 48);
NB_RECORD_FIELD(NBCMEUniforms, view, 64);
NB_RECORD_FIELD(NBCMEUniforms, constant, 80);
NB_RECORD_FIELD(NBCMEUniforms, grade, 96);
NB_RECORD_FIELD(NBCMEUniforms, kernel, 112);
NB_RECORD_FIELD(NBCMEUniforms, shellCount, 128);
NB_RECORD_FIELD(NBCMEUniforms, steps, 132);
NB_RECORD_FIELD(NBCMEUniforms, sunOccludes, 136);
NB_RECORD_FIELD(NBCMEUniforms, shells, 144);

} // namespace gpu
