#pragma once

// What the tour's quality tests drive instead of a renderer and a machine.

#include "render/frame/AdaptiveQuality.hpp"
#include "render/frame/QualityTarget.hpp"
#include "tour/QualityControl.hpp"

#include <cstdint>
#include <vector>

namespace tour::testing {

/// A renderer that only keeps its quality level and records every level it is given.
class FakeRenderer final : public render::QualityTarget {
public:
    render::QualityLevel qualityLevel() const override { return level; }
    void applyQualityLevel(const render::QualityLevel& next) override {
        level = next;
        applied.push_back(next);
    }
    render::FrameStatistics frameStatistics() const override { return {}; }
    bool stalled(double, double) const override { return false; }

    render::QualityLevel level{1, 2, 6, 1};
    std::vector<render::QualityLevel> applied;
};

/// A tour that asks for no change of the quality control: no frames, no view, a standing camera.
class QualityOwner final : public QualityControl::Owner {
public:
    QualityControl::Situation qualitySituation() override { return {}; }
    double altitudeAt(double) const override { return 0; }
    void applyAutoScale() override {}
    double scaleInEffect() const override { return 0; }
    void restartWarming() override {}
    int takeLateFrames() override { return 0; }
    void applyFrameRate() override {}
};

/// A capable machine at a standing clock: one refresh a frame, no performance option on.
inline render::AdaptiveQuality::Environment capableDevice() {
    render::AdaptiveQuality::Environment environment;
    environment.tunables = render::AdaptiveQuality::Tunables::defaults(false);
    environment.now = [] { return 0.0; };
    environment.refreshesPerFrame = [] { return 1; };
    environment.optionMask = [] { return std::uint32_t{0}; };
    return environment;
}

} // namespace tour::testing
