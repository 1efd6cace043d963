// Kernels of the GPU layer tests.
#include "include/nb_bindings.glsl"

#pragma nb_function(kernel, fillKernel)
#pragma nb_function(kernel, imageKernel)
#pragma nb_function(kernel, doubleKernel)
#pragma nb_function(kernel, brokenKernel)
#pragma nb_function(kernel, shiftKernel)
#pragma nb_function(kernel, groupsKernel)

#ifdef NB_FUNCTION_fillKernel
layout(local_size_x = 8) in;
layout(std430, binding = NB_KERNEL_BUFFER(0)) writeonly buffer Out { uint values[]; };
layout(std430, binding = NB_KERNEL_BUFFER(1)) readonly buffer Params { uint add; };
void fillKernel() {
    if (gl_GlobalInvocationID.x >= nb_gridSize.x) return;
    values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x * 3u + add;
}
#endif

#ifdef NB_FUNCTION_imageKernel
layout(local_size_x = 4, local_size_y = 4) in;
layout(location = NB_KERNEL_IMAGE(0), rgba8) uniform writeonly image2D target;
void imageKernel() {
    uvec2 p = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(p, nb_gridSize.xy))) return;
    imageStore(target, ivec2(p), vec4(float(p.x) / 255.0, float(p.y) / 255.0, 1, 1));
}
#endif

#ifdef NB_FUNCTION_doubleKernel
layout(local_size_x = 4) in;
layout(std430, binding = NB_KERNEL_BUFFER(0)) buffer Data { uint data[]; };
void doubleKernel() {
    if (gl_GlobalInvocationID.x >= nb_gridSize.x) return;
    data[gl_GlobalInvocationID.x] *= 2u;
}
#endif

#ifdef NB_FUNCTION_brokenKernel
layout(local_size_x = 1) in;
void brokenKernel() { this is not glsl; }
#endif

#ifdef NB_FUNCTION_shiftKernel
// One link of a chain: each thread reads its neighbour's value of the step before.
layout(local_size_x = 8) in;
layout(std430, binding = NB_KERNEL_BUFFER(0)) readonly buffer In { uint previous[]; };
layout(std430, binding = NB_KERNEL_BUFFER(1)) writeonly buffer Next { uint next[]; };
void shiftKernel() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= nb_gridSize.x) return;
    next[i] = previous[(i + 1u) % nb_gridSize.x] * 3u + i;
}
#endif

#ifdef NB_FUNCTION_groupsKernel
// Writes the threadgroup count of an indirect dispatch: x from the parameter, y and z 1.
layout(local_size_x = 1) in;
layout(std430, binding = NB_KERNEL_BUFFER(0)) writeonly buffer Arguments { uint groups[3]; };
layout(std430, binding = NB_KERNEL_BUFFER(1)) readonly buffer Count { uint count; };
void groupsKernel() {
    groups[0] = count;
    groups[1] = 1u;
    groups[2] = 1u;
}
#endif
