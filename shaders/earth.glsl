// The Earth seen from space: a sphere of one Earth radius at earthDisc.xyz (east-north-up, in Earth
// radii), its day map lit by the Sun's direction at the Earth, clouds from the auxiliary map's green
// channel and city lights from its red channel on the night side, drawn premultiplied over the sky
// with an antialiased limb.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"

#pragma nb_function(vertex, earthVertex)
#pragma nb_function(fragment, earthFragment)

#ifdef NB_VERTEX
layout(std140, binding = NB_VERTEX_BUFFER(0)) uniform VertexFrameUniforms { NB_FRAME_UNIFORMS } frame;
#else
layout(std140, binding = NB_FRAGMENT_BUFFER(0)) uniform FragmentFrameUniforms { NB_FRAME_UNIFORMS } frame;
#endif
#include "include/nb_sky.glsl"

#ifdef NB_VERTEX
out vec2 vClip;

void earthVertex() {
    vec2 corner = nb_stripCorner(gl_VertexID);
    float halfPixels = frame.earthDisc.w * 1.05 / max(frame.drawable.z, 1e-9) + 2.0;
    gl_Position = nb_spriteAround(normalize(frame.earthDisc.xyz), corner, halfPixels);
    vClip = gl_Position.xy;
}
#endif

#ifdef NB_FRAGMENT
layout(location = NB_FRAGMENT_TEXTURE(0, 0)) uniform sampler2D earthDay;
layout(location = NB_FRAGMENT_TEXTURE(1, 0)) uniform sampler2D earthAux;
in vec2 vClip;
layout(location = 0) out vec4 result;

const float pi = 3.14159265;

void earthFragment() {
    vec3 d = nb_viewDirection(vClip);
    vec3 centre = frame.earthDisc.xyz;
    float b = dot(d, centre);
    float disc = b * b - (dot(centre, centre) - 1.0);
    // Antialiased limb: the ray's miss distance against the pixel's angular size.
    float missAngle = sqrt(max(-disc, 0.0)) / max(length(centre), 1e-6);
    float coverage = disc >= 0.0 ? 1.0 : clamp(1.0 - missAngle / max(frame.drawable.z, 1e-9), 0.0, 1.0);
    if (coverage <= 0.0 || b <= 0.0) discard;
    vec3 normal = normalize(d * (b - sqrt(max(disc, 0.0))) - centre);

    mat3 bodyToENU = frame.earthRotation;
    vec3 body = transpose(bodyToENU) * normal;
    vec2 uv = vec2(atan(body.y, body.x) / (2.0 * pi) + 0.5, 0.5 - asin(clamp(body.z, -1.0, 1.0)) / pi);
    vec3 day = texture(earthDay, uv).rgb;
    vec4 aux = texture(earthAux, uv);

    float mu0 = dot(normal, frame.earthSun.xyz);
    float lit = max(mu0, 0.0);
    vec3 ground = mix(day, vec3(frame.earthCloudAlbedo), aux.g);
    vec3 radiance = ground * lit * frame.earthSun.w / pi;
    // The lights' radiance is on the day side's scale (sunlight 1): next to the lit side they are faint.
    radiance += vec3(1.0, 0.8, 0.55) * aux.r * frame.drawable.w * smoothstep(0.05, -0.1, mu0);
    result = vec4(radiance * frame.exposure * frame.sun.w * coverage, coverage);
}
#endif
