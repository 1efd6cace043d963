// The five height layers' textures and the function that reads them, as include/nb_ground_heights.glsl
// expects it. Define NB_HEIGHT_TEXTURE(layer) as the stage's location of a layer's height texture
// (sampler 0) before including it.
#ifndef NB_HEIGHT_TEXTURES_GLSL
#define NB_HEIGHT_TEXTURES_GLSL

layout(location = NB_HEIGHT_TEXTURE(0)) uniform sampler2D height0;
layout(location = NB_HEIGHT_TEXTURE(1)) uniform sampler2D height1;
layout(location = NB_HEIGHT_TEXTURE(2)) uniform sampler2D height2;
layout(location = NB_HEIGHT_TEXTURE(3)) uniform sampler2D height3;
layout(location = NB_HEIGHT_TEXTURE(4)) uniform sampler2D height4;

/// Layer `layer`'s height texel at `uv` and mip level `lod`: 0..1, or raw metres.
float heightTexel(int layer, vec2 uv, float lod) {
    switch (layer) {
    case 0: return textureLod(height0, uv, lod).r;
    case 1: return textureLod(height1, uv, lod).r;
    case 2: return textureLod(height2, uv, lod).r;
    case 3: return textureLod(height3, uv, lod).r;
    default: return textureLod(height4, uv, lod).r;
    }
}

#endif
