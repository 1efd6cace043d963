// The models' sun shadow map, read by the lit models and by the model variants of the terrain. Include
// it after the model uniforms `models` and a declaration of the map `modelShadowMap` (read with
// texelFetch).
#ifndef NB_MODEL_SHADOW_GLSL
#define NB_MODEL_SHADOW_GLSL

/// The share of the Sun that reaches `p` (camera frame, metres) past the models: 2 x 2 depth
/// comparisons, blended bilinearly, from a point moved a few texels along the normal `n` so that a
/// surface does not shadow itself.
float modelSunlight(vec3 p, vec3 n) {
    if (models.shadowFlag == 0u) return 1.0;
    vec2 size = vec2(textureSize(modelShadowMap, 0));
    if (size.x < 2.0) return 1.0;
    vec4 s = models.shadowMatrix * vec4(p + n * models.shadowTexel * 2.0, 1.0);
    if (any(greaterThan(abs(s.xy), vec2(1.0))) || s.z > 1.0) return 1.0;
    // Row 0 of a texture is the top of the map (y = +1).
    vec2 uv = vec2(s.x * 0.5 + 0.5, 0.5 - s.y * 0.5) * size - 0.5;
    ivec2 base = ivec2(floor(uv));
    vec2 f = uv - vec2(base);
    float bias = 2.0 * models.shadowTexel / max(models.shadowDepthRange, 1e-3);
    float lit[4];
    for (int i = 0; i < 4; ++i) {
        ivec2 texel = clamp(base + ivec2(i & 1, i >> 1), ivec2(0), ivec2(size) - 1);
        lit[i] = s.z <= texelFetch(modelShadowMap, texel, 0).r + bias ? 1.0 : 0.0;
    }
    return mix(mix(lit[0], lit[1], f.x), mix(lit[2], lit[3], f.x), f.y);
}

#endif
