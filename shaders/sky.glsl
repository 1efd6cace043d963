// The sky behind the ground: one triangle over the whole target at the farthest depth, coloured by the
// world's atmosphere (fog colour lit by the Sun's colour, thickest towards the horizon and the limb,
// brightest towards the Sun, fading with height above the scale height and at night; black without an
// atmosphere), with the Sun's disc unless the sky renderer draws it. Under a cloud deck it is the
// deck's overcast underside, without the Sun.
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
layout(std140, binding = NB_FRAGMENT_BUFFER(0)) uniform FrameUniforms { NB_FRAME_UNIFORMS } frame;
in vec2 vClip;
layout(location = 0) out vec4 result;
#include "include/nb_sky.glsl"

const float defaultSunRadius = 0.0046251225; // radians
const float sunDiscRadiance = 40.0;          // relative to a fully lit sky

void skyFragment() {
    vec3 dir = nb_viewDirection(vClip);
    vec3 sun = frame.sunENU.xyz;
    float mu = dot(dir, sun);
    float daylight = smoothstep(-0.15, 0.05, sun.z);
    if (nb_underDeck()) {
        result = vec4(nb_overcast(dir) * daylight * frame.exposure, 1.0);
        return;
    }

    // Optical depth of the atmosphere along the ray and towards the Sun.
    float tau = nb_skyDepth(dir);
    float tauSun = nb_skyDepth(sun);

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
