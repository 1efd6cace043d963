#pragma once

#include "platform/view/Geometry.hpp"
#include "render/frame/QualityTarget.hpp"

#include <functional>

namespace tour {

/// The LAUNCHW lines of the first seconds a tour is on screen: every half second the frames, the
/// missed refreshes, the longest gap and the GPU time per frame, with the drawable size and the
/// quality level. Main thread.
class LaunchWindowLog {
public:
    /// What the renderer reports of the latest frame.
    struct Frame {
        double gpuSeconds = 0;
        platform::Size size;
        int tier = 2;
        int ground = 6;

        /// What `frames` report (none before the renderer is made).
        static Frame of(const render::QualityTarget* frames);
    };

    /// Logs for 15 s from `now`.
    void start(double now);
    bool running() const { return until_ > 0; }
    /// A tick at `now`, `gap` after the one before, at a frame period of `period`, with the cover up
    /// or not.
    void tick(double now, double gap, double period, bool covered, const std::function<Frame()>& frame);

private:
    double logStart_ = 0;
    double until_ = 0;
    double windowStart_ = 0;
    int frames_ = 0;
    int missed_ = 0;
    double maxGap_ = 0;
    double gpu_ = 0;
};

} // namespace tour
