// Spacecraft models on the ground of terrain worlds: the kernel that sets each model on the ground
// where the terrain is drawn, the lit models and their depth-only pass into the sun shadow map.
//
// A model file's vertex record is 32 bytes: position (metres; x right, y forward, z up), unit normal,
// texture coordinate. Each draw binds its level's vertices at vertex buffer 4 and its instance record
// (NBModelInstance) at buffer 3; the model uniforms are buffer 2 and the frame record buffer 0.
//
// Snap kernel bindings: buffer 0 the frame record, 2 the model uniforms, 3 the instances, 4 their
// count; textures 0 to 4 the layers' heights (sampler 0), 5 to 9 their colours (sampler 1).
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"

#pragma nb_function(vertex, modelVertex)
#pragma nb_function(fragment, modelFragment)
#pragma nb_function(vertex, modelShadowVertex)
#pragma nb_function(kernel, modelSnapKernel)

#if defined(NB_COMPUTE)
#include "include/nb_ground.glsl"
layout(local_size_x = 64) in;
layout(std430, binding = NB_KERNEL_BUFFER(0)) readonly buffer FrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std430, binding = NB_KERNEL_BUFFER(2)) buffer ModelUniforms { NB_MODEL_UNIFORMS } models;
layout(std430, binding = NB_KERNEL_BUFFER(3)) buffer Instances { NBModelInstance instances[]; };
layout(std430, binding = NB_KERNEL_BUFFER(4)) readonly buffer Count { uint instanceCount; };
#define NB_HEIGHT_TEXTURE(layer) NB_KERNEL_TEXTURE(layer, 0)
#include "include/nb_height_textures.glsl"
#include "include/nb_ground_heights.glsl"
#include "include/nb_ellipsoid.glsl"

// A model asked to snap stands on the ground the terrain draws: the height layers at its point,
// sampled at the cell size of the clipmap level that holds it (the finest cell when none does), plus
// its offset. Its flatten disc, which the CPU placed at the given height, follows it, so the terrain
// is levelled at the height the model stands on.
void modelSnapKernel() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= nb_gridSize.x || i >= instanceCount) return;
    NBModelInstance r = instances[i];
    if (r.snap == 0u) return;
    float cellDeg = r.levelCellDeg > 0.0 ? r.levelCellDeg : models.finestCellDeg;
    float uncovered;
    float h = groundHeight(r.deltaLonLatDeg, cellDeg, uncovered);
    if (uncovered >= 1.0) return;
    vec3 before = r.model[3].xyz;
    vec3 p = placeOnEllipsoid(radians(r.deltaLonLatDeg), h + r.offset);
    instances[i].model[3] = vec4(p, 1.0);
    for (uint k = 0u; k < min(models.flattenCount, 8u); ++k)
        if (models.flatten[k].xy == before.xy) models.flatten[k].z = p.z;
}
#endif

#if defined(NB_VERTEX)
layout(std430, binding = NB_VERTEX_BUFFER(0)) readonly buffer VertexFrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std430, binding = NB_VERTEX_BUFFER(2)) readonly buffer VertexModelUniforms { NB_MODEL_UNIFORMS } models;
layout(std430, binding = NB_VERTEX_BUFFER(3)) readonly buffer VertexInstance { NBModelInstance instance; };
layout(std430, binding = NB_VERTEX_BUFFER(4)) readonly buffer ModelVertices { float vertexWords[]; };

vec3 vertexPosition() {
    int at = gl_VertexID * 8;
    return vec3(vertexWords[at], vertexWords[at + 1], vertexWords[at + 2]);
}

#if defined(NB_FUNCTION_modelVertex)
out vec3 vPosition;
out vec3 vNormal;
void modelVertex() {
    int at = gl_VertexID * 8;
    vec3 n = vec3(vertexWords[at + 3], vertexWords[at + 4], vertexWords[at + 5]);
    vec4 p = instance.model * vec4(vertexPosition(), 1.0);
    vPosition = p.xyz;
    vNormal = mat3(instance.model) * n;
    gl_Position = frame.viewProj * vec4(p.xyz, 1.0);
}
#endif

#if defined(NB_FUNCTION_modelShadowVertex)
void modelShadowVertex() {
    gl_Position = models.shadowMatrix * (instance.model * vec4(vertexPosition(), 1.0));
}
#endif
#endif

#if defined(NB_FRAGMENT) && defined(NB_FUNCTION_modelFragment)
layout(std430, binding = NB_FRAGMENT_BUFFER(0)) readonly buffer FragmentFrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std430, binding = NB_FRAGMENT_BUFFER(2)) readonly buffer FragmentModelUniforms { NB_MODEL_UNIFORMS } models;
layout(std430, binding = NB_FRAGMENT_BUFFER(3)) readonly buffer FragmentInstance { NBModelInstance instance; };
layout(location = NB_FRAGMENT_TEXTURE(21, NB_NO_SAMPLER)) uniform sampler2D modelShadowMap;
#include "include/nb_model_shadow.glsl"
in vec3 vPosition;
in vec3 vNormal;
layout(location = 0) out vec4 result;

// The models' paint: a light grey body; variant 1 (a flag as it stands today) bleached white.
vec3 modelAlbedo(uint variant) { return variant == 1u ? vec3(0.8) : vec3(0.55, 0.54, 0.5); }

void modelFragment() {
    vec3 n = normalize(vNormal);
    // The models are drawn without culling: a face seen from behind is lit as its back.
    if (dot(n, vPosition) > 0.0) n = -n;
    vec3 sun = frame.sunENU.xyz;
    vec3 up = instance.localVertical.xyz;
    float direct = max(dot(n, sun), 0.0) * modelSunlight(vPosition, n);
    // Light from the sunlit ground below and the sky above.
    float bounce = models.groundAlbedo * max(dot(up, sun), 0.0) * 0.5 * (1.0 - dot(n, up));
    vec3 light = frame.sunColor.rgb * (direct + bounce) + models.skyLight.rgb + vec3(0.1 * models.ambient);
    vec3 colour = modelAlbedo(instance.variant) * light;
    if (models.debugTint != 0.0) colour = mix(colour, vec3(1.0, 0.0, 1.0), 0.5);
    result = vec4(colour * frame.exposure, 1.0);
}
#endif
