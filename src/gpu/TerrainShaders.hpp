#pragma once

#include <cstddef>
#include <cstdint>

/// What the program and the shader library agree on for the ground: the function names, the function
/// constants, the binding slots and the sizes of what is bound. Any library put in place of
/// shaders/terrain.glsl and shaders/ground_probe.glsl keeps these. A function missing from the
/// library makes the pipeline factory throw "no function <name>"; the caller logs nothing more and
/// keeps its feature off (the terrain pass draws no ground, the probe never measures).
namespace gpu::terrainShaders {

// ----- Functions ("Static" and "StaticHalf" twins may stand in for each, see the device class) -----
inline constexpr const char* vertexFunction = "terrainVertex";
inline constexpr const char* fragmentFunction = "terrainFragment";
inline constexpr const char* probeKernel = "groundProbeKernel";
inline constexpr const char* vertexKernel = "terrainVertexKernel";

// The function constants of the terrain functions are in gpu/FunctionConstants.hpp.

// ----- Terrain draw: one instanced draw of the clipmap's index list -----
inline constexpr std::uint32_t frameBuffer = 0;      // vertex and fragment: NBFrameUniforms
inline constexpr std::uint32_t instanceBuffer = 1;   // vertex: NBBlockInstance records, by instance
inline constexpr std::uint32_t heightTextures = 0;   // 0..4: the layers' heights (both stages)
inline constexpr std::uint32_t colourTextures = 5;   // 5..9: the layers' colours
inline constexpr std::uint32_t terrainTileTextures = 10; // 10 height (vertex) or its gradient, 11 albedo
inline constexpr std::uint32_t regolithTileTextures = 12; // 12 height (vertex) or its gradient, 13 albedo
inline constexpr std::uint32_t residualTextures = 14; // 14..18: the layers' residuals
inline constexpr std::uint32_t heightSampler = 0;
inline constexpr std::uint32_t colourSampler = 1;
inline constexpr std::uint32_t detailSampler = 2;    // the vertex stage reads the tiles with its own
inline constexpr std::uint32_t cloudTexture = 19;      // fragment, cloud deck: its map or its aerial view
inline constexpr std::uint32_t cloudNoiseTexture = 20; // fragment, cloud deck: the clouds' 3D noise
inline constexpr std::uint32_t volumeBuffer = 6;       // the haze variant's block (both stages)
inline constexpr std::size_t layerCount = 5;
inline constexpr std::size_t blockInstanceBytes = 48;
inline constexpr std::uint32_t groundVerticesBuffer = 2;    // vertex: the kernel's vertices, or any buffer
inline constexpr std::uint32_t groundVerticesKeyBuffer = 3; // vertex: one uint inline, the kernel's key
// The low-end layer caches, read with performance shader bits 2 (heights) and 4 (colours); bound
// empty (a zero table, kMin > kMax) while a cache is off.
inline constexpr std::uint32_t layerCacheBuffer = 8;        // vertex: the height cache's slices
inline constexpr std::uint32_t layerCacheTableBuffer = 9;   // vertex: 32 NBCacheLevel inline
inline constexpr std::uint32_t colourCacheTableBuffer = 10; // fragment: NBColorCache inline
inline constexpr std::uint32_t colourCacheTexture = 22;     // fragment: the colour cache, a 2D array
inline constexpr std::uint32_t colourCacheSampler = 3;

// ----- The ground's vertices ahead of the draw: one workgroup per block instance -----
// Built with the terrain function's constants 0, 1 and 26, and its own 27 for the low-end height layer
// cache; its key (1 without detail tiles, 2 + the detail tier with them, 8 more through the cache)
// tells the vertex function whether the results are the ones it would work out.
inline constexpr std::uint32_t vertexKernelFrameBuffer = 0;    // NBFrameUniforms
inline constexpr std::uint32_t vertexKernelInstanceBuffer = 1; // NBBlockInstance records
inline constexpr std::uint32_t vertexKernelResultBuffer = 2;   // per vertex: point (3 floats), packed normal
inline constexpr std::uint32_t vertexKernelHeightTextures = 0; // 0..4 with the height sampler (0)
inline constexpr std::uint32_t vertexKernelHeightSampler = 0;
inline constexpr std::uint32_t vertexKernelTileSampler = 2;    // the tiles' heights at 10 and 12
inline constexpr std::uint32_t vertexKernelLayerCacheBuffer = 3;       // the height cache's slices
inline constexpr std::uint32_t vertexKernelLayerCacheTableBuffer = 4;  // 32 NBCacheLevel inline
inline constexpr std::uint32_t blockVertices = 33 * 33;
inline constexpr std::size_t groundVertexBytes = 16;
/// The threads of each instance's workgroup: a dispatch of the kernel is of this many threads times the
/// instances, in groups of this many.
inline constexpr std::uint32_t vertexKernelGroup = 64;
/// The key of the kernel built for tier index `tier` (0 real data only, 1 to 3 the detail tier + 1),
/// reading the heights through the height layer cache or not.
constexpr std::uint32_t vertexKernelKey(int tier, bool layerCache = false) {
    return (tier <= 0 ? 1u : static_cast<std::uint32_t>(tier) + 1u) + (layerCache ? 8u : 0u);
}

// ----- Ground probe: one threadgroup of 9 threads, one per point of a 3 x 3 pattern -----
inline constexpr std::uint32_t probeFrameBuffer = 0;    // NBFrameUniforms
inline constexpr std::uint32_t probePatternBuffer = 1;  // 4 floats inline: half-extents, spacing (deg), 0
inline constexpr std::uint32_t probeResultBuffer = 2;   // 9 floats, metres, not a number where uncovered
inline constexpr std::uint32_t probeHeightTextures = 0; // 0..4 with sampler 0
inline constexpr std::uint32_t probeSampler = 0;
inline constexpr std::uint32_t probeThreads = 9;
inline constexpr std::size_t probePatternBytes = 16;
inline constexpr std::size_t probeResultBytes = 64;

} // namespace gpu::terrainShaders
