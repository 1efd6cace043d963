// The ring uniforms (368 bytes; src/gpu/NBRingUniforms.hpp). Vectors east-north-up at the camera;
// D away from the planet's axis in the ring plane, T along the orbits, N the ring pole.

#ifndef NB_RINGS_GLSL
#define NB_RINGS_GLSL

#define NB_RING_UNIFORMS \
    layout(offset = 0) vec4 radial; \
    layout(offset = 16) vec4 prograde; \
    layout(offset = 32) vec4 normal; \
    layout(offset = 48) vec4 sun; \
    layout(offset = 64) vec4 planet; \
    layout(offset = 80) vec4 planetLight; \
    layout(offset = 96) float height; \
    layout(offset = 100) float radius; \
    layout(offset = 104) float shearPhase; \
    layout(offset = 108) float pixelAngle; \
    layout(offset = 112) float across; \
    layout(offset = 116) float along; \
    layout(offset = 120) float time; \
    layout(offset = 128) float innerRadius; \
    layout(offset = 132) float outerRadius; \
    layout(offset = 136) float fineTexelMetres; \
    layout(offset = 140) float fineCount; \
    layout(offset = 144) float thickness; \
    layout(offset = 148) float constant; \
    layout(offset = 152) float wakes; \
    layout(offset = 156) float wakeWavelength; \
    layout(offset = 160) float planetRadius; \
    layout(offset = 164) float inversePolarFactor; \
    layout(offset = 172) float particles; \
    layout(offset = 176) vec4 classLower; \
    layout(offset = 192) vec4 classUpper; \
    layout(offset = 208) vec4 spacing; \
    layout(offset = 224) vec4 reach; \
    layout(offset = 240) vec4 share; \
    layout(offset = 256) ivec4 cellAcross; \
    layout(offset = 272) ivec4 cellAlong; \
    layout(offset = 288) vec4 offsetAcross; \
    layout(offset = 304) vec4 offsetAlong; \
    layout(offset = 320) ivec4 window; \
    layout(offset = 336) vec4 fine; \
    layout(offset = 352) vec4 coarse;

// One culled particle (32 bytes): its centre relative to the camera in metres along D, T and N, its
// radius, then its brightness and size class.
struct NBRingParticle {
    vec4 centreRadius;
    vec4 shade;
};

#define NB_RING_PARTICLE_CAPACITY 131072u

#endif
