// The stars of the catalogue and the sky bodies drawn as points of light: one small Gaussian sprite per
// instance, added over the sky where nothing nearer was drawn.
//
// Each star is dimmed by the atmosphere along its airmass. In the eye star model (eyeStarTest.x = 1) a
// star shows as the adapted eye sees it, whatever the frame's exposure: only when its illuminance
// reaches the eye's threshold against the background luminance of its cell of the eye grid (plus the
// Sun's veil), with a peak of starFloor at threshold growing, up to 1, as the ratio to the threshold to
// the power starGamma for a dark-adapted eye and more steeply against a brighter background. In the
// camera model its radiance is its flux times the frame's star radiance scale (exposure included), and
// it shows when its tone-mapped peak reaches stars.z.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"

#pragma nb_function(vertex, starVertex)
#pragma nb_function(vertex, skyPointVertex)
#pragma nb_function(fragment, starFragment)

#ifndef NB_CONSTANT_8
#define NB_CONSTANT_8 false
#endif

#ifdef NB_VERTEX
layout(std140, binding = NB_VERTEX_BUFFER(0)) uniform VertexFrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std430, binding = NB_VERTEX_BUFFER(2)) readonly buffer EyeGrid { float eyeBackground[]; };
#include "include/nb_sky.glsl"

out vec2 vPixels;       // offset from the sprite's centre, pixels
flat out float vSigma;  // Gaussian width, pixels
flat out vec3 vColour;  // peak radiance times exposure

const float twoPi = 6.283185307;

// The eye's background at a direction: its grid cell (row by row from the top left) plus the Sun's
// veil.
float eyeBackgroundAt(vec3 direction, vec2 ndc) {
    int w = int(frame.eyeGrid.x), h = int(frame.eyeGrid.y);
    int column = clamp(int((ndc.x * 0.5 + 0.5) * float(w)), 0, w - 1);
    int row = clamp(int((0.5 - ndc.y * 0.5) * float(h)), 0, h - 1);
    float background = eyeBackground[row * w + column];
    float sunLux = frame.eyeStarTest.w;
    if (sunLux > 0.0) {
        float theta = max(degrees(acos(clamp(dot(direction, frame.sunENU.xyz), -1.0, 1.0))), 0.5);
        background += 10.0 * sunLux / (theta * theta);
    }
    return background;
}

// The peak the eye sees of a point of `lux` at a direction: 0 below threshold, starFloor at it, up to 1.
// A dark-adapted eye's stars grow as the ratio to its threshold to the power starGamma. A brighter
// background lifts the threshold, but not the brightness of a star far above it: the eye's brightness
// scale steepens from the raised threshold and meets the dark-adapted one where that reaches 1, so a
// veiled or light-adapted eye loses its faint stars while its bright ones stay bright.
float eyePeak(float lux, vec3 direction, vec2 ndc) {
    float threshold = nb_thresholdLux(eyeBackgroundAt(direction, ndc));
    float ratio = lux / threshold;
    if (ratio < 1.0) return 0.0;
    float floorPeak = frame.eyeStarTest.y, gamma = frame.eyeStarTest.z;
    float exponent = gamma;
    if (floorPeak > 0.0 && floorPeak < 1.0 && gamma > 0.0) {
        // ln of the dark-adapted ratio at which a star reaches full brightness, and how far the
        // background has lifted the threshold above the dark-adapted one (both natural logs).
        float span = log(1.0 / floorPeak) / gamma;
        float lifted = max(log(threshold / nb_thresholdLux(0.0)), 0.0);
        // Near daylight the scale is at most four times as steep.
        exponent = gamma * span / max(span - lifted, 0.25 * span);
    }
    return min(floorPeak * pow(ratio, exponent), 1.0);
}

// A sprite of a point of light of `flux` (magnitude-0 units above the atmosphere) and colour weights.
void pointSprite(vec3 direction, float flux, vec3 weights) {
    vec2 corner = nb_stripCorner(gl_VertexID);
    float airmass = 1.0 / max(direction.z, 0.03);
    float transmission = exp(-frame.skyExtinction.x * airmass);
    float sigma = max(frame.stars.y, 0.6);
    float brightest = max(weights.r, max(weights.g, weights.b));
    bool shown;
    vec4 clip = frame.viewProj * vec4(direction, 0.0);
    vec2 ndc = clip.w > 1e-6 ? clip.xy / clip.w : vec2(0.0);
    if (frame.eyeStarTest.x > 0.5) {
        float peak = eyePeak(flux * frame.eyeGrid.z * transmission, direction, ndc);
        shown = peak > 0.0 && brightest > 0.0;
        vColour = weights / max(brightest, 1e-6) * peak;
    } else {
        vColour = weights * (flux * transmission * frame.stars.x / (twoPi * sigma * sigma));
        float x = brightest * flux * transmission * frame.stars.x / (twoPi * sigma * sigma);
        float tone = x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14);
        shown = tone >= frame.stars.z;
    }
    vSigma = sigma;
    float halfPixels = shown ? max(3.0 * sigma, 1.5) : 0.0;
    vPixels = corner * halfPixels;
    gl_Position = nb_spriteAround(direction, corner, halfPixels);
}

#ifdef NB_FUNCTION_starVertex
layout(std430, binding = NB_VERTEX_BUFFER(1)) readonly buffer Stars { NBStar stars[]; };

void starVertex() {
    NBStar s = stars[NB_INSTANCE_ID];
    mat3 toENU = mat3(frame.starRotation[0].xyz, frame.starRotation[1].xyz, frame.starRotation[2].xyz);
    pointSprite(normalize(toENU * vec3(s.x, s.y, s.z)), s.flux, vec3(s.r, s.g, s.b));
}
#endif

#ifdef NB_FUNCTION_skyPointVertex
layout(std140, binding = NB_VERTEX_BUFFER(1)) uniform VertexSkyBody { NB_SKY_BODY } body;
// Read only by the haze variant; the plain one leaves buffer 6 alone.
layout(std140, binding = NB_VERTEX_BUFFER(6)) uniform VertexVolume { NB_VOLUME_UNIFORMS } volume;
#include "include/nb_haze.glsl"
const bool hazeVariant = NB_CONSTANT_8;

// A body too small to resolve: its flux in lux in rings.x, its peak cap in rings.y, its colour
// weights (luminance 1) in rgb and its depth in misc.z.
void skyPointVertex() {
    const float magnitudeZeroLux = 2.54e-6;
    pointSprite(normalize(body.centre.xyz), body.rings.x / magnitudeZeroLux, body.colour.rgb);
    // At the body's own depth, so that terrain and bodies nearer than it hide it and none farther do;
    // a sprite behind the camera stays outside the clip volume.
    gl_Position.z = max(gl_Position.z, body.misc.z);
    if (hazeVariant) {
        // The sky's extinction already holds the haze's green depth; the haze adds its colour.
        vec3 haze = nb_hazeTransmittance(normalize(body.centre.xyz));
        vColour *= haze / max(haze.g, 1e-6);
    }
    float peak = max(vColour.r, max(vColour.g, vColour.b));
    if (peak > body.rings.y) vColour *= body.rings.y / peak;
}
#endif
#endif

#ifdef NB_FRAGMENT
in vec2 vPixels;
flat in float vSigma;
flat in vec3 vColour;
layout(location = 0) out vec4 result;

void starFragment() {
    float g = exp(-dot(vPixels, vPixels) / (2.0 * vSigma * vSigma));
    result = vec4(vColour * g, 0.0);
}
#endif
