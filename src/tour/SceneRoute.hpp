#pragma once

#include "data/decoders/Tour.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tour {

/// Where the tour goes after the scene on screen when that is not simply the next site: the way back
/// from a handover sequence, the site a world load waits for, and the scene the launch starts with.
/// Main thread.
class SceneRoute {
public:
    /// The site a handover sequence left from, on the world it left.
    struct Origin {
        std::string planet;
        int siteIndex = 0;
        int siteCount = 0;
    };
    /// The first playable site met walking from an index forwards; none when the walk leaves the list.
    using Playable = std::function<std::optional<int>(int index)>;

    /// A handover is played: the sequence's origin is the first site left, kept through further
    /// handovers.
    void enterSequence(const Origin& origin) {
        if (!origin_) origin_ = origin;
    }
    const std::optional<Origin>& origin() const { return origin_; }
    /// The way back, which is given up.
    std::optional<Origin> takeOrigin();
    void leaveSequence() { origin_.reset(); }

    /// The next world load starts at the site named `id`, or at `index`.
    void waitForSite(const std::string& id) { start_ = Start{id, std::nullopt}; }
    void waitForIndex(int index) { start_ = Start{std::nullopt, index}; }
    /// The site a world load starts at, taken: the one waited for when `sites` has it, else `index`.
    /// An index waited for that is not playable gives the first playable site when scenes are
    /// excluded (`excluding`), else itself.
    int takeStart(const std::vector<data::Tour::Site>& sites, int index, const Playable& playable, bool excluding);

    /// The launch starts with the scene whose site is `id`.
    void setLaunchSite(const std::string& id) { launchSite_ = id; }
    const std::optional<std::string>& launchSite() const { return launchSite_; }
    /// The launch site, taken: its index among `sites`, else `index`.
    int takeLaunchSite(const std::vector<data::Tour::Site>& sites, int index);

    /// The index of the site `id` among `sites`.
    static std::optional<int> siteNamed(const std::vector<data::Tour::Site>& sites, const std::string& id);

    /// A world failed to load: no start waits for it any more.
    void forgetStarts();
    /// The tour ends.
    void clear();

private:
    struct Start {
        std::optional<std::string> siteId;
        std::optional<int> index;
    };

    std::optional<Origin> origin_;
    std::optional<Start> start_;
    std::optional<std::string> launchSite_;
};

} // namespace tour
