// The giant's disc block (640 bytes; src/gpu/NBGiantUniforms.hpp). Lengths in units of the
// equatorial radius R unless named otherwise; directions body-fixed with z to the north.

#ifndef NB_GIANT_GLSL
#define NB_GIANT_GLSL

struct NBGiantLayer {
    vec2 originDeg;
    vec2 sizeDeg;
    vec2 texelDeg;
    float blendMargin;
    float maxLod;
    float lowLod;
    uint kind;
    uint flags;
    float gain;
};

struct NBGiantVortex {
    vec4 shape;  // longitude, latitude, semi-axes in degrees
    vec4 motion; // rate (rad/s), core, edge, 0
};

#define NB_GIANT_UNIFORMS \
    layout(offset = 0) vec4 east; \
    layout(offset = 16) vec4 north; \
    layout(offset = 32) vec4 up; \
    layout(offset = 48) vec4 colorMatrix[3]; \
    layout(offset = 96) vec4 cameraPosition; \
    layout(offset = 112) vec4 sunDirection; \
    layout(offset = 128) vec4 ringPole; \
    layout(offset = 144) vec4 hazeColor; \
    layout(offset = 160) vec4 noDataColor; \
    layout(offset = 176) vec4 nightColor; \
    layout(offset = 192) float flattening; \
    layout(offset = 196) float inversePolarFactor; \
    layout(offset = 200) float radius; \
    layout(offset = 204) float minnaertK; \
    layout(offset = 208) float flowPhase; \
    layout(offset = 212) float timeLapse; \
    layout(offset = 216) float flowCycle; \
    layout(offset = 220) float lowpassDeg; \
    layout(offset = 224) float hazeExtinction; \
    layout(offset = 228) float hazeScaleHeight; \
    layout(offset = 232) float hazeG; \
    layout(offset = 236) float hazeStrength; \
    layout(offset = 240) float detailStrength; \
    layout(offset = 244) float detailPeriod; \
    layout(offset = 248) vec2 ringRadii; \
    layout(offset = 256) float ringShine; \
    layout(offset = 260) float ringBrightness; \
    layout(offset = 264) float pixelAngle; \
    layout(offset = 268) float albedoGain; \
    layout(offset = 272) uint layerCount; \
    layout(offset = 276) uint vortexCount; \
    layout(offset = 280) uint flags; \
    layout(offset = 284) float hexagonColatDeg; \
    layout(offset = 288) float hexagonWidthDeg; \
    layout(offset = 292) float hexagonOrientationDeg; \
    layout(offset = 296) float one; \
    layout(offset = 300) float ringOpacity; \
    layout(offset = 320) NBGiantLayer layers[4]; \
    layout(offset = 512) NBGiantVortex vortices[4];

#define NB_GIANT_RINGS 0x1u
#define NB_GIANT_UNLIT_RINGS 0x2u
#define NB_GIANT_HEXAGON 0x4u
#define NB_GIANT_DEBUG_LAYERS 0x8u
#define NB_GIANT_RINGS_HANDED_OVER 0x10u
#define NB_GIANT_FLOW_OFF 0x20u

#define NB_GIANT_LAYER_GLOBAL 0x1u
#define NB_GIANT_LAYER_COVERAGE 0x2u

#endif
