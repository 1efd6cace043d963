#pragma once

#include "data/decoders/Tour.hpp"
#include "render/frame/QualityTarget.hpp"
#include "tour/LaunchCoverDisplay.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tour {

/// The launch cover's phases: it hides the tour while the first world loads, then while the first
/// scene warms up (the site clock sweeping ahead to load what the scene will need), and lifts once
/// the frames run on time and the quality has settled, or at the timeout. It decides when; the tour
/// controller loads and reveals; the cover shows on the display its host hands it (held weakly).
/// Times are media-clock seconds. Main thread.
class LaunchCover {
public:
    enum class Phase { off, loading, warming };

    /// What the reveal waits for besides on-time frames, asked on warming ticks only.
    struct Readiness {
        /// The renderer's pipelines are built.
        bool warm = true;
        /// The quality ladder neither changed nor probes of late.
        bool settled = true;
        /// The site clock reached the sweep's target (or stands still).
        bool swept = true;
    };

    /// The picture that covers the tour, put over the tour's view by its host.
    void setDisplay(const std::weak_ptr<LaunchCoverDisplay>& display) { display_ = display; }
    std::shared_ptr<LaunchCoverDisplay> display() const { return display_.lock(); }

    Phase phase() const { return phase_; }
    bool covers() const { return phase_ != Phase::off; }
    /// The cover is up while the first world loads.
    void startLoading() { phase_ = Phase::loading; }
    /// The world is in; warming starts on the next tick at site time `siteTime`.
    void startWarming(double siteTime);
    /// The cover is gone (a teardown, or the reveal).
    void stop() { phase_ = Phase::off; }

    /// A warming tick at `now`, `gap` after the tick before, at a frame period of `period`: the
    /// reason to reveal the tour now, or none.
    std::optional<std::string> warmingTick(double now, double gap, double period, const std::function<Readiness()>& ready);
    /// The site time the sweep runs to: `coverSweepSeconds` ahead of where warming began, but not
    /// closer than 2 s to the end of `site` (and never back).
    double sweepTarget(const data::Tour::Site* site) const;
    /// How far the site clock steps in a warming tick of `dt` at `siteTime`: up to five times as fast,
    /// not past the target; nothing before the warming clock runs.
    double sweepStep(double dt, double siteTime, const data::Tour::Site* site) const;
    /// The ladder may decide eagerly: warming has run its least time.
    bool eager(double now) const;
    /// The quality changed while warming: the sweep starts over; the site time to go back to.
    std::optional<double> restartWarming();

    /// What the reveal reports of the warm-up, and the site time the tour is shown from.
    struct Reveal {
        double warmUp = 0;
        double swept = 0;
        double siteTime = 0;
    };
    /// Lifts the cover at `now` with the site clock at `siteTime`.
    Reveal reveal(double now, double siteTime);
    /// The reveal's log lines: why it came, how the warm-up went, the size and level of the frames (none
    /// before the renderer is made), and the time since the attach began at `attachedAt` (seconds since
    /// the process started).
    static void logReveal(const std::string& why, const Reveal& shown, const render::QualityTarget* frames,
                          double attachedAt);
    /// Snapshots count from the moment the tour is first shown.
    static void markRevealed();

private:
    std::weak_ptr<LaunchCoverDisplay> display_;
    Phase phase_ = Phase::off;
    double since_ = 0;
    int onTime_ = 0;
    double warmSiteTime_ = 0;
};

} // namespace tour
