// The Earth's precomputed atmosphere: the transmittance, multiple-scattering and sky-irradiance tables
// (computed once per atmosphere), the sky-view table around the camera and its exposure rescale, and
// the aerial-perspective volume of the ground. Every kernel writes only its own table.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"
#include "include/nb_earth.glsl"

#pragma nb_function(kernel, earthTransmittanceKernel)
#pragma nb_function(kernel, earthMultiScatterKernel)
#pragma nb_function(kernel, earthIrradianceKernel)
#pragma nb_function(kernel, earthSkyViewKernel)
#pragma nb_function(kernel, earthSkyViewRescaleKernel)
#pragma nb_function(kernel, earthAerialKernel)

#if defined(NB_FUNCTION_earthIrradianceKernel)
layout(local_size_x = 64, local_size_y = 1) in;
#else
layout(local_size_x = 8, local_size_y = 8) in;
#endif

#if defined(NB_FUNCTION_earthTransmittanceKernel) || defined(NB_FUNCTION_earthMultiScatterKernel) || \
    defined(NB_FUNCTION_earthIrradianceKernel)
// The table kernels take the atmosphere as inline bytes.
layout(std140, binding = NB_KERNEL_BUFFER(0)) uniform EarthBlock { NB_EARTH_UNIFORMS } earth;
#elif !defined(NB_FUNCTION_earthSkyViewRescaleKernel)
layout(std140, binding = NB_KERNEL_BUFFER(0)) uniform FrameBlock { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_KERNEL_BUFFER(1)) uniform EarthBlock { NB_EARTH_UNIFORMS } earth;
#if defined(NB_FUNCTION_earthSkyViewKernel)
layout(std430, binding = NB_KERNEL_BUFFER(2)) readonly buffer Pass { vec2 pass; };
#else
layout(std430, binding = NB_KERNEL_BUFFER(2)) readonly buffer Pass { vec4 pass; };
#endif
#endif

#if defined(NB_FUNCTION_earthTransmittanceKernel) || defined(NB_FUNCTION_earthSkyViewRescaleKernel)
#define NB_EARTH_NO_TABLES
#else
layout(location = NB_KERNEL_TEXTURE(0, 0)) uniform sampler2D earthTransmittance;
#if defined(NB_FUNCTION_earthMultiScatterKernel)
// The multiple-scattering table does not exist yet while it is computed: its lookups read nothing.
#define earthMultiScatter earthTransmittance
#define earthIrradiance earthTransmittance
#else
layout(location = NB_KERNEL_TEXTURE(1, 0)) uniform sampler2D earthMultiScatter;
#if defined(NB_FUNCTION_earthSkyViewKernel)
layout(location = NB_KERNEL_TEXTURE(2, 0)) uniform sampler2D earthIrradiance;
#else
#define earthIrradiance earthTransmittance
#endif
#endif
#endif

#if !defined(NB_FUNCTION_earthSkyViewRescaleKernel)
#include "include/nb_earth_atmosphere.glsl"
#endif

#ifdef NB_FUNCTION_earthTransmittanceKernel
layout(location = NB_KERNEL_IMAGE(0), rgba16f) uniform writeonly image2D transmittanceOut;

// Each thread fills three neighbouring columns.
void earthTransmittanceKernel() {
    uvec2 id = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(id, nb_gridSize.xy))) return;
    for (uint k = 0u; k < 3u; ++k) {
        ivec2 texel = ivec2(id.x * 3u + k, id.y);
        vec2 rmu = earthTransmittanceRMu((vec2(texel) + 0.5) / earthTransmittanceSize);
        vec3 depth = earthOpticalDepthToTop(rmu.x, rmu.y, 64);
        imageStore(transmittanceOut, texel, vec4(exp(-depth), 1.0));
    }
}
#endif

#ifdef NB_FUNCTION_earthMultiScatterKernel
layout(location = NB_KERNEL_IMAGE(1), rgba16f) uniform writeonly image2D multiScatterOut;

/// Second-order light at radius r for a Sun at zenith cosine muS, and the fraction of light scattered
/// again: the sum of all orders is their geometric series.
vec3 multipleScattering(float r, float muS) {
    vec3 sun = vec3(sqrt(max(1.0 - muS * muS, 0.0)), 0.0, muS);
    vec3 origin = vec3(0.0, 0.0, r);
    int steps = int(clamp(earth.msSteps, 1u, 64u));
    vec3 L2 = vec3(0.0), fms = vec3(0.0);
    const int rings = 8, sectors = 8;
    for (int i = 0; i < rings; ++i) {
        float cosT = 1.0 - 2.0 * (float(i) + 0.5) / float(rings);
        float sinT = sqrt(max(1.0 - cosT * cosT, 0.0));
        for (int j = 0; j < sectors; ++j) {
            float phi = 2.0 * earthPi * (float(j) + 0.5) / float(sectors);
            vec3 dir = vec3(sinT * cos(phi), sinT * sin(phi), cosT);
            bool ground;
            float len = earthRayLength(origin, dir, ground);
            float dt = len / float(steps);
            vec3 T = vec3(1.0);
            for (int s = 0; s < steps; ++s) {
                vec3 p = origin + dir * ((float(s) + 0.5) * dt);
                float ri = length(p);
                vec3 dens = earthDensity(ri - earthGround());
                vec3 scatter = earth.rayleigh.xyz * dens.x + vec3(earth.mie.x * dens.y);
                vec3 stepT = exp(-earthExtinction(dens) * dt);
                vec3 Ts = earthSunTransmittance(ri, dot(p, sun) / ri);
                L2 += T * scatter * Ts / (4.0 * earthPi) * dt;
                fms += T * scatter * dt;
                T *= stepT;
            }
            if (ground) {
                vec3 p = origin + dir * len;
                float rg = length(p);
                float muG = dot(p, sun) / rg;
                L2 += T * earth.shape.z / earthPi * earthSunTransmittance(rg, muG) * max(muG, 0.0);
            }
        }
    }
    float n = float(rings * sectors);
    L2 /= n;
    fms /= n;
    return L2 / max(1.0 - fms, vec3(1e-3));
}

void earthMultiScatterKernel() {
    uvec2 id = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(id, nb_gridSize.xy))) return;
    for (uint k = 0u; k < 3u; ++k) {
        ivec2 texel = ivec2(id.x * 3u + k, id.y);
        vec2 x = vec2(texel) / (earthMultiScatterSize - 1.0);
        float r = earthGround() + clamp(x.y * earth.shape.y, 1.0, earth.shape.y - 1.0);
        imageStore(multiScatterOut, texel, vec4(multipleScattering(r, x.x * 2.0 - 1.0), 1.0));
    }
}
#endif

#ifdef NB_FUNCTION_earthIrradianceKernel
layout(location = NB_KERNEL_IMAGE(2), rgba16f) uniform writeonly image2D irradianceOut;

/// The sky's irradiance on level ground for a Sun at zenith cosine muS, per unit Sun illuminance:
/// the sky's radiance (single and multiple scattering) over the upper hemisphere, weighted by the
/// cosine.
vec3 skyIrradiance(float muS) {
    vec3 sun = vec3(sqrt(max(1.0 - muS * muS, 0.0)), 0.0, muS);
    vec3 origin = vec3(0.0, 0.0, earthGround() + 1.0);
    int steps = int(clamp(earth.msSteps, 1u, 64u));
    const int rings = 8, sectors = 16;
    vec3 E = vec3(0.0);
    for (int i = 0; i < rings; ++i) {
        // Equal solid angles: cos(theta) uniform in (0, 1].
        float cosT = 1.0 - (float(i) + 0.5) / float(rings);
        float sinT = sqrt(max(1.0 - cosT * cosT, 0.0));
        for (int j = 0; j < sectors; ++j) {
            float phi = 2.0 * earthPi * (float(j) + 0.5) / float(sectors);
            vec3 dir = vec3(sinT * cos(phi), sinT * sin(phi), cosT);
            bool ground;
            float len = earthRayLength(origin, dir, ground);
            float dt = len / float(steps);
            vec3 T = vec3(1.0), L = vec3(0.0);
            float nu = dot(dir, sun);
            for (int s = 0; s < steps; ++s) {
                vec3 p = origin + dir * ((float(s) + 0.5) * dt);
                float ri = length(p);
                vec3 dens = earthDensity(ri - earthGround());
                vec3 rayleighS = earth.rayleigh.xyz * dens.x;
                float mieS = earth.mie.x * dens.y;
                float muL = dot(p, sun) / ri;
                vec3 S = earthSunTransmittance(ri, muL) *
                             (rayleighS * earthRayleighPhase(nu) + vec3(mieS * earthMiePhase(nu))) +
                         earthMultipleScattering(ri, muL) * (rayleighS + vec3(mieS));
                L += T * S * dt;
                T *= exp(-earthExtinction(dens) * dt);
            }
            E += L * cosT;
        }
    }
    return E * (2.0 * earthPi / float(rings * sectors));
}

void earthIrradianceKernel() {
    uint id = gl_GlobalInvocationID.x;
    if (id >= nb_gridSize.x) return;
    float muS = float(id) / (earthIrradianceWidth - 1.0) * 2.0 - 1.0;
    imageStore(irradianceOut, ivec2(id, 0), vec4(skyIrradiance(muS), 1.0));
}
#endif

#ifdef NB_FUNCTION_earthSkyViewKernel
layout(location = NB_KERNEL_IMAGE(4), rgba16f) uniform writeonly image2D skyViewOut;

// pass.x the exposure scale, pass.y the first row of the band.
void earthSkyViewKernel() {
    uvec2 id = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(id, nb_gridSize.xy))) return;
    ivec2 texel = ivec2(id.x, id.y + uint(pass.y));
    if (texel.y >= int(earthSkyViewSize.y)) return;
    float altitude = earthCameraAltitude();
    vec3 dir = earthSkyViewDirection((vec2(texel) + 0.5) / earthSkyViewSize, altitude);
    vec3 origin = vec3(0.0, 0.0, earthGround() + altitude);
    vec3 T;
    bool ground;
    int steps = int(clamp(earth.skySteps, 1u, 256u));
    vec3 L = earthSkyRadiance(origin, dir, steps, frame.sunENU.xyz, T, ground);
    if (ground) L += earthGroundSeen(origin, dir, frame.sunENU.xyz, T);
    imageStore(skyViewOut, texel, vec4(L * pass.x, 1.0));
}
#endif

#ifdef NB_FUNCTION_earthSkyViewRescaleKernel
layout(std430, binding = NB_KERNEL_BUFFER(0)) readonly buffer Ratio { float ratio; };
layout(location = NB_KERNEL_TEXTURE(0, NB_NO_SAMPLER)) uniform sampler2D front;
layout(location = NB_KERNEL_IMAGE(1), rgba16f) uniform writeonly image2D back;

void earthSkyViewRescaleKernel() {
    uvec2 id = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(id, nb_gridSize.xy))) return;
    vec4 v = texelFetch(front, ivec2(id), 0);
    imageStore(back, ivec2(id), vec4(min(v.rgb * ratio, vec3(65000.0)), v.a));
}
#endif

#ifdef NB_FUNCTION_earthAerialKernel
layout(location = NB_KERNEL_IMAGE(2), rgba16f) uniform writeonly image3D inScatterOut;
layout(location = NB_KERNEL_IMAGE(3), rgba16f) uniform writeonly image3D transmittanceOut;

// pass.x the exposure scale, pass.y the first row of the band. Each thread fills the 32 distance
// slices of its direction, marching on from one slice to the next.
void earthAerialKernel() {
    uvec2 id = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(id, nb_gridSize.xy))) return;
    ivec2 texel = ivec2(id.x, id.y + uint(pass.y));
    if (texel.y >= 96) return;
    float altitude = earthCameraAltitude();
    vec3 dir = earthSkyViewDirection((vec2(texel) + 0.5) / vec2(128.0, 96.0), altitude);
    vec3 origin = vec3(0.0, 0.0, earthGround() + altitude);
    bool ground;
    float len = earthRayLength(origin, dir, ground);
    float range = earthAerialRange(altitude);
    vec3 L = vec3(0.0), T = vec3(1.0);
    float previous = 0.0;
    for (int k = 0; k < 32; ++k) {
        float f = float(k + 1) / 32.0;
        float d = min(range * f * f, len);
        if (d > previous) {
            vec3 segmentT;
            vec3 segmentL = earthInScatter(origin + dir * previous, dir, d - previous, 4, frame.sunENU.xyz, segmentT);
            L += T * segmentL;
            T *= segmentT;
            previous = d;
        }
        imageStore(inScatterOut, ivec3(texel, k), vec4(min(L * pass.x, vec3(65000.0)), 1.0));
        imageStore(transmittanceOut, ivec3(texel, k), vec4(T, 1.0));
    }
}
#endif
