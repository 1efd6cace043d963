// The Sun's disc and glare.
//
// sunVertex/sunFragment draw the square of 2q x 2q pixels (q = max(3, 1.2 r / p + 1.5), r the Sun's
// angular radius, p the pixel angle) around the Sun's direction and write every pixel of it, so that
// the visibility query counts the unoccluded share of exactly that square; the disc inside is
// limb-darkened and dimmed by the atmosphere's transmission (sun.w).
// glareVertex/glareFragment add the glare over the whole view, strongest near the disc and scaled by
// the glare strength (sun.z, zero when the Sun is hidden); glareFragmentLow is the same for the
// low-end class.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"

#pragma nb_function(vertex, sunVertex)
#pragma nb_function(fragment, sunFragment)
#pragma nb_function(vertex, glareVertex)
#pragma nb_function(fragment, glareFragment)
#pragma nb_function(fragment, glareFragmentLow)

#ifdef NB_VERTEX
layout(std140, binding = NB_VERTEX_BUFFER(0)) uniform VertexFrameUniforms { NB_FRAME_UNIFORMS } frame;
#else
layout(std140, binding = NB_FRAGMENT_BUFFER(0)) uniform FragmentFrameUniforms { NB_FRAME_UNIFORMS } frame;
#endif
#include "include/nb_sky.glsl"

#ifdef NB_VERTEX

#ifdef NB_FUNCTION_sunVertex
out vec2 vPixels;

void sunVertex() {
    vec2 corner = nb_stripCorner(gl_VertexID);
    float q = max(3.0, 1.2 * frame.sun.x / max(frame.drawable.z, 1e-9) + 1.5);
    vPixels = corner * q;
    gl_Position = nb_spriteAround(frame.sunENU.xyz, corner, q);
}
#endif

#ifdef NB_FUNCTION_glareVertex
out vec2 vClip;

void glareVertex() {
    vClip = nb_stripCorner(gl_VertexID);
    gl_Position = vec4(vClip, 0.0, 1.0);
}
#endif
#endif

#ifdef NB_FRAGMENT
layout(location = 0) out vec4 result;

const float discRadiance = 40.0; // the glare's scale, relative to a fully lit sky
const float limbDarkening = 0.6;
const float glareReach = 0.0175; // radians (one degree): how fast the glare fades away from the disc
const float pi = 3.14159265;

#ifdef NB_FUNCTION_sunFragment
in vec2 vPixels;

void sunFragment() {
    float radius = max(frame.sun.x, 1e-9);
    float pixel = frame.drawable.z;
    float theta = length(vPixels) * pixel;
    float coverage = clamp((radius - theta) / max(pixel, 1e-9) + 0.5, 0.0, 1.0);
    float rho = min(theta / radius, 1.0);
    float limb = 1.0 - limbDarkening * (1.0 - sqrt(1.0 - rho * rho));
    // The Sun's light spread over its disc (limb darkening keeps 1 - limbDarkening / 3 of it on
    // average): thousands of times the sky's radiance, so that even a Sun dimmed and reddened on the
    // horizon outshines its glow. Beyond what the display shows the disc keeps its colour and its
    // darker limb: clipped channel by channel, a red setting Sun would turn white and flat. Kept at
    // its own hue alone, though, a reddened Sun low in the sky is no brighter than its glow, whose red
    // the display clips already: light far beyond what the display shows pales towards white, as it
    // does to the eye, by how far beyond it is.
    float meanLimb = 1.0 - limbDarkening / 3.0;
    vec3 centre = frame.sunColor.rgb * frame.sun.w / (pi * radius * radius * meanLimb) * frame.exposure;
    float peak = max(centre.r, max(centre.g, centre.b));
    vec3 hue = centre / max(peak, 1.0);
    vec3 disc = mix(hue, vec3(1.0), clamp(log2(max(peak, 1.0)) / 12.0, 0.0, 0.3)) * limb;
    result = vec4(disc * coverage, 0.0);
}
#endif

#if defined(NB_FUNCTION_glareFragment) || defined(NB_FUNCTION_glareFragmentLow)
in vec2 vClip;

// Glare at an angle from the Sun's centre, in units of the disc's radiance: a halo a few discs wide
// around it. It has to die out within a few degrees: the disc is drawn far dimmer than the Sun is
// against the rest of the view, and a wider glare over a dark sky would grey the whole frame and
// hide its stars.
float glare(float theta, float radius) {
    float x = radius / max(theta, radius);
    return 0.25 * x * x * exp(-theta / glareReach);
}

// A disc narrower than a pixel falls between the pixels' centres and draws next to nothing: its light
// is spread over about a pixel round its centre instead, so that a far Sun stays a bright point.
float point(float theta, float radius, float pixel) {
    float share = clamp(1.0 - radius / pixel, 0.0, 1.0);
    float r = radius / pixel, t = theta / pixel;
    return share * r * r * exp(-t * t);
}

void glareFragment() {
    vec3 direction = nb_viewDirection(vClip);
    vec3 sun = frame.sunENU.xyz;
    // Precise also within a pixel of the Sun, where the arccosine of the dot product is not.
    float theta = atan(length(cross(direction, sun)), dot(direction, sun));
    float radius = max(frame.sun.x, 1e-6);
    float spread = glare(theta, radius) + point(theta, radius, max(frame.drawable.z, 1e-9));
    vec3 radiance = frame.sunColor.rgb * discRadiance * frame.sun.z * spread;
    result = vec4(radiance * frame.exposure, 0.0);
}

void glareFragmentLow() { glareFragment(); }
#endif
#endif
