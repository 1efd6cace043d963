#pragma once

#include "platform/gpu/RecordLayout.hpp"

#include <glm/vec4.hpp>

#include <cstdint>

namespace gpu {

/// One planet or moon in a site's sky (144 bytes), passed as bytes to the sky-body draws, mirrored by
/// `NBSkyBody` in shaders/include/nb_records.glsl. Directions are east-north-up.
struct NBSkyBody {
    glm::vec4 centre{0};      // unit direction to the body's centre, angular radius in w
    glm::vec4 rect{0};        // the disc's screen bound: min x, min y, max x, max y (clip space)
    glm::vec4 sun{0};         // unit direction from the body to the Sun, illuminance factor in w
    glm::vec4 colour{0};      // linear colour times brightness, alpha in w
    glm::vec4 rings{0};       // inner radius, outer radius (body radii), ring normal in the body frame packed by the caller
    glm::vec4 misc{0};        // x: NBSkyBodyFlags as an integer value; y, z, w: per-body terms
    glm::vec4 bodyToENU[3]{}; // rotation from the body frame to east-north-up, three columns
};
NB_RECORD_SIZE(NBSkyBody, 144);
NB_RECORD_FIELD(NBSkyBody, centre, 0);
NB_RECORD_FIELD(NBSkyBody, rect, 16);
NB_RECORD_FIELD(NBSkyBody, sun, 32);
NB_RECORD_FIELD(NBSkyBody, colour, 48);
NB_RECORD_FIELD(NBSkyBody, rings, 64);
NB_RECORD_FIELD(NBSkyBody, misc, 80);
NB_RECORD_FIELD(NBSkyBody, bodyToENU, 96);

/// Bits carried in `NBSkyBody::misc.x`.
namespace NBSkyBodyFlags {
constexpr std::uint32_t textured = 0x1;
constexpr std::uint32_t rings = 0x2;
constexpr std::uint32_t airless = 0x4;     // a "terrain" body
constexpr std::uint32_t eyePoint = 0x8;    // drawn as a point of light
constexpr std::uint32_t linearCodes = 0x10;
} // namespace NBSkyBodyFlags

} // namespace gpu
