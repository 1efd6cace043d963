// Diagnostic kernels.
#include "include/nb_bindings.glsl"

#pragma nb_function(kernel, testSpinKernel)

#ifdef NB_FUNCTION_testSpinKernel
// Keeps one GPU thread busy for the given number of xorshift steps (the low-end class's test stall);
// the result is written out so that the loop cannot be dropped.
layout(local_size_x = 1) in;
layout(std430, binding = NB_KERNEL_BUFFER(0)) readonly buffer Iterations { uint iterations; };
layout(std430, binding = NB_KERNEL_BUFFER(1)) writeonly buffer Spin { uint spin[16]; };

void testSpinKernel() {
    if (any(greaterThanEqual(gl_GlobalInvocationID, nb_gridSize))) return;
    uint x = 2463534242u;
    for (uint i = 0u; i < iterations; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }
    spin[0] = x;
    spin[1] = iterations;
}
#endif
