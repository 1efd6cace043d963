#pragma once

#include "data/astronomy/PathInterpolator.hpp"
#include "data/decoders/Tour.hpp"
#include "render/frame/FrameInput.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace render {

/// A frame source that runs the renderer without the tour: it plays one site of a world (the camera
/// from the site's keyframed path at the site time, the site's sun direction and exposure, and the
/// site's blocks), or repeats one given input; each frame moves the site clock on by a fixed step.
/// Tests, benchmarks and tools use it where the tour's frame source will stand. Main thread.
class TestFrameSource {
public:
    /// Plays `site` from `startTime`.
    explicit TestFrameSource(const data::Tour::Site& site, double startTime = 0, double step = 1.0 / 60.0);
    /// Repeats `input`, its `time` moving on by `step` each frame.
    explicit TestFrameSource(FrameInput input, double step = 1.0 / 60.0);

    /// The input of the next frame.
    FrameInput next();
    /// How many inputs it has handed out.
    int framesSourced() const { return sourced_; }

    /// A closure for `Renderer::frameSource` that keeps the source alive.
    static std::function<FrameInput()> closure(std::shared_ptr<TestFrameSource> source);

private:
    FrameInput input_;
    std::optional<data::PathInterpolator> path_;
    double time_ = 0;
    double step_ = 0;
    int sourced_ = 0;
};

} // namespace render
