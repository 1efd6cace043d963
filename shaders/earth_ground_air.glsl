// The air in front of the Earth's ground at each of a frame's ground vertices, worked out ahead of the
// terrain draw from the points the ground's vertices kernel placed, for the terrain vertex function to
// read instead of marching the air itself (include/nb_earth_vertex_air.glsl): one thread per vertex.
//
// Bindings: buffer 0 the frame record, buffer 1 the Earth's record, buffer 2 the ground's vertices (one
// vec4 per vertex, the point first), buffer 3 the result (earthVertexAirFloats floats per vertex, in the
// order of EarthVertexAir's members); textures 0 the transmittance and 1 the multiple-scattering table,
// with sampler 0.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"
#include "include/nb_earth.glsl"

#pragma nb_function(kernel, earthGroundAirKernel)

layout(local_size_x = 64) in;
layout(std140, binding = NB_KERNEL_BUFFER(0)) uniform FrameBlock { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_KERNEL_BUFFER(1)) uniform EarthBlock { NB_EARTH_UNIFORMS } earth;
layout(std430, binding = NB_KERNEL_BUFFER(2)) readonly buffer GroundVertices { vec4 groundVertices[]; };
layout(std430, binding = NB_KERNEL_BUFFER(3)) writeonly buffer GroundAir { float groundAir[]; };
layout(location = NB_KERNEL_TEXTURE(0, 0)) uniform sampler2D earthTransmittance;
layout(location = NB_KERNEL_TEXTURE(1, 0)) uniform sampler2D earthMultiScatter;
// The march reads no sky irradiance.
#define earthIrradiance earthTransmittance
#include "include/nb_earth_atmosphere.glsl"
#include "include/nb_earth_vertex_air.glsl"

void earthGroundAirKernel() {
    if (any(greaterThanEqual(gl_GlobalInvocationID, nb_gridSize))) return;
    uint i = gl_GlobalInvocationID.x;
    EarthVertexAir air = earthVertexAir(groundVertices[i].xyz, frame.sunENU.xyz);
    uint at = i * earthVertexAirFloats;
    vec3 terms[6] = vec3[6](air.light, air.extinction, air.sunRayleigh, air.sunMie, air.moonRayleigh, air.moonMie);
    for (uint k = 0u; k < 6u; ++k) {
        groundAir[at + 3u * k] = terms[k].x;
        groundAir[at + 3u * k + 1u] = terms[k].y;
        groundAir[at + 3u * k + 2u] = terms[k].z;
    }
}
