// The aurora's record (256 bytes; src/gpu/NBAuroraUniforms.hpp), for a uniform block:
//     layout(std140, binding = NB_FRAGMENT_BUFFER(1)) uniform Aurora { NB_AURORA_UNIFORMS } aurora;
// Positions and directions are in the world's body-fixed frame; bodyToENU holds the columns of the
// matrix that turns a body-fixed vector into east, north and up at the camera.

#ifndef NB_AURORA_GLSL
#define NB_AURORA_GLSL

#define NB_AURORA_UNIFORMS \
    layout(offset = 0) vec4 window; \
    layout(offset = 16) vec4 camera; \
    layout(offset = 32) vec4 bodyToENU[3]; \
    layout(offset = 80) vec4 pole; \
    layout(offset = 96) vec4 shell; \
    layout(offset = 112) vec4 profileGreen; \
    layout(offset = 128) vec4 profileRed; \
    layout(offset = 144) vec4 profileBlue; \
    layout(offset = 160) vec4 colourGreen; \
    layout(offset = 176) vec4 colourRed; \
    layout(offset = 192) vec4 colourBlue; \
    layout(offset = 208) vec4 light; \
    layout(offset = 224) vec4 steps; \
    layout(offset = 240) vec4 blend;

#endif
