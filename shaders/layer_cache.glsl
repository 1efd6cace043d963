// The low-end class's layer caches: the kernels that fill them and the one that checks the heights.
//
// Height cache (one buffer of 24 slices of 264 x 264 texels, texel (x, y) of slice s at
// s * 264 * 264 + y * 264 + x): a texel holds the ground height at a clipmap vertex as the terrain
// vertex function works it out, for the level's own cell (x) and for cells twice as large (y, what the
// window's edge samples). Buffer 0 the frame record, buffer 1 the job (NBCacheFill), buffer 2 the
// cache; textures 0 to 4 the layers' heights with sampler 0. One thread per texel of the job.
//
// The check compares the cache with freshly worked heights over a level's window; buffer 3 its result.
//
// Colour cache (a 2D-array image of N x N texels a level, written at texture 22): the ground's colour
// of the colour layers at each texel's centre, as the terrain fragment function blends it; in 8-bit
// storage written sRGB-encoded, for the sRGB view that the fragments sample. Buffer 0 the frame record,
// buffer 1 the job (NBColorFill), textures 5 to 9 the colours with sampler 1.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"
#include "include/nb_ground.glsl"

#pragma nb_function(kernel, layerCacheHeightKernel)
#pragma nb_function(kernel, layerCacheCheckKernel)
#pragma nb_function(kernel, layerCacheColorKernel)

#ifndef NB_CONSTANT_14
#define NB_CONSTANT_14 false
#endif
#ifndef NB_CONSTANT_20
#define NB_CONSTANT_20 0u
#endif

layout(local_size_x = 8, local_size_y = 8) in;
layout(std140, binding = NB_KERNEL_BUFFER(0)) uniform FrameUniforms { NB_FRAME_UNIFORMS } frame;

const int cacheSize = 264;

#if defined(NB_FUNCTION_layerCacheHeightKernel) || defined(NB_FUNCTION_layerCacheCheckKernel)
layout(std430, binding = NB_KERNEL_BUFFER(1)) readonly buffer Job { NBCacheFill job; };
#ifdef NB_FUNCTION_layerCacheHeightKernel
layout(std430, binding = NB_KERNEL_BUFFER(2)) writeonly buffer Cache { vec2 cacheTexels[]; };
#else
layout(std430, binding = NB_KERNEL_BUFFER(2)) readonly buffer Cache { vec2 cacheTexels[]; };
// Largest differences as the bits of non-negative floats, which order like the floats.
layout(std430, binding = NB_KERNEL_BUFFER(3)) buffer Result {
    uint maxDh;
    uint maxDSlope;
    uint compared;
    uint maxH;
    uint off;
    uint lastXY;
} result;
#endif
#define NB_HEIGHT_TEXTURE(layer) NB_KERNEL_TEXTURE(layer, 0)
#include "include/nb_height_textures.glsl"
#include "include/nb_ground_heights.glsl"

/// The height the vertex function works out at a point, never a value that is no number: a layer
/// whose heights are broken must not put a hole in the ground.
float cachedHeight(vec2 relDeg, float cellDeg) {
    float h = groundHeight(relDeg, cellDeg);
    return isnan(h) || isinf(h) ? 0.0 : h;
}

int cacheIndex(ivec2 offset) {
    ivec2 t = (job.texel + offset) % cacheSize;
    return int(job.slice) * cacheSize * cacheSize + t.y * cacheSize + t.x;
}
#endif

#ifdef NB_FUNCTION_layerCacheHeightKernel
void layerCacheHeightKernel() {
    if (any(greaterThanEqual(gl_GlobalInvocationID, nb_gridSize))) return;
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(id, job.size))) return;
    vec2 relDeg = job.relDeg + vec2(id) * job.sDeg;
    cacheTexels[cacheIndex(id)] = vec2(cachedHeight(relDeg, job.sDeg), cachedHeight(relDeg, 2.0 * job.sDeg));
}
#endif

#ifdef NB_FUNCTION_layerCacheCheckKernel
void layerCacheCheckKernel() {
    if (any(greaterThanEqual(gl_GlobalInvocationID, nb_gridSize))) return;
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(id, job.size))) return;
    vec2 relDeg = job.relDeg + vec2(id) * job.sDeg;
    float fresh = cachedHeight(relDeg, job.sDeg);
    float cached = cacheTexels[cacheIndex(id)].x;
    float dh = abs(cached - fresh);
    float cellMetres = frame.radius * radians(job.sDeg);
    atomicMax(result.maxDh, floatBitsToUint(dh));
    atomicMax(result.maxH, floatBitsToUint(abs(fresh)));
    atomicAdd(result.compared, 1u);
    if (!(dh <= 1e-4 * cellMetres)) {
        atomicAdd(result.off, 1u);
        atomicExchange(result.lastXY, uint(id.x) | (uint(id.y) << 16));
    }
    if (id.x + 1 < job.size.x) {
        float freshEast = cachedHeight(relDeg + vec2(job.sDeg, 0.0), job.sDeg);
        float cachedEast = cacheTexels[cacheIndex(id + ivec2(1, 0))].x;
        float dSlope = abs((cachedEast - cached) - (freshEast - fresh)) / max(cellMetres, 1e-6);
        atomicMax(result.maxDSlope, floatBitsToUint(dSlope));
    }
}
#endif

#ifdef NB_FUNCTION_layerCacheColorKernel
layout(std430, binding = NB_KERNEL_BUFFER(1)) readonly buffer Job { NBColorFill job; };
layout(location = NB_KERNEL_TEXTURE(5, 1)) uniform sampler2D colour0;
layout(location = NB_KERNEL_TEXTURE(6, 1)) uniform sampler2D colour1;
layout(location = NB_KERNEL_TEXTURE(7, 1)) uniform sampler2D colour2;
layout(location = NB_KERNEL_TEXTURE(8, 1)) uniform sampler2D colour3;
layout(location = NB_KERNEL_TEXTURE(9, 1)) uniform sampler2D colour4;
layout(location = NB_KERNEL_IMAGE(22)) uniform writeonly image2DArray cache;

const bool lowEnd = NB_CONSTANT_14;
const uint lowEndTerrain = NB_CONSTANT_20;

vec4 colourTexel(int layer, vec2 uv, float lod) {
    switch (layer) {
    case 0: return textureLod(colour0, uv, lod);
    case 1: return textureLod(colour1, uv, lod);
    case 2: return textureLod(colour2, uv, lod);
    case 3: return textureLod(colour3, uv, lod);
    default: return textureLod(colour4, uv, lod);
    }
}

/// One colour layer's share, added under the layers above it, as the terrain fragment function adds it.
void addColourLayer(int i, int layers, vec2 relDeg, inout vec3 albedo, inout float remaining) {
    if (i >= layers || uint(i) >= frame.layerCount || remaining <= 0.0) return;
    NBLayer l = frame.layers[i];
    if ((l.flags & NB_LAYER_COLOR) == 0u) return;
    vec3 c = layerCoverage(l, relDeg);
    if (c.z <= 0.0) return;
    float lod = log2(max(job.texelDeg.y / max(l.colorTexelDeg.y, 1e-12), 1.0));
    vec4 texel = colourTexel(i, c.xy, lod);
    albedo += remaining * c.z * ((l.flags & NB_LAYER_LUMA) != 0u ? texel.rrr : texel.rgb);
    remaining *= 1.0 - c.z;
}

vec3 srgbEncoded(vec3 linear) {
    linear = clamp(linear, 0.0, 1.0);
    return mix(linear * 12.92, 1.055 * pow(linear, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), linear));
}

void layerCacheColorKernel() {
    if (any(greaterThanEqual(gl_GlobalInvocationID, nb_gridSize))) return;
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(id, job.size))) return;
    // Rows run southward.
    vec2 relDeg = job.relDeg + vec2(id) * vec2(job.texelDeg.x, -job.texelDeg.y);
    int layers = lowEnd && lowEndTerrain >= 1u ? 1 : 5;
    vec3 albedo = vec3(0.0);
    float remaining = 1.0;
    addColourLayer(4, layers, relDeg, albedo, remaining);
    addColourLayer(3, layers, relDeg, albedo, remaining);
    addColourLayer(2, layers, relDeg, albedo, remaining);
    addColourLayer(1, layers, relDeg, albedo, remaining);
    addColourLayer(0, layers, relDeg, albedo, remaining);
    vec3 colour = albedo + remaining * vec3(0.5);
    if (any(isnan(colour)) || any(isinf(colour))) colour = vec3(0.5);
    if (job.eightBit != 0) colour = srgbEncoded(colour);
    ivec2 texel = (job.texel + id) % job.n;
    imageStore(cache, ivec3(texel, int(job.slice)), vec4(colour, 1.0));
}
#endif
