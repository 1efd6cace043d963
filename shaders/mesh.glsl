// A mesh body: an irregular nucleus or moon drawn from its level-of-detail clusters, lit by the Sun with
// an airless surface's photometry (a Lommel-Seeliger and Lambert mixture with a phase slope and an
// opposition surge), darkened where the sun shadow map says its own relief blocks the Sun. Each vertex
// record is 16 bytes: the position (body-fixed metres) and four bytes holding the unit normal as signed
// bytes and a brightness variation as an unsigned byte. Constant 40 is the enhanced surface mode (fine
// surface detail), 41 the low-end class, 42 the level cross-fade, in which two levels share the screen
// through a dither pattern driven by the fade's progress (fragment buffer 2: progress, +1 incoming or
// -1 outgoing).
//
// The coma of a comet: one triangle covering the screen behind the nucleus, adding the light of a dust
// cloud whose density falls with the square of the distance from the nucleus (as bright as its activity
// Afrho gives, brighter on the sunward side by the asymmetry) and of the lit jets, each a share of the
// same outflow gathered into a cone from its vent, dithered between the frame's 8-bit codes. Both
// columns are worked out in closed form, so the record's sample count is not needed.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"

#pragma nb_function(vertex, meshVertex)
#pragma nb_function(fragment, meshFragment)
#pragma nb_function(vertex, meshShadowVertex)
#pragma nb_function(vertex, meshComaVertex)
#pragma nb_function(fragment, meshComaSkyFragment)

#ifndef NB_CONSTANT_14
#define NB_CONSTANT_14 false
#endif
#ifndef NB_CONSTANT_40
#define NB_CONSTANT_40 false
#endif
#ifndef NB_CONSTANT_42
#define NB_CONSTANT_42 false
#endif

#ifdef NB_VERTEX
layout(std430, binding = NB_VERTEX_BUFFER(0)) readonly buffer MeshVertices { uvec4 records[]; } vertices;
layout(std140, binding = NB_VERTEX_BUFFER(1)) uniform VertexMeshUniforms { NB_MESH_UNIFORMS } mesh;

#if defined(NB_FUNCTION_meshVertex)
out vec3 vPosition;
out vec3 vNormal;
out float vShade;

void meshVertex() {
    // gl_VertexID includes the cluster's base vertex.
    uvec4 record = vertices.records[gl_VertexID];
    vec3 p = uintBitsToFloat(record.xyz);
    vec4 normalBytes = unpackSnorm4x8(record.w);
    vPosition = p;
    vNormal = normalBytes.xyz;
    vShade = unpackUnorm4x8(record.w).w;
    gl_Position = mesh.viewProj * vec4(p - mesh.cameraPos.xyz, 1.0);
}
#endif

#if defined(NB_FUNCTION_meshShadowVertex)
void meshShadowVertex() {
    vec3 p = uintBitsToFloat(vertices.records[gl_VertexID].xyz);
    gl_Position = mesh.shadowMatrix * vec4(p, 1.0);
}
#endif
#endif

#if defined(NB_VERTEX) && defined(NB_FUNCTION_meshComaVertex)
void meshComaVertex() {
    vec2 corner = vec2((gl_VertexID & 1) != 0 ? 3.0 : -1.0, (gl_VertexID & 2) != 0 ? 3.0 : -1.0);
    // At the far plane of the reversed depth: behind everything the frame drew.
    gl_Position = vec4(corner, 0.0, 1.0);
}
#endif

#ifdef NB_FRAGMENT
layout(std140, binding = NB_FRAGMENT_BUFFER(1)) uniform FragmentMeshUniforms { NB_MESH_UNIFORMS } mesh;
layout(location = 0) out vec4 result;
const bool lowEnd = NB_CONSTANT_14;
const bool meshEnhanced = NB_CONSTANT_40;
const bool levelFade = NB_CONSTANT_42;
const float pi = 3.14159265;

float hash12(vec2 p) {
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

float hash13(vec3 p) {
    p = fract(p * 0.1031);
    p += dot(p, p.zyx + 31.32);
    return fract((p.x + p.y) * p.z);
}

float valueNoise(vec3 p) {
    vec3 i = floor(p), f = fract(p);
    f = f * f * (3.0 - 2.0 * f);
    float n000 = hash13(i), n100 = hash13(i + vec3(1, 0, 0)), n010 = hash13(i + vec3(0, 1, 0));
    float n110 = hash13(i + vec3(1, 1, 0)), n001 = hash13(i + vec3(0, 0, 1)), n101 = hash13(i + vec3(1, 0, 1));
    float n011 = hash13(i + vec3(0, 1, 1)), n111 = hash13(i + vec3(1, 1, 1));
    return mix(mix(mix(n000, n100, f.x), mix(n010, n110, f.x), f.y), mix(mix(n001, n101, f.x), mix(n011, n111, f.x), f.y),
               f.z);
}

// The column of a density falling as 1 / r^2 from the nucleus along the ray from o (metres, per metre
// of nucleus radius scale) up to the distance `far`, never closer than the nucleus' own size.
float comaColumn(vec3 o, vec3 d, float core, float far) {
    float s0 = -dot(o, d);
    float b = max(length(o + s0 * d), core);
    return (atan((far - s0) / b) + atan(s0 / b)) / b;
}

// The error function, to 1e-4.
float erfApprox(float x) {
    float x2 = x * x;
    float ax2 = 0.147 * x2;
    return sign(x) * sqrt(1.0 - exp(-x2 * (4.0 / pi + ax2) / (1.0 + ax2)));
}

// The jets' column along the ray from o up to the distance `far`, in the units of comaColumn. A jet
// carries `strength` of the coma's outflow (times its activity) into a cone of Gaussian half-width
// t = tan(opening angle) around its axis: its density is the coma's 1 / r^2 from its vent, gathered
// 4 / t^2 times denser near the axis, so that it thins out away from the vent as the coma does and,
// seen along its axis from inside, adds no more than a bright core around the vent. Seen from the
// vent the ray sweeps the angle u (tan u = distance along the ray from its closest approach b, over
// b), over which ds / r^2 is du / b; the angle from the axis is close to its least value plus the
// distance in u from where that is reached, so the Gaussian integrates to an error function, with no
// march.
float jetColumn(vec3 o, vec3 d, float core, float far) {
    int jetCount = min(int(mesh.coma.w), 16);
    float sum = 0.0;
    for (int j = 0; j < jetCount; ++j) {
        vec4 source = mesh.jets[3 * j], axis = mesh.jets[3 * j + 1];
        float strength = source.w * mesh.jets[3 * j + 2].w;
        float t = max(tan(axis.w), 1e-3);
        vec3 q = o - source.xyz;
        float s0 = -dot(q, d);
        vec3 near = q + s0 * d;
        float b = length(near);
        vec3 across = b > 1e-6 ? near / b : normalize(cross(d, abs(d.x) < 0.9 ? vec3(1, 0, 0) : vec3(0, 1, 0)));
        b = max(b, core);
        float a = dot(axis.xyz, across), c = dot(axis.xyz, d);
        float cosLeast = min(length(vec2(a, c)), 1.0);
        if (cosLeast <= 0.0) continue;
        float least = acos(cosLeast);
        float at = atan(c, a);
        float from = atan(-s0, b), to = atan(far - s0, b);
        float sweep = erfApprox((to - at) / t) - erfApprox((from - at) / t);
        sum += strength * 2.0 * sqrt(pi) / (t * b) * exp(-least * least / (t * t)) * sweep;
    }
    return sum;
}

// The coma's light along the ray from o up to the distance `far`, before the frame's exposure. The
// strength is Afrho / 8 pi, and the column of a 1 / r^2 cloud seen across its whole depth at an impact
// parameter b is pi / b: the reflectance Afrho / (8 b) that defines Afrho. Afrho is quoted in
// centimetres, the body frame is in metres. The coma is shown at the nucleus' display gain, so that
// the two keep the ratio of their reflectances; forward scattering makes it brighter towards the Sun.
vec3 comaLight(vec3 o, vec3 d, float far) {
    float core = max(mesh.comaColour.w * 0.25, 1.0);
    float column = comaColumn(o, d, core, far);
    float jets = meshEnhanced ? jetColumn(o, d, core, far) : 0.0;
    float sunward = 1.0 + mesh.coma.y * dot(d, normalize(mesh.sunDir.xyz));
    const float afRhoUnit = 0.01;
    return mesh.comaColour.rgb * mesh.coma.x * afRhoUnit * mesh.exposure.y * (column + jets) * max(sunward, 0.05);
}

#if defined(NB_FUNCTION_meshFragment)
layout(std430, binding = NB_FRAGMENT_BUFFER(2)) readonly buffer MeshFade { vec2 fade; } fadeState;
layout(location = NB_FRAGMENT_TEXTURE(0, NB_NO_SAMPLER)) uniform sampler2D shadowMap;
in vec3 vPosition;
in vec3 vNormal;
in float vShade;

// The fraction of the Sun that reaches p: 2 x 2 comparisons with the shadow map, from a point moved
// off the surface by more where the Sun grazes it (where a surface would otherwise shadow itself).
float sunlight(vec3 p, vec3 n, float mu0) {
    vec2 size = vec2(textureSize(shadowMap, 0));
    if (size.x < 2.0) return 1.0;
    vec4 s = mesh.shadowMatrix * vec4(p + n * mesh.detail.z * (1.5 + 4.0 * (1.0 - mu0)), 1.0);
    // Row 0 of a texture is the top of the map (y = +1).
    vec2 uv = vec2(s.x * 0.5 + 0.5, 0.5 - s.y * 0.5) * size - 0.5;
    ivec2 base = ivec2(floor(uv));
    vec2 f = uv - vec2(base);
    float lit[4];
    for (int i = 0; i < 4; ++i) {
        ivec2 texel = clamp(base + ivec2(i & 1, i >> 1), ivec2(0), ivec2(size) - 1);
        lit[i] = s.z <= texelFetch(shadowMap, texel, 0).r + 0.002 ? 1.0 : 0.0;
    }
    return mix(mix(lit[0], lit[1], f.x), mix(lit[2], lit[3], f.x), f.y);
}

void meshFragment() {
    if (levelFade) {
        float threshold = hash12(gl_FragCoord.xy);
        bool incoming = fadeState.fade.y > 0.0;
        if (incoming ? threshold >= fadeState.fade.x : threshold < fadeState.fade.x) discard;
    }
    vec3 geometric = normalize(cross(dFdx(vPosition), dFdy(vPosition)));
    vec3 n = length(vNormal) > 0.1 ? normalize(vNormal) : geometric;
    if (dot(n, geometric) < 0.0) geometric = -geometric;
    // Fine relief below the mesh's resolution: bent normals from noise at the detail scale.
    // It fades out where a pixel covers more than the detail's scale, which would only alias.
    float footprint = length(fwidth(vPosition));
    float detailWeight = mesh.detail.x > 0.0 ? clamp(0.5 * mesh.detail.x / max(footprint, 1e-6) - 1.0, 0.0, 1.0) : 0.0;
    if (meshEnhanced && !lowEnd && detailWeight > 0.0) {
        vec3 q = vPosition / mesh.detail.x;
        vec3 g = vec3(valueNoise(q + vec3(17.0, 0, 0)), valueNoise(q + vec3(0, 29.0, 0)), valueNoise(q + vec3(0, 0, 43.0)));
        n = normalize(n + (g - 0.5) * mesh.detail.y * detailWeight);
    }
    vec3 sun = normalize(mesh.sunDir.xyz);
    vec3 toViewer = normalize(mesh.cameraPos.xyz - vPosition);
    float mu0 = max(dot(n, sun), 0.0) * step(0.0, dot(geometric, sun) + 0.2);
    float mu = max(dot(n, toViewer), 0.02);
    float alpha = acos(clamp(dot(sun, toViewer), -1.0, 1.0));
    float lambert = mesh.photometry.x;
    float lommel = mu0 / (mu0 + mu);
    float phase = exp(-mesh.photometry.y * alpha) *
                  (1.0 + mesh.photometry.z * exp(-alpha / max(mesh.photometry.w, 1e-3))) / (1.0 + mesh.photometry.z);
    float reflectance = mesh.colour.a * ((1.0 - lambert) * 2.0 * lommel + lambert * mu0) * phase;
    float light = mu0 > 0.0 ? sunlight(vPosition, geometric, max(dot(geometric, sun), 0.0)) : 0.0;
    float variation = 0.75 + 0.5 * vShade;
    vec3 radiance = mesh.colour.rgb * (reflectance * light * variation * mesh.exposure.y + mesh.exposure.z * mesh.colour.a);
    // The coma between the camera and the surface shines over it as the rest of the coma does over
    // the sky, so that the night side does not stand out of a bright coma as a black cut-out.
    if (meshEnhanced && mesh.coma.x > 0.0) {
        vec3 toSurface = vPosition - mesh.cameraPos.xyz;
        float far = length(toSurface);
        radiance += comaLight(mesh.cameraPos.xyz, toSurface / max(far, 1e-6), far);
    }
    result = vec4(radiance * mesh.exposure.x, 1.0);
}
#endif

#if defined(NB_FUNCTION_meshComaSkyFragment)
// The view ray through this pixel, body-fixed.
vec3 viewRay() {
    vec2 ndc = vec2(gl_FragCoord.x * mesh.screen.x * 2.0 - 1.0, 1.0 - gl_FragCoord.y * mesh.screen.y * 2.0);
    return normalize(mesh.forward.xyz + ndc.x * mesh.screen.z * mesh.screen.w * mesh.right.xyz +
                     ndc.y * mesh.screen.z * mesh.up.xyz);
}

// The frame is stored as 8-bit sRGB: a faint glow falling smoothly with distance would be cut into
// rings of equal code, which a dark scene shows plainly. Each pixel instead picks one of the two codes
// around its value, the upper one with the probability that keeps the mean linear value exact, by a
// fixed per-pixel threshold shared by the three channels (so that no colour fringes form). The coma is
// added to an almost black sky, on which the stored sum is then that code.
float srgbEncode(float linear) {
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * pow(linear, 1.0 / 2.4) - 0.055;
}

float srgbDecode(float code) { return code <= 0.04045 ? code / 12.92 : pow((code + 0.055) / 1.055, 2.4); }

vec3 ditheredToCodes(vec3 linear) {
    float threshold = fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
    vec3 result;
    for (int c = 0; c < 3; ++c) {
        float v = clamp(linear[c], 0.0, 1.0);
        float lower = min(floor(srgbEncode(v) * 255.0), 254.0);
        float below = srgbDecode(lower / 255.0), above = srgbDecode((lower + 1.0) / 255.0);
        float up = clamp((v - below) / max(above - below, 1e-9), 0.0, 1.0);
        result[c] = threshold < up ? above : below;
    }
    return result;
}

void meshComaSkyFragment() {
    vec3 light = comaLight(mesh.cameraPos.xyz, viewRay(), 1e30);
    result = vec4(ditheredToCodes(light * mesh.exposure.x), 0.0);
}
#endif
#endif
