// A comet in the sky of a terrain site: one triangle over the screen at the farthest depth, so that it
// shows only where nothing nearer was drawn, screen-blended over the sky. Each pixel's view direction
// (east-north-up) goes through the record's image-plane matrix to the comet's gnomonic plane; the inner
// image where it covers the point, else the wide one, gives the dust, gas and ion components (red,
// green and blue), tinted by their colours. The atmosphere dims the light along the direction (the
// elevation sine floored), the frame's exposure and the comet's scale set its brightness, the gas
// value's saturation pulls the colour towards its luminance, and in a dark-adapted eye the rods take
// over part of the colour.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"
#include "include/nb_comet.glsl"

#pragma nb_function(vertex, cometVertex)
#pragma nb_function(fragment, cometFragment)

#ifdef NB_VERTEX
out vec2 vClip;

void cometVertex() {
    // (-1, -1), (3, -1), (-1, 3): covers the target.
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2) * 2.0 - 1.0;
    vClip = p;
    gl_Position = vec4(p, 0.0, 1.0);
}
#endif

#ifdef NB_FRAGMENT
layout(std140, binding = NB_FRAGMENT_BUFFER(0)) uniform FragmentFrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_FRAGMENT_BUFFER(1)) uniform CometRecord { NB_COMET } comet;
#include "include/nb_sky.glsl"

layout(location = NB_FRAGMENT_TEXTURE(0, 0)) uniform sampler2D wideImage;
layout(location = NB_FRAGMENT_TEXTURE(1, 0)) uniform sampler2D innerImage;
layout(location = 0) out vec4 result;
in vec2 vClip;

const vec3 cometLuma = vec3(0.2126, 0.7152, 0.0722);

// The image's texture coordinate of an image-plane point, with .z 1 inside the rectangle; rows run from
// the top edge (vMax) down.
vec3 cometImageCoord(vec2 uv, vec4 rect) {
    vec2 size = vec2(rect.y - rect.x, rect.w - rect.z);
    if (size.x == 0.0 || size.y == 0.0) return vec3(0.0);
    vec2 st = vec2((uv.x - rect.x) / size.x, 1.0 - (uv.y - rect.z) / size.y);
    bool inside = all(greaterThanEqual(st, vec2(0.0))) && all(lessThanEqual(st, vec2(1.0)));
    return vec3(st, inside ? 1.0 : 0.0);
}

void cometFragment() {
    vec3 dir = nb_viewDirection(vClip);
    vec3 p = comet.enuToTex * dir;
    if (p.z <= 0.05) discard;
    vec2 uv = p.xy / p.z;
    vec3 innerAt = cometImageCoord(uv, comet.innerRect);
    vec3 wideAt = cometImageCoord(uv, comet.wideRect);
    vec3 components;
    if (innerAt.z > 0.0) components = texture(innerImage, innerAt.xy).rgb;
    else if (wideAt.z > 0.0) components = texture(wideImage, wideAt.xy).rgb;
    else discard;
    components = max(components, vec3(0.0));

    vec3 colour = comet.dust.rgb * components.r + comet.gas.rgb * components.g + comet.ion.rgb * components.b;
    float luma = dot(colour, cometLuma);
    colour = mix(vec3(luma), colour, comet.gas.w);
    // Rods: below a few hundredths of a cd/m2 the eye loses colour and sees the blue-weighted light.
    if (comet.rod.w > 0.5 && comet.mesopic.z > 0.0) {
        float rods = comet.params.z * comet.params.y / (comet.params.y + max(comet.mesopic.y, 0.0));
        float rodLight = dot(components * comet.rod.xyz, vec3(dot(comet.dust.rgb, cometLuma),
                                                               dot(comet.gas.rgb, cometLuma),
                                                               dot(comet.ion.rgb, cometLuma)));
        colour = mix(colour, vec3(rodLight) * vec3(0.85, 0.95, 1.15), clamp(rods, 0.0, 1.0));
    }
    vec3 transmission = exp(-comet.extinction.rgb / max(dir.z, comet.extinction.w));
    vec3 light = colour * transmission * comet.dust.w * comet.params.x;
    if (comet.params.w > 0.5) {
        // Debug view: the inner rectangle red, the wide one blue, over the light.
        light += innerAt.z > 0.0 ? vec3(0.25, 0.0, 0.0) : vec3(0.0, 0.0, 0.25);
    }
    result = vec4(clamp(light, 0.0, 1.0), 0.0);
}
#endif
