// The sky behind the ground: one triangle over the whole target at the farthest depth, coloured by the
// world's atmosphere (fog colour lit by the Sun's colour, thickest towards the horizon, brightest
// towards the Sun, fading with height above the scale height and at night; black without an
// atmosphere), with the Sun's disc unless the sky renderer draws it.
//
// The "StaticHalf" entry points are twins of the same functions.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"

#pragma nb_function(vertex, skyVertex)
#pragma nb_function(vertex, skyVertexStaticHalf, skyVertex)
#pragma nb_function(fragment, skyFragment)
#pragma nb_function(fragment, skyFragmentStaticHalf, skyFragment)

#ifdef NB_VERTEX
out vec2 vClip;

void skyVertex() {
    // (-1, -1), (3, -1), (-1, 3): covers the target; depth 0 is the farthest in reversed depth.
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2) * 2.0 - 1.0;
    vClip = p;
    gl_Position = vec4(p, 0.0, 1.0);
}
#endif

#ifdef NB_FRAGMENT
layout(std430, binding = NB_FRAGMENT_BUFFER(0)) readonly buffer FrameUniforms { NB_FRAME_UNIFORMS } frame;
in vec2 vClip;
layout(location = 0) out vec4 result;

const float defaultSunRadius = 0.0046251225; // radians
const float sunDiscRadiance = 40.0;          // relative to a fully lit sky

void skyFragment() {
    float t = frame.tanHalfFovY;
    vec3 dir = normalize(-frame.cameraBack.xyz + frame.cameraRight.xyz * (vClip.x * t * frame.aspect) +
                         frame.cameraUp.xyz * (vClip.y * t));
    vec3 sun = frame.sunENU.xyz;
    float mu = dot(dir, sun);

    // Optical depth of an exponential atmosphere above the camera, along the ray and towards the Sun.
    float scaleHeight = max(frame.atmosphereScaleHeight, 1.0);
    float column = frame.fogDensity * scaleHeight * exp(-max(frame.cameraAltitude, 0.0) / scaleHeight);
    float tau = min(column / max(dir.z, 0.02), 50.0);
    float tauSun = min(column / max(sun.z, 0.02), 50.0);

    float daylight = smoothstep(-0.15, 0.05, sun.z);
    float lit = max(mu, 0.0);
    float phase = 0.6 + 0.4 * mu * mu + 0.6 * pow(lit, 8.0) + 2.0 * pow(lit, 64.0);
    vec3 sky = frame.fogColor.rgb * frame.sunColor.rgb * (1.0 - exp(-tau)) * phase * daylight;

    if ((frame.skyFlags & NB_SKY_SUN_DISC) == 0u && dot(sun, sun) > 0.0) {
        float radius = frame.sun.x > 0.0 ? frame.sun.x : defaultSunRadius;
        float edge = cos(radius);
        float disc = smoothstep(edge - 0.25 * radius * radius, edge, mu);
        sky += frame.sunColor.rgb * sunDiscRadiance * exp(-tauSun) * disc;
    }
    result = vec4(sky * frame.exposure, 1.0);
}
#endif
