// The records the program shares with its shaders (prefix NB), mirrored from their C++ declarations
// with explicit offsets. Each record is a members macro to place inside a buffer block:
//     layout(std430, binding = NB_VERTEX_BUFFER(1)) readonly buffer FrameBlock { NB_FRAME_UNIFORMS } frame;
// Records used as array elements are plain structs in std430 layout. Every record here has a table
// test (tests/support/gpu/RecordHarness.hpp) that reads each field back through a compute shader.

#ifndef NB_RECORDS_GLSL
#define NB_RECORDS_GLSL

// One surface layer (112 bytes; src/gpu/NBLayer.hpp).
struct NBLayer {
    vec2 originDeg;
    vec2 sizeDeg;
    vec2 texelDeg;
    vec2 colorTexelDeg;
    float heightScale;
    float heightOffset;
    float blendMargin;
    float heightMaxLod;
    uint flags;
    float residualScale;
    float hurst;
    float anchorMetres;
    float anchorAmplitude;
    float colorMaxLod;
    vec2 detailOriginM;
    vec2 originRelDeg;
    vec2 regolithOriginM;
    vec2 residualTexelDeg;
    float residualMaxLod;
    float _pad0;
};
#define NB_LAYER_HEIGHT 0x1u
#define NB_LAYER_COLOR 0x2u
#define NB_LAYER_GLOBAL 0x4u
#define NB_LAYER_PROCEDURAL_RESIDUAL 0x8u
#define NB_LAYER_LUMA 0x10u
#define NB_LAYER_RESIDUAL_TEXTURE 0x20u

#endif
