#pragma once

#include <limits>
#include <optional>
#include <string>

namespace tour {

/// What the low-end class remembers of each site across runs (in the user defaults): the quality
/// rank the site needed, a rank above which its start failed (blocked until it starts cleanly a few
/// times) and those clean starts. Ranks count the steps of the render scale, negative for a coarser
/// mesh. Main thread.
class SiteLevelMemory {
public:
    /// The stored key of site `siteKey` (body/site) with surface detail `enhanced` under the
    /// performance options in effect.
    static std::string keyFor(const std::string& siteKey, bool enhanced);

    /// Nothing is remembered for the current site.
    void forget() { key_.reset(); }
    bool active() const { return key_.has_value(); }

    /// Starts the site stored under `key` (or, without performance options, under its bare
    /// `siteKey`), which starts at rank `startRank`. When `apply` is set and an entry is stored,
    /// returns the rank to start at instead (never above `startRank` nor below `-meshMax`).
    std::optional<int> start(const std::string& key, const std::string& siteKey, int startRank, int meshMax, bool apply);
    /// The rank the site runs at once it started.
    void setStartRank(int rank) { startRank_ = rank; }
    /// Whether a drop from `from` to `rank` is news: a lower rank than the one noted.
    bool lowers(int rank, int from) const { return rank < from && !(need_ && rank >= *need_); }
    /// The site needed `rank`, `siteTime` seconds into it.
    void noteNeed(int rank, double siteTime);
    /// A tick of the site at `siteTime`: the rank it holds 20 s after its window opened (while the
    /// ladder does not probe) is noted once.
    template <class Rank>
    void windowTick(double siteTime, bool probing, Rank rank) {
        if (!key_ || windowRank_) return;
        if (!windowStart_) {
            windowStart_ = siteTime;
            return;
        }
        if (siteTime - *windowStart_ < 20 || probing) return;
        windowRank_ = rank();
        save();
    }

private:
    static constexpr int unblocked = std::numeric_limits<int>::max();
    void save();

    std::optional<std::string> key_;
    int meshMax_ = 0;
    int startRank_ = 0;
    int blocked_ = unblocked;
    int cleanStarts_ = 0;
    std::optional<int> need_;
    std::optional<double> windowStart_;
    std::optional<int> windowRank_;
    bool startFailed_ = false;
};

} // namespace tour
