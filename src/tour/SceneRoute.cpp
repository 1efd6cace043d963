/*
 * Holds each pending destination in an optional that is emptied as it is taken, so a start whose
 * site id is not in the list falls back to the caller's index and is not tried again.
 */
#include "tour/SceneRoute.hpp"

namespace tour {

std::optional<int> SceneRoute::siteNamed(const std::vector<data::Tour::Site>& sites, const std::string& id) {
    for (std::size_t i = 0; i < sites.size(); ++i) {
        if (sites[i].id == id) return static_cast<int>(i);
    }
    return std::nullopt;
}

std::optional<SceneRoute::Origin> SceneRoute::takeOrigin() {
    auto origin = std::move(origin_);
    // A moved-from optional still holds a value; without the reset the same way back would be
    // taken twice.
    origin_.reset();
    return origin;
}

int SceneRoute::takeStart(const std::vector<data::Tour::Site>& sites, int index, const Playable& playable,
                          bool excluding) {
    if (!start_) return index;
    const Start start = std::move(*start_);
    start_.reset();
    if (start.siteId) return siteNamed(sites, *start.siteId).value_or(index);
    const int count = static_cast<int>(sites.size());
    if (!start.index || *start.index < 0 || *start.index >= count) return index;
    const int pending = *start.index;
    // With index 3 waited for and nothing playable from there on, the result is the first playable
    // site when excluding, otherwise 3 itself.
    if (const auto found = playable(pending)) return *found;
    if (excluding) return playable(0).value_or(pending);
    return pending;
}

int SceneRoute::takeLaunchSite(const std::vector<data::Tour::Site>& sites, int index) {
    if (!launchSite_) return index;
    const std::string id = std::move(*launchSite_);
    launchSite_.reset();
    return siteNamed(sites, id).value_or(index);
}

void SceneRoute::forgetStarts() {
    start_.reset();
    launchSite_.reset();
}

// Leaves launchSite_ standing, unlike forgetStarts(), which in turn keeps the origin.
void SceneRoute::clear() {
    origin_.reset();
    start_.reset();
}

} // namespace tour
