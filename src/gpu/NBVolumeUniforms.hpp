#pragma once

#include "platform/gpu/RecordLayout.hpp"

#include <glm/vec4.hpp>

#include <cstdint>

namespace gpu {

/// One haze layer of a world other than the Earth (64 bytes), mirrored by `NBHazeLayer` in
/// shaders/include/nb_records.glsl. Altitudes in metres, extinction per metre.
struct NBHazeLayer {
    glm::vec4 extinction{0}; // per channel at the reference altitude; w: phase asymmetry g
    glm::vec4 albedo{0};     // single-scattering albedo; w: kind code (1 shell, bands: period + contrast, 0 else)
    float altitude = 0;      // reference altitude of the profile
    float scaleHeight = 0;
    float bottom = 0;
    float top = 0;
    float topProfile = 0; // the profile at the layer's top
    float column = 0;     // vertical column factor between bottom and top
    float _pad0 = 0;
    float _pad1 = 0;
};
NB_RECORD_SIZE(NBHazeLayer, 64);
NB_RECORD_FIELD(NBHazeLayer, extinction, 0);
NB_RECORD_FIELD(NBHazeLayer, albedo, 16);
NB_RECORD_FIELD(NBHazeLayer, altitude, 32);
NB_RECORD_FIELD(NBHazeLayer, scaleHeight, 36);
NB_RECORD_FIELD(NBHazeLayer, bottom, 40);
NB_RECORD_FIELD(NBHazeLayer, top, 44);
NB_RECORD_FIELD(NBHazeLayer, topProfile, 48);
NB_RECORD_FIELD(NBHazeLayer, column, 52);

/// One plume source (64 bytes) on the camera's east, north and up axes, mirrored by `NBPlume`.
struct NBPlume {
    glm::vec4 position{0}; // vent (or fissure end) position, metres; w: scale height
    glm::vec4 axis{0};     // plume axis (or the curtain's plane normal); w: tangent of the half angle
    glm::vec4 color{0};    // w: absorption
    float baseWidth = 0;
    float kind = 0; // 0 cone, 1 umbrella, 2 curtain
    float length = 0;
    float extra = 0;
};
NB_RECORD_SIZE(NBPlume, 64);
NB_RECORD_FIELD(NBPlume, position, 0);
NB_RECORD_FIELD(NBPlume, axis, 16);
NB_RECORD_FIELD(NBPlume, color, 32);
NB_RECORD_FIELD(NBPlume, baseWidth, 48);
NB_RECORD_FIELD(NBPlume, kind, 52);
NB_RECORD_FIELD(NBPlume, length, 56);
NB_RECORD_FIELD(NBPlume, extra, 60);

/// The volume effects' block of a frame slot (2448 bytes): the haze layers and plumes of a world other
/// than the Earth, read by the haze and plume passes and by the haze variants of the sky bodies;
/// mirrored by `NB_VOLUME_UNIFORMS` in shaders/include/nb_records.glsl.
struct NBVolumeUniforms {
    NBHazeLayer layers[4]{};
    NBPlume plumes[32]{};
    glm::vec4 plumeBound{0};    // centre (east, north, up from the camera) and radius
    glm::vec4 groundDiffuse{0}; // w: liquidBelow
    glm::vec4 liquidColor{0};   // w: skyReflection
    glm::vec4 limbRange{0};     // bottom and top altitude, azimuth start and end (radians)
    float hazeTop = 0;
    std::uint32_t layerCount = 0;
    std::uint32_t steps = 0;
    std::uint32_t terrainSteps = 0;
    float multiScatter = 0;
    std::uint32_t plumeCount = 0;
    float plumeG = 0;
    float plumeGain = 0;
    float sunTransmittance = 0;    // of the haze from the camera towards the Sun
    float groundTransmittance = 0; // vertical, of the whole haze from altitude 0
    std::uint32_t flags = 0;       // NBVolumeFlags
    float plumeIsotropic = 0;
    float plumeFloor = 0;
    float limbRows = 0;
    float limbCols = 0;
    float horizon0 = 0;
    float polarAxis[3]{}; // the body's polar axis on the camera's east, north and up axes
    float horizon1 = 0;
};
NB_RECORD_SIZE(NBVolumeUniforms, 2448);
NB_RECORD_FIELD(NBVolumeUniforms, layers, 0);
NB_RECORD_FIELD(NBVolumeUniforms, plumes, 256);
NB_RECORD_FIELD(NBVolumeUniforms, plumeBound, 2304);
NB_RECORD_FIELD(NBVolumeUniforms, groundDiffuse, 2320);
NB_RECORD_FIELD(NBVolumeUniforms, liquidColor, 2336);
NB_RECORD_FIELD(NBVolumeUniforms, limbRange, 2352);
NB_RECORD_FIELD(NBVolumeUniforms, hazeTop, 2368);
NB_RECORD_FIELD(NBVolumeUniforms, layerCount, 2372);
NB_RECORD_FIELD(NBVolumeUniforms, steps, 2376);
NB_RECORD_FIELD(NBVolumeUniforms, terrainSteps, 2380);
NB_RECORD_FIELD(NBVolumeUniforms, multiScatter, 2384);
NB_RECORD_FIELD(NBVolumeUniforms, plumeCount, 2388);
NB_RECORD_FIELD(NBVolumeUniforms, plumeG, 2392);
NB_RECORD_FIELD(NBVolumeUniforms, plumeGain, 2396);
NB_RECORD_FIELD(NBVolumeUniforms, sunTransmittance, 2400);
NB_RECORD_FIELD(NBVolumeUniforms, groundTransmittance, 2404);
NB_RECORD_FIELD(NBVolumeUniforms, flags, 2408);
NB_RECORD_FIELD(NBVolumeUniforms, plumeIsotropic, 2412);
NB_RECORD_FIELD(NBVolumeUniforms, plumeFloor, 2416);
NB_RECORD_FIELD(NBVolumeUniforms, limbRows, 2420);
NB_RECORD_FIELD(NBVolumeUniforms, limbCols, 2424);
NB_RECORD_FIELD(NBVolumeUniforms, horizon0, 2428);
NB_RECORD_FIELD(NBVolumeUniforms, polarAxis, 2432);
NB_RECORD_FIELD(NBVolumeUniforms, horizon1, 2444);

/// Bits of `NBVolumeUniforms::flags`.
namespace NBVolumeFlags {
constexpr std::uint32_t haze = 0x1;
constexpr std::uint32_t plumes = 0x2;
} // namespace NBVolumeFlags

} // namespace gpu
