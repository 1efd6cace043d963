#pragma once

#include <array>
#include <cstdint>
#include <string_view>

/// The function constants the program builds its shaders with: one index, one type, one name and one
/// default each, the same for every shader. A pipeline sets a constant by its name here
/// (`constants.setBool(gpu::constant::lowEnd, true)`); a shader reads it only through one line
/// `const <type> <name> = NB_CONSTANT_<index>;` after its default
/// (`#ifndef NB_CONSTANT_<index>` / `#define NB_CONSTANT_<index> <default>`), with this table's name and
/// default. A test holds every shader to the table, and another every source file to the names.
namespace gpu::constant {

enum class Type : std::uint8_t { boolean, uint32 };

struct FunctionConstant {
    std::uint32_t index;
    Type type;
    std::string_view name;
    std::uint32_t defaultValue; // false = 0, true = 1
};

// The ground's variants (terrain, the models drawn with it, the ground's vertex kernel, the layer caches)
inline constexpr std::uint32_t detailTiles = 0;   // bool: surface-detail tiles
inline constexpr std::uint32_t detailTier = 1;    // uint: detail tier 0..2
inline constexpr std::uint32_t cloudDeck = 2;     // bool: the cloud deck's variant
inline constexpr std::uint32_t modelsVariant = 3; // bool: drawn for the model renderer
inline constexpr std::uint32_t hazeVariant = 8;   // bool: under a haze (ground, sky bodies, stars)
// bool: a plume's march or splat; no shader reads it, it keeps their programs apart
inline constexpr std::uint32_t plumeVariant = 9;
inline constexpr std::uint32_t giantEnhanced = 10; // bool: a giant's enhanced look
inline constexpr std::uint32_t giantRings = 11;    // bool: a giant drawn with its rings
inline constexpr std::uint32_t polarTwin = 12;     // bool: the ground's polar twin
inline constexpr std::uint32_t debugViews = 13;    // bool: debug views
inline constexpr std::uint32_t lowEnd = 14;        // bool: the low-end device class
inline constexpr std::uint32_t cloudVeilFromTable = 15; // bool: the Earth's sky takes the cloud veil's air from a table
inline constexpr std::uint32_t ejectionRollOff = 16; // bool: the ejections' composite rolls its light off towards white
inline constexpr std::uint32_t lowEndTerrain = 20; // uint: the lowEndTerrain setting's bits
inline constexpr std::uint32_t belowDeck = 21;     // bool: the ground's below-deck twin
inline constexpr std::uint32_t tableTextures = 22; // bool: the haze table also written to 3D textures
inline constexpr std::uint32_t shaderBits = 23;    // uint: the performance options' shader bits
inline constexpr std::uint32_t earthEffects = 24;  // bool: the Earth's ground effects
inline constexpr std::uint32_t canyonTwin = 25;    // bool: the Earth ground's canyon twin
inline constexpr std::uint32_t groundLayers = 26;  // uint: the ground layers drawn, 0..5
inline constexpr std::uint32_t layerCacheOn = 27;  // bool: the ground's vertex kernel reads the height cache
inline constexpr std::uint32_t earthAirPerVertex = 28; // bool: the Earth ground's air worked out at the vertices
inline constexpr std::uint32_t colourCacheAlone = 29; // bool: the ground's colour from the colour cache alone
inline constexpr std::uint32_t starEnhanced = 30;  // bool: the Sun's enhanced surface
inline constexpr std::uint32_t starChannels = 31;  // bool: the Sun's one- and two-channel layers
inline constexpr std::uint32_t earthAirFromKernel = 32; // bool: with 28, the vertices read the ground air kernel's
inline constexpr std::uint32_t horizonHalfSteps = 33; // bool: the haze sky's horizon marched in half the steps
inline constexpr std::uint32_t meshEnhanced = 40;  // bool: a mesh body's enhanced look
inline constexpr std::uint32_t levelFade = 42;     // bool: a mesh body fading between levels
inline constexpr std::uint32_t upscaleFilter = 50; // uint: the upscale's filter

inline constexpr auto table = std::to_array<FunctionConstant>({
    {detailTiles, Type::boolean, "detailTiles", 0},
    {detailTier, Type::uint32, "detailTier", 0},
    {cloudDeck, Type::boolean, "cloudDeck", 0},
    {modelsVariant, Type::boolean, "modelsVariant", 0},
    {hazeVariant, Type::boolean, "hazeVariant", 0},
    {plumeVariant, Type::boolean, "plumeVariant", 0},
    {giantEnhanced, Type::boolean, "giantEnhanced", 0},
    {giantRings, Type::boolean, "giantRings", 0},
    {polarTwin, Type::boolean, "polarTwin", 0},
    {debugViews, Type::boolean, "debugViews", 0},
    {lowEnd, Type::boolean, "lowEnd", 0},
    {cloudVeilFromTable, Type::boolean, "cloudVeilFromTable", 0},
    {ejectionRollOff, Type::boolean, "ejectionRollOff", 0},
    {lowEndTerrain, Type::uint32, "lowEndTerrain", 0},
    {belowDeck, Type::boolean, "belowDeck", 0},
    {tableTextures, Type::boolean, "tableTextures", 0},
    {shaderBits, Type::uint32, "shaderBits", 0},
    {earthEffects, Type::boolean, "earthEffects", 0},
    {canyonTwin, Type::boolean, "canyonTwin", 0},
    {groundLayers, Type::uint32, "groundLayers", 5},
    {layerCacheOn, Type::boolean, "layerCacheOn", 0},
    {earthAirPerVertex, Type::boolean, "earthAirPerVertex", 0},
    {colourCacheAlone, Type::boolean, "colourCacheAlone", 0},
    {starEnhanced, Type::boolean, "starEnhanced", 0},
    {starChannels, Type::boolean, "starChannels", 0},
    {earthAirFromKernel, Type::boolean, "earthAirFromKernel", 0},
    {horizonHalfSteps, Type::boolean, "horizonHalfSteps", 0},
    {meshEnhanced, Type::boolean, "meshEnhanced", 0},
    {levelFade, Type::boolean, "levelFade", 0},
    {upscaleFilter, Type::uint32, "upscaleFilter", 4},
});

/// The table's entry for an index, or nullptr.
constexpr const FunctionConstant* find(std::uint32_t index) {
    for (const auto& entry : table)
        if (entry.index == index) return &entry;
    return nullptr;
}

} // namespace gpu::constant
