#pragma once

#include "platform/gpu/RecordLayout.hpp"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>

namespace gpu {

/// The cloud deck of a frame (352 bytes), part of the frame record and mirrored by `NBClouds` in
/// shaders/include/nb_records.glsl. Colours and other three-component values are stored in 16 bytes:
/// x, y, z and a fourth float that stays 0.
struct NBClouds {
    glm::vec4 cloudColor{0};
    glm::vec4 insideColor{0};
    glm::vec4 belowColor{0};
    glm::vec2 driftOrigin{0};      // metres, wrapped into the drift period
    glm::vec2 _pad0{0};
    glm::vec4 lightFalloff{0};     // light falloff / cloud extinction
    glm::vec4 clearExtinction{0};  // clear-air extinction x the altitude's clear gain
    float topAltitude = 0;
    float baseAltitude = 0;
    float hazeBaseAltitude = 0;
    float cloudExtinction = 0;
    float hazeExtinction = 0;
    float markingStrength = 0;
    float minHeight = 0;
    std::uint32_t textureFlags = 0; // NBCloudFlags
    float structureWeight = 0;
    float limbExtinction = 0;
    float limbScaleHeight = 0;
    float minnaertK = 0;
    float sunVisibility = 0;       // 0 below the altitude where the Sun hides, 1 above where it shows
    float deckTopBlend = 0;        // 0 below the deck top, 1 above it
    float pixelAngle = 0;          // radians per pixel
    std::uint32_t bandCount = 0;   // 1 to 8
    glm::vec4 markDark{0};
    glm::vec4 markBright{0};
    float bandBase[8] = {};        // entries past the count: the top altitude
    float bandExtinction[8] = {};
    float bandDepthAbove[8] = {};  // optical depth of the bands above each band
    float bandDensity[8] = {};
    float noisePeriod = 0;
    float noisePeriodVertical = 0;
    float coveragePeriod = 0;
    float holeStrength = 0;
    float shadowStrength = 0;
    float lobeStrength = 0;
    std::int32_t nearSteps = 0;
    float densityBrightness = 0;
};
NB_RECORD_SIZE(NBClouds, 352);
NB_RECORD_FIELD(NBClouds, cloudColor, 0);
NB_RECORD_FIELD(NBClouds, insideColor, 16);
NB_RECORD_FIELD(NBClouds, belowColor, 32);
NB_RECORD_FIELD(NBClouds, driftOrigin, 48);
NB_RECORD_FIELD(NBClouds, _pad0, 56);
NB_RECORD_FIELD(NBClouds, lightFalloff, 64);
NB_RECORD_FIELD(NBClouds, clearExtinction, 80);
NB_RECORD_FIELD(NBClouds, topAltitude, 96);
NB_RECORD_FIELD(NBClouds, baseAltitude, 100);
NB_RECORD_FIELD(NBClouds, hazeBaseAltitude, 104);
NB_RECORD_FIELD(NBClouds, cloudExtinction, 108);
NB_RECORD_FIELD(NBClouds, hazeExtinction, 112);
NB_RECORD_FIELD(NBClouds, markingStrength, 116);
NB_RECORD_FIELD(NBClouds, minHeight, 120);
NB_RECORD_FIELD(NBClouds, textureFlags, 124);
NB_RECORD_FIELD(NBClouds, structureWeight, 128);
NB_RECORD_FIELD(NBClouds, limbExtinction, 132);
NB_RECORD_FIELD(NBClouds, limbScaleHeight, 136);
NB_RECORD_FIELD(NBClouds, minnaertK, 140);
NB_RECORD_FIELD(NBClouds, sunVisibility, 144);
NB_RECORD_FIELD(NBClouds, deckTopBlend, 148);
NB_RECORD_FIELD(NBClouds, pixelAngle, 152);
NB_RECORD_FIELD(NBClouds, bandCount, 156);
NB_RECORD_FIELD(NBClouds, markDark, 160);
NB_RECORD_FIELD(NBClouds, markBright, 176);
NB_RECORD_FIELD(NBClouds, bandBase, 192);
NB_RECORD_FIELD(NBClouds, bandExtinction, 224);
NB_RECORD_FIELD(NBClouds, bandDepthAbove, 256);
NB_RECORD_FIELD(NBClouds, bandDensity, 288);
NB_RECORD_FIELD(NBClouds, noisePeriod, 320);
NB_RECORD_FIELD(NBClouds, noisePeriodVertical, 324);
NB_RECORD_FIELD(NBClouds, coveragePeriod, 328);
NB_RECORD_FIELD(NBClouds, holeStrength, 332);
NB_RECORD_FIELD(NBClouds, shadowStrength, 336);
NB_RECORD_FIELD(NBClouds, lobeStrength, 340);
NB_RECORD_FIELD(NBClouds, nearSteps, 344);
NB_RECORD_FIELD(NBClouds, densityBrightness, 348);

/// Bits of `NBClouds::textureFlags`.
namespace NBCloudFlags {
constexpr std::uint32_t deck = 0x1;           // always set in a written cloud block
constexpr std::uint32_t texture = 0x2;        // the world has a cloud map
constexpr std::uint32_t sRGBTexture = 0x4;    // the cloud map's format is an sRGB one
constexpr std::uint32_t noise = 0x8;          // the world has a cloud noise volume
constexpr std::uint32_t aerialBelowTop = 0x10; // set by the sky: aerial view below the cloud top
constexpr std::uint32_t cameraInDeck = 0x20;  // set by the sky: the camera is inside the deck
} // namespace NBCloudFlags

} // namespace gpu
