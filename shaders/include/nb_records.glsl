// The records the program shares with its shaders (prefix NB), mirrored from their C++ declarations
// with explicit offsets. Each record is a members macro to place inside a buffer block:
//     layout(std430, binding = NB_VERTEX_BUFFER(1)) readonly buffer FrameBlock { NB_FRAME_UNIFORMS } frame;
// Records used as array elements are plain structs in std430 layout. Every record here has a table
// test (tests/support/gpu/RecordHarness.hpp) that reads each field back through a compute shader.

#ifndef NB_RECORDS_GLSL
#define NB_RECORDS_GLSL

#endif
