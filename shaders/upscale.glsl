// The upscale pass: brings the scene, drawn at a reduced render size into the top-left region of the
// source texture, to the whole drawable in one full-screen triangle.
//
// upscaleVertex/upscaleFragment scale the region up to a larger drawable with the filter of function
// constant upscaleFilter: 0 nearest, 1 bilinear, 2 bicubic (Catmull-Rom), 3 bilinear over adaptively sharpened
// texels. sharpenVertex/sharpenFragment copy a source of the drawable's own size with adaptive
// sharpening (filter 4).
//
// The source is read through a non-sRGB view, so filtering and sharpening work on the encoded values
// and the drawable receives encoded values again. Texels are fetched directly (no sampler): reads are
// clamped to the scene's region, so nothing outside it bleeds in at the edges.
#include "include/nb_bindings.glsl"

#pragma nb_function(vertex, upscaleVertex)
#pragma nb_function(fragment, upscaleFragment)
#pragma nb_function(vertex, sharpenVertex)
#pragma nb_function(fragment, sharpenFragment)

#ifndef NB_CONSTANT_50
#define NB_CONSTANT_50 4u
#endif
const uint upscaleFilter = NB_CONSTANT_50;

#ifdef NB_VERTEX
// The pass parameters (24 bytes, the same in both stages): the scene region's size in pixels, 1 / the
// source texture's size, the sharpness and the sharpen's negative lobe -1 / (8 - 3 sharpness).
layout(std430, binding = NB_VERTEX_BUFFER(0)) readonly buffer UpscaleVertexParams {
    vec2 renderSize;
    vec2 sourceTexel;
    float sharpness;
    float peak;
} params;
// Position in source texels: (0, 0) at the top-left corner of the region, renderSize at the other.
out vec2 sourcePosition;

void fullScreen() {
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    sourcePosition = p * params.renderSize;
    gl_Position = vec4(p.x * 2.0 - 1.0, 1.0 - p.y * 2.0, 0.0, 1.0);
}

void upscaleVertex() { fullScreen(); }
void sharpenVertex() { fullScreen(); }
#endif

#ifdef NB_FRAGMENT
layout(std430, binding = NB_FRAGMENT_BUFFER(0)) readonly buffer UpscaleFragmentParams {
    vec2 renderSize;
    vec2 sourceTexel;
    float sharpness;
    float peak;
} params;
layout(location = NB_FRAGMENT_TEXTURE(0, NB_NO_SAMPLER)) uniform sampler2D source;
in vec2 sourcePosition;
layout(location = 0) out vec4 result;

// The last texel of the region (never past the texture itself).
ivec2 lastTexel() {
    vec2 textureSize = 1.0 / params.sourceTexel;
    return ivec2(min(params.renderSize, textureSize + 0.5)) - 1;
}

vec3 fetch(ivec2 texel) { return texelFetch(source, clamp(texel, ivec2(0), lastTexel()), 0).rgb; }

// Contrast-adaptive sharpening of one texel from its four neighbours: the negative lobe shrinks where
// the neighbourhood is already near black or white, so edges sharpen without ringing into clipping.
vec3 sharpened(ivec2 texel) {
    vec3 c = fetch(texel);
    vec3 n = fetch(texel + ivec2(0, -1));
    vec3 s = fetch(texel + ivec2(0, 1));
    vec3 w = fetch(texel + ivec2(-1, 0));
    vec3 e = fetch(texel + ivec2(1, 0));
    vec3 lo = min(c, min(min(n, s), min(w, e)));
    vec3 hi = max(c, max(max(n, s), max(w, e)));
    vec3 amp = sqrt(clamp(min(lo, 1.0 - hi) / max(hi, vec3(1.0 / 4096.0)), 0.0, 1.0));
    vec3 weight = amp * params.peak;
    return clamp((c + weight * (n + s + w + e)) / (1.0 + 4.0 * weight), 0.0, 1.0);
}

vec3 bilinear(vec2 position, bool sharpen) {
    vec2 p = position - 0.5;
    ivec2 i = ivec2(floor(p));
    vec2 f = p - floor(p);
    vec3 a = sharpen ? sharpened(i) : fetch(i);
    vec3 b = sharpen ? sharpened(i + ivec2(1, 0)) : fetch(i + ivec2(1, 0));
    vec3 c = sharpen ? sharpened(i + ivec2(0, 1)) : fetch(i + ivec2(0, 1));
    vec3 d = sharpen ? sharpened(i + ivec2(1, 1)) : fetch(i + ivec2(1, 1));
    return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

vec4 catmullRomWeights(float t) {
    float t2 = t * t, t3 = t2 * t;
    return vec4(-0.5 * t3 + t2 - 0.5 * t, 1.5 * t3 - 2.5 * t2 + 1.0, -1.5 * t3 + 2.0 * t2 + 0.5 * t, 0.5 * t3 - 0.5 * t2);
}

vec3 bicubic(vec2 position) {
    vec2 p = position - 0.5;
    ivec2 i = ivec2(floor(p));
    vec2 f = p - floor(p);
    vec4 wx = catmullRomWeights(f.x), wy = catmullRomWeights(f.y);
    vec3 sum = vec3(0.0);
    for (int y = 0; y < 4; ++y) {
        vec3 row = vec3(0.0);
        for (int x = 0; x < 4; ++x) row += wx[x] * fetch(i + ivec2(x - 1, y - 1));
        sum += wy[y] * row;
    }
    return clamp(sum, 0.0, 1.0);
}

void upscaleFragment() {
    vec3 colour;
    if (upscaleFilter == 0u) colour = fetch(ivec2(floor(sourcePosition)));
    else if (upscaleFilter == 2u) colour = bicubic(sourcePosition);
    else colour = bilinear(sourcePosition, upscaleFilter == 3u);
    result = vec4(colour, 1.0);
}

void sharpenFragment() { result = vec4(sharpened(ivec2(floor(sourcePosition))), 1.0); }
#endif
