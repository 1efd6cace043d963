#pragma once

#include "data/decoders/SpaceLineStyle.hpp"
#include "gpu/NBSpaceLine.hpp"
#include "platform/view/Geometry.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstddef>
#include <optional>
#include <vector>

namespace data {
struct SpaceFrameInput;
}

namespace space {

/// The orbit and trajectory lines of space frames: curves sampled at knots, refined where their
/// projection departs from the chord, faded and gapped around their bodies, written camera-relative as
/// segments. Keeps its draw items and sample parameters between frames, so a frame allocates little.
class SpaceLines {
public:
    /// A line of the frame, drawn with the style whose opacity is the line's effective one.
    struct DrawItem {
        int first = 0;
        int count = 0;
        data::SpaceLineStyle style;
    };

    /// A line that a pass queues for the current frame: heliocentric points with one alpha each (or all
    /// 1), drawn as given.
    struct QueuedLine {
        std::vector<glm::dvec3> points;
        std::optional<std::vector<double>> alphas;
        data::SpaceLineStyle style;
    };

    static constexpr std::size_t segmentCapacity = 16384;

    SpaceLines() { items_.reserve(64); }

    /// Builds a frame's lines into `out` (room for `segmentCapacity` segments): the site's orbits, its
    /// trajectories, then the `queued` lines (which it empties); `segments` is set to the segments
    /// written. The items stay valid until the next build.
    const std::vector<DrawItem>& build(const data::SpaceFrameInput& input, const glm::dmat4& viewProj,
                                       platform::Size drawable, gpu::NBSpaceLineSegment* out,
                                       std::vector<QueuedLine>& queued, int& segments);
    /// The items of the last build.
    const std::vector<DrawItem>& items() const { return items_; }

private:
    std::vector<DrawItem> items_;
    std::vector<double> knots_; // a curve's sample parameters, kept between frames
};

} // namespace space
