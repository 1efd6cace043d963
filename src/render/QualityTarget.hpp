#pragma once

#include "platform/gpu/CommandCounters.hpp"
#include "platform/view/Geometry.hpp"

#include <memory>
#include <optional>

namespace render {

/// What the quality control can change of the picture.
struct QualityLevel {
    /// The share of the screen's pixels frames render at (the view is sized from it).
    double renderScale = 1;
    /// The surface detail tier, 0 to 2.
    int detailTier = 2;
    /// The extra ground levels of the clipmap.
    int groundLevels = 6;
    /// The clipmap's coarseness: 1 (or 2 on a low-end device) and its doublings.
    double coarseness = 1;

    bool operator==(const QualityLevel&) const = default;
};

/// What the latest frames cost and showed.
struct FrameStatistics {
    /// The size the latest frame rendered at.
    platform::Size drawableSize;
    /// GPU seconds of the latest completed frame, and their smoothed value.
    double gpuSeconds = 0;
    double smoothedGPUSeconds = 0;
    /// Ground blocks the latest terrain frame drew.
    int blocks = 0;
    /// The smoothed height of the ground under the camera, when the ground probe has one.
    std::optional<double> groundHeight;
    /// The GPU calls of the latest committed frame, in all and by pass (the group each pass's work
    /// sits in is the pass's name); none before the first frame. Shared with the frame's command
    /// buffer, so that reading the statistics copies nothing.
    std::shared_ptr<const gpu::GroupedCounters> gpuCounters;
};

/// The renderer as the quality control sees it: it reads the current level, applies a new one and
/// reads the frame statistics, nothing else.
class QualityTarget {
public:
    virtual ~QualityTarget() = default;
    virtual QualityLevel qualityLevel() const = 0;
    virtual void applyQualityLevel(const QualityLevel& level) = 0;
    virtual FrameStatistics frameStatistics() const = 0;
    /// Whether a GPU stall is in progress at media time `now` or ended less than `within` seconds ago.
    virtual bool stalled(double now, double within) const = 0;
};

} // namespace render
