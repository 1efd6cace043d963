// The Earth's measurement of the scene for the eye: the radiance seen in 576 directions across the
// view (18 rows of 32, row by row from the top), whether each ends on the ground, and the artificial
// light found there. One thread per direction.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"
#include "include/nb_earth.glsl"

#pragma nb_function(kernel, earthEyeKernel)

layout(local_size_x = 64, local_size_y = 1) in;

layout(std140, binding = NB_KERNEL_BUFFER(0)) uniform FrameBlock { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_KERNEL_BUFFER(1)) uniform EarthBlock { NB_EARTH_UNIFORMS } earth;
// Three floats per direction: radiance, ground fraction, light level.
layout(std430, binding = NB_KERNEL_BUFFER(2)) writeonly buffer Probe { float probe[]; };
layout(location = NB_KERNEL_TEXTURE(0, 0)) uniform sampler2D earthTransmittance;
layout(location = NB_KERNEL_TEXTURE(1, 0)) uniform sampler2D earthMultiScatter;
layout(location = NB_KERNEL_TEXTURE(2, 0)) uniform sampler2D earthIrradiance;
layout(location = NB_KERNEL_TEXTURE(3, 0)) uniform sampler2D cloudMap;
layout(location = NB_KERNEL_TEXTURE(4, 0)) uniform sampler2D nightMap;
layout(location = NB_KERNEL_TEXTURE(5, 0)) uniform sampler2D groundColour;

#define NB_EARTH_NIGHT_MAP
#include "include/nb_earth_atmosphere.glsl"
#include "include/nb_earth_surface.glsl"

void earthEyeKernel() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= nb_gridSize.x || i >= 576u) return;
    float column = float(i % 32u), row = float(i / 32u);
    vec2 clip = vec2((column + 0.5) / 32.0 * 2.0 - 1.0, 1.0 - (row + 0.5) / 18.0 * 2.0);
    float t = frame.tanHalfFovY;
    vec3 dir = normalize(-frame.cameraBack.xyz + frame.cameraRight.xyz * (clip.x * t * frame.aspect) +
                         frame.cameraUp.xyz * (clip.y * t));
    vec3 sun = frame.sunENU.xyz;
    vec3 origin = vec3(0.0, 0.0, earthGround() + earthCameraAltitude());

    vec3 T;
    bool ground;
    vec3 L = earthSkyRadiance(origin, dir, 16, sun, T, ground);
    float lightLevel = 0.0;
    if (ground) {
        float len = earthRayLength(origin, dir, ground);
        float r = length(origin);
        float b = dot(origin, dir);
        // From space the march began where the ray entered the air; the ground lies beyond it.
        float toGround = r > earthTop() ? -b - sqrt(max(b * b - (r * r - earthGround() * earthGround()), 0.0)) : len;
        vec3 p = origin + dir * toGround;
        vec2 lonLat = earthLonLat(p, vec2(frame.cameraLonDeg, frame.cameraLatDeg));
        vec3 albedo = textureLod(groundColour, earthMapUV(lonLat), 0.0).rgb;
        if (dot(albedo, albedo) <= 0.0) albedo = vec3(earth.shape.z);
        vec3 up = normalize(p);
        // One sample stands for its whole cell, but the night lights' peak is wanted: the finest levels.
        float shadow = 1.0 - earth.cloud.w * earthCloudCover(lonLat, 0.0);
        vec3 lights = earthNightLights(lonLat, dot(up, sun), 0.0, vec2(0.0));
        L += T * (earthGroundLight(p, up, albedo, sun, shadow) + lights);
        lightLevel = max(max(lights.r, lights.g), lights.b);
    }
    L = earthCloudVeil(L, ground ? vec3(0.0) : T, origin, dir, sun, vec2(frame.cameraLonDeg, frame.cameraLatDeg), 0.0,
                       false);
    float radiance = dot(L, vec3(0.2126, 0.7152, 0.0722));
    probe[3u * i] = radiance;
    probe[3u * i + 1u] = ground ? 1.0 : 0.0;
    probe[3u * i + 2u] = lightLevel;
}
