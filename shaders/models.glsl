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
// The "Static" twins are the same kernel for devices that bind textures statically.
#pragma nb_function(kernel, modelSnapKernelStatic, modelSnapKernel)
#pragma nb_function(kernel, modelSnapKernelStaticHalf, modelSnapKernel)

#if defined(NB_COMPUTE)
#include "include/nb_ground.glsl"
layout(local_size_x = 64) in;
layout(std140, binding = NB_KERNEL_BUFFER(0)) uniform FrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std430, binding = NB_KERNEL_BUFFER(2)) buffer ModelUniforms { NB_MODEL_UNIFORMS } models;
layout(std430, binding = NB_KERNEL_BUFFER(3)) buffer Instances { NBModelInstance instances[]; };
layout(std430, binding = NB_KERNEL_BUFFER(4)) readonly buffer Count { uint instanceCount; };
#define NB_HEIGHT_TEXTURE(layer) NB_KERNEL_TEXTURE(layer, 0)
#include "include/nb_height_textures.glsl"
#include "include/nb_ground_heights.glsl"
#include "include/nb_ellipsoid.glsl"

// A model asked to snap stands on the ground exactly as the terrain draws it: on the flat triangle of
// the clipmap level's mesh under its point (the mesh's corners are the height layers sampled at the
// level's cell size, placed on the ellipsoid, and each cell is split along the checkerboard diagonal
// the block indices use), raised by its offset along its local vertical. Without a level it stands on
// the heights sampled at its point. Its flatten disc, which the CPU placed at the first guess of its
// height, follows it, so the ground is levelled at the height the model stands on.

/// The point of the level's mesh at cell `cell` of the model's level (longitude and latitude from the
/// camera in radians: the level's origin plus whole cells).
vec3 meshCorner(NBModelInstance r, vec2 cell) {
    vec2 relRad = r.levelOriginRad + r.levelCellRad * cell;
    return placeOnEllipsoid(relRad, groundHeight(relRad * 57.29577951, r.levelCellDeg));
}

/// Where the vertical through `p` (direction `up`) meets the plane through a, b and c.
vec3 ontoPlane(vec3 p, vec3 up, vec3 a, vec3 b, vec3 c) {
    vec3 n = cross(b - a, c - a);
    float along = dot(up, n);
    return abs(along) > 1e-12 ? p + up * (dot(a - p, n) / along) : p;
}

void modelSnapKernel() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= nb_gridSize.x || i >= instanceCount) return;
    NBModelInstance r = instances[i];
    if (r.snap == 0u) return;
    vec2 relRad = radians(r.deltaLonLatDeg);
    vec3 up = r.localVertical.xyz;
    vec3 p;
    if (r.levelCellRad > 0.0) {
        vec2 fromOrigin = relRad - r.levelOriginRad;
        fromOrigin.x = mod(fromOrigin.x, 6.28318531);
        vec2 cellPos = fromOrigin / r.levelCellRad;
        vec2 cell = floor(cellPos), f = cellPos - cell;
        vec3 p00 = meshCorner(r, cell), p10 = meshCorner(r, cell + vec2(1, 0));
        vec3 p01 = meshCorner(r, cell + vec2(0, 1)), p11 = meshCorner(r, cell + vec2(1, 1));
        vec3 base = placeOnEllipsoid(r.levelOriginRad + r.levelCellRad * cellPos, 0.0);
        bool oddCell = (int(cell.x) + int(cell.y)) % 2 != 0;
        if (oddCell) p = f.x >= f.y ? ontoPlane(base, up, p00, p10, p11) : ontoPlane(base, up, p00, p11, p01);
        else p = f.x + f.y <= 1.0 ? ontoPlane(base, up, p00, p10, p01) : ontoPlane(base, up, p10, p11, p01);
    } else {
        float uncovered;
        float h = groundHeight(r.deltaLonLatDeg, models.finestCellDeg, uncovered);
        if (uncovered >= 1.0) return;
        p = placeOnEllipsoid(relRad, h);
    }
    p += up * r.offset;
    vec3 before = r.model[3].xyz;
    instances[i].model[3] = vec4(p, 1.0);
    for (uint k = 0u; k < min(models.flattenCount, 8u); ++k)
        if (models.flatten[k].xy == before.xy) models.flatten[k].z = p.z;
}
#endif

#if defined(NB_VERTEX)
layout(std140, binding = NB_VERTEX_BUFFER(0)) uniform VertexFrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_VERTEX_BUFFER(2)) uniform VertexModelUniforms { NB_MODEL_UNIFORMS } models;
// Each stage names its block of the record apart: the linker matches blocks by their members' names.
layout(std430, binding = NB_VERTEX_BUFFER(3)) readonly buffer VertexInstance { NBModelInstance record; } vertexInstance;
#define instance vertexInstance.record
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
layout(std140, binding = NB_FRAGMENT_BUFFER(0)) uniform FragmentFrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_FRAGMENT_BUFFER(2)) uniform FragmentModelUniforms { NB_MODEL_UNIFORMS } models;
layout(std430, binding = NB_FRAGMENT_BUFFER(3)) readonly buffer FragmentInstance { NBModelInstance record; } fragmentInstance;
#define instance fragmentInstance.record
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
