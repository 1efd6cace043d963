#pragma once

#include "render/frame/AdaptiveQuality.hpp"
#include "tour/FramePacer.hpp"
#include "render/frame/QualityTarget.hpp"
#include "render/frame/RenderScale.hpp"

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace tour {

/// The tour's quality ladder: the frames of the current decision window, the render scale the ladder
/// chose, and the ladder's decisions applied to a renderer through its quality interface only. The tour
/// fills the window every tick and asks for a decision when one is due. Main thread.
class QualityLadder {
public:
    /// What the tour knows at a decision.
    struct Moment {
        double now = 0;
        bool lowEnd = false;
        /// The render scale, detail tier and ground levels are the ladder's to change.
        bool scaleAuto = true;
        bool tierAuto = true;
        bool groundAuto = true;
        /// The site clock stands still.
        bool paused = false;
        /// The launch cover has warmed long enough for quick steps; the tour is shown.
        bool eager = false;
        bool revealed = true;
        /// The site's largest render scale (capable devices).
        std::optional<double> maxScale;
        /// The render scale the site started at.
        double startScale = 2.0 / 3.0;
        /// The camera's altitude along the path, `dt` seconds after the current site time.
        std::function<double(double dt)> altitudeAt;
    };
    /// What a decision asks of the tour.
    struct Hooks {
        /// Sizes the view for `autoScale`; the renderer then reports the scale in effect.
        std::function<void()> applyScale;
        /// Starts the launch cover's warming sweep again.
        std::function<void()> restartWarming;
        /// Takes the late frames of the 30-fps pacing.
        std::function<int()> takeLate;
        /// Remembers the level a low-end site needed (rank before the decision, GPU ms).
        std::function<void(int rankBefore, double gpuMs)> noteSiteLevel;
    };

    explicit QualityLadder(render::AdaptiveQuality::Environment environment) : quality(std::move(environment)) {}

    /// The index of the first of `steps` within 0.01 of `scale`.
    static std::optional<int> stepIndex(const std::vector<double>& steps, double scale);

    /// The render scale to ask of the renderer for the render-scale `option` (0 or less: automatic):
    /// the option within 0.4 to 1, else the ladder's scale, which may go below the screen's floor on
    /// an overload rung only.
    render::RenderScaleRequest scaleRequest(double option) const;
    /// The automatic scale is one of the overload rungs, below the ladder's first scale step.
    bool overloaded() const;

    /// One drawn frame's GPU time, and the gap to the tick before it.
    void addFrame(double gpuSeconds, bool lowEnd);
    void addGap(double gap);
    /// Whether a decision is due at `now`.
    bool due(double now, bool lowEnd) const;
    /// One decision on the window's frames: turns the renderer's level into a ladder level, asks the
    /// ladder and applies its outcome to `target`. Then a new window starts at `now`.
    void decide(render::QualityTarget& target, const Moment& moment, const Hooks& hooks);
    /// Starts a new window at `now` without a decision.
    void startWindow(double now);

    render::AdaptiveQuality quality;
    tour::FramePacer pacer;
    /// The render scale the ladder chose.
    double autoScale = 2.0 / 3.0;
    /// No decision before this media time.
    double holdUntil = 0;
    /// No decision while set: the window is in a full-screen transition or a live resize.
    bool suspended = false;
    /// The camera's height above the ground at which a detail tier failed, by tier.
    std::array<std::optional<double>, 3> tierFailAGL{};

private:
    using Level = render::AdaptiveQuality::Level;

    void adapt(render::QualityTarget& target, const Moment& m, const Hooks& hooks);
    /// The renderer's level as a rung of the ladder: a scale step under the screen's floor reads as
    /// the lowest step above it, whose frame it renders.
    Level ladderLevel(const render::QualityLevel& applied, double startScale) const;
    /// Steps the detail tier down ahead of a camera sinking towards the ground when the frames would
    /// not keep up; whether it did.
    bool lookAhead(render::QualityTarget& target, render::QualityLevel& applied, int tier, double gpuMs, double ground,
                   std::optional<double> agl, const Moment& m);
    /// Applies a decision's level to the renderer and the render scale, with their log lines.
    void apply(render::QualityTarget& target, render::QualityLevel& applied, const Level& current,
               const render::AdaptiveQuality::Outcome& outcome, std::optional<double> agl, int thermal,
               const Hooks& hooks);


    double last_ = 0;
    int frames_ = 0;
    double gpuSum_ = 0;
    int longGaps_ = 0;
    std::vector<double> gpus_;
    std::optional<double> tier0Cost_;
};

} // namespace tour
