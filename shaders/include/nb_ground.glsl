// Where the ground's layers lie, for points given as longitude and latitude relative to the camera:
// shared by the terrain functions and the ground probe.

/// Where a layer covers a point given relative to the camera: its texture coordinate (row 0 at the
/// layer's northern edge) and its weight, which ramps up over the blend margin inside a regional
/// layer's edges and is 0 outside it.
vec3 layerCoverage(NBLayer l, vec2 relDeg) {
    float east = mod(relDeg.x - l.originRelDeg.x, 360.0);
    vec2 uv = vec2(east / l.sizeDeg.x, (l.originRelDeg.y - relDeg.y) / l.sizeDeg.y);
    if ((l.flags & NB_LAYER_GLOBAL) != 0u) return vec3(uv.x, clamp(uv.y, 0.0, 1.0), 1.0);
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) return vec3(uv, 0.0);
    vec2 inside = min(uv, 1.0 - uv) / max(l.blendMargin, 1e-4);
    return vec3(uv, smoothstep(0.0, 1.0, min(inside.x, inside.y)));
}
