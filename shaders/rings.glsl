// Planetary rings close up.
//
// ringSheetVertex/ringSheetFragment: one triangle over the screen; each ray meets the ring plane and
// takes the lit or unlit profile at its radius, the fine structure and, with wakes on, a sheared wake
// pattern, each averaged over what the pixel spans of the sheet (towards the horizon a pixel spans
// kilometres); the planet's shadow darkens it. Premultiplied colour over the frame, depth tested
// against what the disc and the particles wrote.
// ringParticlesCull: one thread per cell of a window around the camera for each of the four size
// classes (grid n x n x 4); a cell holds at most one particle, placed and sized by a hash of the cell in
// the shearing frame, kept when the fine structure is dense there, it is within its class's reach and
// in view. Kept particles are appended below the buffer's capacity and counted into the indirect
// draw's instance count.
// ringParticleVertex/ringParticleFragment: one sprite per particle; each pixel's ray finds the sphere,
// which is shaded by the Sun and writes its own depth.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"
#include "include/nb_rings.glsl"

#pragma nb_function(vertex, ringSheetVertex)
#pragma nb_function(fragment, ringSheetFragment)
#pragma nb_function(vertex, ringParticleVertex)
#pragma nb_function(fragment, ringParticleFragment)
#pragma nb_function(kernel, ringParticlesCull)

// The frame and ring uniforms of each stage.
#if defined(NB_COMPUTE)
layout(std140, binding = NB_KERNEL_BUFFER(0)) uniform RingUniforms { NB_RING_UNIFORMS } r;
layout(std140, binding = NB_KERNEL_BUFFER(1)) uniform FrameUniforms { NB_FRAME_UNIFORMS } frame;
#elif defined(NB_VERTEX)
layout(std140, binding = NB_VERTEX_BUFFER(0)) uniform VertexFrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_VERTEX_BUFFER(1)) uniform VertexRingUniforms { NB_RING_UNIFORMS } r;
#else
layout(std140, binding = NB_FRAGMENT_BUFFER(0)) uniform FragmentFrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_FRAGMENT_BUFFER(1)) uniform FragmentRingUniforms { NB_RING_UNIFORMS } r;
#endif
#include "include/nb_sky.glsl"

// The ring frame's axes in east-north-up.
#define RING_D (r.radial.xyz)
#define RING_T (r.prograde.xyz)
#define RING_N (r.normal.xyz)

// The planet's shadow at a point given relative to the camera in the D, T, N frame (metres), with the
// planet's centre there and the Sun's direction in the same frame.
float ringPlanetShadow(vec3 dtn, vec3 centre, float planetRadius, vec3 sun) {
    vec3 p = (dtn - centre) / planetRadius;
    float b = dot(p, sun), c = dot(p, p) - 1.0;
    return (b < 0.0 && b * b > c) ? 0.0 : 1.0;
}

#define RING_SHADOW(dtn) ringPlanetShadow(dtn, vec3(r.planet.x, 0.0, r.planet.z) * 1e6, r.planetRadius, r.sun.xyz)

uint ringHash(uint x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

float ringRandom(inout uint state) {
    state = ringHash(state);
    return float(state >> 8) / 16777216.0;
}

#ifdef NB_COMPUTE
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(std430, binding = NB_KERNEL_BUFFER(2)) writeonly buffer Particles { NBRingParticle particles[]; };
layout(std430, binding = NB_KERNEL_BUFFER(3)) coherent buffer Arguments { uint drawArguments[4]; };
layout(location = NB_KERNEL_TEXTURE(0, NB_NO_SAMPLER)) uniform sampler2D fineTexture;

// How densely the fine structure fills the ring at `radius` metres from the axis (0..1).
float fineDensity(float radius) {
    if (r.fineCount < 1.0) return 1.0;
    float i = floor((radius - r.innerRadius) / max(r.fineTexelMetres, 1e-3));
    if (i < 0.0 || i >= r.fineCount) return 0.0;
    ivec2 size = textureSize(fineTexture, 0);
    int index = int(i);
    return clamp(texelFetch(fineTexture, ivec2(index % size.x, index / size.x), 0).r, 0.0, 1.0);
}

void ringParticlesCull() {
    uvec3 id = gl_GlobalInvocationID;
    if (any(greaterThanEqual(id, nb_gridSize))) return;
    int k = int(id.z);
    int w = r.window[k];
    if (int(id.x) >= w || int(id.y) >= w) return;
    int middle = w / 2;
    float s = r.spacing[k];
    ivec2 cell = ivec2(r.cellAcross[k], r.cellAlong[k]) + ivec2(id.xy) - middle;
    uint state = ringHash(uint(cell.x) * 0x9e3779b9u ^ ringHash(uint(cell.y) + uint(k) * 0x632be5abu));
    // The particle's place in its cell, its height in the sheet and its radius (a power law of index 3).
    vec2 inCell = vec2(ringRandom(state), ringRandom(state));
    float z = (ringRandom(state) - 0.5) * r.thickness;
    float a = r.classLower[k], b = r.classUpper[k];
    float u = ringRandom(state);
    float radius = a / sqrt(1.0 - u * (1.0 - (a * a) / (b * b)));
    vec3 dtn = vec3((vec2(ivec2(id.xy) - middle) + inCell) * s - vec2(r.offsetAcross[k], r.offsetAlong[k]), z - r.height);
    float distance = length(dtn);
    if (distance > r.reach[k] * radius / a || distance < radius) return;
    if (ringRandom(state) > fineDensity(r.radius + dtn.x)) return;
    vec3 enu = RING_D * dtn.x + RING_T * dtn.y + RING_N * dtn.z;
    vec4 clip = frame.viewProj * vec4(enu, 1.0);
    float margin = 1.0 + radius / max(distance * frame.tanHalfFovY, 1e-6);
    if (clip.w <= 0.0 || any(greaterThan(abs(clip.xy), vec2(clip.w * margin)))) return;
    // Append below the capacity only: the count never passes what the buffer holds.
    uint slot = drawArguments[1];
    while (slot < NB_RING_PARTICLE_CAPACITY) {
        uint seen = atomicCompSwap(drawArguments[1], slot, slot + 1u);
        if (seen == slot) {
            particles[slot] = NBRingParticle(vec4(dtn, radius), vec4(0.55 + 0.45 * ringRandom(state), float(k), 0.0, 0.0));
            return;
        }
        slot = seen;
    }
}
#endif

#ifdef NB_VERTEX
#ifdef NB_FUNCTION_ringSheetVertex
out vec2 vClip;

void ringSheetVertex() {
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2) * 2.0 - 1.0;
    vClip = p;
    gl_Position = vec4(p, 0.0, 1.0);
}
#endif

#ifdef NB_FUNCTION_ringParticleVertex
layout(std430, binding = NB_VERTEX_BUFFER(2)) readonly buffer Particles { NBRingParticle particles[]; };
out vec3 vRay;
out vec3 vCentre;
out float vRadius;
out float vShade;

void ringParticleVertex() {
    NBRingParticle p = particles[NB_INSTANCE_ID];
    vec3 enu = RING_D * p.centreRadius.x + RING_T * p.centreRadius.y + RING_N * p.centreRadius.z;
    float distance = length(enu);
    // At least a pixel and a half across, so that distant particles do not flicker away.
    float radius = max(p.centreRadius.w, 0.75 * distance * r.pixelAngle);
    // A square facing the camera through the centre, wide enough for the sphere's outline seen in
    // perspective; the fragments find the sphere along their rays.
    vec3 towards = enu / max(distance, 1e-6);
    vec3 side = cross(towards, frame.cameraUp.xyz);
    side = dot(side, side) > 1e-8 ? normalize(side) : frame.cameraRight.xyz;
    vec3 up = cross(side, towards);
    float extent = radius * distance / sqrt(max(distance * distance - radius * radius, 1e-6 * distance * distance));
    vec2 corner = nb_stripCorner(gl_VertexID);
    vec3 point = enu + (side * corner.x + up * corner.y) * extent;
    vRay = vec3(dot(point, RING_D), dot(point, RING_T), dot(point, RING_N));
    vCentre = p.centreRadius.xyz;
    vRadius = radius;
    vShade = p.shade.x;
    gl_Position = frame.viewProj * vec4(point, 1.0);
}
#endif
#endif

#ifdef NB_FRAGMENT
layout(location = 0) out vec4 result;

#ifdef NB_FUNCTION_ringParticleFragment
in vec3 vRay;
in vec3 vCentre;
in float vRadius;
in float vShade;

void ringParticleFragment() {
    // The pixel's ray meets the sphere (in the D, T, N frame, from the camera); the depth written is
    // the sphere's, so that the sheet meets a particle along the circle its plane cuts from it.
    vec3 dir = normalize(vRay);
    float along = dot(dir, vCentre);
    vec3 miss = vCentre - dir * along;
    float inside = vRadius * vRadius - dot(miss, miss);
    if (inside < 0.0) discard;
    vec3 hit = dir * (along - sqrt(inside));
    vec3 n = (hit - vCentre) / vRadius;
    float lit = max(dot(n, r.sun.xyz), 0.0) * RING_SHADOW(hit);
    vec3 albedo = r.coarse.rgb * r.coarse.w * vShade;
    vec3 colour = albedo * frame.sunColor.rgb * (lit + r.planetLight.xyz * 0.5);
    vec4 clip = frame.viewProj * vec4(RING_D * hit.x + RING_T * hit.y + RING_N * hit.z, 1.0);
    gl_FragDepth = clamp(clip.z / max(clip.w, 1e-20), 0.0, 1.0);
    result = vec4(colour * frame.exposure, 1.0);
}
#endif

#ifdef NB_FUNCTION_ringSheetFragment
in vec2 vClip;
layout(location = NB_FRAGMENT_TEXTURE(0, 0)) uniform sampler2D litProfile;
layout(location = NB_FRAGMENT_TEXTURE(1, 0)) uniform sampler2D unlitProfile;
layout(location = NB_FRAGMENT_TEXTURE(2, NB_NO_SAMPLER)) uniform sampler2D fineProfile;

// The fine structure's levels: level 0 holds the texels themselves, each level above the means of
// pairs of the one below, down to one texel; the levels lie one after another, row by row. Where level
// `level` starts, how many texels it has and its number (the top one for any level above it).
ivec3 fineLevel(int level) {
    int count = int(r.fineCount), start = 0, l = 0;
    for (; l < level && count > 1; ++l) {
        start += count;
        count = (count + 1) / 2;
    }
    return ivec3(start, count, l);
}

// The fine structure at `radius` as a level holds it, between its texels' centres; 1 beyond its ends.
float fineAt(ivec3 level, float radius) {
    float p = (radius - r.innerRadius) / (max(r.fineTexelMetres, 1e-3) * exp2(float(level.z))) - 0.5;
    float below = floor(p);
    ivec2 size = textureSize(fineProfile, 0);
    float v[2];
    for (int k = 0; k < 2; ++k) {
        int i = int(below) + k, index = level.x + i;
        v[k] = (i < 0 || i >= level.y) ? 1.0 : clamp(texelFetch(fineProfile, ivec2(index % size.x, index / size.x), 0).r, 0.0, 1.0);
    }
    return mix(v[0], v[1], p - below);
}

// The fine structure's mean over a pixel that spans `span` metres of radius around `radius`: the level
// whose texels are twice the span wide, so that a structure of single texels is gone before it beats
// with the pixels.
float sheetFine(float radius, float span) {
    if (r.fineCount < 1.0) return 1.0;
    float level = clamp(log2(max(2.0 * span / max(r.fineTexelMetres, 1e-3), 1e-6)), 0.0, 30.0);
    ivec3 lower = fineLevel(int(level));
    if (lower.y <= 1) return fineAt(lower, radius);
    ivec3 upper = ivec3(lower.x + lower.y, (lower.y + 1) / 2, lower.z + 1);
    return mix(fineAt(lower, radius), fineAt(upper, radius), level - float(lower.z));
}

// How far the sheet point seen through a pixel moves, in metres along D and T, for a step of one pixel
// across (xy) and one pixel up (zw) the screen. `ray` is the pixel's view direction scaled to unit
// length along the camera's axis, `dn` its component along the ring pole and `s` the distance factor
// that takes it to the sheet.
vec4 sheetFootprint(vec3 ray, float dn, float s) {
    vec3 right = frame.cameraRight.xyz, up = frame.cameraUp.xyz;
    vec3 a = s * r.pixelAngle * (right - ray * dot(right, RING_N) / dn);
    vec3 b = s * r.pixelAngle * (up - ray * dot(up, RING_N) / dn);
    return vec4(dot(a, RING_D), dot(a, RING_T), dot(b, RING_D), dot(b, RING_T));
}

// The wake pattern's waves, in cycles per 8192 m across (x) and along (y) the ring: close to one
// wavelength and canted from the orbit as trailing wakes are, whole numbers so that the pattern
// repeats where the camera's wrapped place in the shearing frame does.
vec2 wakeCycles(vec2 direction) { return round(direction * (8192.0 / max(r.wakeWavelength, 1.0))); }

int wakeFloorDiv(int p, int q) { return p >= 0 ? p / q : -((q - 1 - p) / q); }

// A wake cell's strength, between -1 and 1. Cells are half a wave across (a crest or a trough) and one
// wavelength along the ridge; cells that lie a wrap of the shearing frame apart (8192 m across or
// along) are the same cell, so the pattern repeats where the camera's wrapped place does.
float wakeCellStrength(ivec2 cell, ivec2 c, uint seed) {
    // The wraps move a cell by (2 c.x, -c.y) and (2 c.y, c.x): take the cell's representative in the
    // parallelogram they span.
    int det = 2 * (c.x * c.x + c.y * c.y);
    int a = wakeFloorDiv(cell.x * c.x - 2 * cell.y * c.y, det);
    int b = wakeFloorDiv(cell.x * c.y + 2 * cell.y * c.x, det);
    ivec2 key = cell - a * ivec2(2 * c.x, -c.y) - b * ivec2(2 * c.y, c.x);
    uint h = ringHash(uint(key.x) * 0x9e3779b9u ^ ringHash(uint(key.y) * 0x85ebca6bu + seed));
    return float(h >> 8) / 8388608.0 - 1.0;
}

// How much one wave of the wakes changes the opacity at (x, y) metres in the shearing frame, faded out
// where a pixel spans much of its wavelength, so that the sheet shows its mean there. Its ridges
// are broken into clumps about a wavelength long, each crest and trough of its own strength and sign,
// as self-gravity wakes are: ridges that ran on unbroken lined up, seen end-on, into a fan of streaks
// to the horizon. A pixel that spans several clumps along the ridges averages them out as independent
// samples do (by the square root of their number).
float wakeWave(vec2 cycles, vec2 at, vec4 footprint, uint seed) {
    vec2 turns = at / 8192.0;
    float across = dot(cycles, turns), along = dot(vec2(-cycles.y, cycles.x), turns);
    float phase = 6.2831853 * fract(across);
    ivec2 c = ivec2(cycles), cell = ivec2(floor(2.0 * across), floor(along));
    float strength = mix(wakeCellStrength(cell, c, seed), wakeCellStrength(cell + ivec2(0, 1), c, seed),
                         smoothstep(0.0, 1.0, fract(along)));
    float spread = 6.2831853 * (abs(dot(cycles, footprint.xy)) + abs(dot(cycles, footprint.zw))) / 8192.0;
    vec2 ridge = vec2(-cycles.y, cycles.x) / max(length(cycles), 1e-6);
    float clumps = (abs(dot(ridge, footprint.xy)) + abs(dot(ridge, footprint.zw))) / max(r.wakeWavelength, 1.0);
    // 1.7: uniform strengths between -1 and 1 keep the unbroken wave's mean square.
    return 1.7 * strength * sin(phase) * exp(-0.5 * spread * spread) * inversesqrt(1.0 + clumps);
}

float wakes(vec2 at, vec4 footprint) {
    float sum = wakeWave(wakeCycles(vec2(0.94, 0.34)), at, footprint, 0x632be5abu) +
                wakeWave(wakeCycles(vec2(0.86, 0.49)), at, footprint, 0x1b873593u) +
                wakeWave(wakeCycles(vec2(0.98, 0.17)), at, footprint, 0xcc9e2d51u);
    return clamp(sum * 0.5, -1.0, 1.0);
}

void ringSheetFragment() {
    // The ray scaled to unit length along the camera's axis: its steps from pixel to pixel are then
    // the camera's right and up vectors times the pixel angle.
    float tanHalf = frame.tanHalfFovY;
    vec3 ray = -frame.cameraBack.xyz + frame.cameraRight.xyz * (vClip.x * tanHalf * frame.aspect) +
               frame.cameraUp.xyz * (vClip.y * tanHalf);
    float dn = dot(ray, RING_N);
    if (abs(dn) < 1e-7) discard;
    float s = -r.height / dn;
    if (s <= 0.0) discard;
    vec3 dtnRay = vec3(dot(ray, RING_D), dot(ray, RING_T), dn);
    vec3 q = dtnRay * s;
    vec2 fromAxis = vec2(r.radius + q.x, q.y);
    float radius = length(fromAxis);
    float u = (radius - r.innerRadius) / max(r.outerRadius - r.innerRadius, 1.0);
    if (u < 0.0 || u > 1.0) discard;
    // The radial span of the pixel on the sheet picks the profiles' levels.
    vec4 footprint = sheetFootprint(ray, dn, s);
    vec2 outward = fromAxis / max(radius, 1.0);
    float span = abs(dot(footprint.xy, outward)) + abs(dot(footprint.zw, outward));
    float lod = log2(max(span / max(r.outerRadius - r.innerRadius, 1.0) * float(textureSize(litProfile, 0).x), 1e-6));
    bool litFace = r.sun.w > 0.5;
    vec4 lit = textureLod(litProfile, vec2(u, 0.5), lod);
    vec3 colour = litFace ? lit.rgb : textureLod(unlitProfile, vec2(u, 0.5), lod).rgb;
    float opacity = clamp(lit.a * mix(0.6, 1.0, sheetFine(radius, span)), 0.0, 1.0);
    if (r.wakes > 0.5) opacity *= 0.82 + 0.18 * wakes(vec2(r.across + q.x, r.along + q.y), footprint);
    float sunlight = abs(r.sun.z) * RING_SHADOW(q);
    vec3 radiance = colour * frame.sunColor.rgb * (0.3 + 0.7 * sqrt(sunlight)) * (sunlight > 0.0 ? 1.0 : 0.08) +
                    colour * r.planetLight.xyz * 0.3;
    vec4 clip = frame.viewProj * vec4(ray * s, 1.0);
    gl_FragDepth = clamp(clip.z / max(clip.w, 1e-20), 0.0, 1.0);
    result = vec4(radiance * frame.exposure * opacity, opacity);
}
#endif
#endif
