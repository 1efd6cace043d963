// The Earth's sky behind the ground: one triangle over the whole target at the farthest depth. Near
// the ground it reads the sky-view table around the camera; higher up, or under a cloud layer, it
// marches the atmosphere per pixel from the precomputed tables. The cloud layer, seen from below or
// above, veils what lies behind it; the Sun's disc is drawn unless the sky renderer draws it.
//
// The low-end class's march is shorter already: the record's step count is halved for that class when
// it is filled, so the shader takes the count as it stands and reads no class constant.
// Function constant cloudVeilFromTable (bool): a CPU rasteriser's path, the air in front of the cloud layer read from
// the transmittance table instead of integrated along the way at every pixel.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"
#include "include/nb_earth.glsl"

#pragma nb_function(vertex, earthSkyVertex)
#pragma nb_function(fragment, earthSkyFragment)

#ifndef NB_CONSTANT_15
#define NB_CONSTANT_15 false
#endif
const bool cloudVeilFromTable = NB_CONSTANT_15;

#ifdef NB_VERTEX
out vec2 vClip;

void earthSkyVertex() {
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2) * 2.0 - 1.0;
    vClip = p;
    gl_Position = vec4(p, 0.0, 1.0);
}
#endif

#ifdef NB_FRAGMENT
layout(std140, binding = NB_FRAGMENT_BUFFER(0)) uniform FrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_FRAGMENT_BUFFER(11)) uniform EarthBlock { NB_EARTH_UNIFORMS } earth;
layout(location = NB_FRAGMENT_TEXTURE(22, 3)) uniform sampler2D skyView;
layout(location = NB_FRAGMENT_TEXTURE(23, 3)) uniform sampler2D earthTransmittance;
layout(location = NB_FRAGMENT_TEXTURE(24, 3)) uniform sampler2D earthMultiScatter;
layout(location = NB_FRAGMENT_TEXTURE(30, 3)) uniform sampler2D earthIrradiance;
layout(location = NB_FRAGMENT_TEXTURE(25, 3)) uniform sampler2D cloudMap;
layout(location = NB_FRAGMENT_TEXTURE(27, 3)) uniform sampler2D nightMap;
in vec2 vClip;
layout(location = 0) out vec4 result;

#define NB_EARTH_NIGHT_MAP
#include "include/nb_earth_atmosphere.glsl"
#include "include/nb_earth_surface.glsl"

const float sunDiscRadiance = 40.0;

/// The city lights of the bare ground where the ray meets it.
vec3 groundLights(vec3 origin, vec3 dir, vec3 sun) {
    float r = length(origin), b = dot(origin, dir), R = earthGround();
    float disc = b * b - (r * r - R * R);
    if (disc < 0.0) return vec3(0.0);
    vec3 p = origin + dir * (-b - sqrt(disc));
    // A pixel's footprint on the ground, stretched where the ray grazes it.
    float footprint = frame.drawable.z * (-b - sqrt(disc)) / max(abs(dot(dir, normalize(p))), 0.02);
    return earthNightLights(earthLonLat(p, vec2(frame.cameraLonDeg, frame.cameraLatDeg)), dot(normalize(p), sun), footprint,
                            vec2(0.0));
}

void earthSkyFragment() {
    float t = frame.tanHalfFovY;
    vec3 dir = normalize(-frame.cameraBack.xyz + frame.cameraRight.xyz * (vClip.x * t * frame.aspect) +
                         frame.cameraUp.xyz * (vClip.y * t));
    vec3 sun = frame.sunENU.xyz;
    float altitude = earthCameraAltitude();
    vec3 origin = vec3(0.0, 0.0, earthGround() + altitude);

    vec3 T;
    bool ground;
    vec3 L;
    if ((earth.flags & NB_EARTH_SKY_VIEW) != 0u && earth.exposure.w > 0.0) {
        // The table holds the ground below the horizon as well.
        L = textureLod(skyView, earthSkyViewUV(dir, altitude), 0.0).rgb / earth.exposure.w;
        earthRayLength(origin, dir, ground);
        T = ground ? vec3(0.0) : earthTransmittanceToTop(length(origin), dir.z);
    } else {
        int steps = int(clamp(earth.skySteps, 1u, 256u));
        L = earthSkyRadiance(origin, dir, steps, sun, T, ground);
        if (ground) {
            L += earthGroundSeen(origin, dir, sun, T) + T * groundLights(origin, dir, sun);
            T = vec3(0.0);
        }
    }
    vec3 rayT = T;

    if ((frame.skyFlags & NB_SKY_SUN_DISC) == 0u && dot(sun, sun) > 0.0) {
        float radius = max(earth.sun.w, 0.002);
        float edge = cos(radius);
        float disc = smoothstep(edge - 0.25 * radius * radius, edge, dot(dir, sun));
        L += earth.sun.xyz * sunDiscRadiance * T * disc;
    }
    L = earthCloudVeil(L, rayT, origin, dir, sun, vec2(frame.cameraLonDeg, frame.cameraLatDeg), frame.drawable.z,
                       cloudVeilFromTable);
    result = vec4(earthNightVision(L, frame.exposure) * frame.exposure, 1.0);
}
#endif
