// The GLSL mirror of the record harness's sample record.
struct NBSampleLayer {
    vec2 origin;
    float scale;
    uint kind;
};

#define NB_SAMPLE_RECORD \
    layout(offset = 0) mat4 transform; \
    layout(offset = 64) vec4 colour; \
    layout(offset = 80) vec3 direction; \
    layout(offset = 92) float intensity; \
    layout(offset = 96) vec2 uv; \
    layout(offset = 104) int index; \
    layout(offset = 108) uint flags; \
    layout(offset = 112) mat3 basis; \
    layout(offset = 160) ivec4 cells; \
    layout(offset = 176) float weights[4]; \
    layout(offset = 192) NBSampleLayer layers[2];
