// The planets and moons of a site's sky drawn as discs: an ellipsoid (polar radius 1 / centre.w) of
// unit radius at centre.xyz (camera-relative east-north-up, in drawn radii), oriented by bodyToENU,
// covering the screen rectangle rect at depth misc.z. Its texture (or tint) is lit from sun.xyz with
// gain sun.w by the Lommel-Seeliger and Lambert law of airless bodies or the Minnaert law (exponent
// rings.w) of the others, with an antialiased limb one pixel (colour.w) wide. A ringed body also
// draws its equatorial rings between rings.x and rings.y body radii from the lit or unlit profile,
// with the planet's shadow on them and theirs on the planet, scaled by rings.z against the disc's
// gain. Drawn premultiplied over the sky. Function constant 8 marks the haze variant, which looks
// through the haze of the volume block.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"

#pragma nb_function(vertex, skyPlanetVertex)
#pragma nb_function(fragment, skyPlanetFragment)

#ifndef NB_CONSTANT_8
#define NB_CONSTANT_8 false
#endif

#ifdef NB_VERTEX
layout(std140, binding = NB_VERTEX_BUFFER(1)) uniform VertexSkyBody { NB_SKY_BODY } body;
out vec2 vClip;

void skyPlanetVertex() {
    vec2 corner = vec2((gl_VertexID & 1) == 0 ? body.rect.x : body.rect.z, (gl_VertexID & 2) == 0 ? body.rect.y : body.rect.w);
    vClip = corner;
    gl_Position = vec4(corner, body.misc.z, 1.0);
}
#endif

#ifdef NB_FRAGMENT
layout(std140, binding = NB_FRAGMENT_BUFFER(0)) uniform FragmentFrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_FRAGMENT_BUFFER(1)) uniform FragmentSkyBody { NB_SKY_BODY } body;
#include "include/nb_sky.glsl"
// Read only by the haze variant; the plain one leaves buffer 6 alone.
layout(std140, binding = NB_FRAGMENT_BUFFER(6)) uniform FragmentVolume { NB_VOLUME_UNIFORMS } volume;
#include "include/nb_haze.glsl"
const bool hazeVariant = NB_CONSTANT_8;
layout(location = NB_FRAGMENT_TEXTURE(0, 0)) uniform sampler2D surface;
layout(location = NB_FRAGMENT_TEXTURE(1, 0)) uniform sampler2D ringLit;
layout(location = NB_FRAGMENT_TEXTURE(2, 0)) uniform sampler2D ringUnlit;
in vec2 vClip;
layout(location = 0) out vec4 result;

const float pi = 3.14159265;

float reflectance(vec3 normal, vec3 sun, vec3 toViewer, uint flags) {
    float mu0 = dot(normal, sun);
    if (mu0 <= 0.0) return 0.0;
    float mu = max(dot(normal, toViewer), 0.02);
    float k = body.rings.w;
    return (flags & NB_SKY_BODY_AIRLESS) != 0u ? 0.4 * mu0 + 1.2 * mu0 / (mu0 + mu)
                                              : pow(max(mu0, 1e-4), k) * pow(mu, k - 1.0);
}

// How much of the Sun the rings hide from a point of the body (body frame, in body radii): the ring
// profile's opacity where the way to the Sun crosses the ring plane between the ring radii.
float ringShadow(vec3 p, vec3 sunBody) {
    if (abs(sunBody.z) < 1e-6) return 0.0;
    float t = -p.z / sunBody.z;
    if (t <= 0.0) return 0.0;
    float r = length((p + t * sunBody).xy);
    if (r < body.rings.x || r > body.rings.y) return 0.0;
    return texture(ringLit, vec2((r - body.rings.x) / max(body.rings.y - body.rings.x, 1e-6), 0.5)).a;
}

// The disc where the ray (origin o, direction dir, body frame) meets the flattened body: its colour and
// coverage in rgb and a (premultiplied), the ray parameter of the hit in t (infinite on a miss).
vec4 discColour(vec3 o, vec3 dir, vec3 sunBody, uint flags, out float t) {
    vec3 squash = vec3(1.0, 1.0, body.centre.w);
    vec3 os = o * squash, ds = dir * squash;
    float a = dot(ds, ds);
    float t0 = -dot(os, ds) / a;
    vec3 closest = os + t0 * ds;
    float h = length(closest);
    float pixel = max(body.colour.w, 1e-9);
    float missAngle = (h - 1.0) / max(length(o), 1.0);
    float coverage = clamp(0.5 - missAngle / pixel, 0.0, 1.0);
    t = 1e30;
    if (coverage <= 0.0 || t0 <= 0.0) return vec4(0.0);
    vec3 hit = h < 1.0 ? os + (t0 - sqrt((1.0 - h * h) / a)) * ds : closest / h;
    if (h < 1.0) t = t0 - sqrt((1.0 - h * h) / a);
    vec3 normalBody = normalize(vec3(hit.xy, hit.z * body.centre.w));
    float lit = reflectance(normalBody, sunBody, -normalize(dir), flags);
    if ((flags & NB_SKY_BODY_RINGS) != 0u) lit *= 1.0 - ringShadow(vec3(hit.xy, hit.z / body.centre.w), sunBody);
    vec3 albedo = body.colour.rgb;
    if ((flags & NB_SKY_BODY_TEXTURED) != 0u) {
        vec3 local = normalize(vec3(hit.xy, hit.z / body.centre.w));
        vec2 uv = vec2(atan(local.y, local.x) / (2.0 * pi) + 0.5, 0.5 - asin(clamp(local.z, -1.0, 1.0)) / pi);
        vec3 code = texture(surface, uv).rgb;
        albedo = (flags & NB_SKY_BODY_LINEAR_CODES) != 0u ? code : pow(code, vec3(2.2));
    }
    return vec4(albedo * lit * body.sun.w * coverage, coverage);
}

// The rings where the ray crosses the equatorial plane: premultiplied colour and opacity, and the ray
// parameter of the crossing (infinite when it misses them).
vec4 ringColour(vec3 o, vec3 dir, vec3 sunBody, out float t) {
    t = 1e30;
    if (abs(dir.z) < 1e-7) return vec4(0.0);
    float tr = -o.z / dir.z;
    vec3 p = o + tr * dir;
    float r = length(p.xy);
    if (tr <= 0.0 || r < body.rings.x || r > body.rings.y) return vec4(0.0);
    t = tr;
    vec2 uv = vec2((r - body.rings.x) / max(body.rings.y - body.rings.x, 1e-6), 0.5);
    bool litSide = sign(o.z) == sign(sunBody.z);
    vec4 profile = litSide ? texture(ringLit, uv) : texture(ringUnlit, uv);
    float mu0 = abs(sunBody.z), mu = abs(dir.z);
    float light = 2.0 * mu0 / (mu0 + mu + 1e-6);
    // The planet's shadow: the ring point's way to the Sun passes through the body.
    float along = dot(p, sunBody);
    if (along < 0.0 && dot(p, p) - along * along < 1.0) light = 0.0;
    float opacity = profile.a;
    return vec4(profile.rgb * light * body.rings.z * body.sun.w * opacity, opacity);
}

void skyPlanetFragment() {
    vec3 d = nb_viewDirection(vClip);
    mat3 toBody = transpose(body.bodyToENU);
    vec3 o = toBody * -body.centre.xyz;
    vec3 dir = toBody * d;
    vec3 sunBody = normalize(toBody * body.sun.xyz);
    uint flags = uint(body.misc.x);
    float tDisc, tRing;
    vec4 disc = discColour(o, dir, sunBody, flags, tDisc);
    vec4 colour = disc;
    if ((flags & NB_SKY_BODY_RINGS) != 0u) {
        vec4 ring = ringColour(o, dir, sunBody, tRing);
        if (tRing < tDisc) colour = ring + disc * (1.0 - ring.a);
        else if (disc.a < 1.0) colour = disc + ring * (1.0 - disc.a);
    }
    if (colour.a <= 0.0) discard;
    if (hazeVariant) {
        // The haze dims the body and lets the sky behind it, which holds the haze's own light, show
        // through.
        vec3 haze = nb_hazeTransmittance(d);
        colour = vec4(colour.rgb * haze, colour.a * dot(haze, vec3(1.0 / 3.0)));
    }
    result = vec4(colour.rgb * frame.exposure, colour.a);
}
#endif
