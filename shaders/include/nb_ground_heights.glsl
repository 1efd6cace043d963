// The ground height the terrain mesh is displaced by and the ground probe measures. Include it after
// include/nb_ground.glsl, the frame record `frame` and a declaration of
//     float heightTexel(int layer, vec2 uv, float lod); // the layer's height texture, 0..1 or raw metres
// which reads the stage's height textures. NB_GROUND_LAYERS, when defined, is the most layers the
// including function reads.
#ifndef NB_GROUND_LAYERS
#define NB_GROUND_LAYERS 5
#endif

/// One height layer's share of the point, added under the layers above it: `remaining` is the share
/// those left uncovered. A texel that is no height leaves the point to the layers below.
void addHeightLayer(int i, vec2 relDeg, float cellDeg, inout float h, inout float remaining) {
    if (i >= NB_GROUND_LAYERS || uint(i) >= frame.layerCount || remaining <= 0.0) return;
    NBLayer l = frame.layers[i];
    if ((l.flags & NB_LAYER_HEIGHT) == 0u) return;
    vec3 c = layerCoverage(l, relDeg);
    if (c.z <= 0.0) return;
    float lod = clamp(log2(max(cellDeg / max(l.texelDeg.y, 1e-12), 1.0)), 0.0, l.heightMaxLod);
    float layerHeight = l.heightOffset + l.heightScale * heightTexel(i, c.xy, lod);
    if (isnan(layerHeight) || isinf(layerHeight)) return;
    h += remaining * c.z * layerHeight;
    remaining *= 1.0 - c.z;
}

/// The ground height (metres above the reference radius) at a point relative to the camera: the
/// height layers in order, each covering the ones before it; the mip level follows the cell size.
/// `uncovered` is the share of the point no layer with a usable height covers.
float groundHeight(vec2 relDeg, float cellDeg, out float uncovered) {
    // From the top layer down, so that the layers a covering one hides are never sampled. Written out
    // layer by layer rather than as a loop: with a constant layer number each call reads one texture,
    // where a loop's layer number makes a software renderer read all five textures at every step.
    float h = 0.0, remaining = 1.0;
    addHeightLayer(4, relDeg, cellDeg, h, remaining);
    addHeightLayer(3, relDeg, cellDeg, h, remaining);
    addHeightLayer(2, relDeg, cellDeg, h, remaining);
    addHeightLayer(1, relDeg, cellDeg, h, remaining);
    addHeightLayer(0, relDeg, cellDeg, h, remaining);
    uncovered = remaining;
    return h;
}

float groundHeight(vec2 relDeg, float cellDeg) {
    float uncovered;
    return groundHeight(relDeg, cellDeg, uncovered);
}
