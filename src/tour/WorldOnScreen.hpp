#pragma once

#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"

#include <optional>
#include <string>

namespace tour {

/// The world on screen and the site of its tour being played: the world's manifest and tour, which
/// site, how far into it, how many sites have started, and whether the launch's own start (site, time,
/// pause) is still to be applied to the first world installed. Main thread.
class WorldOnScreen {
public:
    const std::string& planetId() const { return planetId_; }
    const std::optional<data::PlanetManifest>& manifest() const { return manifest_; }
    const data::PlanetManifest* manifestIfAny() const { return manifest_ ? &*manifest_ : nullptr; }
    const std::optional<data::Tour>& tour() const { return tour_; }

    /// World `id` replaces the one on screen; its tour follows with `installTour`.
    void installManifest(const std::string& id, data::PlanetManifest manifest);
    void installTour(data::Tour tour) { tour_ = std::move(tour); }
    /// Lets go of the manifest and the tour; the world's id stays.
    void clear();

    /// The site at `siteIndex` (wrapped); none without a tour or sites.
    const data::Tour::Site* currentSite() const;
    int siteIndex() const { return siteIndex_; }
    void setSiteIndex(int index) { siteIndex_ = index; }
    /// Makes the site at `index`, wrapped into the tour's sites, the one on screen; none without sites.
    const data::Tour::Site* enterSite(int index);

    double siteTime() const { return siteTime_; }
    void setSiteTime(double time) { siteTime_ = time; }
    void advanceSiteTime(double dt) { siteTime_ += dt; }

    int siteStarts() const { return siteStarts_; }
    void countSiteStart() { ++siteStarts_; }

    bool launchOverridesPending() const { return launchOverridesPending_; }
    void spendLaunchOverrides() { launchOverridesPending_ = false; }

private:
    std::string planetId_ = "mars";
    std::optional<data::PlanetManifest> manifest_;
    std::optional<data::Tour> tour_;
    int siteIndex_ = 0;
    double siteTime_ = 0;
    int siteStarts_ = 0;
    bool launchOverridesPending_ = true;
};

} // namespace tour
