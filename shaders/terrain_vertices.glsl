// The ground's vertices of a frame, worked out ahead of the terrain draw: one workgroup of 64 threads
// per visible block instance, writing each of its vertices' point in the camera's east-north-up frame
// and its ground normal, which the terrain vertex function then reads by instance and vertex index.
// The workgroup first works out the heights of the block's cells and of the ring around them once
// each, which the vertices' own heights and their normals (from the neighbours on either side) then
// read: each vertex looking up its own five would sample every height five times.
//
// Bindings: buffer 0 the frame record, buffer 1 the block instances, buffer 2 the result (one vec4 per
// vertex: the point, and the packed normal's bits), in a grid of 64 threads per instance; textures 0
// to 4 the layers' heights with sampler 0, 10 and 12 the detail tiles' heights with sampler 2; with
// constant 27, buffer 3 the height layer cache's slices and buffer 4 its table.
// Function constants: those of the terrain function the results serve that shape its vertices, 0
// (detail tiles), 1 (detail tier) and 26 (layer count), with the same defaults, and 27 (false): read
// the heights through the low-end height layer cache as the vertex function with its bit does.
#include "include/nb_bindings.glsl"
#include "include/nb_records.glsl"
#include "include/nb_ground.glsl"

#pragma nb_function(kernel, terrainVertexKernel)

#ifndef NB_CONSTANT_0
#define NB_CONSTANT_0 false
#endif
#ifndef NB_CONSTANT_1
#define NB_CONSTANT_1 0u
#endif
#ifndef NB_CONSTANT_26
#define NB_CONSTANT_26 5u
#endif
#ifndef NB_CONSTANT_27
#define NB_CONSTANT_27 false
#endif
const uint groundLayers = NB_CONSTANT_26;
#define NB_GROUND_LAYERS int(groundLayers)

const bool detailTiles = NB_CONSTANT_0;
const uint detailTier = NB_CONSTANT_1;
const bool halfTwin = false;

layout(local_size_x = 64) in;
layout(std140, binding = NB_KERNEL_BUFFER(0)) uniform FrameUniforms { NB_FRAME_UNIFORMS } frame;
layout(std430, binding = NB_KERNEL_BUFFER(1)) readonly buffer BlockInstances { NBBlockInstance blocks[]; };
layout(std430, binding = NB_KERNEL_BUFFER(2)) writeonly buffer GroundVertices { vec4 groundVertices[]; };
layout(location = NB_KERNEL_TEXTURE(10, 2)) uniform sampler2D terrainTileHeight;
layout(location = NB_KERNEL_TEXTURE(12, 2)) uniform sampler2D regolithTileHeight;
#define NB_HEIGHT_TEXTURE(layer) NB_KERNEL_TEXTURE(layer, 0)
#include "include/nb_height_textures.glsl"
// Without constant 27 the compiler drops the cache's reads and with them its bindings.
#define NB_LAYER_CACHE 1
const bool layerCacheOn = NB_CONSTANT_27;
layout(std430, binding = NB_KERNEL_BUFFER(3)) readonly buffer LayerCacheTexels { vec2 layerCacheTexels[]; };
layout(std140, binding = NB_KERNEL_BUFFER(4)) uniform LayerCacheTable { NBCacheLevel layerCacheTable[32]; };
#include "include/nb_terrain_block.glsl"
shared float blockHeights[(blockCells + 3) * (blockCells + 3)];
#define NB_BLOCK_HEIGHTS 1
#include "include/nb_terrain_vertex.glsl"

void terrainVertexKernel() {
    // A whole workgroup is one block: all of its threads return here or none does.
    if (gl_WorkGroupID.x * gl_WorkGroupSize.x >= nb_gridSize.x) return;
    uint instance = gl_WorkGroupID.x;
    NBBlockInstance b = blocks[instance];
    const int side = blockCells + 3;
    for (int i = int(gl_LocalInvocationID.x); i < side * side; i += int(gl_WorkGroupSize.x))
        blockHeights[i] = vertexHeight(b, b.blockCellOffset + ivec2(i % side, i / side) - 1, 1.0);
    barrier();
    for (int v = int(gl_LocalInvocationID.x); v < blockVertices; v += int(gl_WorkGroupSize.x)) {
        vec3 p, normal;
        groundVertex(b, v, p, normal);
        uint index = instance * uint(blockVertices) + uint(v);
        groundVertices[index] = vec4(p, uintBitsToFloat(packGroundNormal(normal)));
    }
}
