// The haze's tables, computed each frame they are used: the limb sky seen from high above the haze
// (rows of nadir angles between the ground's edge and the haze top, columns of the azimuths in view;
// layer 0 of the single table holds the Sun's light scattered once, with the mean transmittance in w,
// layer 0 of the multiple table the light scattered more often), and the low-end class's haze aerial
// table (nb_haze_table.glsl), to the buffer and, with function constant 22, also to three 3D textures
// for the terrain.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"

#pragma nb_function(kernel, volumeLimbKernel)
#pragma nb_function(kernel, hazeAerialKernel)
#pragma nb_function(kernel, hazeAerialKernelT)

#ifndef NB_CONSTANT_22
#define NB_CONSTANT_22 false
#endif
const bool tableTextures = NB_CONSTANT_22;

#if defined(NB_FUNCTION_hazeAerialKernelT)
layout(local_size_x = 8, local_size_y = 8, local_size_z = 2) in;
#else
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#endif

layout(std140, binding = NB_KERNEL_BUFFER(0)) uniform FrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std140, binding = NB_KERNEL_BUFFER(6)) uniform Volume { NB_VOLUME_UNIFORMS } volume;
#include "include/nb_haze.glsl"

#if defined(NB_FUNCTION_volumeLimbKernel)
layout(location = NB_KERNEL_IMAGE(0), rgba16f) uniform writeonly image2DArray limbSingle;
layout(location = NB_KERNEL_IMAGE(1), rgba16f) uniform writeonly image2DArray limbMultiple;

void volumeLimbKernel() {
    uvec3 id = gl_GlobalInvocationID;
    if (any(greaterThanEqual(id, nb_gridSize))) return;
    float radius = frame.radius, r = radius + frame.cameraAltitude;
    float top = asin(min(1.0, (radius + volume.limbRange.y) / r));
    float low = asin(min(1.0, (radius + volume.limbRange.x) / r));
    float nadir = low + (top - low) * (float(id.x) + 0.5) / max(volume.limbRows, 1.0);
    float azimuth = volume.limbRange.z + (volume.limbRange.w - volume.limbRange.z) * (float(id.y) + 0.5) /
                    max(volume.limbCols, 1.0);
    vec3 d = vec3(sin(nadir) * cos(azimuth), sin(nadir) * sin(azimuth), -cos(nadir));
    vec3 transmittance, multiple;
    vec3 single = nb_hazeMarchSplit(d, 1e30, volume.steps, transmittance, multiple);
    imageStore(limbSingle, ivec3(id.xy, 0), vec4(single, dot(transmittance, vec3(1.0 / 3.0))));
    imageStore(limbMultiple, ivec3(id.xy, 0), vec4(multiple, 1.0));
}
#endif

#if defined(NB_FUNCTION_hazeAerialKernel) || defined(NB_FUNCTION_hazeAerialKernelT)
#include "include/nb_haze_table.glsl"
layout(std430, binding = NB_KERNEL_BUFFER(1)) writeonly buffer HazeTable { NBHazeCell hazeCells[]; };
layout(location = NB_KERNEL_IMAGE(0), rgba16f) uniform writeonly image3D tableInScatter;
layout(location = NB_KERNEL_IMAGE(1), rgba16f) uniform writeonly image3D tableTransmittance;
layout(location = NB_KERNEL_IMAGE(2), rgba16f) uniform writeonly image3D tableSpare;

void writeCell(uvec3 cell) {
    vec3 dir = nb_hazeTableDirection(cell.xy);
    vec3 transmittance;
    vec3 light = nb_hazeMarch(dir, nb_hazeTableDistance(float(cell.z)), 8u, transmittance);
    if (tableTextures) {
        imageStore(tableInScatter, ivec3(cell), vec4(light, 1.0));
        imageStore(tableTransmittance, ivec3(cell), vec4(transmittance, 1.0));
        imageStore(tableSpare, ivec3(cell), vec4(0.0));
    }
    // The buffer is written in either case: the sky grid reads the table from it.
    uint index = nb_hazeTableIndex(cell);
    hazeCells[index].inScatter = vec4(light, 1.0);
    hazeCells[index].transmittance = vec4(transmittance, 1.0);
    hazeCells[index].spare = vec4(0.0);
}
#endif

#if defined(NB_FUNCTION_hazeAerialKernel)
// One thread per direction, every distance in turn.
void hazeAerialKernel() {
    uvec3 id = gl_GlobalInvocationID;
    if (any(greaterThanEqual(id, nb_gridSize))) return;
    for (uint slice = 0u; slice < nb_hazeTableSize.z; ++slice) writeCell(uvec3(id.xy, slice));
}
#endif

#if defined(NB_FUNCTION_hazeAerialKernelT)
// One thread per cell.
void hazeAerialKernelT() {
    uvec3 id = gl_GlobalInvocationID;
    if (any(greaterThanEqual(id, nb_gridSize))) return;
    writeCell(id);
}
#endif
