// The overlay pass: each layer of the overlay that draws something keeps its own texture
// (premultiplied) and is laid down as one quad with its place, transform and opacity, over the
// finished frame or into a group's target. The pipeline blends with one and one minus the alpha.
#include "include/nb_bindings.glsl"

#pragma nb_function(vertex, overlayVertex)
#pragma nb_function(fragment, overlayFragment)

#ifdef NB_VERTEX
// One quad (48 bytes): the unit square onto target pixels (x' = a x + c y + tx, y' = b x + d y + ty,
// y down), the target's size, the part of the texture the square shows and the opacity.
layout(std140, binding = NB_VERTEX_BUFFER(0)) uniform OverlayQuad {
    vec4 axes;       // a, b, c, d
    vec4 offsetSize; // tx, ty, target width, target height
    vec4 region;     // u and v at the far corner, opacity, unused
} quad;

out vec2 uv;
out float opacity;

void overlayVertex() {
    vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
    vec2 pixel = vec2(quad.axes.x * corner.x + quad.axes.z * corner.y, quad.axes.y * corner.x + quad.axes.w * corner.y)
               + quad.offsetSize.xy;
    vec2 ndc = pixel / quad.offsetSize.zw * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
    uv = corner * quad.region.xy;
    opacity = quad.region.z;
}
#endif

#ifdef NB_FRAGMENT
layout(location = NB_FRAGMENT_TEXTURE(0, 0)) uniform sampler2D layerTexture;
in vec2 uv;
in float opacity;
layout(location = 0) out vec4 result;

void overlayFragment() { result = texture(layerTexture, uv) * opacity; }
#endif
