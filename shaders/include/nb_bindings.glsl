// Binding slots of the GPU layer: how a shader names the buffers, textures and samplers that an
// encoder binds by slot. The numbers equal those of src/platform/gpu/Bindings.hpp.
//
// Buffers (std430 storage or std140 uniform blocks, as the shader prefers):
//     layout(std430, binding = NB_FRAGMENT_BUFFER(2)) readonly buffer Frame { ... } frame;
// Sampled textures name their texture slot and the sampler slot they are read with (a texture read
// with two samplers is declared twice):
//     layout(location = NB_FRAGMENT_TEXTURE(0, 1)) uniform sampler2D heights;
//     layout(location = NB_FRAGMENT_TEXTURE(0, NB_NO_SAMPLER)) uniform sampler2D heightsRaw; // texelFetch
// Storage images name their texture slot:
//     layout(location = NB_KERNEL_IMAGE(1), rgba16f) uniform writeonly image2D target;
// Kernels receive the exact grid of a dispatch in nb_gridSize and return for threads outside it:
//     if (any(greaterThanEqual(gl_GlobalInvocationID, nb_gridSize))) return;
// Vertex functions see the base instance of a draw in NB_INSTANCE_ID (gl_InstanceID does not
// include it).

#ifndef NB_BINDINGS_GLSL
#define NB_BINDINGS_GLSL

#define NB_STAGE_VERTEX 0
#define NB_STAGE_FRAGMENT 1
#define NB_STAGE_COMPUTE 2
#define NB_NO_SAMPLER 31

#define NB_VERTEX_BUFFER(slot) (slot)
#define NB_FRAGMENT_BUFFER(slot) (16 + (slot))
#define NB_KERNEL_BUFFER(slot) (slot)

#define NB_TEXTURE_LOCATION(stage, texture, sampler) (1024 + (stage) * 1024 + (texture) * 32 + (sampler))
#define NB_VERTEX_TEXTURE(texture, sampler) NB_TEXTURE_LOCATION(NB_STAGE_VERTEX, texture, sampler)
#define NB_FRAGMENT_TEXTURE(texture, sampler) NB_TEXTURE_LOCATION(NB_STAGE_FRAGMENT, texture, sampler)
#define NB_KERNEL_TEXTURE(texture, sampler) NB_TEXTURE_LOCATION(NB_STAGE_COMPUTE, texture, sampler)

#define NB_IMAGE_LOCATION(stage, texture) (896 + (stage) * 32 + (texture))
#define NB_VERTEX_IMAGE(texture) NB_IMAGE_LOCATION(NB_STAGE_VERTEX, texture)
#define NB_FRAGMENT_IMAGE(texture) NB_IMAGE_LOCATION(NB_STAGE_FRAGMENT, texture)
#define NB_KERNEL_IMAGE(texture) NB_IMAGE_LOCATION(NB_STAGE_COMPUTE, texture)

#ifdef NB_COMPUTE
// The layer sets the grid of a dispatch; an indirect dispatch, whose group count only the GPU knows,
// sets zero and the grid is its whole groups.
layout(location = 0) uniform uvec3 nb_dispatchGrid;
#define nb_gridSize (nb_dispatchGrid.x == 0u ? gl_NumWorkGroups * gl_WorkGroupSize : nb_dispatchGrid)
#endif

#ifdef NB_VERTEX
#ifdef NB_DRAW_PARAMETERS
#define NB_BASE_INSTANCE gl_BaseInstanceARB
#else
#define NB_BASE_INSTANCE 0
#endif
#define NB_INSTANCE_ID (gl_InstanceID + NB_BASE_INSTANCE)
#endif

#endif
