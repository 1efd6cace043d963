// The coronal mass ejections' records (src/gpu/NBCMEUniforms.hpp): one shell (96 bytes) and the march's
// uniforms (528 bytes). Distances in solar radii from the Sun's centre, in the view's frame.

#ifndef NB_CME_GLSL
#define NB_CME_GLSL

struct NBCMEShell {
    vec4 origin;  // foot point; w: L
    vec4 axisZ;   // unit axis; w: effective aspect ratio
    vec4 axisX;   // unit leg axis; w: 1 / ((kappa + 1)(sin alpha + 1))
    vec4 shape;   // sin alpha, cos alpha, density scale, sheath brightness
    vec4 extra;   // noise seed, strand strength, age, speed
    vec4 derived; // h, 1 / h, 1 / L, profile slot
};

#define NB_CME_UNIFORMS \
    layout(offset = 0) vec4 right; \
    layout(offset = 16) vec4 up; \
    layout(offset = 32) vec4 back; \
    layout(offset = 48) vec4 camera; \
    layout(offset = 64) vec4 view; \
    layout(offset = 80) vec4 constant; \
    layout(offset = 96) vec4 grade; \
    layout(offset = 112) vec4 kernel; \
    layout(offset = 128) int shellCount; \
    layout(offset = 132) int steps; \
    layout(offset = 136) int sunOccludes; \
    layout(offset = 140) int _pad0; \
    layout(offset = 144) NBCMEShell shells[4];

#endif
