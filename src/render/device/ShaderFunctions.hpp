#pragma once

#include <string_view>

/// The names under which the giant, ring, comet and label passes look their functions up in the shader
/// library (through the pipeline factory, which may pick a "Static" or half twin). The bindings and
/// records each function expects are documented beside its caller.
namespace render::ShaderFunctions {

// The giant's disc: one triangle covering the screen; bool constants 10 (enhanced) and 11 (rings)
// on the fragment stage.
inline constexpr std::string_view giantVertex = "giantVertex";
inline constexpr std::string_view giantFragment = "giantFragment";
// The ring sheet (one triangle covering the screen) and its particles (four-vertex strips).
inline constexpr std::string_view ringSheetVertex = "ringSheetVertex";
inline constexpr std::string_view ringSheetFragment = "ringSheetFragment";
inline constexpr std::string_view ringParticleVertex = "ringParticleVertex";
inline constexpr std::string_view ringParticleFragment = "ringParticleFragment";
// Culls the ring particles into the draw's instance list (groups of 8 x 8 x 1).
inline constexpr std::string_view ringParticlesCull = "ringParticlesCull";
// The comet, screen-blended over the sky.
inline constexpr std::string_view cometVertex = "cometVertex";
inline constexpr std::string_view cometFragment = "cometFragment";
// One thread per 32-byte label anchor record (at most 32); one float per record, greater than 0 when
// the ground hides the anchor.
inline constexpr std::string_view labelOcclusionKernel = "labelOcclusionKernel";

} // namespace render::ShaderFunctions
