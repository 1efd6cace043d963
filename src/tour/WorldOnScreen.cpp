/*
 * Keeps the world's manifest and tour and resolves site indices; the site pointers point into the
 * stored tour, so they must not outlive it.
 */
#include "tour/WorldOnScreen.hpp"

namespace tour {

void WorldOnScreen::installManifest(const std::string& id, data::PlanetManifest manifest) {
    manifest_ = std::move(manifest);
    planetId_ = id;
}

void WorldOnScreen::clear() {
    tour_.reset();
    manifest_.reset();
}

const data::Tour::Site* WorldOnScreen::currentSite() const {
    if (!tour_ || tour_->sites.empty()) return nullptr;
    return &tour_->sites[static_cast<std::size_t>(siteIndex_) % tour_->sites.size()];
}

const data::Tour::Site* WorldOnScreen::enterSite(int index) {
    if (!tour_ || tour_->sites.empty()) return nullptr;
    const int count = static_cast<int>(tour_->sites.size());
    // The second modulo lifts negatives: with 5 sites, -1 stays -1, then becomes 4.
    siteIndex_ = ((index % count) + count) % count;
    return &tour_->sites[static_cast<std::size_t>(siteIndex_)];
}

} // namespace tour
