// The planets and moons of a site's sky drawn as discs: a sphere of angular radius centre.w in the
// direction centre.xyz, covering the screen rectangle rect, its texture (or colour) lit by the Sun's
// direction seen from the body (sun.xyz, illuminance factor sun.w) with the Lommel-Seeliger and
// Lambert law of airless bodies or the Minnaert law (exponent misc.y) of the others, drawn
// premultiplied over the sky with an antialiased limb. Function constant 8 marks the haze variant.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"

#pragma nb_function(vertex, skyPlanetVertex)
#pragma nb_function(fragment, skyPlanetFragment)

#ifndef NB_CONSTANT_8
#define NB_CONSTANT_8 false
#endif

#ifdef NB_VERTEX
layout(std430, binding = NB_VERTEX_BUFFER(1)) readonly buffer VertexSkyBody { NB_SKY_BODY } body;
out vec2 vClip;

void skyPlanetVertex() {
    vec2 corner = vec2((gl_VertexID & 1) == 0 ? body.rect.x : body.rect.z, (gl_VertexID & 2) == 0 ? body.rect.y : body.rect.w);
    vClip = corner;
    gl_Position = vec4(corner, 0.0, 1.0);
}
#endif

#ifdef NB_FRAGMENT
layout(std430, binding = NB_FRAGMENT_BUFFER(0)) readonly buffer FragmentFrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std430, binding = NB_FRAGMENT_BUFFER(1)) readonly buffer FragmentSkyBody { NB_SKY_BODY } body;
#include "include/nb_sky.glsl"
layout(location = NB_FRAGMENT_TEXTURE(0, 0)) uniform sampler2D surface;
in vec2 vClip;
layout(location = 0) out vec4 result;

const float pi = 3.14159265;

void skyPlanetFragment() {
    vec3 d = nb_viewDirection(vClip);
    float radius = max(body.centre.w, 1e-9);
    vec3 centre = normalize(body.centre.xyz) / sin(radius);
    float b = dot(d, centre);
    float disc = b * b - (dot(centre, centre) - 1.0);
    float missAngle = sqrt(max(-disc, 0.0)) / length(centre);
    float coverage = disc >= 0.0 ? 1.0 : clamp(1.0 - missAngle / max(frame.drawable.z, 1e-9), 0.0, 1.0);
    if (coverage <= 0.0 || b <= 0.0) discard;
    vec3 normal = normalize(d * (b - sqrt(max(disc, 0.0))) - centre);

    uint flags = uint(body.misc.x);
    float mu0 = dot(normal, normalize(body.sun.xyz));
    float mu = max(dot(normal, -d), 0.02);
    float reflectance = 0.0;
    if (mu0 > 0.0) {
        float k = body.misc.y;
        reflectance = (flags & NB_SKY_BODY_AIRLESS) != 0u ? 0.4 * mu0 + 1.2 * mu0 / (mu0 + mu)
                                                           : pow(max(mu0, 1e-4), k) * pow(mu, k - 1.0);
    }
    vec3 albedo = vec3(1.0);
    if ((flags & NB_SKY_BODY_TEXTURED) != 0u) {
        vec3 local = transpose(body.bodyToENU) * normal;
        vec2 uv = vec2(atan(local.y, local.x) / (2.0 * pi) + 0.5, 0.5 - asin(clamp(local.z, -1.0, 1.0)) / pi);
        vec3 code = texture(surface, uv).rgb;
        albedo = (flags & NB_SKY_BODY_LINEAR_CODES) != 0u ? code : pow(code, vec3(2.2));
    }
    vec3 radiance = albedo * body.colour.rgb * reflectance * body.sun.w;
    result = vec4(radiance * frame.exposure * coverage, coverage);
}
#endif
