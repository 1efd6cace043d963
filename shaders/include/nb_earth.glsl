// The Earth's per-frame record (448 bytes; src/gpu/NBEarthUniforms.hpp), as a members macro to place
// inside a buffer block:
//     layout(std430, binding = NB_KERNEL_BUFFER(1)) readonly buffer EarthBlock { NB_EARTH_UNIFORMS } earth;

#ifndef NB_EARTH_GLSL
#define NB_EARTH_GLSL

#define NB_EARTH_UNIFORMS \
    layout(offset = 0) vec4 rayleigh; \
    layout(offset = 16) vec4 mie; \
    layout(offset = 32) vec4 ozone; \
    layout(offset = 48) vec4 shape; \
    layout(offset = 64) vec4 sun; \
    layout(offset = 80) vec4 moon; \
    layout(offset = 96) vec4 cloud; \
    layout(offset = 112) vec4 cloudSite; \
    layout(offset = 128) vec4 nightSite; \
    layout(offset = 144) vec4 night; \
    layout(offset = 160) vec4 ocean; \
    layout(offset = 176) vec4 airglow; \
    layout(offset = 192) vec4 airglow2; \
    layout(offset = 208) vec4 airglowWidth; \
    layout(offset = 224) vec4 aurora; \
    layout(offset = 240) vec4 auroraWindow; \
    layout(offset = 256) vec4 auroraColor0; \
    layout(offset = 272) vec4 auroraColor1; \
    layout(offset = 288) vec4 auroraColor2; \
    layout(offset = 304) vec4 polePole; \
    layout(offset = 320) vec4 exposure; \
    layout(offset = 336) vec4 night2; \
    layout(offset = 352) vec4 skyGlow; \
    layout(offset = 368) vec4 strata; \
    layout(offset = 384) vec4 strataRef; \
    layout(offset = 400) vec4 strata2; \
    layout(offset = 416) vec4 aerial; \
    layout(offset = 432) uint flags; \
    layout(offset = 436) uint skySteps; \
    layout(offset = 440) uint terrainSteps; \
    layout(offset = 444) uint msSteps;

#define NB_EARTH_CLOUDS 0x1u
#define NB_EARTH_SITE_CLOUDS 0x2u
#define NB_EARTH_NIGHT_LIGHTS 0x4u
#define NB_EARTH_SITE_NIGHT 0x8u
#define NB_EARTH_ENHANCED 0x10u
#define NB_EARTH_MOON_LIGHT 0x20u
#define NB_EARTH_AIRGLOW 0x40u
#define NB_EARTH_LOW_END 0x200u
#define NB_EARTH_SKY_VIEW 0x400u
#define NB_EARTH_SPECTRAL 0x800u
#define NB_EARTH_STRATA 0x1000u
#define NB_EARTH_AERIAL 0x2000u
#define NB_EARTH_SPECTRAL_SKY 0x4000u
#define NB_EARTH_GROUND_AIR 0x8000u

#endif
