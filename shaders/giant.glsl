// A gas giant's disc: one triangle over the screen. Each pixel's ray meets the oblate sphere (units of
// R, z to the north); the point's cloud colour comes from up to four map layers laid over one another,
// shifted in longitude by the zonal wind table so that the bands drift at their own rates, turned
// inside the vortices, tinted along the polar hexagon and roughened by the noise cube. Minnaert
// shading, a night glow, a limb haze and the rings (their sheet and their shadow on the clouds, the
// planet's shadow on them) complete it. Depth is written where the disc or the rings are hit, the
// farthest depth elsewhere.
//
// Function constants: 10 the enhanced look (fine detail from the noise cube), 11 the rings.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"
#include "include/nb_giant.glsl"

// The "Static" and "StaticHalf" twins are the same functions for devices that bind textures statically.
#pragma nb_function(vertex, giantVertex)
#pragma nb_function(vertex, giantVertexStatic, giantVertex)
#pragma nb_function(vertex, giantVertexStaticHalf, giantVertex)
#pragma nb_function(fragment, giantFragment)
#pragma nb_function(fragment, giantFragmentStatic, giantFragment)
#pragma nb_function(fragment, giantFragmentStaticHalf, giantFragment)

#ifdef NB_VERTEX
out vec2 vClip;

void giantVertex() {
    // (-1, -1), (3, -1), (-1, 3): covers the target.
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2) * 2.0 - 1.0;
    vClip = p;
    gl_Position = vec4(p, 0.0, 1.0);
}
#endif

#ifdef NB_FRAGMENT
#ifndef NB_CONSTANT_10
#define NB_CONSTANT_10 false
#endif
#ifndef NB_CONSTANT_11
#define NB_CONSTANT_11 false
#endif
const bool giantEnhanced = NB_CONSTANT_10;
const bool giantRings = NB_CONSTANT_11;

layout(std140, binding = NB_FRAGMENT_BUFFER(0)) uniform FrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_FRAGMENT_BUFFER(1)) uniform GiantUniforms { NB_GIANT_UNIFORMS } g;
#include "include/nb_sky.glsl"

layout(location = NB_FRAGMENT_TEXTURE(0, 0)) uniform sampler2D layer0;
layout(location = NB_FRAGMENT_TEXTURE(1, 0)) uniform sampler2D layer1;
layout(location = NB_FRAGMENT_TEXTURE(2, 0)) uniform sampler2D layer2;
layout(location = NB_FRAGMENT_TEXTURE(3, 0)) uniform sampler2D layer3;
layout(location = NB_FRAGMENT_TEXTURE(0, 3)) uniform sampler2D flow0;
layout(location = NB_FRAGMENT_TEXTURE(1, 3)) uniform sampler2D flow1;
layout(location = NB_FRAGMENT_TEXTURE(2, 3)) uniform sampler2D flow2;
layout(location = NB_FRAGMENT_TEXTURE(3, 3)) uniform sampler2D flow3;
layout(location = NB_FRAGMENT_TEXTURE(4, 1)) uniform sampler1D windRates;
layout(location = NB_FRAGMENT_TEXTURE(5, 2)) uniform sampler3D noiseCube;
layout(location = NB_FRAGMENT_TEXTURE(6, 1)) uniform sampler2D ringLit;
layout(location = NB_FRAGMENT_TEXTURE(7, 1)) uniform sampler2D ringUnlit;

in vec2 vClip;
layout(location = 0) out vec4 result;

const float PI = 3.14159265;
const float DEG = PI / 180.0;

// How many degrees of the sphere one pixel covers at the pixel's point (set before the clouds are read).
float footprintDeg = 0.0;

// The ray's first meeting with the oblate sphere, or -1.
float hitPlanet(vec3 o, vec3 d) {
    vec3 os = vec3(o.xy, o.z * g.inversePolarFactor);
    vec3 ds = vec3(d.xy, d.z * g.inversePolarFactor);
    float a = dot(ds, ds), b = dot(os, ds), c = dot(os, os) - 1.0;
    float disc = b * b - a * c;
    if (disc < 0.0) return -1.0;
    float t = (-b - sqrt(disc)) / a;
    return t > 0.0 ? t : -1.0;
}

// Degrees east a feature at latitude `latDeg` has drifted by now.
float drift(float latDeg) {
    if ((g.flags & NB_GIANT_FLOW_OFF) != 0u) return 0.0;
    float rate = texture(windRates, clamp((latDeg + 90.0) / 180.0, 0.0, 1.0)).r;
    return rate * g.timeLapse * g.flowPhase / DEG;
}

float wrap180(float deg) { return deg - 360.0 * floor((deg + 180.0) / 360.0); }

// Layer by layer with constant numbers: with a layer number known only at run time a software
// renderer would read all four maps of each kind for every layer.
vec4 layerTexel(int i, vec2 uv, float lod) {
    if (i == 0) return textureLod(layer0, uv, lod);
    if (i == 1) return textureLod(layer1, uv, lod);
    if (i == 2) return textureLod(layer2, uv, lod);
    return textureLod(layer3, uv, lod);
}

vec4 flowTexel(int i, vec2 uv, float lod) {
    if (i == 0) return textureLod(flow0, uv, lod);
    if (i == 1) return textureLod(flow1, uv, lod);
    if (i == 2) return textureLod(flow2, uv, lod);
    return textureLod(flow3, uv, lod);
}

vec4 sampleLayer(int i, vec2 uv, float lowMix) {
    // Explicit levels: the map coordinates jump where longitudes wrap, so screen derivatives would
    // pick wrong levels along the seams.
    float fineLod = clamp(log2(max(footprintDeg / max(g.layers[i].texelDeg.y, 1e-6), 1.0)), 0.0, g.layers[i].maxLod);
    vec4 c = layerTexel(i, uv, fineLod);
    if (lowMix > 0.0) c = mix(c, flowTexel(i, uv, g.layers[i].lowLod), lowMix);
    return c;
}

// A layer's colour and weight at map coordinates (longitude, latitude in degrees).
vec4 layerAt(int i, vec2 lonLat, float lowMix, out float weight) {
    NBGiantLayer l = g.layers[i];
    vec2 uv;
    float margin = max(l.blendMargin, 1e-4);
    if (l.kind == 0u) {
        // The origin is the map's north-west corner.
        uv = vec2(mod(lonLat.x - l.originDeg.x, 360.0) / l.sizeDeg.x, (l.originDeg.y - lonLat.y) / l.sizeDeg.y);
        bool global = (l.flags & NB_GIANT_LAYER_GLOBAL) != 0u;
        float edgeU = global ? 1.0 : min(uv.x, 1.0 - uv.x);
        float edgeV = min(uv.y, 1.0 - uv.y);
        weight = (edgeU < 0.0 || edgeV < 0.0) ? 0.0 : smoothstep(0.0, margin, edgeU) * (global ? 1.0 : smoothstep(0.0, margin, edgeV));
        if (global) weight = edgeV < 0.0 ? 0.0 : 1.0;
    } else {
        float colat = l.kind == 1u ? 90.0 - lonLat.y : 90.0 + lonLat.y;
        float cap = max(l.sizeDeg.x, 1e-3);
        float az = lonLat.x * DEG;
        uv = 0.5 + 0.5 * (colat / cap) * vec2(cos(az), l.kind == 1u ? -sin(az) : sin(az));
        weight = 1.0 - smoothstep(cap * (1.0 - margin), cap, colat);
    }
    vec4 c = sampleLayer(i, uv, lowMix);
    if ((l.flags & NB_GIANT_LAYER_COVERAGE) == 0u && i > 0) weight *= c.a;
    return vec4(c.rgb * l.gain, c.a);
}

// Where the map is read for a point at (lon, lat): upstream along the wind, turned inside vortices.
// `swirl` says how deep inside a vortex the point lies (0 outside, 1 in its core).
vec2 mapPosition(vec2 lonLat, out float swirl, out float edgeRing) {
    vec2 at = vec2(lonLat.x - drift(lonLat.y), lonLat.y);
    swirl = 0.0;
    edgeRing = 0.0;
    for (uint i = 0u; i < min(g.vortexCount, 4u); ++i) {
        vec4 s = g.vortices[i].shape, m = g.vortices[i].motion;
        float centreLon = s.x + drift(s.y);
        vec2 q = vec2(wrap180(lonLat.x - centreLon) / max(s.z, 1e-3), (lonLat.y - s.y) / max(s.w, 1e-3));
        float r = length(q);
        float edge = max(m.z, 1e-3);
        if (r >= edge) continue;
        float inside = 1.0 - smoothstep(m.y, edge, r);
        float angle = m.x * g.timeLapse * g.flowPhase * inside;
        if ((g.flags & NB_GIANT_FLOW_OFF) != 0u) angle = 0.0;
        float c = cos(angle), sn = sin(angle);
        vec2 turned = vec2(c * q.x + sn * q.y, -sn * q.x + c * q.y);
        vec2 inMap = vec2(s.x + turned.x * s.z, s.y + turned.y * s.w);
        at = mix(at, inMap, inside);
        swirl = max(swirl, inside);
        float e = (r - 1.0) / 0.12;
        edgeRing = max(edgeRing, exp(-e * e));
    }
    return at;
}

// Layer `i` (a constant) laid over `colour`, when the giant has it.
void addLayer(int i, vec2 at, float lowMix, inout vec3 colour, inout float debugIndex) {
    if (uint(i) < min(g.layerCount, 4u)) {
        float w;
        vec4 c = layerAt(i, at, lowMix, w);
        colour = mix(colour, c.rgb, clamp(w, 0.0, 1.0));
        if (w > 0.5) debugIndex = float(i);
    }
}

vec3 cloudColour(vec3 p, vec2 lonLat) {
    float swirl, edgeRing;
    vec2 at = mapPosition(lonLat, swirl, edgeRing);
    vec3 colour = g.noDataColor.rgb;
    float debugIndex = -1.0;
    addLayer(0, at, swirl * 0.5, colour, debugIndex);
    addLayer(1, at, swirl * 0.5, colour, debugIndex);
    addLayer(2, at, swirl * 0.5, colour, debugIndex);
    addLayer(3, at, swirl * 0.5, colour, debugIndex);
    // A great oval: warmer inside, a darker collar around it.
    colour *= mix(vec3(1.0), vec3(1.18, 0.82, 0.66), swirl * 0.7);
    colour *= 1.0 - 0.25 * edgeRing;
    if ((g.flags & NB_GIANT_HEXAGON) != 0u) {
        float colat = 90.0 - lonLat.y;
        float az = mod(at.x - g.hexagonOrientationDeg, 60.0) - 30.0;
        float rHex = g.hexagonColatDeg * cos(30.0 * DEG) / cos(az * DEG);
        float band = 1.0 - smoothstep(0.0, max(g.hexagonWidthDeg, 1e-3) * 0.5, abs(colat - rHex));
        colour = mix(colour, colour * vec3(0.7, 0.78, 0.9), band * 0.8);
    }
    if (giantEnhanced && g.detailStrength > 0.0) {
        float a = at.x * DEG, b = at.y * DEG;
        vec3 flowed = vec3(cos(b) * cos(a), cos(b) * sin(a), sin(b));
        float n = texture(noiseCube, flowed / max(g.detailPeriod, 1e-4)).r - 0.5;
        colour *= max(1.0 + 2.0 * g.detailStrength * n, 0.0);
    }
    colour = mat3(g.colorMatrix[0].xyz, g.colorMatrix[1].xyz, g.colorMatrix[2].xyz) * colour;
    if ((g.flags & NB_GIANT_DEBUG_LAYERS) != 0u && debugIndex >= 0.0)
        colour = mix(colour, vec3(debugIndex == 0.0 ? 1.0 : 0.0, debugIndex == 1.0 ? 1.0 : 0.0, debugIndex >= 2.0 ? 1.0 : 0.0), 0.5);
    return max(colour, vec3(0.0));
}

float henyeyGreenstein(float cosTheta) {
    float gg = clamp(g.hazeG, -0.95, 0.95);
    return 0.25 * (1.0 - gg * gg) / pow(1.0 + gg * gg - 2.0 * gg * cosTheta, 1.5);
}

// The rings' reading where a ray meets their plane: radial position 0..1 (negative outside) and the
// ray's distance.
float ringPlane(vec3 o, vec3 d, out float t) {
    vec3 pole = g.ringPole.xyz;
    float denom = dot(d, pole);
    t = -1.0;
    if (abs(denom) < 1e-7) return -1.0;
    t = -dot(o, pole) / denom;
    if (t <= 0.0) return -1.0;
    float r = length(o + t * d);
    float u = (r - g.ringRadii.x) / max(g.ringRadii.y - g.ringRadii.x, 1e-6);
    return (u >= 0.0 && u <= 1.0) ? u : -1.0;
}

float ringOpacityAt(float u) { return clamp(texture(ringLit, vec2(u, 0.5)).a * g.ringOpacity, 0.0, 1.0); }

// How much sunlight passes the rings to a point of the disc.
float ringShadow(vec3 p) {
    if (!giantRings) return 1.0;
    float t;
    float u = ringPlane(p, g.sunDirection.xyz, t);
    return u < 0.0 ? 1.0 : 1.0 - ringOpacityAt(u);
}

// The rings' colour and opacity seen along the ray at distance t, radial position u.
vec4 ringSheet(vec3 o, vec3 d, float t, float u) {
    vec3 q = o + t * d;
    vec3 sun = g.sunDirection.xyz;
    vec3 pole = g.ringPole.xyz;
    bool litFace = dot(sun, pole) * dot(o, pole) >= 0.0;
    vec4 profile = texture(ringLit, vec2(u, 0.5));
    vec3 colour = profile.rgb;
    if (!litFace) colour = (g.flags & NB_GIANT_UNLIT_RINGS) != 0u ? texture(ringUnlit, vec2(u, 0.5)).rgb : colour * 0.15;
    float light = abs(dot(sun, pole));
    float shadowed = hitPlanet(q, sun) > 0.0 ? 0.0 : 1.0;
    float opacity = clamp(profile.a * g.ringOpacity, 0.0, 1.0);
    vec3 radiance = colour * g.ringBrightness * (0.25 + 0.75 * sqrt(light)) * shadowed * frame.sunColor.rgb;
    return vec4(radiance, opacity);
}

// The share of a pixel the disc covers: 1 inside, 0 outside, a ramp one pixel wide across the limb
// (the ray's angle from the silhouette, from its closest approach to the scaled sphere).
float limbCoverage(vec3 o, vec3 d) {
    vec3 os = vec3(o.xy, o.z * g.inversePolarFactor);
    vec3 ds = normalize(vec3(d.xy, d.z * g.inversePolarFactor));
    float distance = length(os);
    float closest = length(cross(os, ds));
    float angle = (1.0 - closest) / sqrt(max(distance * distance - 1.0, 1e-6));
    return clamp(angle / max(g.pixelAngle, 1e-9) + 0.5, 0.0, 1.0);
}

float depthAt(vec3 dirENU, float t) {
    vec4 clip = frame.viewProj * vec4(dirENU * (t * g.radius), 1.0);
    return clamp(clip.z / max(clip.w, 1e-20), 0.0, 1.0);
}

void giantFragment() {
    vec3 dirENU = nb_viewDirection(vClip);
    vec3 d = normalize(g.east.xyz * dirENU.x + g.north.xyz * dirENU.y + g.up.xyz * dirENU.z);
    vec3 o = g.cameraPosition.xyz;
    vec3 sun = g.sunDirection.xyz;
    float tPlanet = hitPlanet(o, d);
    vec3 colour = vec3(0.0);
    float depth = 0.0;
    vec3 disc = vec3(0.0);
    float cover = 0.0;
    if (tPlanet > 0.0) {
        vec3 p = o + tPlanet * d;
        vec3 n = normalize(vec3(p.xy, p.z * g.inversePolarFactor * g.inversePolarFactor));
        vec2 lonLat = vec2(atan(p.y, p.x), atan(p.z, length(p.xy))) / DEG;
        float mu0 = dot(n, sun), mu = max(dot(n, -d), 1e-3);
        footprintDeg = g.pixelAngle * tPlanet / max(mu, 0.1) / DEG;
        vec3 albedo = cloudColour(p, lonLat) * g.albedoGain;
        float k = g.minnaertK;
        float lit = mu0 > 0.0 ? pow(mu0, k) * pow(mu, k - 1.0) : 0.0;
        colour = albedo * frame.sunColor.rgb * lit * ringShadow(p);
        colour += albedo * g.nightColor.rgb * (0.002 + 0.05 * g.ringShine) * (1.0 - smoothstep(-0.1, 0.1, mu0));
        float tau = g.hazeExtinction * g.hazeScaleHeight / max(mu, sqrt(max(g.hazeScaleHeight, 1e-6)));
        float haze = (1.0 - exp(-tau)) * g.hazeStrength * henyeyGreenstein(dot(-d, sun)) * smoothstep(-0.05, 0.2, mu0);
        colour += g.hazeColor.rgb * frame.sunColor.rgb * haze;
        depth = depthAt(dirENU, tPlanet);
        disc = colour;
        cover = limbCoverage(o, d);
    }
    {
        // The haze above the limb, where the ray passes closest to the planet.
        float tc = max(-dot(o, d), 0.0);
        vec3 c = o + tc * d;
        float z = length(vec3(c.xy, c.z * g.inversePolarFactor)) - 1.0;
        float H = max(g.hazeScaleHeight, 1e-6);
        float tau = g.hazeExtinction * exp(-max(z, 0.0) / H) * sqrt(2.0 * PI * H);
        float glow = (1.0 - exp(-tau)) * g.hazeStrength * henyeyGreenstein(dot(-d, sun)) *
                     smoothstep(-0.2, 0.2, dot(normalize(c), sun));
        // Pixels astride the limb blend the disc with the haze beyond it by how much of them it covers.
        colour = mix(g.hazeColor.rgb * frame.sunColor.rgb * glow, disc, cover);
    }
    if (giantRings && (g.flags & NB_GIANT_RINGS_HANDED_OVER) == 0u) {
        float tRing;
        float u = ringPlane(o, d, tRing);
        if (u >= 0.0 && (tPlanet < 0.0 || tRing < tPlanet)) {
            vec4 ring = ringSheet(o, d, tRing, u);
            colour = ring.rgb * ring.a + colour * (1.0 - ring.a);
            if (ring.a > 0.02) depth = depthAt(dirENU, tRing);
        }
    }
    gl_FragDepth = depth;
    result = vec4(colour * frame.exposure, 1.0);
}
#endif
