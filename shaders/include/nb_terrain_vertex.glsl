// Where a ground vertex lies and which way its ground faces: the work of the terrain vertex function,
// shared with the kernel that does it for all of a frame's vertices ahead of the draw (a software
// renderer shades vertices on one thread but runs kernels on all of them). Include it after
// include/nb_ground.glsl, the frame record `frame`, the samplers `terrainTileHeight` and
// `regolithTileHeight`, the constants `detailTiles`, `detailTier` and `halfTwin`, and
// include/nb_height_textures.glsl; to read the height layer cache, define NB_LAYER_CACHE after the
// constant `layerCacheOn` and the blocks `layerCacheTexels` and `layerCacheTable`; to take the heights
// of a block's own cells from a workgroup's shared array, define NB_BLOCK_HEIGHTS after declaring
// `blockHeights` (see blockHeight).
#ifndef NB_TERRAIN_VERTEX_GLSL
#define NB_TERRAIN_VERTEX_GLSL

const float degreesPerRadian = 57.29577951;
#include "nb_terrain_block.glsl"
const int levelCentre = 128; // a level grid is 256 x 256 cells; its window is centred on cell 128

#include "nb_ground_heights.glsl"
#include "nb_ellipsoid.glsl"

/// What a kernel's results were worked out with, so that the vertex function takes them only when it
/// would have worked out the same: 1 without the detail tiles, 2 + the detail tier with them. The half
/// twin leaves the regolith tile out, which only detail tiers from 1 on add: below them it works out
/// the same vertices as the kernel, above them it has none.
/// Vertices worked out through the height layer cache get 8 more: the cache holds the heights the layers
/// give, but not to the last bit, and the frame must not depend on which of the two drew it.
const uint groundVertexBaseKey = detailTiles ? (!halfTwin ? 2u + detailTier : detailTier == 0u ? 2u : 0u) : 1u;
#ifdef NB_LAYER_CACHE
const uint groundVertexKey = groundVertexBaseKey == 0u ? 0u : groundVertexBaseKey + (layerCacheOn ? 8u : 0u);
#else
const uint groundVertexKey = groundVertexBaseKey;
#endif

/// The surface-detail relief added near the camera: the terrain tile, and the regolith tile from
/// detail tier 1 on, each fading out where the cells grow too coarse to show it.
float detailHeight(vec2 metres, float cellMetres) {
    if (!detailTiles || frame.terrainTileMetres <= 0.0 || frame.layerCount == 0u) return 0.0;
    vec2 origin = frame.layers[0].regolithOriginM;
    float tile = frame.terrainTileMetres;
    float h = (textureLod(terrainTileHeight, (origin + metres) / tile, 0.0).r - 0.5) * 2.0 * frame.terrainRmsMetres *
              (1.0 - smoothstep(tile / 64.0, tile / 8.0, cellMetres));
    float regolith = frame.regolithTileMetres;
    if (detailTier >= 1u && !halfTwin && regolith > 0.0)
        h += (textureLod(regolithTileHeight, (origin + metres) / regolith, 0.0).r - 0.5) * 2.0 *
             frame.regolithRmsMetres * (1.0 - smoothstep(regolith / 64.0, regolith / 8.0, cellMetres));
    return h;
}

#ifdef NB_LAYER_CACHE
/// The cached height of `cell` of block `b`'s level, when the cache holds the level and the cell lies
/// in the level's window (a neighbour just outside it is worked out as before).
bool layerCacheHeight(NBBlockInstance b, ivec2 cell, float cellScale, out float h) {
    h = 0.0;
    if (!layerCacheOn || b.level >= 32u) return false;
    NBCacheLevel entry = layerCacheTable[b.level];
    int lo = 128 - int(b.halfCells), hi = 128 + int(b.halfCells);
    if ((entry.flags & 1u) == 0u || any(lessThan(cell, ivec2(lo))) || any(greaterThan(cell, ivec2(hi)))) return false;
    ivec2 t = (entry.org + cell) % 264;
    vec2 v = layerCacheTexels[int(entry.slice) * 264 * 264 + t.y * 264 + t.x];
    h = cellScale > 1.5 ? v.y : v.x;
    return true;
}
#endif

/// The ground height at `cell` of the block's level, sampled for cells `cellScale` times the level's
/// own (2 on the window's edge, where the vertices must match the coarser level's).
float vertexHeight(NBBlockInstance b, ivec2 cell, float cellScale) {
#ifdef NB_LAYER_CACHE
    // The low-end class's height cache holds the same heights, worked out ahead by a kernel.
    float cached;
    if (layerCacheHeight(b, cell, cellScale, cached)) return cached;
#endif
    vec2 relRad = b.levelOriginRad + b.spacingRad * vec2(cell);
    return groundHeight(relRad * degreesPerRadian, b.spacingDeg * cellScale);
}

#ifdef NB_BLOCK_HEIGHTS
/// The height of block `b`'s level at `cell`, one of the block's own cells or of the ring around them,
/// as the block's workgroup worked it out into `blockHeights` (35 x 35, from the cell before the
/// block's first on both axes).
float blockHeight(NBBlockInstance b, ivec2 cell) {
    ivec2 i = clamp(cell - b.blockCellOffset + 1, ivec2(0), ivec2(blockCells + 2));
    return blockHeights[i.y * (blockCells + 3) + i.x];
}
#endif

/// The detail relief at `cell`, faded as for cells `cellScale` times the level's own.
float vertexDetail(NBBlockInstance b, ivec2 cell, float cellScale) {
    vec2 relRad = b.levelOriginRad + b.spacingRad * vec2(cell);
    float lat = frame.latRad + relRad.y;
    vec2 metres = frame.radius * vec2(cos(lat) * relRad.x, relRad.y);
    return detailHeight(metres, frame.radius * b.spacingRad * cellScale);
}

/// The normal of a surface rising by `slope` (metres per metre east and north) at a point `relRad`
/// from the camera, in the camera's east-north-up frame: the point's own frame turned by the
/// longitude and latitude between them.
vec3 normalAt(vec2 relRad, vec2 slope) {
    float phiC = frame.latRad, phi = frame.latRad + relRad.y;
    float sinL = sin(relRad.x), cosL = cos(relRad.x);
    float sinC = sin(phiC), cosC = cos(phiC), sinP = sin(phi), cosP = cos(phi);
    vec3 up = vec3(cosP * sinL, cosC * sinP - sinC * cosP * cosL, sinC * sinP + cosC * cosP * cosL);
    vec3 east = vec3(cosL, sinC * sinL, -cosC * sinL);
    vec3 north = cross(up, east);
    return normalize(up - slope.x * east - slope.y * north);
}


/// The cell of vertex `vertex` (0 .. blockVertices - 1, row by row) of block `b` in its level grid.
ivec2 blockVertexCell(NBBlockInstance b, int vertex) {
    return b.blockCellOffset + ivec2(vertex % (blockCells + 1), vertex / (blockCells + 1));
}

/// The ground at vertex `vertex` of block `b`: its point `p` in the camera's east-north-up frame and
/// the ground's normal there.
void groundVertex(NBBlockInstance b, int vertex, out vec3 p, out vec3 normal) {
    ivec2 cell = blockVertexCell(b, vertex);
    int lo = levelCentre - int(b.halfCells), hi = levelCentre + int(b.halfCells);

    // On the window's edge every second vertex lies halfway along an edge of the coarser level around
    // it: it takes the mean of its neighbours' heights, so that the two levels meet without cracks. The
    // edge's vertices sample the heights as the coarser level does (its mip level and detail fade), or
    // the two would disagree by the difference between the mip levels.
    // The normal comes from the heights of the neighbours on either side (without the detail relief,
    // which the fragments add), so that the light varies smoothly across the cells rather than by
    // facet. Taken from the vertex and its neighbours east and north alone, it would be the slope half
    // a cell east and north of the vertex: where a cliff of the height layer is a texel or two wide,
    // the vertices on it and those beside it would take turns, and its light would break into a row of
    // teeth along the wall. In the vertex function all heights come through one loop, so that the
    // lookups are compiled once.
    ivec2 along = ivec2(0);
    if ((cell.x == lo || cell.x == hi) && (cell.y & 1) == 1) along = ivec2(0, 1);
    else if ((cell.y == lo || cell.y == hi) && (cell.x & 1) == 1) along = ivec2(1, 0);
    bool edge = cell.x == lo || cell.x == hi || cell.y == lo || cell.y == hi;
    float cellScale = edge ? 2.0 : 1.0;
    int own = along == ivec2(0) ? 1 : 2;
    // The neighbours' heights go to plain variables: an array indexed in the loop would live in
    // memory, which a kernel on a software renderer allocates for every threadgroup.
    float h = 0.0, eastRise = 0.0, northRise = 0.0;
#ifdef NB_BLOCK_HEIGHTS
    // The block's workgroup has the heights of the level's own cells: only the edge's vertices, which
    // sample as the coarser level does, look theirs up.
    if (!edge) h = blockHeight(b, cell);
    else
        for (int k = 0; k < own; ++k)
            h += vertexHeight(b, k == 0 ? cell - along : cell + along, cellScale) / float(own);
    eastRise = blockHeight(b, cell + ivec2(1, 0)) - blockHeight(b, cell - ivec2(1, 0));
    northRise = blockHeight(b, cell + ivec2(0, 1)) - blockHeight(b, cell - ivec2(0, 1));
#else
    for (int k = 0; k < own + 4; ++k) {
        // The neighbours east, north, west and south.
        int side = k - own;
        ivec2 step = side == 0 ? ivec2(1, 0) : side == 1 ? ivec2(0, 1) : side == 2 ? ivec2(-1, 0) : ivec2(0, -1);
        ivec2 at = k == 0 ? cell - along : k < own ? cell + along : cell + step;
        float hk = vertexHeight(b, at, k < own ? cellScale : 1.0);
        if (k < own) h += hk / float(own);
        else if (side == 0) eastRise += hk;
        else if (side == 1) northRise += hk;
        else if (side == 2) eastRise -= hk;
        else northRise -= hk;
    }
#endif
    // The detail relief in a loop of its own over the vertex's own points: inside the loop above, a
    // software renderer that shades vertices in lock step would compute it at the neighbours as well.
    float detail = 0.0;
    for (int k = 0; k < own; ++k) detail += vertexDetail(b, k == 0 ? cell - along : cell + along, cellScale) / float(own);

    vec2 relRad = b.levelOriginRad + b.spacingRad * vec2(cell);
    p = placeOnEllipsoid(relRad, h + detail);
    float northMetres = frame.radius * b.spacingRad;
    float eastMetres = max(northMetres * cos(frame.latRad + relRad.y), 1e-3);
    normal = normalAt(relRad, vec2(eastRise, northRise) / vec2(2.0 * eastMetres, 2.0 * northMetres));
}

/// A unit normal in 32 bits: its octahedral projection, two signed 16-bit numbers.
uint packGroundNormal(vec3 n) {
    vec2 o = n.xy / (abs(n.x) + abs(n.y) + abs(n.z));
    if (n.z < 0.0) o = (1.0 - abs(o.yx)) * vec2(o.x >= 0.0 ? 1.0 : -1.0, o.y >= 0.0 ? 1.0 : -1.0);
    return packSnorm2x16(o);
}

vec3 unpackGroundNormal(uint bits) {
    vec2 o = unpackSnorm2x16(bits);
    vec3 n = vec3(o, 1.0 - abs(o.x) - abs(o.y));
    if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    return normalize(n);
}

#endif
