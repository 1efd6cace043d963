// The comet's record (192 bytes; src/gpu/NBComet.hpp).
#ifndef NB_COMET_GLSL
#define NB_COMET_GLSL

#define NB_COMET \
    layout(offset = 0) mat3 enuToTex; \
    layout(offset = 48) vec4 wideRect; \
    layout(offset = 64) vec4 innerRect; \
    layout(offset = 80) vec4 dust; \
    layout(offset = 96) vec4 gas; \
    layout(offset = 112) vec4 ion; \
    layout(offset = 128) vec4 extinction; \
    layout(offset = 144) vec4 params; \
    layout(offset = 160) vec4 rod; \
    layout(offset = 176) vec4 mesopic;

#endif
