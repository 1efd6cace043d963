#pragma once

#include "platform/foundation/Json.hpp"
#include "platform/foundation/JsonBuilder.hpp"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <optional>
#include <vector>

namespace data {

/// The look of one orbit or trajectory line of a space scene. Widths and gaps are in pixels at a
/// drawable height of 1080.
struct SpaceLineStyle {
    /// A line's changes to its default style (the "style" object of an orbit or trajectory of a space
    /// site); every key optional.
    struct Override {
        std::optional<std::vector<double>> colour; ///< used with at least three numbers
        std::optional<double> opacity;
        std::optional<double> widthPx;
        std::optional<bool> followsLabels;
        std::optional<double> bodyGapPx;
        std::optional<double> trail;
        std::optional<double> trailFloor;
        std::optional<double> futureOpacity;
        std::optional<std::vector<double>> edgeOnFade; ///< used with at least two numbers

        static Override decode(const platform::json::Value& v);
        platform::json::Builder encode() const;
    };

    glm::vec3 colour{0.0f};
    float opacity = 0;
    float widthPx = 0;
    bool followsLabels = false;
    float bodyGapPx = 0;
    float trail = 0; ///< e-folding length in revolutions of an orbit's trail; 0 or less: no trail
    float trailFloor = 0;
    float futureOpacity = 0; ///< above 0: a trajectory goes on, fainter, past its end instant
    glm::vec2 edgeOnFade{0.0f};

    /// The defaults of orbit lines and of trajectory lines.
    static const SpaceLineStyle& orbit();
    static const SpaceLineStyle& trajectory();

    /// This style with every key present in `change` replacing its field (a short colour or edge-on
    /// list leaves the field as it is); without an override, this style unchanged.
    SpaceLineStyle resolved(const std::optional<Override>& change) const;
};

} // namespace data
