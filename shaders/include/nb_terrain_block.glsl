// The ground's block: 32 x 32 cells, its vertices row by row. The terrain vertex function, the ground's
// vertices kernel and the kernels that read those vertices by block instance share it.
#ifndef NB_TERRAIN_BLOCK_GLSL
#define NB_TERRAIN_BLOCK_GLSL

const int blockCells = 32;
const int blockVertices = (blockCells + 1) * (blockCells + 1);

#endif
