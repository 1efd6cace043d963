/*
 * Hands out frame inputs on a clock that moves by a fixed step per call, not with real time, so a
 * run can be repeated exactly.
 */
#include "render/frame/TestFrameSource.hpp"

namespace render {

TestFrameSource::TestFrameSource(const data::Tour::Site& site, double startTime, double step)
    : path_(std::in_place, site.keyframes), time_(startTime), step_(step) {
    input_.sunDirection = siteSunDirection(site);
    input_.exposure = site.exposure.value_or(1);
    carrySiteBlocks(input_, site);
}

// The time is read from `input_`, which is declared before `time_` and so already built; the
// parameter has been moved from.
TestFrameSource::TestFrameSource(FrameInput input, double step) : input_(std::move(input)), time_(input_.time), step_(step) {}

// The clock moves after it is used: a start of 2 and a step of 0.5 give 2, 2.5, 3.
FrameInput TestFrameSource::next() {
    FrameInput input = input_;
    input.time = time_;
    if (path_) input.camera = path_->pose(time_);
    time_ += step_;
    ++sourced_;
    return sanitized(std::move(input));
}

std::function<FrameInput()> TestFrameSource::closure(std::shared_ptr<TestFrameSource> source) {
    return [source = std::move(source)] { return source->next(); };
}

} // namespace render
