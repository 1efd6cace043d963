#pragma once

#include "render/frame/AdaptiveQuality.hpp"
#include "render/frame/QualityTarget.hpp"
#include "render/frame/RenderScale.hpp"
#include "tour/FramePacer.hpp"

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

    explicit QualityLadder(render::AdaptiveQuality::Environment environment) : quality_(std::move(environment)) {}

    /// The index of the first of `steps` within 0.01 of `scale`.
    static std::optional<int> stepIndex(const std::vector<double>& steps, double scale);

    /// The settings the ladder was made with, and what its device class implies.
    const render::AdaptiveQuality::Tunables& tunables() const { return quality_.tunables(); }
    /// The render scale a site starts at (see `AdaptiveQuality::startScale`).
    double startScale(bool terrain) const { return quality_.startScale(terrain); }
    /// The share of the frame cost the performance options that are on leave.
    double optionsCost() const { return quality_.optionsCost(); }
    /// A trial step up is running.
    bool probing() const { return quality_.probing(); }
    /// The level neither changed within half a second of `now` (unless `quick`) nor is on trial.
    bool settled(double now, bool quick) const;

    /// The render scale the ladder chose; changing it is the caller's to show (it sizes the view).
    double autoScale() const { return autoScale_; }
    void setAutoScale(double scale) { autoScale_ = scale; }
    /// The render scale to ask of the renderer for the render-scale `option` (0 or less: automatic):
    /// the option within 0.4 to 1, else the ladder's scale, which may go below the screen's floor on
    /// an overload rung only.
    render::RenderScaleRequest scaleRequest(double option) const;
    /// The automatic scale is one of the overload rungs, below the ladder's first scale step.
    bool overloaded() const;

    // ---- The frame pacing -------------------------------------------------------------------------

    /// A tick at display-link time `at`.
    void presented(double at) { pacer_.presented(at); }
    /// The frames come every `seconds` from now on; the pacing counts afresh.
    void setFramePeriod(double seconds);
    /// The pacing counts afresh.
    void restartPacing() { pacer_.reset(); }

    // ---- Holds and the site -----------------------------------------------------------------------

    /// No decision before `until` (a later hold stays), and the pacing counts afresh.
    void hold(double until);
    /// No decision while `active`; once it ends, none for a second from `now` and the pacing counts
    /// afresh.
    void suspend(bool active, double now);
    bool suspended() const { return suspended_; }
    /// A site starts (or starts again): the ladder forgets the site's history, the tiers that failed
    /// and the pacing, and decides nothing before `holdUntil`.
    void startSite(double holdUntil);
    /// The power state changed: the site's history is forgotten, and no decision comes for a second
    /// from `now`.
    void restartForPower(double now);
    /// The highest ground levels a step up may reach on this site.
    void setGroundCap(int cap) { quality_.groundCap = cap; }

    // ---- The window and its decision --------------------------------------------------------------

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

    render::AdaptiveQuality quality_;
    FramePacer pacer_;
    /// The render scale the ladder chose.
    double autoScale_ = 2.0 / 3.0;
    /// No decision before this media time.
    double holdUntil_ = 0;
    /// No decision while set: the window is in a full-screen transition or a live resize.
    bool suspended_ = false;
    /// The camera's height above the ground at which a detail tier failed, by tier.
    std::array<std::optional<double>, 3> tierFailAGL_{};
    double last_ = 0;
    int frames_ = 0;
    double gpuSum_ = 0;
    int longGaps_ = 0;
    std::vector<double> gpus_;
    std::optional<double> tier0Cost_;
};

} // namespace tour
