// The overlay pass: lays the overlay's bitmap (premultiplied, the drawable's size) over the finished
// frame in one full-screen triangle; the pipeline blends it with one and one minus its alpha.
#include "include/nb_bindings.glsl"

#pragma nb_function(vertex, overlayVertex)
#pragma nb_function(fragment, overlayFragment)

#ifdef NB_VERTEX
void overlayVertex() {
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    gl_Position = vec4(p.x * 2.0 - 1.0, 1.0 - p.y * 2.0, 0.0, 1.0);
}
#endif

#ifdef NB_FRAGMENT
layout(location = NB_FRAGMENT_TEXTURE(0, NB_NO_SAMPLER)) uniform sampler2D overlay;
layout(location = 0) out vec4 result;

void overlayFragment() {
    ivec2 size = textureSize(overlay, 0);
    ivec2 at = min(ivec2(gl_FragCoord.xy), size - 1);
    result = texelFetch(overlay, at, 0);
}
#endif
