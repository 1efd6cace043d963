// The aurora: light emitted in a shell of the upper atmosphere, ray-marched from the camera.
//
// The map's texture holds the column emission seen from above, in azimuthal coordinates around the
// geomagnetic pole: x = colatitude x cos(magnetic longitude), y = colatitude x sin(it), in degrees, with
// magnetic longitude 0 on the meridian through the geographic north pole; `window` is (x0, y0, x1, y1)
// of the texture's edges. A point of the shell is carried down its dipole field line to the footprint
// altitude (sin^2 colatitude / r is constant along the line), so that light high in the shell hangs
// over the oval's footprint as curtains lean. Both hemispheres read the same oval around their pole.
// Along the ray, each line (green, red, blue) emits the column times its share times its vertical
// profile: a Gaussian below the peak and an exponential above, divided by the profile's column.
//
// auroraNoiseKernel bakes a tileable noise into the 512 x 512 noise texture (the renderer makes its
// mips); the march reads it for the fine folds of the curtains (the detail) and their slow drift.
// auroraMarchFragment and auroraMarchKernel write the march target, exposed: the kernel marches one
// pixel of each block of the interleave (by the phase) and blends it over the history; the fragment
// function marches the phase's pixel of each block and leaves the others to the loaded target.
// auroraEyeKernel writes the aurora's luminance, unexposed, in the eye probe's 576 directions.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"
#include "include/nb_aurora.glsl"

#pragma nb_function(kernel, auroraNoiseKernel)
#pragma nb_function(vertex, auroraVertex)
#pragma nb_function(fragment, auroraMarchFragment)
#pragma nb_function(kernel, auroraMarchKernel)
#pragma nb_function(kernel, auroraEyeKernel)

#ifndef NB_CONSTANT_14
#define NB_CONSTANT_14 false
#endif
const bool lowEnd = NB_CONSTANT_14;

#if defined(NB_FUNCTION_auroraNoiseKernel) || defined(NB_FUNCTION_auroraMarchKernel)
layout(local_size_x = 8, local_size_y = 8) in;
#elif defined(NB_FUNCTION_auroraEyeKernel)
layout(local_size_x = 64, local_size_y = 1) in;
#endif

#ifdef NB_FUNCTION_auroraNoiseKernel
layout(location = NB_KERNEL_IMAGE(0), r8) uniform writeonly image2D noiseImage;

float latticeValue(ivec2 cell, int period, uint seed) {
    uvec3 v = uvec3(uvec2((cell % period + period) % period), seed);
    v = v * 1664525u + 1013904223u;
    v.x += v.y * v.z; v.y += v.z * v.x; v.z += v.x * v.y;
    v ^= v >> 16u;
    v.x += v.y * v.z; v.y += v.z * v.x; v.z += v.x * v.y;
    return float(v.x & 0xffffu) / 65535.0;
}

// Value noise with `period` cells across the texture, so that it tiles.
float valueNoise(vec2 uv, int period, uint seed) {
    vec2 p = uv * float(period);
    ivec2 c = ivec2(floor(p));
    vec2 f = p - vec2(c);
    f = f * f * (3.0 - 2.0 * f);
    float a = latticeValue(c, period, seed), b = latticeValue(c + ivec2(1, 0), period, seed);
    float d = latticeValue(c + ivec2(0, 1), period, seed), e = latticeValue(c + ivec2(1, 1), period, seed);
    return mix(mix(a, b, f.x), mix(d, e, f.x), f.y);
}

void auroraNoiseKernel() {
    uvec2 id = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(id, nb_gridSize.xy)) || any(greaterThanEqual(id, uvec2(512u)))) return;
    vec2 uv = (vec2(id) + 0.5) / 512.0;
    float sum = 0.0, weight = 0.0, amplitude = 1.0;
    int period = 8;
    for (uint octave = 0u; octave < 5u; ++octave) {
        sum += amplitude * valueNoise(uv, period, octave + 1u);
        weight += amplitude;
        amplitude *= 0.55;
        period *= 2;
    }
    imageStore(noiseImage, ivec2(id), vec4(sum / weight));
}
#endif

#ifdef NB_VERTEX
out vec2 auroraUV;

void auroraVertex() {
    // (0, 0), (2, 0), (0, 2) in target units: the triangle covers the target; (0, 0) is its top left.
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    auroraUV = p;
    gl_Position = vec4(p.x * 2.0 - 1.0, 1.0 - p.y * 2.0, 0.0, 1.0);
}
#endif

#if defined(NB_FUNCTION_auroraMarchFragment) || defined(NB_FUNCTION_auroraMarchKernel) || \
    defined(NB_FUNCTION_auroraEyeKernel)
#ifdef NB_FRAGMENT
layout(std140, binding = NB_FRAGMENT_BUFFER(0)) uniform FrameBlock { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_FRAGMENT_BUFFER(1)) uniform AuroraBlock { NB_AURORA_UNIFORMS } aurora;
layout(location = NB_FRAGMENT_TEXTURE(0, 0)) uniform sampler2D auroraMap;
layout(location = NB_FRAGMENT_TEXTURE(1, 1)) uniform sampler2D auroraNoise;
#else
layout(std140, binding = NB_KERNEL_BUFFER(0)) uniform FrameBlock { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_KERNEL_BUFFER(1)) uniform AuroraBlock { NB_AURORA_UNIFORMS } aurora;
layout(location = NB_KERNEL_TEXTURE(0, 0)) uniform sampler2D auroraMap;
layout(location = NB_KERNEL_TEXTURE(1, 1)) uniform sampler2D auroraNoise;
#endif

const float degreesPerRadian = 57.29577951308232;

// The view direction through a point of the view, (0, 0) at its top left, east-north-up.
vec3 viewDirection(vec2 uv) {
    vec2 clip = vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
    float t = frame.tanHalfFovY;
    return normalize(-frame.cameraBack.xyz + frame.cameraRight.xyz * (clip.x * t * frame.aspect) +
                     frame.cameraUp.xyz * (clip.y * t));
}

vec3 toBody(vec3 enu) {
    vec3 east = vec3(aurora.bodyToENU[0].x, aurora.bodyToENU[1].x, aurora.bodyToENU[2].x);
    vec3 north = vec3(aurora.bodyToENU[0].y, aurora.bodyToENU[1].y, aurora.bodyToENU[2].y);
    vec3 up = vec3(aurora.bodyToENU[0].z, aurora.bodyToENU[1].z, aurora.bodyToENU[2].z);
    return enu.x * east + enu.y * north + enu.z * up;
}

// Where the ray is inside the sphere: (near, far); near > far when it misses.
vec2 sphereSpan(vec3 o, vec3 d, float radius) {
    float b = dot(o, d);
    float disc = b * b - (dot(o, o) - radius * radius);
    if (disc < 0.0) return vec2(1.0, -1.0);
    float s = sqrt(disc);
    return vec2(-b - s, -b + s);
}

// The first stretch of the ray inside the shell, before it reaches the ground.
bool shellSegment(vec3 o, vec3 d, float ground, out float t0, out float t1) {
    vec2 outer = sphereSpan(o, d, ground + aurora.shell.y);
    if (outer.x > outer.y || outer.y <= 0.0) return false;
    t0 = max(outer.x, 0.0);
    t1 = outer.y;
    vec2 inner = sphereSpan(o, d, ground + aurora.shell.x);
    if (inner.x < inner.y) {
        if (inner.x > t0) {
            t1 = min(t1, inner.x); // from above: down to the shell's bottom
        } else if (inner.y > t0) {
            vec2 surface = sphereSpan(o, d, ground);
            if (surface.x < surface.y && surface.x > 0.0) return false; // from below, into the ground
            t0 = inner.y;
        }
    }
    return t1 > t0;
}

float profile(vec4 p, float h) {
    float x = h - p.x;
    if (x < 0.0) {
        float s = max(p.y, 1.0);
        return exp(-0.5 * x * x / (s * s)) * p.w;
    }
    return exp(-x / max(p.z, 1.0)) * p.w;
}

// The light of the three lines per kilorayleigh of column and metre of path at height h.
vec3 lineEmission(float h) {
    if (h < aurora.shell.x || h > aurora.shell.y) return vec3(0.0);
    float greenShare = clamp(aurora.light.x, 0.0, 1.0);
    return greenShare * profile(aurora.profileGreen, h) * aurora.colourGreen.rgb +
           (1.0 - greenShare) * profile(aurora.profileRed, h) * aurora.colourRed.rgb +
           aurora.colourBlue.w * profile(aurora.profileBlue, h) * aurora.colourBlue.rgb;
}

// Where a point of the shell hangs over the oval: the foot of its field line.
struct Footprint {
    float colatitude; // degrees from the magnetic pole of the point's hemisphere
    float longitude;  // magnetic longitude, radians
    float hemisphere; // 1 north of the magnetic equator, -1 south
    float code;       // the map's value there (0 off the map)
};

Footprint footprintOf(vec3 p, float ground) {
    float r = length(p);
    vec3 n = p / r;
    vec3 pole = aurora.pole.xyz;
    Footprint f;
    float c = dot(n, pole);
    f.hemisphere = 1.0;
    if (c < 0.0) {
        pole = -pole;
        c = -c;
        f.hemisphere = -1.0;
    }
    float footprint = ground + aurora.pole.w;
    float s = min(sqrt(max(1.0 - c * c, 0.0)) * sqrt(max(footprint, 1.0) / r), 1.0);
    f.colatitude = asin(s) * degreesPerRadian;
    vec3 a = vec3(0.0, 0.0, 1.0) - pole * pole.z;
    a = dot(a, a) > 1e-8 ? normalize(a) : vec3(1.0, 0.0, 0.0);
    vec3 b = cross(pole, a);
    f.longitude = atan(dot(n, b), dot(n, a));
    vec2 xy = f.colatitude * vec2(cos(f.longitude), sin(f.longitude));
    vec2 span = aurora.window.zw - aurora.window.xy;
    vec2 uv = (abs(span.x) < 1e-6 || abs(span.y) < 1e-6) ? vec2(-1.0) : (xy - aurora.window.xy) / span;
    bool onMap = all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)));
    f.code = onMap ? max(textureLod(auroraMap, uv, 0.0).r, 0.0) : 0.0;
    return f;
}

// The curtains. The oval's light is gathered into thin sheets that run along it, a degree of
// colatitude apart, folded as they go and drifting; each sheet brightens and fades as a whole, and
// along it the light is broken into rays that stand along the field lines (the same at every height,
// so they show as streaks) and run and flicker along the sheet. A share of the light stays diffuse.
// The march integrates each sheet over each step exactly for a sheet position that changes linearly
// along the step, and takes its light where the ray crosses it: so the step count changes only the
// small error of that straight line, not which sheets a ray meets. The folds hold no detail finer
// than a step can follow; the rays are read where the ray meets the sheet, averaged over the length
// of sheet the step and the pixel span.
const float sheetSpacing = 1.0;   // degrees of colatitude
const float sheetWidth = 0.055;   // a sheet's standard deviation, in spacings
const float diffuseShare = 0.3;
const float rayTurns = 24.0;      // noise periods of the rays around the oval
const float twoPi = 6.2831853;

float auroraTime() { return aurora.colourGreen.w; }

float noiseAt(vec2 uv, float lod) { return textureLod(auroraNoise, uv, lod).r; }

// The sheets' offset across the oval at a magnetic longitude, in degrees of colatitude: broad folds
// that drift along the oval and slowly change their shape.
float fold(float longitude) {
    float time = auroraTime();
    vec2 uv = vec2(longitude / twoPi * 3.0 + time * 0.0015, 0.13 + time * 0.004);
    return (noiseAt(uv, 2.0) - 0.5) * 5.0;
}

// The sheet coordinate: whole numbers are the sheets' middles; the sheets creep across the oval.
float sheetPhase(Footprint f) {
    return (f.colatitude + fold(f.longitude)) / sheetSpacing + auroraTime() * 0.01;
}

// The brightness of sheet k, about 1 on average, changing over some seconds.
float sheetStrength(float k) {
    float n = noiseAt(vec2(k * 0.0731 + 0.5, 0.71 + auroraTime() * 0.005), 3.0);
    return 0.2 + 1.6 * smoothstep(0.3, 0.7, n);
}

// The rays of sheet k at a magnetic longitude, about 1 on average; their contrast is the detail.
float rays(float longitude, float k, float lod) {
    float time = auroraTime();
    float detail = clamp(aurora.colourRed.w, 0.0, 1.0);
    vec2 uv = vec2(longitude / twoPi * rayTurns - time * 0.004, 0.37 + k * 0.173 + time * 0.012);
    float streak = mix(0.2, 1.8, smoothstep(0.3, 0.7, noiseAt(uv, lod)));
    return mix(1.0, streak, detail);
}

float normalCdf(float x) {
    x = clamp(x, -6.0, 6.0);
    return 0.5 + 0.5 * tanh(0.7978845608 * (x + 0.044715 * x * x * x));
}

// One end of a step of the march.
struct StepEnd {
    Footprint f;
    float phase;
};

StepEnd stepEnd(vec3 p, float ground) {
    StepEnd e;
    e.f = footprintOf(p, ground);
    e.phase = sheetPhase(e.f);
    return e;
}

// The sheets' column-weighted light over the step [ta, ta + ds] between ends a and b (kR times
// metres, per kR of the map), unexposed.
vec3 sheetsOverStep(vec3 o, vec3 d, float ta, float ds, StepEnd a, StepEnd b, float ground, float lodFloor) {
    float dPhase = b.phase - a.phase;
    float lo = min(a.phase, b.phase) - 4.0 * sheetWidth, hi = max(a.phase, b.phase) + 4.0 * sheetWidth;
    float first = ceil(lo);
    if (a.f.hemisphere != b.f.hemisphere || hi - first >= 3.0) {
        // Across the magnetic equator, or more sheets than a step resolves: their mean.
        vec3 p = o + d * (ta + 0.5 * ds);
        return ds * 0.5 * (a.f.code + b.f.code) * lineEmission(length(p) - ground);
    }
    float dLongitude = b.f.longitude - a.f.longitude;
    dLongitude -= twoPi * floor(dLongitude / twoPi + 0.5);
    // The length of ray inside one sheet, and the longitude it spans there.
    float inside = min(ds, 2.5 * sheetWidth * ds / max(abs(dPhase), 1e-6));
    float spanInside = abs(dLongitude) / ds * inside;
    float texelsPerRadian = rayTurns * 512.0 / twoPi;
    vec3 sum = vec3(0.0);
    for (int j = 0; j < 3; ++j) {
        float k = first + float(j);
        if (k > hi) break;
        float weight;
        if (abs(dPhase) > 1e-3 * sheetWidth) {
            weight = ds * (normalCdf((b.phase - k) / sheetWidth) - normalCdf((a.phase - k) / sheetWidth)) / dPhase;
        } else {
            float x = (0.5 * (a.phase + b.phase) - k) / sheetWidth;
            weight = ds * exp(-0.5 * x * x) / (sheetWidth * 2.5066283);
        }
        float s = abs(dPhase) > 1e-6 ? clamp((k - a.phase) / dPhase, 0.0, 1.0) : 0.5;
        if (weight <= 0.0 || max(a.f.code, b.f.code) <= 0.0) continue;
        float t = ta + s * ds;
        vec3 p = o + d * t;
        // The map read where the ray crosses the sheet: taken linearly between the step's ends, its
        // texels showed as a lattice of triangles where the steps are long.
        float code = footprintOf(p, ground).code;
        float colatitude = mix(a.f.colatitude, b.f.colatitude, s) / degreesPerRadian;
        float across = (ground + aurora.pole.w) * max(sin(colatitude), 1e-3); // metres per radian of longitude
        float spanPixel = aurora.light.z * t / across;
        float lod = max(log2(max(max(spanInside, spanPixel) * texelsPerRadian, 1.0)), lodFloor);
        float longitude = a.f.longitude + dLongitude * s;
        sum += weight * code * sheetStrength(k) * rays(longitude, k, lod) * lineEmission(length(p) - ground);
    }
    return sum;
}

// The radiance along one ray, render radiance units, unexposed.
vec3 marchRay(vec3 dirENU, float offset, float lod) {
    vec3 o = aurora.camera.xyz;
    vec3 d = normalize(toBody(dirENU));
    // The ground under the camera: the flattened body's radius at the camera's latitude.
    float sinLat = o.z / max(length(o), 1.0);
    float ground = aurora.camera.w * (1.0 - frame.flattening * sinLat * sinLat);
    float t0, t1;
    if (!shellSegment(o, d, ground, t0, t1)) return vec3(0.0);
    int count = clamp(int(aurora.shell.z + 0.5), 1, 256);
    float marchLength = min(t1 - t0, aurora.steps.x * float(count));
    float ds = marchLength / float(count);
    vec3 sum = vec3(0.0);
    StepEnd a = stepEnd(o + d * t0, ground);
    for (int i = 0; i < count; ++i) {
        float ta = t0 + float(i) * ds;
        StepEnd b = stepEnd(o + d * (ta + ds), ground);
        if (a.f.code > 0.0 || b.f.code > 0.0) {
            // The diffuse share at the step's (jittered) sample, the sheets where the ray crosses them.
            vec3 p = o + d * (ta + offset * ds);
            vec3 diffuse = ds * footprintOf(p, ground).code * lineEmission(length(p) - ground);
            sum += diffuseShare * diffuse + (1.0 - diffuseShare) * sheetsOverStep(o, d, ta, ds, a, b, ground, lod);
        }
        a = b;
    }
    sum *= aurora.shell.w;
    // A NaN or infinity from odd map numbers must not reach the frame or the eye.
    bvec3 bad = bvec3(isnan(sum.r) || isinf(sum.r), isnan(sum.g) || isinf(sum.g), isnan(sum.b) || isinf(sum.b));
    return any(bad) ? vec3(0.0) : max(sum, vec3(0.0));
}

// The exposed light of one pixel of the target.
vec3 marchPixel(vec2 uv, float distanceLod) {
    float offset = fract(0.5 + aurora.blend.y);
    return marchRay(viewDirection(uv), offset, distanceLod) * aurora.light.y;
}

// Pixels of one block of the interleave, and the block's pixel the phase marches.
uvec2 blockSize(uint lanes) {
    return lanes >= 8u ? uvec2(2u, 4u) : lanes >= 4u ? uvec2(2u, 2u) : lanes >= 2u ? uvec2(1u, 2u) : uvec2(1u);
}
uvec2 phasePixel(uint lanes) {
    uvec2 size = blockSize(lanes);
    uint phase = uint(max(aurora.steps.z, 0.0) + 0.5) % (size.x * size.y);
    return uvec2(phase % size.x, phase / size.x);
}
uint laneCount() { return uint(max(aurora.steps.w, 1.0) + 0.5); }
#endif

#ifdef NB_FUNCTION_auroraMarchFragment
in vec2 auroraUV;
layout(location = 0) out vec4 result;

void auroraMarchFragment() {
    uint lanes = laneCount();
    uvec2 pixel = uvec2(gl_FragCoord.xy);
    if (lanes > 1u && pixel % blockSize(lanes) != phasePixel(lanes)) discard;
    result = vec4(marchPixel(auroraUV, 0.0), 1.0);
}
#endif

#ifdef NB_FUNCTION_auroraMarchKernel
layout(location = NB_KERNEL_IMAGE(2), rgba16f) uniform writeonly image2D target;
layout(location = NB_KERNEL_IMAGE(3), rgba16f) uniform readonly image2D history;

void auroraMarchKernel() {
    uvec2 block = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(block, nb_gridSize.xy))) return;
    uint lanes = laneCount();
    ivec2 pixel = ivec2(block * blockSize(lanes) + phasePixel(lanes));
    ivec2 size = imageSize(target);
    if (any(greaterThanEqual(pixel, size))) return;
    vec3 c = marchPixel((vec2(pixel) + 0.5) / vec2(size), 0.0);
    float weight = clamp(aurora.blend.x, 0.0, 1.0);
    if (weight < 1.0) c = mix(imageLoad(history, pixel).rgb, c, weight);
    imageStore(target, pixel, vec4(c, 1.0));
}
#endif

#ifdef NB_FUNCTION_auroraEyeKernel
layout(std430, binding = NB_KERNEL_BUFFER(2)) writeonly buffer EyeProbe { float probe[]; };

void auroraEyeKernel() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= nb_gridSize.x || i >= 576u) return;
    vec2 uv = vec2((float(i % 32u) + 0.5) / 32.0, (float(i / 32u) + 0.5) / 18.0);
    // The probe's directions are far apart: the folds average out, a coarse level of the noise will do.
    vec3 L = marchRay(viewDirection(uv), 0.5, 4.0);
    probe[i] = dot(L, vec3(0.2126, 0.7152, 0.0722));
}
#endif
