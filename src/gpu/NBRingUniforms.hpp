#pragma once

#include "platform/gpu/RecordLayout.hpp"

#include <glm/vec4.hpp>

#include <cstdint>

namespace gpu {

/// The ring uniforms (368 bytes per frame slot): bound at fragment buffer 1 of the ring sheet, at
/// vertex and fragment buffer 1 of the particles and at buffer 0 of the particle cull kernel; mirrored
/// by `NB_RING_UNIFORMS` in shaders/include/nb_rings.glsl. Vectors are east-north-up at the camera.
/// D points away from the planet's axis in the ring plane, T along the orbits, N along the ring pole.
struct NBRingUniforms {
    glm::vec4 radial{0};   // D
    glm::vec4 prograde{0}; // T
    glm::vec4 normal{0};   // N
    glm::vec4 sun{0};      // D.S, T.S, N.S, 1 when the camera sees the sunlit face
    glm::vec4 planet{0};   // the planet's centre in the D, T, N frame (1000 km), angular radius
    glm::vec4 planetLight{0}; // planet light (k, 0.88 k, 0.68 k), 1 when the camera is in sunlight
    float height = 0;      // h, metres above the ring plane
    float radius = 0;      // rho, metres from the axis
    float shearPhase = 0;  // 1.5 Omega t
    float pixelAngle = 0;
    float across = 0;      // x mod 8192
    float along = 0;       // y mod 8192
    float time = 0;
    float _pad0 = 0;
    float innerRadius = 0;
    float outerRadius = 0;
    float fineTexelMetres = 0;
    float fineCount = 0;
    float thickness = 0;
    float constant = 0;    // 2.0408163
    float wakes = 0;
    float wakeWavelength = 0;
    float planetRadius = 0;
    float inversePolarFactor = 0;
    float _pad1 = 0;
    float particles = 0;   // 1 when particles are allowed
    glm::vec4 classLower{0};
    glm::vec4 classUpper{0};
    glm::vec4 spacing{0};
    glm::vec4 reach{0};
    glm::vec4 share{0};
    glm::ivec4 cellAcross{0};
    glm::ivec4 cellAlong{0};
    glm::vec4 offsetAcross{0};
    glm::vec4 offsetAlong{0};
    glm::ivec4 window{0};
    glm::vec4 fine{0};     // the fine sample's first, second, 0, third component
    glm::vec4 coarse{0};   // the coarse sample over its luminance, 0.45
};
NB_RECORD_SIZE(NBRingUniforms, 368);
NB_RECORD_FIELD(NBRingUniforms, sun, 48);
NB_RECORD_FIELD(NBRingUniforms, planet, 64);
NB_RECORD_FIELD(NBRingUniforms, planetLight, 80);
NB_RECORD_FIELD(NBRingUniforms, height, 96);
NB_RECORD_FIELD(NBRingUniforms, across, 112);
NB_RECORD_FIELD(NBRingUniforms, time, 120);
NB_RECORD_FIELD(NBRingUniforms, innerRadius, 128);
NB_RECORD_FIELD(NBRingUniforms, thickness, 144);
NB_RECORD_FIELD(NBRingUniforms, planetRadius, 160);
NB_RECORD_FIELD(NBRingUniforms, particles, 172);
NB_RECORD_FIELD(NBRingUniforms, classLower, 176);
NB_RECORD_FIELD(NBRingUniforms, share, 240);
NB_RECORD_FIELD(NBRingUniforms, cellAcross, 256);
NB_RECORD_FIELD(NBRingUniforms, cellAlong, 272);
NB_RECORD_FIELD(NBRingUniforms, offsetAcross, 288);
NB_RECORD_FIELD(NBRingUniforms, window, 320);
NB_RECORD_FIELD(NBRingUniforms, fine, 336);
NB_RECORD_FIELD(NBRingUniforms, coarse, 352);

} // namespace gpu
