// Spacecraft of space scenes: a model file's level (32-byte vertex records: position, normal, texture
// coordinate; vertex buffer 2 at the level's first vertex) drawn with the craft's uniforms (vertex and
// fragment buffer 1), lit by the Sun through its own shadow map (fragment texture 0) and by the light
// the nearest planet reflects; and the depth-only pass into that shadow map.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"

#pragma nb_function(vertex, spaceModelVertex)
#pragma nb_function(fragment, spaceModelFragment)
#pragma nb_function(vertex, spaceModelShadowVertex)

#if defined(NB_VERTEX)
layout(std140, binding = NB_VERTEX_BUFFER(1)) uniform VertexSpaceModel { NB_SPACE_MODEL_UNIFORMS } craft;
layout(std430, binding = NB_VERTEX_BUFFER(2)) readonly buffer SpaceModelVertices { float vertexWords[]; };

vec3 vertexPosition() {
    int at = gl_VertexID * 8;
    return vec3(vertexWords[at], vertexWords[at + 1], vertexWords[at + 2]);
}

#if defined(NB_FUNCTION_spaceModelVertex)
out vec3 vPosition;
out vec3 vNormal;
void spaceModelVertex() {
    int at = gl_VertexID * 8;
    vPosition = vertexPosition();
    vNormal = vec3(vertexWords[at + 3], vertexWords[at + 4], vertexWords[at + 5]);
    gl_Position = craft.mvp * vec4(vPosition, 1.0);
}
#endif

#if defined(NB_FUNCTION_spaceModelShadowVertex)
void spaceModelShadowVertex() { gl_Position = craft.light * vec4(vertexPosition(), 1.0); }
#endif
#endif

#if defined(NB_FRAGMENT) && defined(NB_FUNCTION_spaceModelFragment)
layout(std140, binding = NB_FRAGMENT_BUFFER(1)) uniform FragmentSpaceModel { NB_SPACE_MODEL_UNIFORMS } craft;
layout(location = NB_FRAGMENT_TEXTURE(0, NB_NO_SAMPLER)) uniform sampler2D shadowMap;
in vec3 vPosition;
in vec3 vNormal;
layout(location = 0) out vec4 result;

/// Whether the Sun reaches `p` (model space) past the craft itself: one comparison with the shadow map
/// from a point moved a texel along the normal.
float sunlight(vec3 p, vec3 n) {
    vec2 size = vec2(textureSize(shadowMap, 0));
    if (size.x < 2.0) return 1.0;
    vec4 s = craft.light * vec4(p + n * craft.params.w, 1.0);
    if (any(greaterThan(abs(s.xy), vec2(1.0)))) return 1.0;
    // Row 0 of a texture is the top of the map (y = +1).
    ivec2 texel = clamp(ivec2(vec2(s.x * 0.5 + 0.5, 0.5 - s.y * 0.5) * size), ivec2(0), ivec2(size) - 1);
    return s.z <= texelFetch(shadowMap, texel, 0).r + 0.002 ? 1.0 : 0.0;
}

void spaceModelFragment() {
    vec3 n = normalize(vNormal);
    // Drawn without culling: a face seen from behind is lit as its back.
    if (dot(n, craft.camModel.xyz - vPosition) < 0.0) n = -n;
    float sun = max(dot(n, craft.sunModel.xyz), 0.0) * sunlight(vPosition, n) * craft.sunModel.w;
    float planet = max(dot(n, craft.planetModel.xyz), 0.0) * craft.planetModel.w;
    // A light grey craft with gold foil, a diffuse surface of albedo 0.5 on average.
    vec3 albedo = mix(vec3(0.55, 0.55, 0.55), vec3(0.7, 0.55, 0.25), step(0.0, -vPosition.z));
    result = vec4(albedo * (sun + planet) * craft.params.x, 1.0);
}
#endif
