#pragma once

#include "platform/gpu/CommandCounters.hpp"
#include "platform/view/Geometry.hpp"

#include <memory>
#include <optional>
#include <string>

namespace render {

/// What the quality control can change of the picture.
struct QualityLevel {
    /// The share of the screen's pixels (in each direction) frames render at: the scale in effect,
    /// after the floor. The renderer reports it and the floor; both are set by sizing the frames, never
    /// by applying a level.
    double renderScale = 1;
    /// The surface detail tier, 0 to 2.
    int detailTier = 2;
    /// The extra ground levels of the clipmap.
    int groundLevels = 6;
    /// The clipmap's coarseness: 1 (or 2 on a low-end device) and its doublings.
    double coarseness = 1;
    /// The least scale the frames of the normal scale steps render at (0: none): the screen's floor.
    double renderScaleFloor = 0;

    bool operator==(const QualityLevel&) const = default;
};

/// What the latest frames cost and showed.
struct FrameStatistics {
    /// The size the latest frame rendered at.
    platform::Size drawableSize;
    /// GPU seconds of the latest completed frame, and their smoothed value.
    double gpuSeconds = 0;
    double smoothedGPUSeconds = 0;
    /// What the latest terrain frame's clipmap drew: its levels and blocks, and the blocks it culled
    /// below the horizon hole, beyond the horizon and outside the frustum.
    int levels = 0;
    int blocks = 0;
    int culledHole = 0;
    int culledHorizon = 0;
    int culledFrustum = 0;
    /// The smoothed height of the ground under the camera, when the ground probe has one.
    std::optional<double> groundHeight;
    /// The Sun caption the latest frames made: the channel shown and its detail line (empty: none).
    std::string sunChannel;
    std::string sunDetail;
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
