#pragma once

#include "data/decoders/Tour.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "render/QualityTarget.hpp"
#include "tour/QualityLadder.hpp"
#include "tour/SiteLevelMemory.hpp"

#include <functional>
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
    /// The site-level window's tick at `siteTime`.
    void siteLevelTick(const render::QualityTarget* target, double siteTime);

    void keepObserver(platform::NotificationCenter::Token token) { observers_.push_back(token); }
    void stopObserving();

private:
    SiteLevelMemory siteLevels_;
    std::vector<platform::NotificationCenter::Token> observers_;
};

} // namespace tour
