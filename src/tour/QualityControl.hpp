#pragma once

#include "data/decoders/Tour.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "render/QualityTarget.hpp"
#include "tour/QualityLadder.hpp"
#include "tour/SiteLevelMemory.hpp"

#include <functional>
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
    /// What a low-end site start reads: the site's key (world/site), whether the render scale is pinned
    /// by the user and surface detail is on, the scale the site starts at, whether a view can take a
    /// new scale, the frames, and the controller's ways to apply the scale and read the one in effect.
    struct SiteStart {
        std::string siteKey;
        bool scalePinned = false;
        bool enhanced = false;
        double startScale = 1;
        bool hasView = false;
        render::QualityTarget* target = nullptr;
        std::function<void()> applyScale;
        std::function<double()> scaleInEffect;
    };
    /// A low-end site starts at the level it needed before, when remembered (forgotten under a pinned
    /// scale).
    void siteLevelStart(const SiteStart& start);
    /// The site-level window's tick at `siteTime`.
    void siteLevelTick(const render::QualityTarget* target, double siteTime);

    void keepObserver(platform::NotificationCenter::Token token) { observers_.push_back(token); }
    void stopObserving();

private:
    SiteLevelMemory siteLevels_;
    std::vector<platform::NotificationCenter::Token> observers_;
};

} // namespace tour
