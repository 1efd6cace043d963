// Coronal mass ejections as white light: each pixel of the reduced march target integrates, along its
// view ray, the sunlight that the free electrons of up to four shells scatter toward the camera (the
// kernel table gives the scattering per electron at each distance from the Sun, graded as the view asks;
// the scattering angle weighs its second term). The composite in cme_composite.glsl adds the target onto
// the frame.
//
// A shell is a cap over a round cone of half-width h about its axis: its density peaks just inside the
// front, the front falls back a little toward the cone's edge, and the sheath glows ahead of it, its
// outer edge where the front outlines of space scenes run. A cone narrower across the legs than along
// them would be a flat sheet at its sides, which a view along the legs sees edge-on as a hard straight
// cut through the Sun. Shells whose profile slot is 0 to 3 read that profile from the baked volume (slab
// slot, 96 slices each), the others compute it.
//
// cmeMarchRefFragment marches four times the steps, for comparisons. Function constant 14: the low-end
// class, which leaves out the noise strands of the enhanced look.
//
// cmeNoiseKernel fills the 64^3 noise texture (tileable value noise); cmeBakeKernel the 96 x 96 x 384
// profile volume from the bake parameters (8 float4: for each slot, kappa, sin alpha, cos alpha, and the
// sheath gain, h, 1 / h), one slab of it a dispatch: the grid's threads start at the slab's origin.
#include "include/nb_bindings.glsl"
#include "include/nb_cme.glsl"

#pragma nb_function(fragment, cmeMarchFragment)
#pragma nb_function(fragment, cmeMarchRefFragment, cmeMarchFragment)
#pragma nb_function(kernel, cmeNoiseKernel)
#pragma nb_function(kernel, cmeBakeKernel)

// The baked volume's box, in units of the shell's length L: across the legs, across the axis, along it.
// It holds the sheath's glow out to where it has faded, also on the flanks of the widest cones.
const vec3 profileLow = vec3(-1.4, -1.4, -0.2);
const vec3 profileHigh = vec3(1.4, 1.4, 1.5);
const float profileSlices = 96.0;

const float cmeHalfPi = 1.5707963;

// The density of a shell at p (units of L; z along the axis), relative to its scale.
float cmeProfile(vec3 p, float kappa, float sheath, float h) {
    float rho = length(p);
    if (rho < 1e-4) return 0.0;
    float psi = acos(clamp(p.z / rho, -1.0, 1.0));
    float q = psi / h;
    if (q >= 1.0) return 0.0;
    // The sheath's outer edge (one decay length ahead of the front) lies at 1 + 0.12 cos(q pi / 2).
    float front = 0.88 + 0.12 * cos(q * cmeHalfPi);
    float thickness = max(kappa, 0.05) * 0.6 * front;
    float x = (rho - (front - thickness)) / (0.5 * thickness);
    float shell = exp(-x * x);
    float ahead = rho > front ? sheath * 0.6 * exp(-(rho - front) / 0.12) : 0.0;
    return (shell + ahead) * (1.0 - smoothstep(0.7, 1.0, q));
}

#ifdef NB_FRAGMENT
#ifndef NB_CONSTANT_14
#define NB_CONSTANT_14 false
#endif
const bool lowEnd = NB_CONSTANT_14;

// A uniform block (the record keeps its layout under std140): a CPU rasteriser reads a uniform block's
// values once a draw, a storage buffer's for every pixel.
layout(std140, binding = NB_FRAGMENT_BUFFER(0)) uniform CMEUniforms { NB_CME_UNIFORMS } u;
layout(std430, binding = NB_FRAGMENT_BUFFER(1)) readonly buffer CMEKernel { vec2 entries[1024]; } kernelTable;
layout(location = NB_FRAGMENT_TEXTURE(0, 0)) uniform sampler3D noiseTexture;
layout(location = NB_FRAGMENT_TEXTURE(1, 1)) uniform sampler3D profileVolume;
in vec2 cmeUV;
layout(location = 0) out vec4 result;

// The two kernel terms at r solar radii, interpolated between the table's entries.
vec2 kernelAt(float r) {
    float x = clamp(log2(max(r, 1.0)) * u.kernel.x, 0.0, u.kernel.y);
    int i = int(floor(x));
    int j = min(i + 1, int(u.kernel.y));
    return mix(kernelTable.entries[i], kernelTable.entries[j], x - float(i));
}

float bakedProfile(vec3 p, float slot) {
    if (any(lessThan(p, profileLow)) || any(greaterThan(p, profileHigh))) return 0.0;
    vec3 t = (p - profileLow) / (profileHigh - profileLow);
    float slice = clamp(t.z * profileSlices, 0.5, profileSlices - 0.5);
    return texture(profileVolume, vec3(t.xy, (slot * profileSlices + slice) / (4.0 * profileSlices))).r;
}

float shellDensity(NBCMEShell s, vec3 point) {
    vec3 local = point - s.origin.xyz;
    vec3 axisY = cross(s.axisZ.xyz, s.axisX.xyz);
    vec3 p = vec3(dot(local, s.axisX.xyz), dot(local, axisY), dot(local, s.axisZ.xyz)) * s.derived.z;
    float profile = s.derived.w >= 0.0 ? bakedProfile(p, s.derived.w) : cmeProfile(p, s.axisZ.w, s.shape.w, s.derived.x);
    if (profile <= 0.0) return 0.0;
    if (!lowEnd && s.extra.y > 0.0) {
        // Strands along the axis: the noise stretched along z, shifted by the shell's seed.
        float n = texture(noiseTexture, p * vec3(1.7, 1.7, 0.45) + s.extra.x * 0.013).r;
        profile *= max(1.0 + s.extra.y * (2.0 * n - 1.0) * 1.6, 0.0);
    }
    return s.shape.z * profile;
}

// The part of the ray inside a sphere about the Sun's centre: (near, far), far < near when it misses.
vec2 sphereSpan(vec3 origin, vec3 dir, float radius) {
    float b = dot(origin, dir);
    float c = dot(origin, origin) - radius * radius;
    float disc = b * b - c;
    if (disc < 0.0) return vec2(1.0, -1.0);
    float s = sqrt(disc);
    return vec2(-b - s, -b + s);
}

// The light one shell scatters toward the camera along the ray, over the part of the ray inside the
// shell's bounding sphere (the Sun's disc ends it when it occludes).
float shellLight(NBCMEShell s, vec3 cam, vec3 dir, int steps, float jitter) {
    float L = s.origin.w;
    vec2 span = sphereSpan(cam - (s.origin.xyz + s.axisZ.xyz * 0.5 * L), dir, 1.35 * L);
    span.x = max(span.x, 0.0);
    if (u.sunOccludes != 0) {
        vec2 sun = sphereSpan(cam, dir, 1.0);
        if (sun.y >= sun.x && sun.x > 0.0) span.y = min(span.y, sun.x);
    }
    if (span.y <= span.x) return 0.0;
    float ds = (span.y - span.x) / float(steps);
    float sum = 0.0;
    for (int k = 0; k < steps; ++k) {
        vec3 point = cam + dir * (span.x + (float(k) + jitter) * ds);
        float r = length(point);
        if (r <= 1.0) continue;
        float density = shellDensity(s, point);
        if (density <= 0.0) continue;
        vec2 kernel = kernelAt(r);
        float cosChi = dot(point / r, dir);
        sum += density * max(kernel.x - (1.0 - cosChi * cosChi) * kernel.y, 0.0);
    }
    return sum * ds;
}

void cmeMarchFragment() {
    vec2 ndc = vec2(cmeUV.x * 2.0 - 1.0, 1.0 - cmeUV.y * 2.0);
    float tanHalf = u.camera.w;
    vec3 dir = normalize(-u.back.xyz + ndc.x * u.view.x * tanHalf * u.right.xyz + ndc.y * tanHalf * u.up.xyz);
#ifdef NB_FUNCTION_cmeMarchRefFragment
    int steps = u.steps * 4;
#else
    int steps = u.steps;
#endif
    // A per-pixel offset of the samples turns the steps' banding into fine grain.
    float jitter = fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
    float sum = 0.0;
    for (int i = 0; i < u.shellCount; ++i) sum += shellLight(u.shells[i], u.camera.xyz, dir, steps, jitter);
    float radiance = min(sum * u.view.y, 60000.0);
    result = vec4(u.constant.xyz * radiance, 1.0);
}
#endif

#ifdef NB_COMPUTE
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

#ifdef NB_FUNCTION_cmeNoiseKernel
layout(location = NB_KERNEL_IMAGE(0), r8) uniform writeonly image3D noiseOut;

float lattice(ivec3 c, int period) {
    uvec3 q = uvec3((c % period + period) % period);
    uint h = q.x * 73856093u ^ q.y * 19349663u ^ q.z * 83492791u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float(h & 0xffffu) / 65535.0;
}

float valueNoise(vec3 p, int period) {
    ivec3 c = ivec3(floor(p));
    vec3 f = p - vec3(c);
    f = f * f * (3.0 - 2.0 * f);
    float x00 = mix(lattice(c, period), lattice(c + ivec3(1, 0, 0), period), f.x);
    float x10 = mix(lattice(c + ivec3(0, 1, 0), period), lattice(c + ivec3(1, 1, 0), period), f.x);
    float x01 = mix(lattice(c + ivec3(0, 0, 1), period), lattice(c + ivec3(1, 0, 1), period), f.x);
    float x11 = mix(lattice(c + ivec3(0, 1, 1), period), lattice(c + ivec3(1, 1, 1), period), f.x);
    return mix(mix(x00, x10, f.y), mix(x01, x11, f.y), f.z);
}

void cmeNoiseKernel() {
    if (any(greaterThanEqual(gl_GlobalInvocationID, nb_gridSize))) return;
    vec3 p = vec3(gl_GlobalInvocationID) + 0.5;
    // Three octaves whose periods divide the texture, so that it tiles.
    float n = 0.5 * valueNoise(p / 8.0, 8) + 0.3 * valueNoise(p / 4.0, 16) + 0.2 * valueNoise(p / 2.0, 32);
    imageStore(noiseOut, ivec3(gl_GlobalInvocationID), vec4(n));
}
#endif

#ifdef NB_FUNCTION_cmeBakeKernel
layout(location = NB_KERNEL_IMAGE(0), r16f) uniform writeonly image3D profilesOut;
layout(std430, binding = NB_KERNEL_BUFFER(0)) readonly buffer BakeParameters { vec4 entries[8]; } bake;
layout(std140, binding = NB_KERNEL_BUFFER(1)) uniform BakeSlab { uvec4 origin; } slab;

void cmeBakeKernel() {
    if (any(greaterThanEqual(gl_GlobalInvocationID, nb_gridSize))) return;
    uvec3 id = gl_GlobalInvocationID + slab.origin.xyz;
    uint slot = min(id.z / 96u, 3u);
    vec3 t = (vec3(id.x, id.y, id.z - slot * 96u) + 0.5) / profileSlices;
    vec3 p = mix(profileLow, profileHigh, t);
    vec4 a = bake.entries[2u * slot];
    vec4 b = bake.entries[2u * slot + 1u];
    float value = b.y > 0.0 ? cmeProfile(p, a.x, b.x, b.y) : 0.0;
    imageStore(profilesOut, ivec3(id), vec4(value));
}
#endif
#endif
