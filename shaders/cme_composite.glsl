// Adds an image drawn at reduced resolution before the main pass (the coronal mass ejections' march, the
// aurora's image) onto the frame with one full-screen triangle. The pipelines blend additively and keep
// the frame's alpha, so the fragment returns the light to add with alpha 0.
//
// cmeVertex hands the fragment `cmeUV`: (0, 0) at the top-left corner of the target, (1, 1) at the
// bottom-right. The march fragments read the same coordinate to find their view ray.
// cmeCompositeFragment reads the image bilinearly; cmeCompositeSmoothFragment with a cubic B-spline over
// 4 x 4 texels, which hides the texel grid of a strongly reduced image at the price of a slight blur.
// Both read fragment texture 0 texel by texel (no sampler), clamped to its edges; light that is not a
// finite non-negative value adds nothing.
//
// Function constant ejectionRollOff (bool, false): the light rolls off towards white instead of clipping (the
// ejections' composite sets it).
#include "include/nb_bindings.glsl"

#pragma nb_function(vertex, cmeVertex)
#pragma nb_function(fragment, cmeCompositeFragment)
#pragma nb_function(fragment, cmeCompositeSmoothFragment)

#ifdef NB_VERTEX
out vec2 cmeUV;

void cmeVertex() {
    // (0, 0), (2, 0), (0, 2) in target units: the triangle covers the target.
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    cmeUV = p;
    gl_Position = vec4(p.x * 2.0 - 1.0, 1.0 - p.y * 2.0, 0.0, 1.0);
}
#endif

#ifdef NB_FRAGMENT
#ifndef NB_CONSTANT_16
#define NB_CONSTANT_16 false
#endif
const bool ejectionRollOff = NB_CONSTANT_16;

layout(location = NB_FRAGMENT_TEXTURE(0, NB_NO_SAMPLER)) uniform sampler2D image;
in vec2 cmeUV;
layout(location = 0) out vec4 result;

vec3 imageTexel(ivec2 texel) {
    ivec2 last = textureSize(image, 0) - 1;
    vec3 c = texelFetch(image, clamp(texel, ivec2(0), last), 0).rgb;
    // A NaN or infinity in the image must not reach the frame.
    bvec3 bad = bvec3(isnan(c.r) || isinf(c.r), isnan(c.g) || isinf(c.g), isnan(c.b) || isinf(c.b));
    return any(bad) ? vec3(0.0) : max(c, vec3(0.0));
}

// The image's position in texels, texel centres at whole numbers.
vec2 imagePosition() { return cmeUV * vec2(textureSize(image, 0)) - 0.5; }

vec3 bilinearImage(vec2 position) {
    ivec2 base = ivec2(floor(position));
    vec2 f = position - vec2(base);
    vec3 top = mix(imageTexel(base), imageTexel(base + ivec2(1, 0)), f.x);
    vec3 bottom = mix(imageTexel(base + ivec2(0, 1)), imageTexel(base + ivec2(1, 1)), f.x);
    return mix(top, bottom, f.y);
}

// The uniform cubic B-spline's four weights at a fraction: positive and summing to 1, so the smooth image
// never rings below zero around a bright front.
vec4 splineWeights(float t) {
    float s = 1.0 - t;
    return vec4(s * s * s, 3.0 * t * t * t - 6.0 * t * t + 4.0, 3.0 * s * s * s - 6.0 * s * s + 4.0, t * t * t) /
           6.0;
}

vec3 splineImage(vec2 position) {
    ivec2 base = ivec2(floor(position));
    vec2 f = position - vec2(base);
    vec4 wx = splineWeights(f.x);
    vec4 wy = splineWeights(f.y);
    vec3 sum = vec3(0.0);
    for (int j = 0; j < 4; ++j) {
        vec3 row = vec3(0.0);
        for (int i = 0; i < 4; ++i) row += wx[i] * imageTexel(base + ivec2(i - 1, j - 1));
        sum += wy[j] * row;
    }
    return sum;
}

// The light the frame shows for the image's light: the same up to half the display's white, then rolling
// off towards white without reaching it. The frame adds the light as it is, and an ejection just off the
// limb is far brighter than the same ejection spread out: beyond white it would show as a flat white
// shape with a hard edge instead of a cloud whose front is brightest.
vec3 shown(vec3 light) {
    if (!ejectionRollOff) return light;
    const float knee = 0.5;
    vec3 over = max(light - knee, vec3(0.0)) / (1.0 - knee);
    return min(light, vec3(knee)) + (1.0 - knee) * over / (1.0 + over);
}

void cmeCompositeFragment() { result = vec4(shown(bilinearImage(imagePosition())), 0.0); }

void cmeCompositeSmoothFragment() { result = vec4(shown(splineImage(imagePosition())), 0.0); }
#endif
