// The Sun drawn from its images, and the coronagraph's occulter.
//
// starBodyVertex covers the screen with one triangle (Sun sites); starQuadVertex covers the Sun's
// screen rectangle given as vertex bytes 0 (space scenes). starBodyFragment follows each pixel's ray
// from the camera (in solar radii, the Sun's body frame) to the unit sphere:
// - white light: the limb-darkened photosphere, brought down into the display's range when over-exposed,
//   its brightness from up to two maps placed by longitude and latitude (the second, a detail map,
//   blended in at its edges), faculae brightening towards the limb; the enhanced path (constant 30) colours the maps' contrast by the Planck law at the four
//   wavelengths and adds the filaments and granulation when their flags are set;
// - channels (constant 31): two channels of the mix, each its maps (or the playing sequence) on the
//   disc, a sheet image on a plane through the Sun, brightening towards the limb and an off-limb glow of
//   the channel's scale height, turned into colour by the channel's row of the look-up table;
// - in space scenes the filter view (the white light in grey) and the H-alpha view on its plane.
// The result is premultiplied (alpha the disc's coverage); the body writes the depth of the disc.
// starOcculterFragment darkens a disc of fragment bytes 1 (radius in solar radii, opacity) centred on
// the Sun, perpendicular to the view.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"

#pragma nb_function(vertex, starBodyVertex)
#pragma nb_function(vertex, starQuadVertex)
#pragma nb_function(fragment, starBodyFragment)
#pragma nb_function(fragment, starOcculterFragment)

#ifndef NB_CONSTANT_30
#define NB_CONSTANT_30 false
#endif
#ifndef NB_CONSTANT_31
#define NB_CONSTANT_31 false
#endif
const bool starEnhanced = NB_CONSTANT_30;
const bool starChannels = NB_CONSTANT_31;

#ifdef NB_VERTEX
out vec2 vClip;

#ifdef NB_FUNCTION_starBodyVertex
void starBodyVertex() {
    // (-1, -1), (3, -1), (-1, 3): covers the target.
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2) * 2.0 - 1.0;
    vClip = p;
    gl_Position = vec4(p, 0.0, 1.0);
}
#endif

#ifdef NB_FUNCTION_starQuadVertex
layout(std430, binding = NB_VERTEX_BUFFER(0)) readonly buffer StarQuad { vec4 rect; } quad;

void starQuadVertex() {
    vec2 p = vec2((gl_VertexID & 1) == 0 ? quad.rect.x : quad.rect.z, (gl_VertexID & 2) == 0 ? quad.rect.y : quad.rect.w);
    vClip = p;
    gl_Position = vec4(p, 0.0, 1.0);
}
#endif
#endif

#ifdef NB_FRAGMENT
// A uniform block, not a storage buffer: its layout is the same under std140, and a CPU rasteriser
// reads a uniform block's values once a draw where it reads a storage buffer's for every pixel.
layout(std140, binding = NB_FRAGMENT_BUFFER(0)) uniform StarUniforms { NB_STAR_UNIFORMS } star;
in vec2 vClip;
layout(location = 0) out vec4 result;

const float pi = 3.14159265;
const float degrees = 57.2957795;

// The ray of this pixel in the Sun's body frame.
vec3 starRay() {
    float t = star.viewParams.x;
    return normalize(-star.back.xyz + star.right.xyz * (vClip.x * t * star.viewParams.y) + star.up.xyz * (vClip.y * t));
}

// The share of the pixel inside a disc of angular radius `radius` whose centre lies `theta` away.
float discCoverage(float theta, float radius) {
    return clamp((radius - theta) / max(star.viewParams.z, 1e-9) + 0.5, 0.0, 1.0);
}

// The angle between the ray and the direction from the camera to the Sun's centre.
float angleFromCentre(vec3 dir, vec3 camera) {
    vec3 toCentre = -camera / max(length(camera), 1e-9);
    return atan(length(cross(dir, toCentre)), dot(dir, toCentre));
}

#ifdef NB_FUNCTION_starBodyFragment
layout(location = NB_FRAGMENT_TEXTURE(0, 0)) uniform sampler2D whiteLight0;
layout(location = NB_FRAGMENT_TEXTURE(1, 0)) uniform sampler2D whiteLight1;
layout(location = NB_FRAGMENT_TEXTURE(2, 0)) uniform sampler2D filamentMap;
layout(location = NB_FRAGMENT_TEXTURE(3, 2)) uniform sampler2DArray granulationTiles;
layout(location = NB_FRAGMENT_TEXTURE(4, 0)) uniform sampler2D channelA0;
layout(location = NB_FRAGMENT_TEXTURE(5, 0)) uniform sampler2D channelA1;
layout(location = NB_FRAGMENT_TEXTURE(6, 0)) uniform sampler2DArray sequenceFrames;
layout(location = NB_FRAGMENT_TEXTURE(7, 0)) uniform sampler2D sheetA;
layout(location = NB_FRAGMENT_TEXTURE(8, 0)) uniform sampler2D channelB0;
layout(location = NB_FRAGMENT_TEXTURE(9, 0)) uniform sampler2D channelB1;
layout(location = NB_FRAGMENT_TEXTURE(10, 0)) uniform sampler2D sheetB;
layout(location = NB_FRAGMENT_TEXTURE(11, 1)) uniform sampler2D lookUp;
layout(location = NB_FRAGMENT_TEXTURE(12, 0)) uniform sampler2D halphaMap;

// A point of the surface.
struct Surface {
    vec3 p;        // unit vector, body frame
    vec2 lonLat;   // degrees
    float mu;      // cosine between the surface normal and the direction to the camera
    float lodDeg;  // the pixel's footprint on the surface, degrees
};

// Where a layer places the point (x along longitude from the layer's origin, y from its northern edge)
// and how much of the layer shows there (its blend margin fades its edges); a map spanning every
// longitude wraps instead of fading.
vec3 layerPlace(NBStarLayer layer, vec2 lonLat) {
    if (layer.flags == 0u || layer.sizeDeg.x <= 0.0 || layer.sizeDeg.y <= 0.0) return vec3(0.0);
    float x = mod(lonLat.x - layer.originDeg.x, 360.0) / layer.sizeDeg.x;
    float y = 1.0 - (lonLat.y - layer.originDeg.y) / layer.sizeDeg.y;
    float m = max(layer.blendMargin, 1e-4);
    float wx = layer.sizeDeg.x >= 359.9 ? 1.0 : smoothstep(0.0, m, min(x, 1.0 - x));
    float wy = smoothstep(0.0, m, min(y, 1.0 - y));
    return vec3(x, y, wx * wy);
}

float layerLod(NBStarLayer layer, float footprintDeg) {
    float texel = max(min(layer.texelDeg.x, layer.texelDeg.y), 1e-9);
    return clamp(log2(max(footprintDeg / texel, 1e-6)), 0.0, layer.maxLod);
}

// A layer's value at the surface point, with its weight.
vec2 sampleLayer(NBStarLayer layer, sampler2D map, Surface s) {
    vec3 at = layerPlace(layer, s.lonLat);
    if (at.z <= 0.0) return vec2(0.0);
    return vec2(textureLod(map, at.xy, layerLod(layer, s.lodDeg)).r, at.z);
}

// Where a ray meets a plane through the Sun's centre (normal the basis's third column), as the plane's
// x and y in solar radii; w is 0 when the ray does not meet it in front of the camera.
vec3 planePoint(vec3 camera, vec3 dir, mat3 basis) {
    vec3 n = basis[2];
    float d = dot(dir, n);
    if (abs(d) < 1e-6) return vec3(0.0);
    float t = -dot(camera, n) / d;
    if (t <= 0.0) return vec3(0.0);
    vec3 q = camera + t * dir;
    return vec3(dot(q, basis[0]), dot(q, basis[1]), 1.0);
}

// An image on a plane placed by its rect (origin and size in the descriptor's angle pairs): its value
// and whether the point lies on it.
vec2 sampleSheet(NBStarLayer layer, sampler2D map, vec3 at) {
    if (layer.flags == 0u || at.z <= 0.0 || layer.sizeDeg.x <= 0.0 || layer.sizeDeg.y <= 0.0) return vec2(0.0);
    vec2 uv = vec2((at.x - layer.originDeg.x) / layer.sizeDeg.x, 1.0 - (at.y - layer.originDeg.y) / layer.sizeDeg.y);
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) return vec2(0.0);
    return vec2(textureLod(map, uv, 0.0).r, 1.0);
}

// The limb-darkening law of the three colours at mu. A colour whose coefficients are all zero (its
// row missing from the star block) follows the standard solar row.
vec3 limbDarkening(float mu) {
    const float standard[6] = float[6](0.3, 1.4, -1.8, 2.3, -1.6, 0.45);
    vec3 sum = vec3(0.0), fallback = vec3(0.0), used = vec3(0.0);
    float m = 1.0;
    for (int k = 0; k < 6; ++k) {
        vec3 a = star.limbDarkening[k].xyz;
        sum += a * m;
        fallback += standard[k] * m;
        used = max(used, vec3(notEqual(a, vec3(0.0))));
        m *= mu;
    }
    return max(mix(vec3(fallback), sum, used), vec3(0.0));
}

// How a brightness ratio measured at the first wavelength shows at the three display wavelengths: a
// change of temperature scales each by the Planck law's logarithmic slope there.
vec3 spectralContrast(float ratio) {
    vec4 x = star.spectral;
    vec4 slope = x * exp(x) / max(exp(x) - 1.0, vec4(1e-6));
    float l = log(max(ratio, 1e-4));
    return exp(l * slope.yzw / max(slope.x, 1e-6));
}

// The white-light brightness of the surface relative to the quiet photosphere.
float whiteLightMaps(Surface s) {
    float value = 1.0;
    vec2 base = sampleLayer(star.whiteLight[0], whiteLight0, s);
    if (base.y > 0.0) value = mix(value, base.x * star.wlMax, base.y);
    vec2 detail = sampleLayer(star.whiteLight[1], whiteLight1, s);
    if (detail.y > 0.0) value = mix(value, detail.x * star.wlMax, detail.y);
    return value;
}

// Granulation tiles around the detail centre, fading out where a tile is smaller than a few pixels.
float granulation(Surface s) {
    float facing = dot(s.p, star.detailCentre.xyz);
    if (facing <= 0.0 || star.tileRsun <= 0.0 || star.granulationFrames < 1.0) return 1.0;
    vec2 uv = vec2(dot(s.p, star.detailEast.xyz), dot(s.p, star.detailNorth.xyz)) / star.tileRsun;
    float footprint = s.lodDeg / degrees / star.tileRsun;
    float show = (1.0 - smoothstep(0.02, 0.1, footprint)) * smoothstep(0.0, 0.3, facing);
    if (show <= 0.0) return 1.0;
    float t = star.granulationClock / max(star.frameSeconds, 1e-3);
    float frame = mod(floor(t), star.granulationFrames);
    float next = mod(frame + 1.0, star.granulationFrames);
    float g = mix(texture(granulationTiles, vec3(uv, frame)).r, texture(granulationTiles, vec3(uv, next)).r, fract(t));
    return 1.0 + show * star.granulationContrast * 0.3 * (g - 0.5);
}

// The white-light radiance of a surface point.
vec3 whiteLight(Surface s) {
    float ratio = whiteLightMaps(s);
    ratio *= 1.0 + star.faculaGain * max(ratio - 1.0, 0.0) * (1.0 - s.mu) * 4.0;
    if (starEnhanced) {
        if ((star.flags & NB_STAR_FILAMENTS) != 0u) {
            vec2 f = sampleLayer(star.filaments, filamentMap, s);
            ratio *= 1.0 - star.filamentGain * f.y * (1.0 - f.x);
        }
        if ((star.flags & NB_STAR_GRANULATION) != 0u) ratio *= granulation(s);
    }
    vec3 contrast = starEnhanced ? spectralContrast(ratio) : vec3(ratio);
    return star.radiance.rgb * limbDarkening(s.mu) * contrast;
}

// What the white light is divided by: the brightest colour of the disc's centre (the quiet photosphere
// seen face-on) where it lies beyond what the display shows, else 1. Far brighter than anything it lights,
// the disc would otherwise clip channel by channel into a flat white disc without its limb and its
// images; the sky's small disc keeps its colour and its darker limb the same way.
float overExposure() {
    vec3 centre = star.radiance.rgb * limbDarkening(1.0);
    return max(max(centre.r, max(centre.g, centre.b)), 1.0);
}

// One channel's display value at the pixel (-1 where it shows nothing), from its maps, its sequence,
// its sheet and its off-limb glow.
float channelValue(NBStarChannel c, sampler2D map0, sampler2D map1, sampler2D sheet, bool onDisc, Surface s,
                   vec3 camera, vec3 dir, float impact) {
    float data = -1.0;
    if (onDisc) {
        vec2 a = sampleLayer(c.layer0, map0, s);
        vec2 b = sampleLayer(c.layer1, map1, s);
        if (a.y > 0.0) data = a.x;
        if (b.y > 0.0) data = data < 0.0 ? b.x : mix(data, b.x, b.y);
        if (c.discSequence.flags == NB_STAR_SEQUENCE_DISC) {
            vec3 at = layerPlace(c.discSequence, s.lonLat);
            if (at.z > 0.0) {
                float lod = layerLod(c.discSequence, s.lodDeg);
                float fa = textureLod(sequenceFrames, vec3(at.xy, c.frameA), lod).r;
                float fb = textureLod(sequenceFrames, vec3(at.xy, c.frameB), lod).r;
                data = mix(max(data, 0.0), mix(fa, fb, c.frameMix), at.z);
            }
        }
        if (data >= 0.0) data *= 1.0 + c.limbGain * pow(1.0 - s.mu, 3.0);
    } else if (c.scaleHeight > 0.0) {
        // Above the limb the channel's emission falls with its scale height.
        float h = (impact - 1.0) * star.viewParams.w / c.scaleHeight;
        data = 0.5 * exp(-h);
    }
    if (c.sheetWeight > 0.0) {
        vec3 at = planePoint(camera, dir, star.sheetBasis);
        vec2 sheetValue;
        if (c.discSequence.flags == NB_STAR_SEQUENCE_SHEET) {
            vec2 uv = vec2((at.x - c.sheet.originDeg.x) / max(c.sheet.sizeDeg.x, 1e-9),
                           1.0 - (at.y - c.sheet.originDeg.y) / max(c.sheet.sizeDeg.y, 1e-9));
            bool inside = at.z > 0.0 && all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)));
            float fa = textureLod(sequenceFrames, vec3(uv, c.frameA), 0.0).r;
            float fb = textureLod(sequenceFrames, vec3(uv, c.frameB), 0.0).r;
            sheetValue = inside ? vec2(mix(fa, fb, c.frameMix), 1.0) : vec2(0.0);
        } else {
            sheetValue = sampleSheet(c.sheet, sheet, at);
        }
        if (sheetValue.y > 0.0) data = mix(max(data, 0.0), max(sheetValue.x, c.sheetFloor), c.sheetWeight);
    }
    if (data < 0.0) return -1.0;
    float v = c.rangeDisplay.x + data * (c.rangeDisplay.y - c.rangeDisplay.x);
    float shown = clamp((v - c.rangeDisplay.z) / max(c.rangeDisplay.w - c.rangeDisplay.z, 1e-6), 0.0, 1.0);
    return pow(shown, max(c.displayGamma, 1e-3));
}

vec3 channelColour(NBStarChannel c, float value) {
    if (value < 0.0) return vec3(0.0);
    return texture(lookUp, vec2(value, c.lutRow)).rgb;
}

// The H-alpha view on its plane: the chromosphere over the disc and a glow beyond the limb.
vec3 halphaView(vec3 camera, vec3 dir, bool onDisc) {
    vec2 v = sampleSheet(star.halpha, halphaMap, planePoint(camera, dir, star.halphaBasis));
    if (v.y <= 0.0) return vec3(0.0);
    float encoded = v.x * star.halphaColour.w;
    float shown = clamp(0.5 + (encoded - star.displayCentre) * star.displayContrast, 0.0, 1.0);
    return star.halphaColour.rgb * shown * (onDisc ? 1.0 : star.offLimbGain);
}

// A faint grid of every 30 degrees, for checking how the maps sit.
float debugGrid(Surface s) {
    vec2 g = abs(fract(s.lonLat / 30.0 + 0.5) - 0.5) * 30.0;
    return min(g.x, g.y) < s.lodDeg * 1.5 ? 1.0 : 0.0;
}

void starBodyFragment() {
    vec3 camera = star.cameraRsun.xyz;
    vec3 dir = starRay();
    float distance = length(camera);
    float radius = asin(min(1.0 / max(distance, 1.0), 1.0));
    float theta = angleFromCentre(dir, camera);
    float coverage = distance > 1.0 ? discCoverage(theta, radius) : 1.0;
    float impact = distance * sin(min(theta, pi / 2.0)); // closest approach of the ray, solar radii

    Surface s;
    float b = dot(camera, dir);
    float h = b * b - (dot(camera, camera) - 1.0);
    bool onDisc = coverage > 0.0;
    float t = -b - sqrt(max(h, 0.0));
    s.p = normalize(camera + max(t, 0.0) * dir);
    if (h < 0.0) s.p = normalize(camera + (-b) * dir); // the limb point nearest the ray
    s.lonLat = vec2(atan(s.p.y, s.p.x), asin(clamp(s.p.z, -1.0, 1.0))) * degrees;
    s.mu = clamp(dot(s.p, -dir), 0.0, 1.0);
    s.lodDeg = star.viewParams.z * max(t, distance - 1.0) / max(s.mu, 0.05) * degrees;

    vec3 colour = vec3(0.0);
    if (onDisc && star.whiteWeight > 0.0) colour += star.whiteWeight * whiteLight(s) / overExposure() * coverage;
    if (starChannels) {
        NBStarChannel a = star.channels[0];
        NBStarChannel c = star.channels[1];
        if (a.weight > 0.0)
            colour += a.weight * channelColour(a, channelValue(a, channelA0, channelA1, sheetA, onDisc, s, camera, dir, impact));
        if (c.weight > 0.0)
            colour += c.weight * channelColour(c, channelValue(c, channelB0, channelB1, sheetB, onDisc, s, camera, dir, impact));
    }
    if (star.filterWeight > 0.0 && onDisc) {
        float grey = dot(whiteLight(s), vec3(0.0, 1.0, 0.0)) * star.filterGain;
        colour += star.filterWeight * vec3(grey) * coverage;
    }
    if (star.halphaWeight > 0.0) colour += star.halphaWeight * halphaView(camera, dir, onDisc);
    if ((star.flags & NB_STAR_DEBUG) != 0u && onDisc) colour = mix(colour, vec3(0.0, 1.0, 0.0), 0.5 * debugGrid(s));

    float alpha = (star.flags & NB_STAR_SPACE_QUAD) != 0u ? coverage : 1.0;
    result = vec4(colour, alpha);
    // The disc's depth in reversed depth; beyond the disc the farthest.
    float depth = 0.0;
    if (onDisc && h >= 0.0) {
        vec3 offset = (camera + t * dir - camera) * star.viewParams.w;
        vec4 eye = vec4(dot(offset, star.right.xyz), dot(offset, star.up.xyz), dot(offset, star.back.xyz), 1.0);
        vec4 clip = star.proj * eye;
        depth = clamp(clip.z / max(clip.w, 1e-30), 0.0, 1.0);
    }
    gl_FragDepth = depth;
}
#endif

#ifdef NB_FUNCTION_starOcculterFragment
layout(std430, binding = NB_FRAGMENT_BUFFER(1)) readonly buffer Occulter { vec4 disc; } occulter;

void starOcculterFragment() {
    vec3 camera = star.cameraRsun.xyz;
    float distance = length(camera);
    float theta = angleFromCentre(starRay(), camera);
    // The disc stands at the Sun's centre, facing the camera.
    float radius = atan(occulter.disc.x / max(distance, 1e-6));
    float opacity = distance > occulter.disc.x ? discCoverage(theta, radius) * occulter.disc.y : occulter.disc.y;
    result = vec4(0.0, 0.0, 0.0, opacity);
}
#endif
#endif
