#pragma once

#include "gpu/NBStarUniforms.hpp"
#include "platform/gpu/Forward.hpp"
#include "space/StarAssets.hpp"
#include "space/StarView.hpp"
#include "space/SunCaption.hpp"

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace space {

/// The Sun renderer's process-wide settings, read once on first use.
struct StarSettings {
    double timeLapse = 1;                     ///< granulation clock speed
    std::int64_t debug = 0;
    double coronaGain = 1;                    ///< factor on the corona's display gain
    std::int64_t proceduralPhotosphere = 0;   ///< granulation and filaments drawn when nonzero
    std::optional<std::string> pinnedChannel; ///< shows this channel alone ("white": white light)
    std::optional<double> pinnedSequence;     ///< holds every sequence at this position
};

/// Texture slots of the Sun draw.
namespace StarTextures {
constexpr std::size_t whiteLight0 = 0, whiteLight1 = 1, filaments = 2, granulation = 3, channelA0 = 4, channelA1 = 5,
                      sequence = 6, sheetA = 7, channelB0 = 8, channelB1 = 9, sheetB = 10, lut = 11, halpha = 12,
                      count = 13;
} // namespace StarTextures

/// Everything one Sun draw needs, composed on the CPU: the uniform block, which pipeline draws it, the
/// textures of its slots (null where the placeholder of the slot's kind goes) and, at Sun sites, the
/// caption.
struct StarFrameBlock {
    gpu::NBStarUniforms uniforms;
    int pipeline = 0; ///< 0 to 3 at Sun sites (enhanced +2, channel +1), 4 in space scenes
    std::array<std::shared_ptr<gpu::Texture>, StarTextures::count> textures;
    std::optional<SunCaption::State> caption;
};

/// The slots that hold image arrays (their placeholder is the two-slice array).
constexpr bool starArraySlot(std::size_t slot) {
    return slot == StarTextures::granulation || slot == StarTextures::sequence;
}

/// Composes one Sun frame: the Sun of radius `radius` (metres) in `sunColour`, seen as `view` says,
/// from the images in `assets`. None when the assets have no look-up table (nothing is drawn).
std::optional<StarFrameBlock> composeStarFrame(const StarAssets& assets, double radius, const StarView& view,
                                               const glm::dvec3& sunColour, const StarSettings& settings);

/// The Sun frames of a Sun site's later moments that draw with another pipeline or other kinds of
/// image than `view`'s own frame and than each other (the moments halfway through and after each
/// channel key's cross-fade), in the order of their moments. A software renderer compiles a pipeline
/// for the kinds of image bound to it at its first draw; drawn while the site waits to fade in, these
/// frames take that compile out of the moment a channel first shows. None in space scenes, without
/// channel keys or without a look-up table.
std::vector<StarFrameBlock> starFramesAhead(const StarAssets& assets, double radius, const StarView& view,
                                            const glm::dvec3& sunColour, const StarSettings& settings);

} // namespace space
