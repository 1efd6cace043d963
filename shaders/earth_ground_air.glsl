// The air in front of the Earth's ground at each of a frame's ground vertices, worked out ahead of the
// terrain draw from the points the ground's vertices kernel placed, for the terrain vertex function to
// read instead of marching the air itself (include/nb_earth_vertex_air.glsl): one thread per vertex.
//
// Bindings: buffer 0 the frame record, buffer 1 the Earth's record, buffer 2 the ground's vertices (one
// vec4 per vertex, the point first); textures 0 the transmittance and 1 the multiple-scattering table,
// with sampler 0, and image 2 the result (earthVertexAirTexels texels of a row per vertex, a row per
// block instance: include/nb_earth_vertex_air.glsl).
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"
#include "include/nb_earth.glsl"

#pragma nb_function(kernel, earthGroundAirKernel)

layout(local_size_x = 64) in;
layout(std140, binding = NB_KERNEL_BUFFER(0)) uniform FrameBlock { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_KERNEL_BUFFER(1)) uniform EarthBlock { NB_EARTH_UNIFORMS } earth;
layout(std430, binding = NB_KERNEL_BUFFER(2)) readonly buffer GroundVertices { vec4 groundVertices[]; };
layout(location = NB_KERNEL_TEXTURE(0, 0)) uniform sampler2D earthTransmittance;
layout(location = NB_KERNEL_TEXTURE(1, 0)) uniform sampler2D earthMultiScatter;
layout(location = NB_KERNEL_IMAGE(2), rgba32f) uniform writeonly image2D groundAir;
// The march reads no sky irradiance.
#define earthIrradiance earthTransmittance
#include "include/nb_earth_atmosphere.glsl"
#include "include/nb_earth_vertex_air.glsl"

void earthGroundAirKernel() {
    if (any(greaterThanEqual(gl_GlobalInvocationID, nb_gridSize))) return;
    uint i = gl_GlobalInvocationID.x;
    EarthVertexAir air = earthVertexAir(groundVertices[i].xyz, frame.sunENU.xyz);
    vec4 texels[earthVertexAirTexels] = earthVertexAirPacked(air);
    ivec2 at = earthVertexAirTexel(i);
    for (int k = 0; k < earthVertexAirTexels; ++k) imageStore(groundAir, at + ivec2(k, 0), texels[k]);
}
