// The NB records agree with their GLSL mirrors, field by field, on the GPU.

#include "gpu/NBAuroraUniforms.hpp"
#include "gpu/NBBlockInstance.hpp"
#include "gpu/NBCMEUniforms.hpp"
#include "gpu/NBCacheLevel.hpp"
#include "gpu/NBClouds.hpp"
#include "gpu/NBComet.hpp"
#include "gpu/NBEarthUniforms.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "gpu/NBGiantUniforms.hpp"
#include "gpu/NBLayer.hpp"
#include "gpu/NBMeshUniforms.hpp"
#include "gpu/NBModelRecords.hpp"
#include "gpu/NBRingUniforms.hpp"
#include "gpu/NBSkyBody.hpp"
#include "gpu/NBSpaceLine.hpp"
#include "gpu/NBStar.hpp"
#include "gpu/NBStarUniforms.hpp"
#include "gpu/NBVolumeUniforms.hpp"
#include "support/gpu/GpuTestFixture.hpp"
#include "support/gpu/RecordHarness.hpp"

#include <gtest/gtest.h>

namespace gpu {
namespace {

// The fields of one layer, with offsets counted from the layer's own start, so that frameFields
// and the layer test can place it at any element. They add up to 112 bytes, the padding float
// bringing 108 up to a multiple of 16. In a uniform block std140 steps an array of structs in
// multiples of 16, and a record of 108 bytes would not match that step. A new member has to be
// listed here to be handed to the check.
std::vector<RecordField> layerFields() {
    return {
        NB_FIELD(NBLayer, originDeg, float2),        NB_FIELD(NBLayer, sizeDeg, float2),
        NB_FIELD(NBLayer, texelDeg, float2),         NB_FIELD(NBLayer, colorTexelDeg, float2),
        NB_FIELD(NBLayer, heightScale, float1),      NB_FIELD(NBLayer, heightOffset, float1),
        NB_FIELD(NBLayer, blendMargin, float1),      NB_FIELD(NBLayer, heightMaxLod, float1),
        NB_FIELD(NBLayer, flags, uint1),             NB_FIELD(NBLayer, residualScale, float1),
        NB_FIELD(NBLayer, hurst, float1),            NB_FIELD(NBLayer, anchorMetres, float1),
        NB_FIELD(NBLayer, anchorAmplitude, float1),  NB_FIELD(NBLayer, colorMaxLod, float1),
        NB_FIELD(NBLayer, detailOriginM, float2),    NB_FIELD(NBLayer, originRelDeg, float2),
        NB_FIELD(NBLayer, regolithOriginM, float2),  NB_FIELD(NBLayer, residualTexelDeg, float2),
        NB_FIELD(NBLayer, residualMaxLod, float1),   NB_FIELD(NBLayer, _pad0, float1),
    };
}

// The fields of the cloud block, counted from its own start. The cloud test uses these offsets as
// they are, and frameFields shifts them to where the block sits in the frame record.
std::vector<RecordField> cloudFields() {
    // Eight floats, read by the shaders as two vec4.
    auto floats8 = [](const char* path, size_t offset) {
        // The last two values are the number of elements and the bytes between them: two vec4, 16
        // bytes apart, cover the 32 bytes of eight packed floats. Declared as a float array in
        // std140, each float would take a 16-byte step and the eight would need 128 bytes.
        return RecordField{path, offset, FieldType::float4, 2, 16};
    };
    // In GLSL a vec3 starts on a multiple of 16 but fills only 12 bytes, so a scalar declared
    // after it goes into the remaining 4. This record mixes float3, float2 and scalars, so a
    // change in member order can move the gaps on either side.
    return {
        NB_FIELD(NBClouds, cloudColor, float3),        NB_FIELD(NBClouds, insideColor, float3),
        NB_FIELD(NBClouds, belowColor, float3),        NB_FIELD(NBClouds, driftOrigin, float2),
        NB_FIELD(NBClouds, lightFalloff, float3),      NB_FIELD(NBClouds, clearExtinction, float3),
        NB_FIELD(NBClouds, topAltitude, float1),       NB_FIELD(NBClouds, baseAltitude, float1),
        NB_FIELD(NBClouds, hazeBaseAltitude, float1),  NB_FIELD(NBClouds, cloudExtinction, float1),
        NB_FIELD(NBClouds, hazeExtinction, float1),    NB_FIELD(NBClouds, markingStrength, float1),
        NB_FIELD(NBClouds, minHeight, float1),         NB_FIELD(NBClouds, textureFlags, uint1),
        NB_FIELD(NBClouds, structureWeight, float1),   NB_FIELD(NBClouds, limbExtinction, float1),
        NB_FIELD(NBClouds, limbScaleHeight, float1),   NB_FIELD(NBClouds, minnaertK, float1),
        NB_FIELD(NBClouds, sunVisibility, float1),     NB_FIELD(NBClouds, deckTopBlend, float1),
        NB_FIELD(NBClouds, pixelAngle, float1),        NB_FIELD(NBClouds, bandCount, uint1),
        NB_FIELD(NBClouds, markDark, float3),          NB_FIELD(NBClouds, markBright, float3),
        floats8("bandBase", offsetof(NBClouds, bandBase)),
        floats8("bandExtinction", offsetof(NBClouds, bandExtinction)),
        floats8("bandDepthAbove", offsetof(NBClouds, bandDepthAbove)),
        floats8("bandDensity", offsetof(NBClouds, bandDensity)),
        NB_FIELD(NBClouds, noisePeriod, float1),       NB_FIELD(NBClouds, noisePeriodVertical, float1),
        NB_FIELD(NBClouds, coveragePeriod, float1),    NB_FIELD(NBClouds, holeStrength, float1),
        NB_FIELD(NBClouds, shadowStrength, float1),    NB_FIELD(NBClouds, lobeStrength, float1),
        NB_FIELD(NBClouds, nearSteps, int1),           NB_FIELD(NBClouds, densityBrightness, float1),
    };
}

/// Every field of the frame record, the nested cloud block and the five layers included.
std::vector<RecordField> frameFields() {
    // Starts with the frame's direct members; the clouds and the layers are appended below. Every
    // entry has its own offset, so the order of this list need not follow memory. The star
    // rotation is given as three vec4, 16 bytes apart, which covers the fourth component of each
    // as well; the Earth's rotation is given as a 3x3 matrix.
    std::vector<RecordField> fields = {
        NB_FIELD(NBFrameUniforms, viewProj, float4x4),          NB_FIELD(NBFrameUniforms, cameraRight, float3),
        NB_FIELD(NBFrameUniforms, cameraUp, float3),            NB_FIELD(NBFrameUniforms, cameraBack, float3),
        NB_FIELD(NBFrameUniforms, sunENU, float3),              NB_FIELD(NBFrameUniforms, cameraAltitude, float1),
        NB_FIELD(NBFrameUniforms, cameraLonDeg, float1),        NB_FIELD(NBFrameUniforms, cameraLatDeg, float1),
        NB_FIELD(NBFrameUniforms, sinLat, float1),              NB_FIELD(NBFrameUniforms, cosLat, float1),
        NB_FIELD(NBFrameUniforms, latRad, float1),              NB_FIELD(NBFrameUniforms, radius, float1),
        NB_FIELD(NBFrameUniforms, flattening, float1),          NB_FIELD(NBFrameUniforms, tanHalfFovY, float1),
        NB_FIELD(NBFrameUniforms, aspect, float1),              NB_FIELD(NBFrameUniforms, time, float1),
        NB_FIELD(NBFrameUniforms, exposure, float1),            NB_FIELD(NBFrameUniforms, atmosphereHeight, float1),
        NB_FIELD(NBFrameUniforms, atmosphereScaleHeight, float1), NB_FIELD(NBFrameUniforms, fogDensity, float1),
        NB_FIELD(NBFrameUniforms, fogColor, float3),            NB_FIELD(NBFrameUniforms, sunColor, float3),
        NB_FIELD(NBFrameUniforms, lightingStrength, float1),    NB_FIELD(NBFrameUniforms, ambient, float1),
        NB_FIELD(NBFrameUniforms, layerCount, uint1),           NB_FIELD(NBFrameUniforms, debugFlags, uint1),
        NB_FIELD(NBFrameUniforms, skySamples, uint1),           NB_FIELD(NBFrameUniforms, enhanced, uint1),
        NB_FIELD(NBFrameUniforms, finestMetres, float1),        NB_FIELD(NBFrameUniforms, terrainTileMetres, float1),
        NB_FIELD(NBFrameUniforms, regolithTileMetres, float1),  NB_FIELD(NBFrameUniforms, rockiness, float1),
        NB_FIELD(NBFrameUniforms, albedoStrength, float1),      NB_FIELD(NBFrameUniforms, hurst, float1),
        NB_FIELD(NBFrameUniforms, anchorMetres, float1),        NB_FIELD(NBFrameUniforms, anchorAmplitude, float1),
        NB_FIELD(NBFrameUniforms, terrainRmsMetres, float1),    NB_FIELD(NBFrameUniforms, regolithRmsMetres, float1),
        NB_FIELD(NBFrameUniforms, residualGain, float1),        NB_FIELD(NBFrameUniforms, detailTier, uint1),
        NB_FIELD(NBFrameUniforms, albedoLinear, float1),        NB_FIELD(NBFrameUniforms, irregular, float1),
        {"starRotation", offsetof(NBFrameUniforms, starRotation), FieldType::float4, 3, 16},
        NB_FIELD(NBFrameUniforms, earthRotation, float3x3),     NB_FIELD(NBFrameUniforms, earthDisc, float4),
        NB_FIELD(NBFrameUniforms, earthSun, float4),            NB_FIELD(NBFrameUniforms, sun, float4),
        NB_FIELD(NBFrameUniforms, stars, float4),               NB_FIELD(NBFrameUniforms, skyExtinction, float4),
        NB_FIELD(NBFrameUniforms, drawable, float4),            NB_FIELD(NBFrameUniforms, skyFlags, uint1),
        NB_FIELD(NBFrameUniforms, angle14Deg, float1),          NB_FIELD(NBFrameUniforms, earthCloudAlbedo, float1),
        NB_FIELD(NBFrameUniforms, earthMoonTerm, float1),       NB_FIELD(NBFrameUniforms, eyeStarTest, float4),
        NB_FIELD(NBFrameUniforms, eyeGrid, float4),
    };
    // Takes a copy of each field, since its path and offset are rewritten before it is moved into
    // the frame's list.
    for (RecordField f : cloudFields()) {
        f.path = "clouds." + f.path;
        // Turns an offset within the cloud block into one within the frame: a field 16 bytes into
        // the block ends up 16 bytes after the start of clouds.
        f.offset += offsetof(NBFrameUniforms, clouds);
        fields.push_back(std::move(f));
    }
    // The arguments are the array's name, its start in the frame, the bytes from one element to
    // the next, the number of elements and the fields of one element. The 5 must agree with the
    // array in the record and with the layer test below.
    const auto layers = recordArray("layers", offsetof(NBFrameUniforms, layers), sizeof(NBLayer), 5, layerFields());
    fields.insert(fields.end(), layers.begin(), layers.end());
    return fields;
}

// The fields come to 48 bytes: 16 for the origin and the two spacings, 24 for the three integer
// pairs and 8 for the last two counts. That is a multiple of the 8-byte alignment of a vec2, so
// instances follow each other without a gap.
std::vector<RecordField> blockInstanceFields() {
    return {
        NB_FIELD(NBBlockInstance, levelOriginRad, float2),  NB_FIELD(NBBlockInstance, spacingRad, float1),
        NB_FIELD(NBBlockInstance, spacingDeg, float1),      NB_FIELD(NBBlockInstance, blockCellOffset, int2),
        NB_FIELD(NBBlockInstance, holeMin, int2),           NB_FIELD(NBBlockInstance, holeMax, int2),
        NB_FIELD(NBBlockInstance, level, uint1),            NB_FIELD(NBBlockInstance, halfCells, uint1),
    };
}

// Eight separate floats, 32 bytes in all. Being scalars, they need no more than 4-byte alignment
// in GLSL; grouping three of them into a vec3 would raise the alignment of the struct to 16.
std::vector<RecordField> starFields() {
    return {
        NB_FIELD(NBStar, x, float1),    NB_FIELD(NBStar, y, float1), NB_FIELD(NBStar, z, float1),
        NB_FIELD(NBStar, flux, float1), NB_FIELD(NBStar, r, float1), NB_FIELD(NBStar, g, float1),
        NB_FIELD(NBStar, b, float1),    NB_FIELD(NBStar, vmag, float1),
    };
}

// Six vec4 and a 3x3 matrix. GLSL stores each column of a mat3 in 16 bytes, so the matrix takes 48
// bytes and not 36, and the whole record 96 + 48 = 144. The C++ matrix has to keep the same padded
// columns.
std::vector<RecordField> skyBodyFields() {
    return {
        NB_FIELD(NBSkyBody, centre, float4), NB_FIELD(NBSkyBody, rect, float4),  NB_FIELD(NBSkyBody, sun, float4),
        NB_FIELD(NBSkyBody, colour, float4), NB_FIELD(NBSkyBody, rings, float4), NB_FIELD(NBSkyBody, misc, float4),
        NB_FIELD(NBSkyBody, bodyToENU, float3x3),
    };
}

// Three float2 and six scalars make 48 bytes, a multiple of 16, so the array in giantFields can
// have the same step in a storage buffer and in a uniform block.
std::vector<RecordField> giantLayerFields() {
    return {
        NB_FIELD(NBGiantLayer, originDeg, float2), NB_FIELD(NBGiantLayer, sizeDeg, float2),
        NB_FIELD(NBGiantLayer, texelDeg, float2),  NB_FIELD(NBGiantLayer, blendMargin, float1),
        NB_FIELD(NBGiantLayer, maxLod, float1),    NB_FIELD(NBGiantLayer, lowLod, float1),
        NB_FIELD(NBGiantLayer, kind, uint1),       NB_FIELD(NBGiantLayer, flags, uint1),
        NB_FIELD(NBGiantLayer, gain, float1),
    };
}

/// Every field of the giant's block, its layers and vortices element by element.
std::vector<RecordField> giantFields() {
    // The direct members first, with the two arrays appended after them. The colour matrix is
    // listed as three vec4, 16 bytes apart, so its 48 bytes are compared as rows of four floats.
    std::vector<RecordField> fields = {
        NB_FIELD(NBGiantUniforms, east, float4),            NB_FIELD(NBGiantUniforms, north, float4),
        NB_FIELD(NBGiantUniforms, up, float4),
        {"colorMatrix", offsetof(NBGiantUniforms, colorMatrix), FieldType::float4, 3, 16},
        NB_FIELD(NBGiantUniforms, cameraPosition, float4),  NB_FIELD(NBGiantUniforms, sunDirection, float4),
        NB_FIELD(NBGiantUniforms, ringPole, float4),        NB_FIELD(NBGiantUniforms, hazeColor, float4),
        NB_FIELD(NBGiantUniforms, noDataColor, float4),     NB_FIELD(NBGiantUniforms, nightColor, float4),
        NB_FIELD(NBGiantUniforms, flattening, float1),      NB_FIELD(NBGiantUniforms, inversePolarFactor, float1),
        NB_FIELD(NBGiantUniforms, radius, float1),          NB_FIELD(NBGiantUniforms, minnaertK, float1),
        NB_FIELD(NBGiantUniforms, flowPhase, float1),       NB_FIELD(NBGiantUniforms, timeLapse, float1),
        NB_FIELD(NBGiantUniforms, flowCycle, float1),       NB_FIELD(NBGiantUniforms, lowpassDeg, float1),
        NB_FIELD(NBGiantUniforms, hazeExtinction, float1),  NB_FIELD(NBGiantUniforms, hazeScaleHeight, float1),
        NB_FIELD(NBGiantUniforms, hazeG, float1),           NB_FIELD(NBGiantUniforms, hazeStrength, float1),
        NB_FIELD(NBGiantUniforms, detailStrength, float1),  NB_FIELD(NBGiantUniforms, detailPeriod, float1),
        NB_FIELD(NBGiantUniforms, ringRadii, float2),       NB_FIELD(NBGiantUniforms, ringShine, float1),
        NB_FIELD(NBGiantUniforms, ringBrightness, float1),  NB_FIELD(NBGiantUniforms, pixelAngle, float1),
        NB_FIELD(NBGiantUniforms, albedoGain, float1),      NB_FIELD(NBGiantUniforms, layerCount, uint1),
        NB_FIELD(NBGiantUniforms, vortexCount, uint1),      NB_FIELD(NBGiantUniforms, flags, uint1),
        NB_FIELD(NBGiantUniforms, hexagonColatDeg, float1), NB_FIELD(NBGiantUniforms, hexagonWidthDeg, float1),
        NB_FIELD(NBGiantUniforms, hexagonOrientationDeg, float1), NB_FIELD(NBGiantUniforms, one, float1),
        NB_FIELD(NBGiantUniforms, ringOpacity, float1),
    };
    // Four layers of 48 bytes each, placed from the array's start in the giant's record. The count
    // is repeated here by hand and has to change with the array.
    const auto layers = recordArray("layers", offsetof(NBGiantUniforms, layers), sizeof(NBGiantLayer), 4, giantLayerFields());
    fields.insert(fields.end(), layers.begin(), layers.end());
    // The vortex has just two vec4, 32 bytes, so its fields are written in place and not in a
    // function of their own.
    const auto vortices = recordArray("vortices", offsetof(NBGiantUniforms, vortices), sizeof(NBGiantVortex), 4,
                                      {NB_FIELD(NBGiantVortex, shape, float4), NB_FIELD(NBGiantVortex, motion, float4)});
    fields.insert(fields.end(), vortices.begin(), vortices.end());
    return fields;
}

/// Every field of the ring uniforms.
std::vector<RecordField> ringFields() {
    // The cell and window members are int4 and the rest are floats. Both kinds take 16 bytes per
    // vector, so a mix-up would leave every offset as it was; the type in the entry is what tells
    // them apart.
    return {
        NB_FIELD(NBRingUniforms, radial, float4),        NB_FIELD(NBRingUniforms, prograde, float4),
        NB_FIELD(NBRingUniforms, normal, float4),        NB_FIELD(NBRingUniforms, sun, float4),
        NB_FIELD(NBRingUniforms, planet, float4),        NB_FIELD(NBRingUniforms, planetLight, float4),
        NB_FIELD(NBRingUniforms, height, float1),        NB_FIELD(NBRingUniforms, radius, float1),
        NB_FIELD(NBRingUniforms, shearPhase, float1),    NB_FIELD(NBRingUniforms, pixelAngle, float1),
        NB_FIELD(NBRingUniforms, across, float1),        NB_FIELD(NBRingUniforms, along, float1),
        NB_FIELD(NBRingUniforms, time, float1),          NB_FIELD(NBRingUniforms, innerRadius, float1),
        NB_FIELD(NBRingUniforms, outerRadius, float1),   NB_FIELD(NBRingUniforms, fineTexelMetres, float1),
        NB_FIELD(NBRingUniforms, fineCount, float1),     NB_FIELD(NBRingUniforms, thickness, float1),
        NB_FIELD(NBRingUniforms, constant, float1),      NB_FIELD(NBRingUniforms, wakes, float1),
        NB_FIELD(NBRingUniforms, wakeWavelength, float1), NB_FIELD(NBRingUniforms, planetRadius, float1),
        NB_FIELD(NBRingUniforms, inversePolarFactor, float1), NB_FIELD(NBRingUniforms, particles, float1),
        NB_FIELD(NBRingUniforms, classLower, float4),    NB_FIELD(NBRingUniforms, classUpper, float4),
        NB_FIELD(NBRingUniforms, spacing, float4),       NB_FIELD(NBRingUniforms, reach, float4),
        NB_FIELD(NBRingUniforms, share, float4),         NB_FIELD(NBRingUniforms, cellAcross, int4),
        NB_FIELD(NBRingUniforms, cellAlong, int4),       NB_FIELD(NBRingUniforms, offsetAcross, float4),
        NB_FIELD(NBRingUniforms, offsetAlong, float4),   NB_FIELD(NBRingUniforms, window, int4),
        NB_FIELD(NBRingUniforms, fine, float4),          NB_FIELD(NBRingUniforms, coarse, float4),
    };
}

// Two vec4 and six floats come to 56 bytes. GLSL rounds a struct that holds a vec4 up to a
// multiple of 16, here 64, and sizeof has to give the same for the array in volumeFields to line
// up.
std::vector<RecordField> hazeLayerFields() {
    return {
        NB_FIELD(NBHazeLayer, extinction, float4), NB_FIELD(NBHazeLayer, albedo, float4),
        NB_FIELD(NBHazeLayer, altitude, float1),   NB_FIELD(NBHazeLayer, scaleHeight, float1),
        NB_FIELD(NBHazeLayer, bottom, float1),     NB_FIELD(NBHazeLayer, top, float1),
        NB_FIELD(NBHazeLayer, topProfile, float1), NB_FIELD(NBHazeLayer, column, float1),
    };
}

// Three vec4 and four scalars fill 64 bytes with no gap, so 32 plumes take 2048 bytes. The one
// entry written out by hand pairs the shader's name with the offset of the C++ member, because the
// two names differ.
std::vector<RecordField> plumeFields() {
    return {
        NB_FIELD(NBPlume, position, float4), NB_FIELD(NBPlume, axis, float4),  NB_FIELD(NBPlume, color, float4),
        NB_FIELD(NBPlume, baseWidth, float1), NB_FIELD(NBPlume, kind, float1),
        // GLSL reads a field named length as the length method: the mirror names it extent.
        RecordField{"extent", offsetof(NBPlume, length), FieldType::float1}, NB_FIELD(NBPlume, extra, float1),
    };
}

/// Every field of the volume block, its layer and plume arrays element by element.
std::vector<RecordField> volumeFields() {
    // The block begins with the haze layers, so their offset is a plain 0.
    std::vector<RecordField> fields = recordArray("layers", 0, sizeof(NBHazeLayer), 4, hazeLayerFields());
    // The plumes start where four layers of 64 bytes end, 4 × 64 = 256. The number is written out,
    // so a change to the number or the size of the layers has to be carried over here.
    const auto plumes = recordArray("plumes", 256, sizeof(NBPlume), 32, plumeFields());
    fields.insert(fields.end(), plumes.begin(), plumes.end());
    // The members after the two arrays take their offsets from the record. The polar axis is three
    // floats 4 bytes apart, 12 bytes in all; the 16-byte step used for vec4 arrays elsewhere would
    // read past it into the members that follow.
    const std::vector<RecordField> rest = {
        NB_FIELD(NBVolumeUniforms, plumeBound, float4),        NB_FIELD(NBVolumeUniforms, groundDiffuse, float4),
        NB_FIELD(NBVolumeUniforms, liquidColor, float4),       NB_FIELD(NBVolumeUniforms, limbRange, float4),
        NB_FIELD(NBVolumeUniforms, hazeTop, float1),           NB_FIELD(NBVolumeUniforms, layerCount, uint1),
        NB_FIELD(NBVolumeUniforms, steps, uint1),              NB_FIELD(NBVolumeUniforms, terrainSteps, uint1),
        NB_FIELD(NBVolumeUniforms, multiScatter, float1),      NB_FIELD(NBVolumeUniforms, plumeCount, uint1),
        NB_FIELD(NBVolumeUniforms, plumeG, float1),            NB_FIELD(NBVolumeUniforms, plumeGain, float1),
        NB_FIELD(NBVolumeUniforms, sunTransmittance, float1),  NB_FIELD(NBVolumeUniforms, groundTransmittance, float1),
        NB_FIELD(NBVolumeUniforms, flags, uint1),              NB_FIELD(NBVolumeUniforms, plumeIsotropic, float1),
        NB_FIELD(NBVolumeUniforms, plumeFloor, float1),        NB_FIELD(NBVolumeUniforms, limbRows, float1),
        NB_FIELD(NBVolumeUniforms, limbCols, float1),          NB_FIELD(NBVolumeUniforms, horizon0, float1),
        {"polarAxis", offsetof(NBVolumeUniforms, polarAxis), FieldType::float1, 3, 4},
        NB_FIELD(NBVolumeUniforms, horizon1, float1),
    };
    fields.insert(fields.end(), rest.begin(), rest.end());
    return fields;
}

// Vectors of four throughout, then four unsigned counts that fill one more group of 16 bytes: 27 ×
// 16 + 16 = 448. No member needs padding as long as the scalars stay in groups of four.
std::vector<RecordField> earthFields() {
    return {
        NB_FIELD(NBEarthUniforms, rayleigh, float4),     NB_FIELD(NBEarthUniforms, mie, float4),
        NB_FIELD(NBEarthUniforms, ozone, float4),        NB_FIELD(NBEarthUniforms, shape, float4),
        NB_FIELD(NBEarthUniforms, sun, float4),          NB_FIELD(NBEarthUniforms, moon, float4),
        NB_FIELD(NBEarthUniforms, cloud, float4),        NB_FIELD(NBEarthUniforms, cloudSite, float4),
        NB_FIELD(NBEarthUniforms, nightSite, float4),    NB_FIELD(NBEarthUniforms, night, float4),
        NB_FIELD(NBEarthUniforms, ocean, float4),        NB_FIELD(NBEarthUniforms, airglow, float4),
        NB_FIELD(NBEarthUniforms, airglow2, float4),     NB_FIELD(NBEarthUniforms, airglowWidth, float4),
        NB_FIELD(NBEarthUniforms, aurora, float4),       NB_FIELD(NBEarthUniforms, auroraWindow, float4),
        NB_FIELD(NBEarthUniforms, auroraColor0, float4), NB_FIELD(NBEarthUniforms, auroraColor1, float4),
        NB_FIELD(NBEarthUniforms, auroraColor2, float4), NB_FIELD(NBEarthUniforms, polePole, float4),
        NB_FIELD(NBEarthUniforms, exposure, float4),     NB_FIELD(NBEarthUniforms, night2, float4),
        NB_FIELD(NBEarthUniforms, skyGlow, float4),      NB_FIELD(NBEarthUniforms, strata, float4),
        NB_FIELD(NBEarthUniforms, strataRef, float4),    NB_FIELD(NBEarthUniforms, strata2, float4),
        NB_FIELD(NBEarthUniforms, aerial, float4),       NB_FIELD(NBEarthUniforms, flags, uint1),
        NB_FIELD(NBEarthUniforms, skySteps, uint1),      NB_FIELD(NBEarthUniforms, terrainSteps, uint1),
        NB_FIELD(NBEarthUniforms, msSteps, uint1),
    };
}

// Each alpha sits in the 4 bytes left after a vec3, so a segment takes 32 bytes: start at 0, its
// alpha at 12, end at 16, its alpha at 28. A C++ float3 that took 16 bytes would push the alphas
// to other offsets, and the comparison would show it.
std::vector<RecordField> spaceLineSegmentFields() {
    return {
        NB_FIELD(NBSpaceLineSegment, start, float3), NB_FIELD(NBSpaceLineSegment, startAlpha, float1),
        NB_FIELD(NBSpaceLineSegment, end, float3),   NB_FIELD(NBSpaceLineSegment, endAlpha, float1),
    };
}

// The matrix takes 64 bytes, the colour and its opacity 16, and the drawable size with the two
// scalars another 16, which makes 96.
std::vector<RecordField> spaceLineItemFields() {
    return {
        NB_FIELD(NBSpaceLineItem, viewProj, float4x4), NB_FIELD(NBSpaceLineItem, colour, float3),
        NB_FIELD(NBSpaceLineItem, opacity, float1),    NB_FIELD(NBSpaceLineItem, drawable, float2),
        NB_FIELD(NBSpaceLineItem, widthPx, float1),    NB_FIELD(NBSpaceLineItem, nearPlane, float1),
    };
}

// The three padding floats bring the record from 36 to 48 bytes, a multiple of 16. This layer is
// used both as an array element and as a single member of larger records, and in a uniform block
// either use starts on a multiple of 16.
std::vector<RecordField> starLayerFields() {
    return {
        NB_FIELD(NBStarLayer, originDeg, float2),   NB_FIELD(NBStarLayer, sizeDeg, float2),
        NB_FIELD(NBStarLayer, texelDeg, float2),    NB_FIELD(NBStarLayer, blendMargin, float1),
        NB_FIELD(NBStarLayer, maxLod, float1),      NB_FIELD(NBStarLayer, flags, uint1),
        NB_FIELD(NBStarLayer, _p0, float1),         NB_FIELD(NBStarLayer, _p1, float1),
        NB_FIELD(NBStarLayer, _p2, float1),
    };
}

/// The fields of `fields` as members of a record named `path` at `offset`.
std::vector<RecordField> nested(const std::string& path, size_t offset, std::vector<RecordField> fields) {
    // The list was taken by value, so the rewriting leaves the caller's fields alone and the same
    // list can be nested under several names.
    for (RecordField& f : fields) {
        f.path = path + "." + f.path;
        // With an offset of 0 only the name gains a prefix, which is what a block holding a single
        // named record needs.
        f.offset += offset;
    }
    return fields;
}

void append(std::vector<RecordField>& to, const std::vector<RecordField>& fields) {
    to.insert(to.end(), fields.begin(), fields.end());
}

std::vector<RecordField> starChannelFields() {
    // One vec4 and twelve scalars, two of them padding, make 64 bytes, so the four layers appended
    // below can begin on a multiple of 16. With 48 bytes for each layer the channel comes to 64 +
    // 4 × 48 = 256 bytes.
    std::vector<RecordField> fields = {
        NB_FIELD(NBStarChannel, rangeDisplay, float4), NB_FIELD(NBStarChannel, displayGamma, float1),
        NB_FIELD(NBStarChannel, scaleHeight, float1),  NB_FIELD(NBStarChannel, weight, float1),
        NB_FIELD(NBStarChannel, lutRow, float1),       NB_FIELD(NBStarChannel, frameA, float1),
        NB_FIELD(NBStarChannel, frameB, float1),       NB_FIELD(NBStarChannel, frameMix, float1),
        NB_FIELD(NBStarChannel, sheetWeight, float1),  NB_FIELD(NBStarChannel, limbGain, float1),
        NB_FIELD(NBStarChannel, sheetFloor, float1),   NB_FIELD(NBStarChannel, _p0, float1),
        NB_FIELD(NBStarChannel, _p1, float1),
    };
    // Four members of one type, told apart by name and offset. The offsets are still counted from
    // the start of the channel; starUniformFields adds the channel's own place.
    append(fields, nested("layer0", offsetof(NBStarChannel, layer0), starLayerFields()));
    append(fields, nested("layer1", offsetof(NBStarChannel, layer1), starLayerFields()));
    append(fields, nested("sheet", offsetof(NBStarChannel, sheet), starLayerFields()));
    append(fields, nested("discSequence", offsetof(NBStarChannel, discSequence), starLayerFields()));
    return fields;
}

/// Every field of the Sun's record, its layers and both channels included.
std::vector<RecordField> starUniformFields() {
    // The members outside the nested layers and channels. The limb darkening is six vec4, 16 bytes
    // apart, so 96 bytes are compared under one name.
    std::vector<RecordField> fields = {
        NB_FIELD(NBStarUniforms, proj, float4x4),             NB_FIELD(NBStarUniforms, right, float4),
        NB_FIELD(NBStarUniforms, up, float4),                 NB_FIELD(NBStarUniforms, back, float4),
        NB_FIELD(NBStarUniforms, sheetBasis, float3x3),       NB_FIELD(NBStarUniforms, cameraRsun, float4),
        NB_FIELD(NBStarUniforms, detailCentre, float4),       NB_FIELD(NBStarUniforms, detailEast, float4),
        NB_FIELD(NBStarUniforms, detailNorth, float4),        NB_FIELD(NBStarUniforms, radiance, float4),
        RecordField{"limbDarkening", offsetof(NBStarUniforms, limbDarkening), FieldType::float4, 6, 16},
        NB_FIELD(NBStarUniforms, spectral, float4),           NB_FIELD(NBStarUniforms, viewParams, float4),
        NB_FIELD(NBStarUniforms, granulationClock, float1),   NB_FIELD(NBStarUniforms, whiteWeight, float1),
        NB_FIELD(NBStarUniforms, wlMax, float1),              NB_FIELD(NBStarUniforms, faculaGain, float1),
        NB_FIELD(NBStarUniforms, tileRsun, float1),           NB_FIELD(NBStarUniforms, granulationContrast, float1),
        NB_FIELD(NBStarUniforms, granulationFrames, float1),  NB_FIELD(NBStarUniforms, frameSeconds, float1),
        NB_FIELD(NBStarUniforms, filamentGain, float1),       NB_FIELD(NBStarUniforms, coronaGain, float1),
        NB_FIELD(NBStarUniforms, exposure, float1),           NB_FIELD(NBStarUniforms, flags, uint1),
        NB_FIELD(NBStarUniforms, halphaBasis, float3x3),      NB_FIELD(NBStarUniforms, halphaColour, float4),
        NB_FIELD(NBStarUniforms, filterWeight, float1),       NB_FIELD(NBStarUniforms, filterGain, float1),
        NB_FIELD(NBStarUniforms, halphaWeight, float1),       NB_FIELD(NBStarUniforms, displayCentre, float1),
        NB_FIELD(NBStarUniforms, displayContrast, float1),    NB_FIELD(NBStarUniforms, offLimbGain, float1),
    };
    // Single layers go through nested and arrays through recordArray; both shift the same list of
    // layer fields to its place in the Sun's record.
    append(fields, recordArray("whiteLight", offsetof(NBStarUniforms, whiteLight), sizeof(NBStarLayer), 2, starLayerFields()));
    append(fields, nested("filaments", offsetof(NBStarUniforms, filaments), starLayerFields()));
    // Here the offsets pass through a third step. The sizeDeg of layer0 in the second channel lies
    // at the start of channels, plus one sizeof(NBStarChannel), plus the offset of layer0 in a
    // channel, plus the offset of sizeDeg in a layer. A wrong channel size therefore shows up in
    // the second channel while the first still agrees.
    append(fields, recordArray("channels", offsetof(NBStarUniforms, channels), sizeof(NBStarChannel), 2, starChannelFields()));
    append(fields, nested("halpha", offsetof(NBStarUniforms, halpha), starLayerFields()));
    return fields;
}

// The fixture gives the tests a device through its base and one way of reporting. Each test fills
// in a RecordCheck with the GLSL members of a block, the size of the C++ bytes and the fields to
// compare, then hands it to one of the two helpers.
class Records : public testing_support::GpuTest {
protected:
    // Turns off the base's library option; the checks below pass on the device and nothing else
    // from the fixture.
    Records() : testing_support::GpuTest({.library = false}) {}

    void expectAgreement(const testing::RecordCheck& check) {
        // The result lists what disagrees and is empty on agreement. It is printed whole, and
        // since EXPECT does not end the test, one run reports every record a test compares.
        const auto problems = testing::checkRecord(*device, check);
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    }

    /// For a record the shaders read as a uniform block (std140) as well as a storage buffer.
    void expectAgreementInBothBlocks(testing::RecordCheck check) {
        // The storage buffer comes first, with the flag as the caller left it. The layouts differ
        // most in arrays: std140 rounds the step of arrays and structs up to 16 bytes while std430
        // does not, so agreement in one says nothing sure about the other.
        expectAgreement(check);
        // The check was passed by value, so the flag is set on this copy and the caller's
        // description stays as it was.
        check.uniformBlock = true;
        expectAgreement(check);
    }
};

TEST_F(Records, LayerAgreesWithItsMirrorAlsoAsAnArrayElement) {
    testing::RecordCheck check;
    // The block is given as GLSL text and the size in C++ terms, so the same 5 appears in the
    // text, the size and the field list. If one is changed alone, the list and the block no longer
    // describe the same bytes.
    check.blockMembers = "NBLayer layers[5];";
    check.size = 5 * sizeof(NBLayer);
    // An array and not a single layer, because a wrong element size leaves the first element in
    // agreement and shows from the second on.
    check.fields = recordArray("layers", 0, sizeof(NBLayer), 5, layerFields());
    expectAgreement(check);
}

TEST_F(Records, CloudBlockAgreesWithItsMirror) {
    testing::RecordCheck check;
    check.blockMembers = "NBClouds clouds;";
    check.size = sizeof(NBClouds);
    // The block holds one member called clouds at offset 0, so the paths need the prefix while the
    // offsets stay as they are, unlike in frameFields.
    for (RecordField f : cloudFields()) {
        f.path = "clouds." + f.path;
        check.fields.push_back(std::move(f));
    }
    expectAgreement(check);
}

TEST_F(Records, FrameUniformsAgreeWithTheirMirrorInEveryField) {
    testing::RecordCheck check;
    check.blockMembers = "NB_FRAME_UNIFORMS";
    check.size = sizeof(NBFrameUniforms);
    check.fields = frameFields();
    // The frame record is compared in both layouts, which also covers the nested clouds and layers
    // as uniform data, although their own tests use a storage buffer.
    expectAgreementInBothBlocks(check);
}

TEST_F(Records, EarthUniformsAgreeWithTheirMirrorInEveryField) {
    testing::RecordCheck check;
    // This block's members go with a shader include that the check has to name; the frame, mesh
    // and volume checks set none.
    check.includes = {"include/nb_earth.glsl"};
    check.blockMembers = "NB_EARTH_UNIFORMS";
    check.size = sizeof(NBEarthUniforms);
    check.fields = earthFields();
    expectAgreementInBothBlocks(check);
}

TEST_F(Records, BlockInstancesAgreeWithTheirMirrorAsAnArray) {
    testing::RecordCheck check;
    check.blockMembers = "NBBlockInstance blocks[3];";
    check.size = 3 * sizeof(NBBlockInstance);
    // Three elements of 48 bytes: the second and third start at 48 and 96, so an error in the step
    // adds up from one to the next and is easy to recognise.
    check.fields = recordArray("blocks", 0, sizeof(NBBlockInstance), 3, blockInstanceFields());
    expectAgreement(check);
}

TEST_F(Records, StarsAndSkyBodiesAgreeWithTheirMirrors) {
    testing::RecordCheck stars;
    // The stars are compared as an array in a storage buffer, and two of them are enough to show
    // the 32-byte step.
    stars.blockMembers = "NBStar stars[2];";
    stars.size = 2 * sizeof(NBStar);
    stars.fields = recordArray("stars", 0, sizeof(NBStar), 2, starFields());
    expectAgreement(stars);

    // A second, separate description, so that nothing set for the stars carries over. The sky body
    // is a single record and is compared in both layouts.
    testing::RecordCheck body;
    body.blockMembers = "NB_SKY_BODY";
    body.size = sizeof(NBSkyBody);
    body.fields = skyBodyFields();
    expectAgreementInBothBlocks(body);
}

TEST_F(Records, MeshUniformsAgreeWithTheirMirrorInEveryField) {
    testing::RecordCheck check;
    check.blockMembers = "NB_MESH_UNIFORMS";
    check.size = sizeof(NBMeshUniforms);
    // This list is written in place because no other record nests the mesh uniforms. The jets are
    // one entry of 48 vectors, three for each of 16 jets.
    check.fields = {
        NB_FIELD(NBMeshUniforms, viewProj, float4x4), NB_FIELD(NBMeshUniforms, shadowMatrix, float4x4),
        NB_FIELD(NBMeshUniforms, cameraPos, float4),  NB_FIELD(NBMeshUniforms, sunDir, float4),
        NB_FIELD(NBMeshUniforms, colour, float4),     NB_FIELD(NBMeshUniforms, photometry, float4),
        NB_FIELD(NBMeshUniforms, exposure, float4),   NB_FIELD(NBMeshUniforms, detail, float4),
        NB_FIELD(NBMeshUniforms, coma, float4),       NB_FIELD(NBMeshUniforms, comaColour, float4),
        NB_FIELD(NBMeshUniforms, screen, float4),     NB_FIELD(NBMeshUniforms, right, float4),
        NB_FIELD(NBMeshUniforms, up, float4),         NB_FIELD(NBMeshUniforms, forward, float4),
        // Each jet is three vec4 in the shaders' view: 48 of them, 16 bytes apart.
        RecordField{"jets", offsetof(NBMeshUniforms, jets), FieldType::float4, 48, 16},
    };
    // The sum of the list: two matrices are 128 bytes, twelve vec4 are 192 and the 48 jet vectors
    // are 768, together 1088. A member added to the record but not here changes the size and fails
    // this line.
    EXPECT_EQ(check.size, 1088u);
    expectAgreementInBothBlocks(check);
}

TEST_F(Records, VolumeUniformsAgreeWithTheirMirrorInEveryField) {
    testing::RecordCheck check;
    check.blockMembers = "NB_VOLUME_UNIFORMS";
    check.size = sizeof(NBVolumeUniforms);
    // The two literal offsets in volumeFields, 0 and 256, are tested here against the shader's own
    // block as well as the members placed by offsetof.
    check.fields = volumeFields();
    expectAgreementInBothBlocks(check);
}

TEST_F(Records, SpaceLineRecordsAgreeWithTheirMirrors) {
    testing::RecordCheck segments;
    // Segments are compared as an array because each one packs a scalar behind a vec3; three
    // elements show both that packing and the 32-byte step between them.
    segments.blockMembers = "NBSpaceLineSegment segments[3];";
    segments.size = 3 * sizeof(NBSpaceLineSegment);
    segments.fields = recordArray("segments", 0, sizeof(NBSpaceLineSegment), 3, spaceLineSegmentFields());
    expectAgreement(segments);

    testing::RecordCheck item;
    item.blockMembers = "NBSpaceLineItem item;";
    item.size = sizeof(NBSpaceLineItem);
    // Adds the member's name to each path; the offsets stay, since the item is the block's only
    // member and starts at 0.
    for (RecordField f : spaceLineItemFields()) {
        f.path = "item." + f.path;
        item.fields.push_back(std::move(f));
    }
    expectAgreement(item);
}

TEST_F(Records, SunRecordsAgreeWithTheirMirrorsInEveryField) {
    testing::RecordCheck uniforms;
    uniforms.blockMembers = "NB_STAR_UNIFORMS";
    uniforms.size = sizeof(NBStarUniforms);
    // The list is built once and used for both comparisons below, so both layouts are held to the
    // same C++ offsets.
    uniforms.fields = starUniformFields();
    expectAgreement(uniforms);
    // The Sun's shader reads the same bytes as a uniform block.
    uniforms.uniformBlock = true;
    // Done by hand here, with the same description and the flag switched on; the steps are those
    // of expectAgreementInBothBlocks.
    expectAgreement(uniforms);

    // Alone, a channel keeps its layout (its members start where the uniform block's do not).
    testing::RecordCheck channel;
    channel.blockMembers = "NBStarChannel channel;";
    channel.size = sizeof(NBStarChannel);
    // The paths need the prefix of the member's name, and the offset of 0 leaves the places within
    // the channel unchanged.
    channel.fields = nested("channel", 0, starChannelFields());
    expectAgreement(channel);

    testing::RecordCheck layers;
    layers.blockMembers = "NBStarLayer layers[3];";
    layers.size = 3 * sizeof(NBStarLayer);
    // Three layers in a row test the 48-byte step on its own, so a fault in the layer can be told
    // from one in the larger record around it.
    layers.fields = recordArray("layers", 0, sizeof(NBStarLayer), 3, starLayerFields());
    expectAgreement(layers);
}

TEST_F(Records, GiantUniformsAgreeWithTheirMirrorInEveryField) {
    testing::RecordCheck check;
    check.includes = {"include/nb_giant.glsl"};
    check.blockMembers = "NB_GIANT_UNIFORMS";
    check.size = sizeof(NBGiantUniforms);
    // One list serves both layouts, so the layers and vortices must have steps that are multiples
    // of 16, as std140 asks: 48 and 32 bytes.
    check.fields = giantFields();
    expectAgreementInBothBlocks(check);
}

TEST_F(Records, RingUniformsAgreeWithTheirMirrorInEveryField) {
    testing::RecordCheck check;
    check.includes = {"include/nb_rings.glsl"};
    check.blockMembers = "NB_RING_UNIFORMS";
    check.size = sizeof(NBRingUniforms);
    // The ring block has no arrays, so between the two layouts there is no step to differ; what is
    // compared is the place and type of each member, the int4 ones among them.
    check.fields = ringFields();
    expectAgreementInBothBlocks(check);
}

TEST_F(Records, CometAgreesWithItsMirrorInEveryField) {
    testing::RecordCheck check;
    check.includes = {"include/nb_comet.glsl"};
    check.blockMembers = "NB_COMET";
    check.size = sizeof(NBComet);
    // The matrix takes 48 bytes in GLSL, three columns of 16, and the nine vec4 take 144, so the
    // record comes to 192 bytes. A C++ matrix of nine packed floats would move the members stored
    // after it.
    check.fields = {
        NB_FIELD(NBComet, enuToTex, float3x3), NB_FIELD(NBComet, wideRect, float4),
        NB_FIELD(NBComet, innerRect, float4),  NB_FIELD(NBComet, dust, float4),
        NB_FIELD(NBComet, gas, float4),        NB_FIELD(NBComet, ion, float4),
        NB_FIELD(NBComet, extinction, float4), NB_FIELD(NBComet, params, float4),
        NB_FIELD(NBComet, rod, float4),        NB_FIELD(NBComet, mesopic, float4),
    };
    expectAgreementInBothBlocks(check);
}

TEST_F(Records, AuroraUniformsAgreeWithTheirMirrorInEveryField) {
    testing::RecordCheck check;
    check.includes = {"include/nb_aurora.glsl"};
    check.blockMembers = "NB_AURORA_UNIFORMS";
    check.size = sizeof(NBAuroraUniforms);
    // The rotation is listed as three vec4, 16 bytes apart, while the sky body's member of the
    // same name is a 3x3 matrix. Both span 48 bytes, but this form compares the fourth components
    // too. With the thirteen other vectors the block holds sixteen vec4, 256 bytes.
    check.fields = {
        NB_FIELD(NBAuroraUniforms, window, float4),       NB_FIELD(NBAuroraUniforms, camera, float4),
        RecordField{"bodyToENU", offsetof(NBAuroraUniforms, bodyToENU), FieldType::float4, 3, 16},
        NB_FIELD(NBAuroraUniforms, pole, float4),
        NB_FIELD(NBAuroraUniforms, shell, float4),        NB_FIELD(NBAuroraUniforms, profileGreen, float4),
        NB_FIELD(NBAuroraUniforms, profileRed, float4),   NB_FIELD(NBAuroraUniforms, profileBlue, float4),
        NB_FIELD(NBAuroraUniforms, colourGreen, float4),  NB_FIELD(NBAuroraUniforms, colourRed, float4),
        NB_FIELD(NBAuroraUniforms, colourBlue, float4),   NB_FIELD(NBAuroraUniforms, light, float4),
        NB_FIELD(NBAuroraUniforms, steps, float4),        NB_FIELD(NBAuroraUniforms, blend, float4),
    };
    expectAgreementInBothBlocks(check);
}

// Six vec4, 96 bytes, with no scalars and so no gaps. The list is kept apart from the test so that
// recordArray can repeat it for the four shells.
std::vector<RecordField> cmeShellFields() {
    return {
        NB_FIELD(NBCMEShell, origin, float4), NB_FIELD(NBCMEShell, axisZ, float4),
        NB_FIELD(NBCMEShell, axisX, float4),  NB_FIELD(NBCMEShell, shape, float4),
        NB_FIELD(NBCMEShell, extra, float4),  NB_FIELD(NBCMEShell, derived, float4),
    };
}

TEST_F(Records, CMERecordsAgreeWithTheirMirrorsInEveryField) {
    testing::RecordCheck uniforms;
    uniforms.includes = {"include/nb_cme.glsl"};
    uniforms.blockMembers = "NB_CME_UNIFORMS";
    uniforms.size = sizeof(NBCMEUniforms);
    // The direct members; the shells are added after the list. The three ints fill 12 bytes and
    // leave 4 of their group of 16 unused.
    uniforms.fields = {
        NB_FIELD(NBCMEUniforms, right, float4),    NB_FIELD(NBCMEUniforms, up, float4),
        NB_FIELD(NBCMEUniforms, back, float4),     NB_FIELD(NBCMEUniforms, camera, float4),
        NB_FIELD(NBCMEUniforms, view, float4),     NB_FIELD(NBCMEUniforms, constant, float4),
        NB_FIELD(NBCMEUniforms, grade, float4),    NB_FIELD(NBCMEUniforms, kernel, float4),
        NB_FIELD(NBCMEUniforms, shellCount, int1), NB_FIELD(NBCMEUniforms, steps, int1),
        NB_FIELD(NBCMEUniforms, sunOccludes, int1),
    };
    // GLSL starts an array of structs holding vec4 on a multiple of 16. The start is therefore
    // taken with offsetof and not added up from the members above, whose last group is not full.
    append(uniforms.fields, recordArray("shells", offsetof(NBCMEUniforms, shells), sizeof(NBCMEShell), 4,
                                        cmeShellFields()));
    expectAgreementInBothBlocks(uniforms);
}

TEST_F(Records, ModelInstancesAndUniformsAgreeWithTheirMirrors) {
    testing::RecordCheck instances;
    instances.blockMembers = "NBModelInstance instances[2];";
    instances.size = 2 * sizeof(NBModelInstance);
    // The fields of an instance come to 124 bytes, and the matrix and the vec4 give the struct an
    // alignment of 16, so GLSL steps 128 bytes. The last 4 bytes belong to no field; the second
    // instance is what shows that the C++ size has them too.
    instances.fields = recordArray("instances", 0, sizeof(NBModelInstance), 2,
                                   {
                                       NB_FIELD(NBModelInstance, model, float4x4),
                                       NB_FIELD(NBModelInstance, localVertical, float4),
                                       NB_FIELD(NBModelInstance, deltaLonLatDeg, float2),
                                       NB_FIELD(NBModelInstance, height, float1),
                                       NB_FIELD(NBModelInstance, offset, float1),
                                       NB_FIELD(NBModelInstance, variant, uint1),
                                       NB_FIELD(NBModelInstance, snap, uint1),
                                       NB_FIELD(NBModelInstance, levelCellRad, float1),
                                       NB_FIELD(NBModelInstance, levelCellDeg, float1),
                                       NB_FIELD(NBModelInstance, levelOriginRad, float2),
                                       NB_FIELD(NBModelInstance, levelHalfCells, float1),
                                   });
    expectAgreement(instances);

    testing::RecordCheck uniforms;
    uniforms.blockMembers = "NB_MODEL_UNIFORMS";
    uniforms.size = sizeof(NBModelUniforms);
    // The flatten member is compared as eight vec4, 16 bytes apart, 128 bytes. The eight scalars
    // after the sky light fill two groups of 16, so the whole list comes to 64 + 128 + 16 + 32 =
    // 240 bytes.
    uniforms.fields = {
        NB_FIELD(NBModelUniforms, shadowMatrix, float4x4),
        RecordField{"flatten", offsetof(NBModelUniforms, flatten), FieldType::float4, 8, 16},
        NB_FIELD(NBModelUniforms, skyLight, float4),        NB_FIELD(NBModelUniforms, groundAlbedo, float1),
        NB_FIELD(NBModelUniforms, shadowTexel, float1),     NB_FIELD(NBModelUniforms, shadowDepthRange, float1),
        NB_FIELD(NBModelUniforms, ambient, float1),         NB_FIELD(NBModelUniforms, shadowFlag, uint1),
        NB_FIELD(NBModelUniforms, flattenCount, uint1),     NB_FIELD(NBModelUniforms, finestCellDeg, float1),
        NB_FIELD(NBModelUniforms, debugTint, float1),
    };
    expectAgreementInBothBlocks(uniforms);

    testing::RecordCheck space;
    space.blockMembers = "NB_SPACE_MODEL_UNIFORMS";
    space.size = sizeof(NBSpaceModelUniforms);
    // Three matrices and four vec4, 192 + 64 = 256 bytes. Every member is a multiple of 16 bytes
    // long, so neither layout adds padding.
    space.fields = {
        NB_FIELD(NBSpaceModelUniforms, mvp, float4x4),      NB_FIELD(NBSpaceModelUniforms, model, float4x4),
        NB_FIELD(NBSpaceModelUniforms, light, float4x4),    NB_FIELD(NBSpaceModelUniforms, sunModel, float4),
        NB_FIELD(NBSpaceModelUniforms, camModel, float4),   NB_FIELD(NBSpaceModelUniforms, params, float4),
        NB_FIELD(NBSpaceModelUniforms, planetModel, float4),
    };
    expectAgreementInBothBlocks(space);
}

TEST_F(Records, LayerCacheRecordsAgreeWithTheirMirrors) {
    testing::RecordCheck table;
    table.blockMembers = "NBCacheLevel levels[32];";
    table.size = 32 * sizeof(NBCacheLevel);
    // The five values of a level take 20 bytes. Taken alone, std430 would step 24 bytes and std140
    // 32, yet this table is compared in both blocks with one sizeof. The record and its mirror
    // therefore need padding that gives the same multiple of 16 in both; removing it on one side
    // breaks the agreement from the second level on.
    table.fields = recordArray("levels", 0, sizeof(NBCacheLevel), 32,
                               {NB_FIELD(NBCacheLevel, org, int2), NB_FIELD(NBCacheLevel, slice, uint1),
                                NB_FIELD(NBCacheLevel, sliceUp, uint1), NB_FIELD(NBCacheLevel, flags, uint1)});
    expectAgreementInBothBlocks(table);

    testing::RecordCheck fill;
    fill.blockMembers = "NBCacheFill job;";
    fill.size = sizeof(NBCacheFill);
    // The layer coordinates are five float2, 8 bytes apart, 40 bytes in all. That is the std430
    // step; std140 would place them 16 bytes apart. The job is accordingly compared as a storage
    // buffer alone, and moving it to a uniform block would take another layout.
    fill.fields = nested("job", 0,
                         {NB_FIELD(NBCacheFill, size, int2), NB_FIELD(NBCacheFill, texel, int2),
                          NB_FIELD(NBCacheFill, slice, uint1), NB_FIELD(NBCacheFill, sDeg, float1),
                          NB_FIELD(NBCacheFill, lat0, float1), NB_FIELD(NBCacheFill, zero, uint1),
                          {"layerUV", offsetof(NBCacheFill, layerUV), FieldType::float2, 5, 8},
                          NB_FIELD(NBCacheFill, relDeg, float2)});
    expectAgreement(fill);

    testing::RecordCheck colour;
    colour.blockMembers = "NBColorCache table;";
    colour.size = sizeof(NBColorCache);
    // The table's direct members, prefixed with its name at offset 0. The levels follow separately
    // because they are an array and go through recordArray.
    colour.fields = nested("table", 0,
                           {NB_FIELD(NBColorCache, invTexel0, float2), NB_FIELD(NBColorCache, halfCover, float1),
                            NB_FIELD(NBColorCache, residScale, float1), NB_FIELD(NBColorCache, kMin, int1),
                            NB_FIELD(NBColorCache, kMax, int1), NB_FIELD(NBColorCache, invN, float1),
                            NB_FIELD(NBColorCache, lodBias, float1), NB_FIELD(NBColorCache, centerMax, float1)});
    // The prefix is written into the array's name, since these entries are appended after nested
    // has run; the offset needs no shift because the table starts at 0. A level's fields take 24
    // bytes, which std140 would round up to 32, so here too sizeof must already be a multiple of
    // 16 for both blocks to agree.
    append(colour.fields, recordArray("table.levels", offsetof(NBColorCache, levels), sizeof(NBColorLevel), 24,
                                      {NB_FIELD(NBColorLevel, uv, float2), NB_FIELD(NBColorLevel, center, float2),
                                       NB_FIELD(NBColorLevel, slice, uint1), NB_FIELD(NBColorLevel, ready, uint1)}));
    expectAgreementInBothBlocks(colour);

    testing::RecordCheck colourFill;
    colourFill.blockMembers = "NBColorFill job;";
    colourFill.size = sizeof(NBColorFill);
    // The values fill 48 bytes: two int2 up to 16, two scalars up to 24, two float2 up to 40 and
    // two ints. Each float2 starts on a multiple of 8, as GLSL asks, because the scalars before
    // them come as a pair; a single scalar added there would open a gap of 4 bytes.
    colourFill.fields = nested("job", 0,
                               {NB_FIELD(NBColorFill, size, int2), NB_FIELD(NBColorFill, texel, int2),
                                NB_FIELD(NBColorFill, slice, uint1), NB_FIELD(NBColorFill, residualFactor, float1),
                                NB_FIELD(NBColorFill, texelDeg, float2), NB_FIELD(NBColorFill, relDeg, float2),
                                NB_FIELD(NBColorFill, n, int1), NB_FIELD(NBColorFill, eightBit, int1)});
    expectAgreement(colourFill);
}

} // namespace
} // namespace gpu
