// The haze of a world other than the Earth over its ground (function constant 8, `hazeVariant`),
// included once at the end of the terrain shader, after each stage's frame record. The fragment stage
// lights the ground through the haze above it and veils it with the haze in front, marched per pixel with the block's terrain steps;
// with 0 terrain steps (the low-end class's haze table) the vertex stage reads the veil from the table
// instead, from buffer 7 or from vertex textures 21 to 23.

#ifndef NB_HAZE_GROUND_GLSL
#define NB_HAZE_GROUND_GLSL

#ifdef NB_VERTEX
layout(std140, binding = NB_VERTEX_BUFFER(6)) uniform VertexVolume { NB_VOLUME_UNIFORMS } volume;
#else
layout(std140, binding = NB_FRAGMENT_BUFFER(6)) uniform FragmentVolume { NB_VOLUME_UNIFORMS } volume;
#endif
#include "nb_haze.glsl"
#include "nb_haze_table.glsl"

#ifdef NB_VERTEX
layout(std430, binding = NB_VERTEX_BUFFER(7)) readonly buffer VertexHazeTable { NBHazeCell hazeCells[]; };
layout(location = NB_VERTEX_TEXTURE(21, NB_NO_SAMPLER)) uniform sampler3D hazeTableLight;
layout(location = NB_VERTEX_TEXTURE(22, NB_NO_SAMPLER)) uniform sampler3D hazeTableTransmittance;

// The table goes to textures in the low-end class unless bit 0x10 of `lowEndTerrain` keeps it in
// the buffer.
bool hazeTableInTextures() { return lowEnd && (lowEndTerrain & 0x10u) == 0u; }

void hazeCell(uvec3 cell, out vec3 light, out vec3 transmittance) {
    if (hazeTableInTextures()) {
        light = texelFetch(hazeTableLight, ivec3(cell), 0).rgb;
        transmittance = texelFetch(hazeTableTransmittance, ivec3(cell), 0).rgb;
    } else {
        NBHazeCell c = hazeCells[nb_hazeTableIndex(cell)];
        light = c.inScatter.rgb;
        transmittance = c.transmittance.rgb;
    }
}

void hazeGroundVertex(vec3 p) {
    vHazeLight = vec3(0.0);
    vHazeT = vec3(1.0);
    // Only the low-end class has the table.
    if (!lowEnd || volume.terrainSteps != 0u) return;
    float distance = length(p);
    NBHazeTableTaps taps = nb_hazeTableTaps(p / max(distance, 1e-6), distance);
    vHazeT = vec3(0.0);
    for (int corner = 0; corner < 8; ++corner) {
        float weight;
        vec3 light, transmittance;
        hazeCell(nb_hazeTableCorner(taps, corner, weight), light, transmittance);
        vHazeLight += weight * light;
        vHazeT += weight * transmittance;
    }
}
#endif

#ifdef NB_FRAGMENT

// The ground under the haze: the Sun's light reaches it through the haze above it, the haze's own
// light (its ground colour) fills the shade, ground below the liquid level takes the liquid's colour and
// a share of the haze's light as its reflection; the haze in front veils it.
vec3 hazeGroundColour(vec3 albedo, float diffuse, vec3 up, vec3 sun, float daylight) {
    float distance = length(vPosition);
    float altitude = vAltitude;
    vec3 tauUp = nb_hazeTauUp(altitude);
    vec3 toSun = exp(-tauUp / max(dot(up, sun), 0.05));
    vec3 skyLight = volume.groundDiffuse.rgb * (1.0 - exp(-tauUp)) * daylight + vec3(frame.ambient);
    if (altitude < volume.groundDiffuse.w) {
        albedo = volume.liquidColor.rgb;
        skyLight += volume.liquidColor.w * (1.0 - toSun) * daylight * 0.25;
    }
    vec3 colour = albedo * (frame.sunColor.rgb * diffuse * toSun + skyLight);
    vec3 light = vHazeLight, transmittance = vHazeT;
    if (volume.terrainSteps != 0u) light = nb_hazeMarch(vPosition / max(distance, 1e-6), distance, volume.terrainSteps,
                                                       transmittance);
    return colour * transmittance + light * frame.sunColor.rgb;
}
#endif

#endif
