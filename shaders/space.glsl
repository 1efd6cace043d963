// The orbit and trajectory lines of space frames: every segment of the slot's segment buffer becomes a
// screen-aligned quad of the line's width in pixels, its ends cut at the near plane, with smooth edges.
// Colour comes premultiplied by the line's opacity, the segment's alphas and the edge coverage.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"

#pragma nb_function(vertex, spaceLineVertex)
#pragma nb_function(fragment, spaceLineFragment)

#ifdef NB_VERTEX
layout(std430, binding = NB_VERTEX_BUFFER(0)) readonly buffer Segments { NBSpaceLineSegment segments[]; };
layout(std430, binding = NB_VERTEX_BUFFER(1)) readonly buffer LineItemVertex { NBSpaceLineItem value; } vertexItem;
#define item vertexItem.value
out float vAlpha;
out float vAcross; // pixels from the line's centre
out float vAlong;  // pixels from the segment's start
flat out float vHalfWidth;
flat out float vSpan; // the segment's length in pixels

void spaceLineVertex() {
    NBSpaceLineSegment s = segments[NB_INSTANCE_ID];
    vec4 a = item.viewProj * vec4(s.start, 1.0);
    vec4 b = item.viewProj * vec4(s.end, 1.0);
    float alphaA = s.startAlpha, alphaB = s.endAlpha;
    // Cut the segment where it passes behind the near plane (w is the distance along the view).
    float nearW = max(item.nearPlane, 1e-3);
    if (a.w < nearW && b.w < nearW) {
        gl_Position = vec4(2.0, 2.0, 0.0, 1.0); // nothing of it is in front
        vAlpha = 0.0;
        vAcross = 0.0;
        vAlong = 0.0;
        vHalfWidth = 0.0;
        vSpan = 0.0;
        return;
    }
    if (a.w < nearW) {
        float f = (nearW - a.w) / (b.w - a.w);
        a = mix(a, b, f);
        alphaA = mix(alphaA, alphaB, f);
    } else if (b.w < nearW) {
        float f = (nearW - b.w) / (a.w - b.w);
        b = mix(b, a, f);
        alphaB = mix(alphaB, alphaA, f);
    }
    vec2 halfSize = 0.5 * item.drawable;
    vec2 pa = a.xy / a.w * halfSize, pb = b.xy / b.w * halfSize;
    vec2 along = pb - pa;
    float span = max(length(along), 1e-6);
    vec2 dir = along / span;
    vec2 normal = vec2(-dir.y, dir.x);
    // Half the width drawn (at least a pixel, see the fragment) plus a pixel for the smooth edge; the
    // ends reach out as far.
    float halfWidth = 0.5 * max(item.widthPx, 0.5);
    float reach = max(halfWidth, 1.0) + 1.0;
    int corner = gl_VertexID; // 0, 1, 2, 3 as a strip: (a, -), (a, +), (b, -), (b, +)
    bool atEnd = corner >= 2;
    float side = (corner & 1) == 0 ? -1.0 : 1.0;
    vec2 p = (atEnd ? pb : pa) + normal * side * reach + dir * (atEnd ? 0.5 : -0.5);
    vAlpha = atEnd ? alphaB : alphaA;
    vAcross = side * reach;
    vAlong = atEnd ? span + 0.5 : -0.5;
    vHalfWidth = halfWidth;
    vSpan = span;
    gl_Position = vec4(p / halfSize, 0.0, 1.0);
}
#endif

#ifdef NB_FRAGMENT
layout(std430, binding = NB_FRAGMENT_BUFFER(1)) readonly buffer LineItemFragment { NBSpaceLineItem value; } fragmentItem;
#define item fragmentItem.value
in float vAlpha;
in float vAcross;
in float vAlong;
flat in float vHalfWidth;
flat in float vSpan;
layout(location = 0) out vec4 result;

void spaceLineFragment() {
    // The share of the pixel the line covers. A line thinner than two pixels is spread over two and
    // fades by its width instead: drawn in its own width, one crossing the pixel grid at a slant would
    // light one pixel where it passes through its centre and two dim ones where it passes between, a
    // row of beads rather than a line.
    float drawn = max(vHalfWidth, 1.0);
    float coverage = clamp(drawn + 0.5 - abs(vAcross), 0.0, 1.0) * vHalfWidth / drawn;
    // Along the segment its ends fade over the pixel they reach into, where the next segment of the
    // line fades in: the joints, where both quads overlap, are lit as much as the rest of the line.
    coverage *= clamp(0.5 + vAlong, 0.0, 1.0) * clamp(0.5 + vSpan - vAlong, 0.0, 1.0);
    float a = clamp(item.opacity * vAlpha * coverage, 0.0, 1.0);
    result = vec4(item.colour * a, a);
}
#endif
