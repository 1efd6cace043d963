// The ground height the terrain mesh is displaced by and the ground probe measures. Include it after
// include/nb_ground.glsl, the frame record `frame` and a declaration of
//     float heightTexel(int layer, vec2 uv, float lod); // the layer's height texture, 0..1 or raw metres
// which reads the stage's height textures.

/// The ground height (metres above the reference radius) at a point relative to the camera: the
/// height layers in order, each covering the ones before it; the mip level follows the cell size.
/// `uncovered` is the share of the point no layer with a usable height covers.
float groundHeight(vec2 relDeg, float cellDeg, out float uncovered) {
    // From the top layer down, so that the layers a covering one hides are never sampled.
    float h = 0.0, remaining = 1.0;
    for (int i = 4; i >= 0 && remaining > 0.0; --i) {
        if (uint(i) >= frame.layerCount) continue;
        NBLayer l = frame.layers[i];
        if ((l.flags & NB_LAYER_HEIGHT) == 0u) continue;
        vec3 c = layerCoverage(l, relDeg);
        if (c.z <= 0.0) continue;
        float lod = clamp(log2(max(cellDeg / max(l.texelDeg.y, 1e-12), 1.0)), 0.0, l.heightMaxLod);
        float layerHeight = l.heightOffset + l.heightScale * heightTexel(i, c.xy, lod);
        // A texel that is no height leaves the point to the layers below.
        if (isnan(layerHeight) || isinf(layerHeight)) continue;
        h += remaining * c.z * layerHeight;
        remaining *= 1.0 - c.z;
    }
    uncovered = remaining;
    return h;
}

float groundHeight(vec2 relDeg, float cellDeg) {
    float uncovered;
    return groundHeight(relDeg, cellDeg, uncovered);
}
