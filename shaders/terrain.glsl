// The ground of terrain worlds: every clipmap block instance is expanded into its 33 x 33 grid
// vertices, placed on the ellipsoid relative to the camera and displaced by the height layers, then
// shaded with the Sun, the colour layers, the surface-detail tiles, the cloud deck and the haze of the
// world's atmosphere.
//
// Function constants (unset ones take the default in brackets):
//    0 bool  surface-detail tiles (false)        12 bool polar twin (false)
//    1 uint  detail tier 0..2 (0)                13 bool debug views (false)
//    2 bool  cloud deck (false)                  14 bool low-end class (false)
//    3 bool  drawn for the model renderer (false) 20 uint lowEndTerrain (0)
//   21 bool  below-deck twin (false)             23 uint performance shader bits (0)
//   26 uint  layers the pipeline draws, 0..5 (5); 24, 25 and 28 are the Earth's (nb_earth_ground.glsl)
//   29 bool  the colour from the colour cache alone (false)
//    8 bool  the haze of the volume block over the ground (false; nb_haze_ground.glsl)
// The "Static" and "StaticHalf" entry points are twins of the same functions; the half twin shades
// with one detail octave less.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"
#include "include/nb_skip.glsl"

#pragma nb_function(vertex, terrainVertex)
#pragma nb_function(vertex, terrainVertexStatic, terrainVertex)
#pragma nb_function(vertex, terrainVertexStaticHalf, terrainVertex)
#pragma nb_function(fragment, terrainFragment)
#pragma nb_function(fragment, terrainFragmentStatic, terrainFragment)
#pragma nb_function(fragment, terrainFragmentStaticHalf, terrainFragment)

#ifndef NB_CONSTANT_0
#define NB_CONSTANT_0 false
#endif
#ifndef NB_CONSTANT_1
#define NB_CONSTANT_1 0u
#endif
#ifndef NB_CONSTANT_2
#define NB_CONSTANT_2 false
#endif
#ifndef NB_CONSTANT_3
#define NB_CONSTANT_3 false
#endif
#ifndef NB_CONSTANT_12
#define NB_CONSTANT_12 false
#endif
#ifndef NB_CONSTANT_13
#define NB_CONSTANT_13 false
#endif
#ifndef NB_CONSTANT_14
#define NB_CONSTANT_14 false
#endif
#ifndef NB_CONSTANT_20
#define NB_CONSTANT_20 0u
#endif
#ifndef NB_CONSTANT_21
#define NB_CONSTANT_21 false
#endif
#ifndef NB_CONSTANT_23
#define NB_CONSTANT_23 0u
#endif
const uint shaderBits = NB_CONSTANT_23;
#ifndef NB_CONSTANT_26
#define NB_CONSTANT_26 5u
#endif
// A pipeline built for a world's layer count leaves the absent layers out at compile time: a software
// renderer would otherwise work each of them out, masked, at every vertex and pixel.
const uint groundLayers = NB_CONSTANT_26;
#define NB_GROUND_LAYERS int(groundLayers)

const bool detailTiles = NB_CONSTANT_0;
const uint detailTier = NB_CONSTANT_1;
const bool cloudDeck = NB_CONSTANT_2;
// The model renderer's variants (constant 3) flatten the ground under the models' discs and darken it
// where the models' sun shadow map says they block the Sun; the model uniforms are vertex buffer 5
// (vertex buffer 2 holds the ground's vertices) and fragment buffer 2, the shadow map fragment texture
// 21.
const bool modelsVariant = NB_CONSTANT_3;
const bool polarTwin = NB_CONSTANT_12;
const bool debugViews = NB_CONSTANT_13;
const bool lowEnd = NB_CONSTANT_14;
const uint lowEndTerrain = NB_CONSTANT_20;
const bool belowDeck = NB_CONSTANT_21;
#ifndef NB_CONSTANT_8
#define NB_CONSTANT_8 false
#endif
const bool hazeVariant = NB_CONSTANT_8;
// Performance shader bits: 1 lighting per vertex; 2 and 4 (the layer caches) take effect with the
// caches' own bindings.
const bool vertexLighting = lowEnd && (shaderBits & 1u) != 0u;

#if defined(NB_FUNCTION_terrainVertexStaticHalf) || defined(NB_FUNCTION_terrainFragmentStaticHalf)
const bool halfTwin = true;
#else
const bool halfTwin = false;
#endif

// Between the stages.
#ifdef NB_VERTEX
#define VARYING out
#else
#define VARYING in
#endif
VARYING vec3 vPosition;          // metres in the camera's east-north-up frame, relative to the camera
VARYING vec2 vRelDeg;            // longitude and latitude relative to the camera, degrees
VARYING vec2 vMetres;            // east and north metres from the camera along the surface
VARYING vec2 vCell;              // cell coordinate in the level grid
VARYING vec3 vNormal;            // the ground's normal from the neighbouring heights
VARYING float vLight;            // per-vertex diffuse light (vertex lighting only)
flat VARYING ivec4 vHole;        // the finer level's window: min x, min y, end x, end y
flat VARYING ivec2 vWindow;      // this level's window: first and end cell on both axes
flat VARYING uint vLevel;
#include "include/nb_earth_ground.glsl"
VARYING vec3 vHazeLight; // the haze's light in front of the ground, from the table (relative to the Sun)
VARYING vec3 vHazeT;     // the haze's transmittance in front of the ground, from the table
// The ground's height over the sphere, from the vertices' true heights: worked out from the interpolated
// position, it would sag with the chord across each cell, by kilometres on a coarse mesh seen from far
// away, and read as ground below the liquid level in the middle of every cell.
VARYING float vAltitude;

#include "include/nb_ground.glsl"

#ifdef NB_VERTEX
// Each stage binds the record at its own slot, so the two blocks need their own names.
layout(std140, binding = NB_VERTEX_BUFFER(0)) uniform VertexFrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std430, binding = NB_VERTEX_BUFFER(1)) readonly buffer BlockInstances { NBBlockInstance blocks[]; };
layout(location = NB_VERTEX_TEXTURE(10, 2)) uniform sampler2D terrainTileHeight;
layout(location = NB_VERTEX_TEXTURE(12, 2)) uniform sampler2D regolithTileHeight;

// The ground's vertices worked out by the frame's kernel, and the key of the constants it had (0 when
// the frame ran none).
layout(std430, binding = NB_VERTEX_BUFFER(2)) readonly buffer GroundVertices { vec4 groundVertices[]; };
layout(std430, binding = NB_VERTEX_BUFFER(3)) readonly buffer GroundVerticesKey { uint groundVerticesKey; };
void hazeGroundVertex(vec3 p); // nb_haze_ground.glsl

#define NB_HEIGHT_TEXTURE(layer) NB_VERTEX_TEXTURE(layer, 0)
#include "include/nb_height_textures.glsl"

// The height layer cache (performance shader bit 2): buffer 8 its slices of 264 x 264 texels (the
// height for the level's cell and for cells twice as large), bytes 9 the table of the levels it holds.
// Without the bit the compiler drops the reads and with them the bindings.
#define NB_LAYER_CACHE 1
const bool layerCacheOn = lowEnd && (shaderBits & 2u) != 0u;
layout(std430, binding = NB_VERTEX_BUFFER(8)) readonly buffer LayerCacheTexels { vec2 layerCacheTexels[]; };
layout(std140, binding = NB_VERTEX_BUFFER(9)) uniform LayerCacheTable { NBCacheLevel layerCacheTable[32]; };

#include "include/nb_terrain_vertex.glsl"
layout(std140, binding = NB_VERTEX_BUFFER(5)) uniform VertexModelUniforms { NB_MODEL_UNIFORMS } models;

/// The ground under each model's disc brought to the height the snap kernel found for the model, fading
/// back to the terrain over the disc's outer part, so that a lander's feet stand on level ground.
void flattenUnderModels(inout vec3 p, inout vec3 normal) {
    for (uint k = 0u; k < min(models.flattenCount, 8u); ++k) {
        vec4 disc = models.flatten[k];
        float w = 1.0 - smoothstep(0.6 * disc.w, disc.w, length(p.xy - disc.xy));
        p.z = mix(p.z, disc.z, w);
        normal = normalize(mix(normal, vec3(0.0, 0.0, 1.0), w));
    }
}

void terrainVertex() {
    NBBlockInstance b = blocks[NB_INSTANCE_ID];
    ivec2 cell = blockVertexCell(b, gl_VertexID);
    vec2 relRad = b.levelOriginRad + b.spacingRad * vec2(cell);
    // The frame's kernel has worked the vertex out when it had the same detail constants; otherwise
    // (its first frames, a twin without a kernel) the vertex is worked out here. The choice is the
    // same for every vertex of the draw, so a software renderer runs only one of the two.
    vec3 p = vec3(0.0), normal = vec3(0.0, 0.0, 1.0);
    bool precomputed = groundVertexKey != 0u && groundVerticesKey == groundVertexKey;
    NB_ONLY_IF(precomputed) {
        vec4 v = groundVertices[NB_INSTANCE_ID * blockVertices + gl_VertexID];
        p = v.xyz;
        normal = unpackGroundNormal(floatBitsToUint(v.w));
    }
    NB_ONLY_IF(!precomputed) groundVertex(b, gl_VertexID, p, normal);
    if (modelsVariant) flattenUnderModels(p, normal);
    gl_Position = frame.viewProj * vec4(p, 1.0);

    vPosition = p;
    vRelDeg = relRad * degreesPerRadian;
    vMetres = frame.radius * vec2(cos(frame.latRad + relRad.y) * relRad.x, relRad.y);
    vCell = vec2(cell);
    vHole = ivec4(b.holeMin, b.holeMax);
    vWindow = ivec2(levelCentre - int(b.halfCells), levelCentre + int(b.halfCells));
    vLevel = b.level;
    vNormal = normal;
    vec3 up = normalize(p + vec3(0.0, 0.0, frame.radius + frame.cameraAltitude));
    vAltitude = length(p + vec3(0.0, 0.0, frame.radius + frame.cameraAltitude)) - frame.radius;
    vLight = 0.0;
    if (vertexLighting) {
        float flatLight = max(dot(up, frame.sunENU.xyz), 0.0);
        vLight = mix(flatLight, max(dot(vNormal, frame.sunENU.xyz), 0.0), clamp(frame.lightingStrength, 0.0, 1.0));
    }
    if (earthEffects)
        earthGroundVertex(p, frame.sunENU.xyz, uint(NB_INSTANCE_ID * blockVertices + gl_VertexID));
    if (hazeVariant) hazeGroundVertex(p);
}
#endif

#ifdef NB_FRAGMENT
layout(std140, binding = NB_FRAGMENT_BUFFER(0)) uniform FragmentFrameUniforms { NB_FRAME_UNIFORMS } frame;
#include "include/nb_sky.glsl"
vec3 hazeGroundColour(vec3 albedo, float diffuse, vec3 up, vec3 sun, float daylight); // nb_haze_ground.glsl
layout(location = NB_FRAGMENT_TEXTURE(5, 1)) uniform sampler2D colour0;
layout(location = NB_FRAGMENT_TEXTURE(6, 1)) uniform sampler2D colour1;
layout(location = NB_FRAGMENT_TEXTURE(7, 1)) uniform sampler2D colour2;
layout(location = NB_FRAGMENT_TEXTURE(8, 1)) uniform sampler2D colour3;
layout(location = NB_FRAGMENT_TEXTURE(9, 1)) uniform sampler2D colour4;
layout(location = NB_FRAGMENT_TEXTURE(10, 2)) uniform sampler2D terrainTileGrad;
layout(location = NB_FRAGMENT_TEXTURE(11, 2)) uniform sampler2D terrainTileAlbedo;
layout(location = NB_FRAGMENT_TEXTURE(12, 2)) uniform sampler2D regolithTileGrad;
layout(location = NB_FRAGMENT_TEXTURE(13, 2)) uniform sampler2D regolithTileAlbedo;
layout(location = 0) out vec4 result;
layout(std140, binding = NB_FRAGMENT_BUFFER(2)) uniform FragmentModelUniforms { NB_MODEL_UNIFORMS } models;
layout(location = NB_FRAGMENT_TEXTURE(21, NB_NO_SAMPLER)) uniform sampler2D modelShadowMap;
#include "include/nb_model_shadow.glsl"
// The cloud deck's map (its aerial table while the camera is below the deck's top) and noise cube.
layout(location = NB_FRAGMENT_TEXTURE(19, 1)) uniform sampler2D deckMap;
layout(location = NB_FRAGMENT_TEXTURE(20, NB_NO_SAMPLER)) uniform sampler3D deckNoise;
#include "include/nb_deck.glsl"

vec4 colourTexel(int layer, vec2 uv, vec2 ddx, vec2 ddy) {
    switch (layer) {
    case 0: return textureGrad(colour0, uv, ddx, ddy);
    case 1: return textureGrad(colour1, uv, ddx, ddy);
    case 2: return textureGrad(colour2, uv, ddx, ddy);
    case 3: return textureGrad(colour3, uv, ddx, ddy);
    default: return textureGrad(colour4, uv, ddx, ddy);
    }
}

/// One colour layer's share of the fragment, added under the layers above it (see groundColour).
void addColourLayer(int i, int layers, vec2 ddx, vec2 ddy, inout vec3 albedo, inout float remaining) {
    if (i >= layers || i >= NB_GROUND_LAYERS || uint(i) >= frame.layerCount || remaining <= 0.0) return;
    NBLayer l = frame.layers[i];
    if ((l.flags & NB_LAYER_COLOR) == 0u) return;
    vec3 c = layerCoverage(l, vRelDeg);
    if (c.z <= 0.0) return;
    vec2 scale = vec2(1.0, -1.0) / l.sizeDeg;
    vec4 texel = colourTexel(i, c.xy, ddx * scale, ddy * scale);
    albedo += remaining * c.z * ((l.flags & NB_LAYER_LUMA) != 0u ? texel.rrr : texel.rgb);
    remaining *= 1.0 - c.z;
}

// The colour layer cache (performance shader bit 4): texture 22 its levels with sampler 3, bytes 10
// its table. Without the bit the compiler drops the reads and with them the bindings.
const bool colourCacheOn = lowEnd && (shaderBits & 4u) != 0u;
#ifndef NB_CONSTANT_29
#define NB_CONSTANT_29 false
#endif
// The twin drawn while the cache's coarsest level covers all the ground in view leaves the colour
// layers' reads out: a software renderer would run them, masked, at every pixel the cache serves.
const bool colourCacheAlone = NB_CONSTANT_29;
layout(location = NB_FRAGMENT_TEXTURE(22, 3)) uniform sampler2DArray colourCache;
layout(std140, binding = NB_FRAGMENT_BUFFER(10)) uniform ColourCacheTable { NBColorCache colourCacheTable; };

/// The ground's colour from the cache: the finest ready level whose texels are no finer than the
/// pixel (sharpened by the table's bias) and whose window covers the point; false when none does, or
/// when the pixel wants a finer level than the cache holds ready while it fills its finer levels (the
/// first seconds of a site, the coarsest level first): the cache's coarse texels would blur the
/// ground, where the layers give the pixel its own colour. Its level 0 is finer than the layers'
/// texels, so a pixel finer than that still takes it.
bool cachedColour(vec2 ddx, vec2 ddy, out vec3 albedo) {
    albedo = vec3(0.0);
    if (!colourCacheOn) return false;
    int kMin = colourCacheTable.kMin, kMax = colourCacheTable.kMax;
    if (kMin > kMax) return false;
    vec2 scale = colourCacheTable.invTexel0 * vec2(1.0, -1.0);
    float footprint = max(length(ddx * scale), length(ddy * scale));
    float wanted = ceil(log2(max(footprint, 1e-6)) + colourCacheTable.lodBias);
    if (kMin > 0 && wanted < float(kMin)) return false;
    int k = clamp(int(wanted), kMin, kMax);
    for (; k <= kMax; ++k) {
        NBColorLevel level = colourCacheTable.levels[k];
        if (level.ready == 0u || any(greaterThan(abs(level.center), vec2(colourCacheTable.centerMax)))) continue;
        vec2 p = vRelDeg * scale / exp2(float(k)); // texels of level k from the camera's
        if (any(greaterThan(abs(p - level.center), vec2(colourCacheTable.halfCover)))) continue;
        albedo = textureLod(colourCache, vec3(level.uv + p * colourCacheTable.invN, float(level.slice)), 0.0).rgb;
        return true;
    }
    return false;
}

/// The ground's colour from the cache alone, for the twin drawn only while the coarsest level's window
/// covers the ground in view: the level `cachedColour` reads, or where none would, the coarsest level
/// at the texel of its window nearest the point. One read after the search, not one in each of its
/// steps, which a software renderer would all run.
vec3 cachedColourAlone(vec2 ddx, vec2 ddy) {
    int kMin = colourCacheTable.kMin, kMax = colourCacheTable.kMax;
    vec2 scale = colourCacheTable.invTexel0 * vec2(1.0, -1.0);
    float footprint = max(length(ddx * scale), length(ddy * scale));
    int k = clamp(int(ceil(log2(max(footprint, 1e-6)) + colourCacheTable.lodBias)), kMin, kMax);
    int chosen = clamp(kMax, 0, 23);
    NBColorLevel coarsest = colourCacheTable.levels[chosen];
    vec2 at = vRelDeg * scale / exp2(float(chosen));
    at = coarsest.center + clamp(at - coarsest.center, vec2(-colourCacheTable.halfCover), vec2(colourCacheTable.halfCover));
    for (; k < kMax; ++k) {
        NBColorLevel level = colourCacheTable.levels[k];
        if (level.ready == 0u || any(greaterThan(abs(level.center), vec2(colourCacheTable.centerMax)))) continue;
        vec2 p = vRelDeg * scale / exp2(float(k));
        if (any(greaterThan(abs(p - level.center), vec2(colourCacheTable.halfCover)))) continue;
        chosen = k;
        at = p;
        break;
    }
    NBColorLevel level = colourCacheTable.levels[chosen];
    return textureLod(colourCache, vec3(level.uv + at * colourCacheTable.invN, float(level.slice)), 0.0).rgb;
}

/// The ground's colour from the colour layers, each covering the ones before it; grey without any;
/// the colour cache's when it covers the point.
/// `ddx` and `ddy` are the screen derivatives of vRelDeg.
vec3 groundColour(vec2 ddx, vec2 ddy) {
    if (colourCacheOn && colourCacheAlone) return cachedColourAlone(ddx, ddy);
    vec3 cached;
    if (cachedColour(ddx, ddy, cached)) return cached;
    if (polarTwin) {
        // Near a pole the meridians converge and the longitude wraps within a few pixels: never let a
        // wrap count as a pixel's footprint.
        ddx.x -= 360.0 * round(ddx.x / 360.0);
        ddy.x -= 360.0 * round(ddy.x / 360.0);
    }
    // From the top layer down, so that the layers a covering one hides are never sampled; grey where
    // none covers. Layer by layer with constant numbers, as in groundHeight: a loop would make a
    // software renderer read every colour texture at every step.
    int layers = lowEnd && lowEndTerrain >= 1u ? 1 : 5;
    vec3 albedo = vec3(0.0);
    float remaining = 1.0;
    addColourLayer(4, layers, ddx, ddy, albedo, remaining);
    addColourLayer(3, layers, ddx, ddy, albedo, remaining);
    addColourLayer(2, layers, ddx, ddy, albedo, remaining);
    addColourLayer(1, layers, ddx, ddy, albedo, remaining);
    addColourLayer(0, layers, ddx, ddy, albedo, remaining);
    return albedo + remaining * vec3(0.5);
}

/// The surface-detail tiles near the camera: they tilt the normal and modulate the albedo. `ddx` and
/// `ddy` are the screen derivatives of vMetres.
void addDetail(inout vec3 n, inout vec3 albedo, vec2 ddx, vec2 ddy) {
    if (!detailTiles) return;
    float distance = length(vPosition);
    float tile = frame.terrainTileMetres;
    float fade = 1.0 - smoothstep(tile * 4.0, tile * 32.0, distance);
    // Most of the ground lies beyond the tiles' reach: its pixels skip the tiles' reads.
    NB_ONLY_IF(tile > 0.0 && frame.layerCount != 0u && fade > 0.0) {
        vec2 origin = frame.layers[0].regolithOriginM;
        vec2 uv = (origin + vMetres) / tile;
        vec3 a = textureGrad(terrainTileAlbedo, uv, ddx / tile, ddy / tile).rgb;
        // Under a low Sun the tiles' small slopes, not their albedo, make the near ground's mottling:
        // the low-end class keeps the terrain tile's relief too and leaves out only the regolith's.
        vec3 g = textureGrad(terrainTileGrad, uv, ddx / tile, ddy / tile).xyz;
        vec2 slope = g.yz * 2.0 * frame.terrainRmsMetres / tile;
        float regolith = frame.regolithTileMetres;
        float near = 1.0 - smoothstep(regolith * 4.0, regolith * 32.0, distance);
        NB_ONLY_IF(!lowEnd && detailTier >= 1u && !halfTwin && regolith > 0.0 && near > 0.0) {
            vec2 ruv = (origin + vMetres) / regolith;
            vec2 rdx = ddx / regolith, rdy = ddy / regolith;
            slope += textureGrad(regolithTileGrad, ruv, rdx, rdy).yz * 2.0 * frame.regolithRmsMetres / regolith * near;
            if (detailTier >= 2u) a = mix(a, textureGrad(regolithTileAlbedo, ruv, rdx, rdy).rgb, 0.5 * near);
        }
        // Texture rows run southward: a rise along v is a fall towards the north.
        n = normalize(n - fade * vec3(slope.x, -slope.y, 0.0));
        albedo *= mix(vec3(1.0), 2.0 * a, frame.albedoStrength * fade);
    }
}

/// Whether the camera looks at the ground from under the cloud deck.
bool underDeck() { return cloudDeck && (belowDeck || nb_underDeck()); }

/// The light on ground under the cloud deck: no sunlight gets through, only the deck's overcast
/// underside, whose irradiance on level ground is 0.867 times its zenith radiance (times pi);
/// `skyView` is the share of that sky the ground faces. The deck scatters mostly forwards, so its
/// underside is brightest around the Sun: slopes facing the Sun's side get more of
/// it and those turned away less, by `tilt` (0 for level ground seen as level). The overcast casts no
/// shadows to fill, so the ambient term only lights the night.
vec3 overcastLight(vec3 n, vec3 up, vec3 sun, float skyView, float tilt, float daylight) {
    vec3 zenith = nb_overcast(vec3(0.0, 0.0, 1.0)) * daylight;
    vec3 bright = normalize(0.5 * up + max(sun, vec3(-1.0, -1.0, 0.0)));
    float sunSide = max(skyView + tilt * (dot(n, bright) - dot(up, bright)), 0.0);
    return zenith * 0.867 * sunSide + vec3(frame.ambient) * (1.0 - daylight);
}

/// The clear air under the cloud deck, or the deck's veil over the ground seen from above it (lit by
/// `sunLight`), with the markings of the deck's top where the view crosses it.
vec3 throughClouds(vec3 colour, vec3 sunLight, vec3 viewDir, float daylight) {
    NBClouds c = frame.clouds;
    float deckTop = c.bandCount > 1u ? c.bandBase[0].y : c.topAltitude;
    float depth = c.bandDepthAbove[0].x + c.bandExtinction[0].x * max(deckTop - c.bandBase[0].x, 0.0);
    if (underDeck()) {
        // Far ground fades into the overcast at the horizon, through the clear air of each colour.
        vec3 transmittance = exp(-c.clearExtinction.xyz * length(vPosition));
        return mix(nb_overcast(vec3(0.0)) * daylight, colour, transmittance);
    }
    float veil = exp(-depth / max(-viewDir.z, 0.05));
    vec3 tops = c.cloudColor.rgb * sunLight;
    float t = nb_deckTopDistance(viewDir);
    if (t > 0.0) tops *= nb_deckMarkings(deckMap, deckNoise, viewDir, t);
    return mix(tops, colour, veil);
}

void terrainFragment() {
    // Screen derivatives first, while every pixel of the quad still runs.
    vec2 relDx = dFdx(vRelDeg), relDy = dFdy(vRelDeg);
    vec2 metresDx = dFdx(vMetres), metresDy = dFdy(vMetres);
    float footprintX = length(dFdx(vPosition)), footprintY = length(dFdy(vPosition));
    float footprint = max(footprintX, footprintY);

    // Cells outside this level's window belong to the coarser level, cells in the hole to the finer.
    // Each level keeps a sliver beyond its own part: a pixel centre on the rim between two levels gets
    // its cell from each level's own triangles, and when both put it a rounding error into the other's
    // part, both would discard it and the sky would show through the ground.
    const float rimSliver = 0.01; // of this level's cell
    vec2 window = vec2(vWindow) + vec2(-rimSliver, rimSliver);
    if (any(lessThan(vCell, vec2(window.x))) || any(greaterThanEqual(vCell, vec2(window.y)))) discard;
    if (all(greaterThanEqual(vCell, vec2(vHole.xy) + rimSliver)) && all(lessThan(vCell, vec2(vHole.zw) - rimSliver)))
        discard;

    vec3 sun = frame.sunENU.xyz;
    vec3 up = normalize(vPosition + vec3(0.0, 0.0, frame.radius + frame.cameraAltitude));
    vec3 albedo = groundColour(relDx, relDy);
    float diffuse;
    float skyView = 1.0;
    vec3 n = dot(vNormal, vNormal) > 0.0 ? normalize(vNormal) : up;
    vec3 smoothNormal = n;
    float relief = lowEnd && lowEndTerrain >= 2u ? 0.0 : clamp(frame.lightingStrength, 0.0, 1.0);
    if (vertexLighting) {
        // The vertices' light with the change that the tiles' tilt makes to it at this pixel, so that
        // the near ground is not one flat shade where a vertex spans many pixels.
        vec3 vertexNormal = n;
        addDetail(n, albedo, metresDx, metresDy);
        diffuse = max(vLight + relief * (max(dot(n, sun), 0.0) - max(dot(vertexNormal, sun), 0.0)), 0.0);
    } else {
        addDetail(n, albedo, metresDx, metresDy);
        float flatLight = max(dot(up, sun), 0.0);
        diffuse = mix(flatLight, max(dot(n, sun), 0.0), relief);
        skyView = mix(1.0, 0.5 + 0.5 * dot(n, up), relief);
    }

    if (modelsVariant) diffuse *= modelSunlight(vPosition, up);
    float daylight = smoothstep(-0.15, 0.05, sun.z);
    vec3 light = frame.sunColor.rgb * diffuse + vec3(frame.ambient);
    vec3 colour = albedo * (cloudDeck ? overcastLight(n, up, sun, skyView, relief, daylight) : light);

    float distance = length(vPosition);
    vec3 viewDir = vPosition / max(distance, 1e-6);
    if (cloudDeck) colour = throughClouds(colour, light, viewDir, daylight);

    if (earthEffects) {
        colour = earthGroundColour(albedo, diffuse, smoothNormal, vPosition, vRelDeg, sun,
                                   vec2(frame.cameraLonDeg, frame.cameraLatDeg), footprint,
                                   min(footprintX, footprintY), footprintX >= footprintY ? relDx : relDy,
                                   frame.exposure);
    } else if (hazeVariant) {
        colour = hazeGroundColour(albedo, diffuse, up, sun, daylight);
    } else if (!underDeck()) {
    // Haze of the atmosphere between the camera and the ground, thinning with height. Under a cloud
    // deck that air is the deck's clear air, which has veiled the ground already.
    float midAltitude = max(frame.cameraAltitude + 0.5 * vPosition.z, 0.0);
    float tau = frame.fogDensity * exp(-midAltitude / max(frame.atmosphereScaleHeight, 1.0)) * distance;
    colour = mix(frame.fogColor.rgb * frame.sunColor.rgb * daylight, colour, exp(-tau));
    }

    if (debugViews) {
        if ((frame.debugFlags & NB_DEBUG_LEVELS) != 0u) {
            float hue = float(vLevel % 6u) / 6.0;
            colour = mix(colour, clamp(abs(fract(hue + vec3(0.0, 2.0, 1.0) / 3.0) * 6.0 - 3.0) - 1.0, 0.0, 1.0), 0.5);
        }
        if ((frame.debugFlags & NB_DEBUG_DETAIL) != 0u) colour = vec3(diffuse);
    }
    result = vec4(colour * frame.exposure, 1.0);
}
#endif

// After both stages have declared their frame record.
#include "include/nb_haze_ground.glsl"
