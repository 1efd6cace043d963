#pragma once

#include "data/decoders/Tour.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "render/PerfOptions.hpp"
#include "render/QualityTarget.hpp"
#include "tour/QualityLadder.hpp"
#include "tour/SiteLevelMemory.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tour {

/// The tour's quality control: the ladder, the level each low-end site needed, and the observers of
/// the performance options that reset it. The frames it steers are a `render::QualityTarget` (none
/// before the renderer is made). Main thread.
class QualityControl {
public:
    explicit QualityControl(render::AdaptiveQuality::Environment environment) : ladder(std::move(environment)) {}

    QualityLadder ladder;
    SiteLevelMemory& siteLevels() { return siteLevels_; }

    /// The render scale a site starts at: the ladder's start for terrain or a giant, brought down to
    /// the largest step within the site's own most outside the low-end class.
    double startScale(const data::Tour::Site* site, bool terrain) const;
    /// The ladder's step the frames are at; -1 while the mesh is coarser than its start.
    int rank(const render::QualityTarget* target) const;
    /// Changes the level of `target` (nothing without one).
    static void change(render::QualityTarget* target, const std::function<void(render::QualityLevel&)>& change);

    /// A ladder step lowered the frames from rank `from`: remembers that the site needed the lower
    /// level, unless frames stalled, the GPU took 100 ms or more, or the launch cover is up.
    void noteSiteLevel(render::QualityTarget* target, int from, double gpuMs, bool covered, double siteTime);
    /// What the quality control reads of the tour at one moment: the frames (none before the renderer
    /// is made), whether a view can take a new scale, the user's pins, the site on screen and its key
    /// (world/site), the site clock, the launch cover, and the controller's ways to size the view, read
    /// the scale in effect, restart the cover's sweep and take the late frames of the 30-fps pacing.
    struct Situation {
        render::QualityTarget* target = nullptr;
        bool hasView = false;
        /// A fixed render scale; 0 lets the ladder choose.
        double renderScale = 0;
        bool detailTierPinned = false;
        bool groundLevelsPinned = false;
        /// Surface detail is on.
        bool enhanced = true;
        const data::Tour::Site* site = nullptr;
        std::string siteKey;
        double siteTime = 0;
        /// The world has terrain (it is no giant): the site may start above the base scale.
        bool terrain = true;
        bool paused = false;
        bool covered = false;
        /// The cover has warmed long enough for quick steps (read by `adapt` only).
        bool eager = false;
        std::function<double(double dt)> altitudeAt;
        std::function<void()> applyScale;
        std::function<double()> scaleInEffect;
        std::function<void()> restartWarming;
        std::function<int()> takeLate;
    };
    /// One step of the ladder at `now` (nothing without frames or a view).
    void adapt(double now, const Situation& situation);
    /// The quality bookkeeping of a site start at `now`: the ladder's site state, the site's ground cap
    /// and the render scale it starts at.
    void startSite(double now, const Situation& situation);
    /// A performance option changed (`reason`): back to the site's start, as a site start would be.
    void resetForPerfOptions(const Situation& situation, const std::string& reason);
    /// Calls `react` on the main queue when a performance option changes, and with none once the
    /// pipelines rebuilt for one are in (low-end class only).
    void observePerfOptions(const std::function<void(std::optional<render::PerfOption>)>& react);
    /// A low-end site starts at the level it needed before, when remembered (forgotten under a pinned
    /// scale).
    void siteLevelStart(const Situation& situation);
    /// The site-level window's tick at `siteTime`.
    void siteLevelTick(const render::QualityTarget* target, double siteTime);

    void keepObserver(platform::NotificationCenter::Token token) { observers_.push_back(token); }
    void stopObserving();

private:
    /// The site start's ground cap and render scale.
    void startSiteGround(const Situation& situation, bool lowEnd);
    void startSiteScale(const Situation& situation, bool lowEnd);
    /// Sets the ladder's scale to `scale` and sizes the view for it, with a log line naming `why`.
    void moveScale(const Situation& situation, double scale, const char* why);

    SiteLevelMemory siteLevels_;
    std::vector<platform::NotificationCenter::Token> observers_;
};

} // namespace tour
