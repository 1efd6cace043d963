// The haze sky and the plumes of worlds other than the Earth, read from the volume block (buffer 6):
// the haze sky per pixel, on a vertex grid (the grid over the whole target, the low grid drawn indexed,
// or the low grid reading the haze aerial table), from the limb tables seen high above the haze; the
// plumes ray-marched over the frame, or splatted one quad per plume segment into an accumulation target
// and composited.
//
// Function constants: 8 (haze) and 9 (plumes) say which block the pipeline reads; 14 the low-end class;
// 33 the sky grid's pixels near the horizon march in half the steps.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"

#pragma nb_function(vertex, volumeSkyVertex)
#pragma nb_function(vertex, volumeSkyGridVertex)
#pragma nb_function(vertex, volumeSkyGridVertexLow)
#pragma nb_function(vertex, volumeSkyGridVertexTab)
#pragma nb_function(fragment, volumeSkyFragment)
#pragma nb_function(fragment, volumeSkyGridFragment)
#pragma nb_function(fragment, volumeSkyLimbFragment)
#pragma nb_function(fragment, volumePlumeFragment)
#pragma nb_function(vertex, plumeSplatVertex)
#pragma nb_function(fragment, plumeSplatFragment)
#pragma nb_function(fragment, plumeCompositeFragment)

#ifndef NB_CONSTANT_14
#define NB_CONSTANT_14 false
#endif
#ifndef NB_CONSTANT_33
#define NB_CONSTANT_33 false
#endif
const bool lowEnd = NB_CONSTANT_14;
const bool horizonHalfSteps = NB_CONSTANT_33;

#if defined(NB_FUNCTION_volumeSkyGridVertex) || defined(NB_FUNCTION_volumeSkyGridVertexLow) || \
    defined(NB_FUNCTION_volumeSkyGridVertexTab)
#define NB_GRID_VERTEX
#endif

// Each stage binds the record and the block at its own slots, under its own names.
#ifdef NB_VERTEX
layout(std140, binding = NB_VERTEX_BUFFER(0)) uniform VertexFrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_VERTEX_BUFFER(6)) uniform VertexVolume { NB_VOLUME_UNIFORMS } volume;
#else
layout(std140, binding = NB_FRAGMENT_BUFFER(0)) uniform FragmentFrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_FRAGMENT_BUFFER(6)) uniform FragmentVolume { NB_VOLUME_UNIFORMS } volume;
#endif
#include "include/nb_sky.glsl"
#include "include/nb_haze.glsl"
#include "include/nb_haze_table.glsl"
#include "include/nb_plumes.glsl"

#ifdef NB_VERTEX
out vec2 vClip;
#if defined(NB_GRID_VERTEX)
out vec3 vColour;
out float vNearHorizon; // 1 within a row of the grid from the horizon, else 0
flat out float vRowAngle; // the angle of one of the grid's rows (0: no pixel marches)
#endif
#if defined(NB_FUNCTION_plumeSplatVertex)
flat out int vPlume;
flat out vec2 vSpan;
#endif


void volumeSkyVertex() {
    // (-1, -1), (3, -1), (-1, 3): covers the target; depth 0 is the farthest in reversed depth.
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2) * 2.0 - 1.0;
    vClip = p;
    gl_Position = vec4(p, 0.0, 1.0);
}

#if defined(NB_GRID_VERTEX)
// The haze sky at one grid point over the target, marched to the haze's end; `rows` is the number of
// the grid's rows over the target.
void gridPoint(vec2 clip, float rows) {
    vClip = clip;
    gl_Position = vec4(clip, 0.0, 1.0);
    vec3 dir = nb_viewDirection(clip);
    vec3 transmittance;
    vColour = nb_hazeMarch(dir, 1e30, volume.steps, transmittance) * frame.sunColor.rgb * frame.exposure;
    float rowAngle = 2.0 * frame.tanHalfFovY / rows;
    vNearHorizon = abs(asin(clamp(dir.z, -1.0, 1.0)) - nb_hazeHorizonElevation()) < rowAngle ? 1.0 : 0.0;
    vRowAngle = rowAngle;
}
#endif

#if defined(NB_FUNCTION_volumeSkyGridVertex)
// The draw has 55296 vertices without indices: the first 32 x 18 quads of two triangles each cover the
// target, the rest collapse to one point off it without marching. The haze's light varies slowly across
// the sky, and a software renderer shades vertices on one thread.
void volumeSkyGridVertex() {
    const ivec2 size = ivec2(32, 18);
    int quad = gl_VertexID / 6, corner = gl_VertexID % 6;
    if (quad >= size.x * size.y) {
        vClip = vec2(-2.0);
        vColour = vec3(0.0);
        vNearHorizon = 0.0;
        vRowAngle = 0.0;
        gl_Position = vec4(-2.0, -2.0, 0.0, 1.0);
        return;
    }
    const ivec2 offsets[6] = ivec2[6](ivec2(0, 0), ivec2(1, 0), ivec2(0, 1), ivec2(1, 0), ivec2(1, 1), ivec2(0, 1));
    ivec2 cell = ivec2(quad % size.x, quad / size.x) + offsets[corner];
    gridPoint(vec2(cell) / vec2(size) * 2.0 - 1.0, float(size.y));
}
#endif

#if defined(NB_FUNCTION_volumeSkyGridVertexLow) || defined(NB_FUNCTION_volumeSkyGridVertexTab)
layout(std430, binding = NB_VERTEX_BUFFER(1)) readonly buffer GridSize { uvec2 gridSize; };
vec2 lowGridClip() {
    uint columns = gridSize.x + 1u;
    uvec2 cell = uvec2(uint(gl_VertexID) % columns, uint(gl_VertexID) / columns);
    return vec2(cell) / vec2(gridSize) * 2.0 - 1.0;
}
#endif

#if defined(NB_FUNCTION_volumeSkyGridVertexLow)
void volumeSkyGridVertexLow() { gridPoint(lowGridClip(), float(gridSize.y)); }
#endif

#if defined(NB_FUNCTION_volumeSkyGridVertexTab)
layout(std430, binding = NB_VERTEX_BUFFER(7)) readonly buffer HazeTable { NBHazeCell hazeCells[]; };
// The sky at the table's farthest slice along the grid point's direction.
void volumeSkyGridVertexTab() {
    vec2 clip = lowGridClip();
    vClip = clip;
    gl_Position = vec4(clip, 0.0, 1.0);
    NBHazeTableTaps taps = nb_hazeTableTaps(nb_viewDirection(clip), 1e30);
    vec3 light = vec3(0.0);
    // The farthest slice only: the second slice of each pair is the same one.
    for (int corner = 0; corner < 4; ++corner) {
        float weight;
        light += weight * hazeCells[nb_hazeTableIndex(nb_hazeTableCorner(taps, corner, weight))].inScatter.rgb;
    }
    vColour = light * frame.sunColor.rgb * frame.exposure;
    // The table blends across the horizon already: no pixel needs marching.
    vNearHorizon = 0.0;
    vRowAngle = 0.0;
}
#endif

#if defined(NB_FUNCTION_plumeSplatVertex)
layout(std430, binding = NB_VERTEX_BUFFER(1)) readonly buffer Splat { uint segments; float cutoff; };

// One quad over the screen bound of one segment of one plume; the whole target when the segment
// reaches behind the camera.
void plumeSplatVertex() {
    int instance = NB_INSTANCE_ID;
    int plume = instance / int(segments), segment = instance % int(segments);
    NBPlume p = volume.plumes[plume];
    vPlume = plume;
    vec4 sphere = nb_plumeSphere(p);
    // The segments split the sphere's depth along the view into equal spans.
    float centre = length(sphere.xyz);
    float near = max(centre - sphere.w, 0.0), far = centre + sphere.w;
    vSpan = vec2(mix(near, far, float(segment) / float(segments)), mix(near, far, float(segment + 1) / float(segments)));
    vec2 lo = vec2(1e9), hi = vec2(-1e9);
    bool behind = false;
    for (int i = 0; i < 8; ++i) {
        vec3 corner = sphere.xyz + sphere.w * vec3((i & 1) == 0 ? -1.0 : 1.0, (i & 2) == 0 ? -1.0 : 1.0,
                                                    (i & 4) == 0 ? -1.0 : 1.0);
        vec4 clip = frame.viewProj * vec4(corner, 1.0);
        if (clip.w <= 1e-3) {
            behind = true;
            break;
        }
        lo = min(lo, clip.xy / clip.w);
        hi = max(hi, clip.xy / clip.w);
    }
    if (behind) {
        lo = vec2(-1.0);
        hi = vec2(1.0);
    }
    lo = clamp(lo, -1.0, 1.0);
    hi = clamp(hi, -1.0, 1.0);
    // Far below the cut-off share of the target: nothing to draw.
    if (any(lessThan(hi - lo, vec2(1e-6 * cutoff)))) hi = lo;
    vec2 corner = mix(lo, hi, nb_stripCorner(gl_VertexID) * 0.5 + 0.5);
    vClip = corner;
    gl_Position = vec4(corner, 0.0, 1.0);
}
#endif
#endif

#ifdef NB_FRAGMENT
in vec2 vClip;
layout(location = 0) out vec4 result;

#if defined(NB_FUNCTION_volumeSkyFragment)
void volumeSkyFragment() {
    vec3 transmittance;
    vec3 light = nb_hazeMarch(nb_viewDirection(vClip), 1e30, volume.steps, transmittance);
    result = vec4(light * frame.sunColor.rgb * frame.exposure, 1.0);
}
#endif

#if defined(NB_FUNCTION_volumeSkyGridFragment)
in vec3 vColour;
in float vNearHorizon;
flat in float vRowAngle;
// The grid's colour, except near the horizon: the haze is brightest just over the horizon, falls off
// steeply above it and is dark where the rays meet the ground close by, and a colour blended between
// the grid's points across that edge would draw the cells along it as blocks. Those pixels march the
// haze themselves. Which pixels march follows their own angle from the horizon, not the cells they lie
// in: the horizon crosses the grid's rows on a slant, and a band of whole cells would step from one row
// to the next, each step a vertical seam where a marched cell meets a blended one in the same row.
// Every cell that touches the horizon lies within two rows of it; beyond, the march fades into the
// grid's colour over half a row.
// With constant 33 (a CPU rasteriser, which pays for each of those pixels' steps on the cores that run
// the tour) they march in half the steps, each twice as long: each step's exact integral keeps the
// optical depth of the whole ray, so the band keeps its brightness and its fall towards the horizon.
void volumeSkyGridFragment() {
    vec3 dir = nb_viewDirection(vClip);
    float rows = abs(asin(clamp(dir.z, -1.0, 1.0)) - nb_hazeHorizonElevation()) / max(vRowAngle, 1e-6);
    float marched = vRowAngle > 0.0 ? 1.0 - smoothstep(2.0, 2.5, rows) : 0.0;
    if (vNearHorizon > 0.001) marched = 1.0;
    if (marched <= 0.0) {
        result = vec4(vColour, 1.0);
        return;
    }
    vec3 transmittance;
    uint steps = horizonHalfSteps ? max((volume.steps + 1u) / 2u, 2u) : volume.steps;
    vec3 light = nb_hazeMarch(dir, 1e30, steps, transmittance) * frame.sunColor.rgb * frame.exposure;
    result = vec4(mix(vColour, light, marched), 1.0);
}
#endif

#if defined(NB_FUNCTION_volumeSkyLimbFragment)
layout(location = NB_FRAGMENT_TEXTURE(2, NB_NO_SAMPLER)) uniform sampler2DArray limbSingle;
layout(location = NB_FRAGMENT_TEXTURE(3, NB_NO_SAMPLER)) uniform sampler2DArray limbMultiple;

vec4 limbTexel(vec2 at) {
    ivec2 last = ivec2(int(volume.limbRows) - 1, int(volume.limbCols) - 1);
    vec2 p = clamp(at - 0.5, vec2(0.0), vec2(last));
    ivec2 i = ivec2(floor(p));
    vec2 f = p - vec2(i);
    ivec2 j = min(i + 1, last);
    vec4 a = texelFetch(limbSingle, ivec3(i.x, i.y, 0), 0) + texelFetch(limbMultiple, ivec3(i.x, i.y, 0), 0);
    vec4 b = texelFetch(limbSingle, ivec3(j.x, i.y, 0), 0) + texelFetch(limbMultiple, ivec3(j.x, i.y, 0), 0);
    vec4 c = texelFetch(limbSingle, ivec3(i.x, j.y, 0), 0) + texelFetch(limbMultiple, ivec3(i.x, j.y, 0), 0);
    vec4 d = texelFetch(limbSingle, ivec3(j.x, j.y, 0), 0) + texelFetch(limbMultiple, ivec3(j.x, j.y, 0), 0);
    return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

// The sky seen from high above the haze: the limb tables over the nadir angles between the ground's
// edge and the haze top, and the azimuths in view; space beyond them.
void volumeSkyLimbFragment() {
    vec3 d = nb_viewDirection(vClip);
    float radius = frame.radius, r = radius + frame.cameraAltitude;
    float nadir = acos(clamp(-d.z, -1.0, 1.0));
    float top = asin(min(1.0, (radius + volume.limbRange.y) / r));
    float low = asin(min(1.0, (radius + volume.limbRange.x) / r));
    float v = (nadir - low) / max(top - low, 1e-6);
    float start = volume.limbRange.z, span = max(volume.limbRange.w - start, 1e-6);
    float u = mod(atan(d.y, d.x) - start, 6.2831853) / span;
    if (v > 1.0 || u > 1.0) {
        result = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec4 texel = limbTexel(vec2(max(v, 0.0) * volume.limbRows, u * volume.limbCols));
    result = vec4(texel.rgb * frame.sunColor.rgb * frame.exposure, 1.0);
}
#endif

#if defined(NB_FUNCTION_volumePlumeFragment)
// Every plume whose sphere the pixel's ray crosses, marched inside that sphere.
void volumePlumeFragment() {
    vec3 dir = nb_viewDirection(vClip);
    vec4 sum = vec4(0.0);
    vec4 bound = volume.plumeBound;
    vec2 whole = nb_hazeSphere(vec3(0.0), dir, bound.xyz, bound.w);
    if (whole.x > whole.y || whole.y <= 0.0) discard;
    for (uint i = 0u; i < min(volume.plumeCount, 32u); ++i) {
        NBPlume p = volume.plumes[i];
        vec4 sphere = nb_plumeSphere(p);
        vec2 span = nb_hazeSphere(vec3(0.0), dir, sphere.xyz, sphere.w);
        if (span.x > span.y || span.y <= 0.0) continue;
        vec4 one = nb_plumeMarch(p, dir, vec2(max(span.x, 0.0), span.y), 32);
        sum.rgb += (1.0 - sum.a) * one.rgb;
        sum.a += (1.0 - sum.a) * one.a;
    }
    if (sum.a <= 0.0) discard;
    result = sum;
}
#endif

#if defined(NB_FUNCTION_plumeSplatFragment)
flat in int vPlume;
flat in vec2 vSpan;
// One segment of one plume, added into the accumulation target.
void plumeSplatFragment() {
    vec3 dir = nb_viewDirection(vClip);
    NBPlume p = volume.plumes[vPlume];
    vec4 sphere = nb_plumeSphere(p);
    vec2 span = nb_hazeSphere(vec3(0.0), dir, sphere.xyz, sphere.w);
    span = vec2(max(max(span.x, 0.0), vSpan.x), min(span.y, vSpan.y));
    if (span.x >= span.y) discard;
    result = nb_plumeMarch(p, dir, span, lowEnd ? 16 : 32);
}
#endif

#if defined(NB_FUNCTION_plumeCompositeFragment)
layout(location = NB_FRAGMENT_TEXTURE(0, NB_NO_SAMPLER)) uniform sampler2D accumulation;
// The accumulated plumes over the frame, read bilinearly at the frame's pixel. The target's rows run
// down from the top of the view, as every render target's do (clip y = 1 is its row 0).
void plumeCompositeFragment() {
    ivec2 size = textureSize(accumulation, 0);
    vec2 p = vec2(0.5 + 0.5 * vClip.x, 0.5 - 0.5 * vClip.y) * vec2(size) - 0.5;
    ivec2 i = ivec2(floor(p));
    vec2 f = p - vec2(i);
    ivec2 last = size - 1;
    ivec2 a = clamp(i, ivec2(0), last), b = clamp(i + 1, ivec2(0), last);
    vec4 s = mix(mix(texelFetch(accumulation, a, 0), texelFetch(accumulation, ivec2(b.x, a.y), 0), f.x),
                 mix(texelFetch(accumulation, ivec2(a.x, b.y), 0), texelFetch(accumulation, b, 0), f.x), f.y);
    if (s.a <= 0.0) discard;
    result = vec4(s.rgb, min(s.a, 1.0));
}
#endif
#endif
