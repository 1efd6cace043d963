#pragma once

namespace platform::ui {

enum class TimingFunction { linear, easeIn, easeOut, easeInEaseOut };

/// An explicit animation of a layer's opacity on the media clock. The layer's own (model) opacity is
/// set by the caller, usually to `to`; while the animation runs, the presented opacity goes from
/// `from` to `to` and the model value shows again once it ends.
struct OpacityAnimation {
    double from = 0;
    double to = 1;
    double duration = 0;
    /// Media time of the start; 0 or less: the time it is added.
    double beginTime = 0;
    /// Before its start the animation already presents `from`.
    bool fillBackwards = false;
    TimingFunction timing = TimingFunction::linear;

    /// The eased fraction 0..1 of a linear fraction 0..1.
    static double ease(TimingFunction timing, double t);
};

} // namespace platform::ui
