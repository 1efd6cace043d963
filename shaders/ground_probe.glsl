// The ground probe: the ground height at a 3 x 3 pattern of points around the camera, read back by
// the CPU a few frames later. One thread per point.
//
// Bindings: buffer 0 the frame record, buffer 1 the pattern (four floats: half-extent in longitude
// and in latitude, the sample spacing, all in degrees, and 0), buffer 2 the result (nine floats,
// metres; not a number where no layer covers the point); textures 0 to 4 the layers' heights with
// sampler 0.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"
#include "include/nb_ground.glsl"

#pragma nb_function(kernel, groundProbeKernel)
#pragma nb_function(kernel, groundProbeKernelStatic, groundProbeKernel)
#pragma nb_function(kernel, groundProbeKernelStaticHalf, groundProbeKernel)

layout(local_size_x = 9) in;
layout(std140, binding = NB_KERNEL_BUFFER(0)) uniform FrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std430, binding = NB_KERNEL_BUFFER(1)) readonly buffer Pattern { vec4 pattern; };
layout(std430, binding = NB_KERNEL_BUFFER(2)) writeonly buffer Heights { float heights[16]; };
#define NB_HEIGHT_TEXTURE(layer) NB_KERNEL_TEXTURE(layer, 0)
#include "include/nb_height_textures.glsl"
#include "include/nb_ground_heights.glsl"

void groundProbeKernel() {
    if (any(greaterThanEqual(gl_GlobalInvocationID, nb_gridSize))) return;
    uint i = gl_GlobalInvocationID.x;
    // Row by row from the south-west: the camera's point in the middle, its eight neighbours at the
    // pattern's half-extents, all sampled at the cell size the mesh has at this height.
    vec2 offset = vec2(float(i % 3u) - 1.0, float(i / 3u) - 1.0) * pattern.xy;
    float uncovered;
    float h = groundHeight(offset, pattern.z, uncovered);
    heights[i] = uncovered < 1.0 ? h : uintBitsToFloat(0x7fc00000u);
}
