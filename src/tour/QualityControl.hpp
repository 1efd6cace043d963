#pragma once

#include "data/decoders/Tour.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/frame/QualityTarget.hpp"
#include "tour/QualityLadder.hpp"
#include "tour/SiteLevelMemory.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tour {

/// The tour's quality control: the ladder, the level each low-end site needed, and the observers of
/// the performance options that reset it. The frames it steers are a `render::QualityTarget` (none
/// before the renderer is made); what else it needs of the tour it asks of its `Owner`. The ladder is
/// its own: the tour feeds it each tick and holds or suspends it through the verbs below. Main thread.
class QualityControl {
public:
    /// What the quality control reads of the tour at one moment: the frames (none before the renderer
    /// is made), whether a view can take a new scale, the user's pins, the site on screen and its key
    /// (world/site), the site clock and the launch cover.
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
    };
    /// What the quality control asks of the tour that owns it, which implements it once.
    class Owner {
    public:
        /// The tour as it is now (`eager` unset).
        virtual Situation qualitySituation() = 0;
        /// The camera's altitude along the site's path, `dt` seconds after the site time.
        virtual double altitudeAt(double dt) const = 0;
        /// Sizes the view (if any) for the ladder's scale; the renderer then reports the scale in effect.
        virtual void applyAutoScale() = 0;
        /// The render scale the frames have, after the screen's floor (the ladder's own without frames).
        virtual double scaleInEffect() const = 0;
        /// Starts the launch cover's warming sweep again, when it warms.
        virtual void restartWarming() = 0;
        /// Takes the late frames of the 30-fps pacing.
        virtual int takeLateFrames() = 0;
        /// Chooses 60 or 30 frames per second from the performance options.
        virtual void applyFrameRate() = 0;

    protected:
        ~Owner() = default;
    };

    /// A low-end tour starts at the class's first scale.
    QualityControl(render::AdaptiveQuality::Environment environment, Owner& owner);
    /// The ladder's tunables of the device class from the settings, and the performance options' start.
    static render::AdaptiveQuality::Environment settingsEnvironment();

    // ---- The ladder's feed and its holds ---------------------------------------------------------

    /// A tick at display-link time `at` (the frame pacing's count).
    void presented(double at) { ladder_.presented(at); }
    /// One tick's frame: the GPU seconds of the last frame drawn (none before the renderer is made)
    /// and the gap to the tick before.
    void frameSeconds(std::optional<double> gpuSeconds, double gap, bool lowEnd);
    /// Whether a decision is due at `now`.
    bool windowDue(double now, bool lowEnd) const { return ladder_.due(now, lowEnd); }
    /// One step of the ladder at `now` (nothing without frames or a view), `eager` when the launch
    /// cover has warmed long enough for quick steps; a new window starts at `now` either way.
    void adapt(double now, bool eager);
    /// No decision before `until` (a later hold stays), and the frame pacing counts afresh.
    void hold(double until) { ladder_.hold(until); }
    /// No decision while `active` (a live resize or a full-screen transition); once it ends, none for a
    /// second from `now` and the pacing counts afresh.
    void suspend(bool active, double now) { ladder_.suspend(active, now); }
    /// The frames come every `seconds` from now on; the pacing counts afresh.
    void setFramePeriod(double seconds) { ladder_.setFramePeriod(seconds); }
    /// The pacing counts afresh (the display link starts again).
    void restartPacing() { ladder_.restartPacing(); }
    /// The power state changed: the ladder's site state starts again, with no decision for a second
    /// from `now`.
    void restartForPower(double now) { ladder_.restartForPower(now); }
    /// The ladder neither changed the level within half a second of `now` (unless `quick`) nor probes.
    bool settled(double now, bool quick) const { return ladder_.settled(now, quick); }

    /// The render scale to ask of the renderer for the render-scale `option` (see
    /// `QualityLadder::scaleRequest`).
    render::RenderScaleRequest scaleRequest(double option) const { return ladder_.scaleRequest(option); }
    /// The render scale the ladder chose.
    double autoScale() const { return ladder_.autoScale(); }

    // ---- Sites and levels ------------------------------------------------------------------------

    /// The render scale a site starts at: the ladder's start for terrain or a giant, brought down to
    /// the largest step within the site's own most outside the low-end class.
    double startScale(const data::Tour::Site* site, bool terrain) const;
    /// The ladder's step the frames are at; -1 while the mesh is coarser than its start.
    int rank(const render::QualityTarget* target) const;
    /// Changes the level of `target` (nothing without one).
    static void change(render::QualityTarget* target, const std::function<void(render::QualityLevel&)>& change);

    /// The quality bookkeeping of a site start at `now`: the ladder's site state, the site's ground cap
    /// and the render scale it starts at.
    void startSite(double now);
    /// A performance option changed (`reason`): back to the site's start, as a site start would be.
    /// Low-end class only, where the options are toggled.
    void resetForPerfOptions(const std::string& reason);
    /// Calls `react` on the main queue when a performance option changes, and with none once the
    /// pipelines rebuilt for one are in (low-end class only).
    void observePerfOptions(const std::function<void(std::optional<render::PerfOption>)>& react);
    /// What a change of performance option (none: the pipelines rebuilt for one are in) does: the
    /// options that change the mesh, the upscale or the frame rate reset the control to the site's
    /// start at once, the upscale after the view is sized again and the frame rate after it is chosen
    /// again; the others wait for their rebuilt pipelines.
    void perfOptionChanged(std::optional<render::PerfOption> option);
    /// The site-level window's tick at `siteTime`.
    void siteLevelTick(const render::QualityTarget* target, double siteTime);

    void stopObserving();

private:
    friend class QualityControlProbe;

    /// A ladder step lowered the frames from rank `from`: remembers that the site needed the lower
    /// level, unless frames stalled, the GPU took 100 ms or more, or the launch cover is up.
    void noteSiteLevel(render::QualityTarget* target, int from, double gpuMs, bool covered, double siteTime);
    void keepObserver(platform::NotificationCenter::Token token) { observers_.push_back(token); }
    /// One decision of the ladder on `situation`'s frames.
    void decide(double now, const Situation& situation);
    /// A low-end site starts at the level it needed before, when remembered (forgotten under a pinned
    /// scale).
    void siteLevelStart(const Situation& situation);
    /// How long a site start holds the ladder's decisions back.
    static double siteStartHold(bool lowEnd);
    /// The site start's ground cap and render scale.
    void startSiteGround(const Situation& situation, bool lowEnd);
    void startSiteScale(const Situation& situation, bool lowEnd);
    /// Sets the ladder's scale to `scale` and sizes the view for it, with a log line naming `why`.
    void moveScale(double scale, const char* why);

    Owner& owner_;
    QualityLadder ladder_;
    SiteLevelMemory siteLevels_;
    std::vector<platform::NotificationCenter::Token> observers_;
};

} // namespace tour
