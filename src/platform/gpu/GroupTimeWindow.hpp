#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace gpu {

/// The GPU time of one outermost debug group of a command buffer: every time it was pushed, summed.
/// The times come from timestamp queries at the group's first and last command; on a CPU rasteriser
/// they are the rasteriser's wall time between those points.
struct GroupTime {
    std::string group;
    double seconds = 0;
};

/// Per-group GPU times averaged over the command buffers that completed within a window of time, so
/// that a figure stays still long enough to be read. The averages are those of the last full window,
/// or of the running one until the first window ends. A group missing from a command buffer counts as
/// 0 for it. Safe to use from several threads.
class GroupTimeWindow {
public:
    explicit GroupTimeWindow(double seconds = 1.0) : length_(seconds) {}
    GroupTimeWindow(const GroupTimeWindow&) = delete;
    GroupTimeWindow& operator=(const GroupTimeWindow&) = delete;

    /// Adds one command buffer: its groups' times and its whole time, completed at `now` (seconds of
    /// any steady clock). A time that is not finite or is negative is left out.
    void add(const std::vector<GroupTime>& groups, double whole, double now);
    /// The average time per command buffer of each group seen, in the order groups first appeared;
    /// empty before any command buffer completed.
    std::vector<GroupTime> averages() const;
    /// The average whole time per command buffer (0 before any completed).
    double averageWhole() const;
    /// Forgets everything measured.
    void reset();

private:
    struct Sums {
        std::vector<GroupTime> groups;
        double whole = 0;
        int count = 0;
    };
    static void addTo(Sums& sums, const std::vector<GroupTime>& groups, double whole);
    const Sums& shown() const { return finished_.count > 0 ? finished_ : running_; }

    double length_;
    mutable std::mutex lock_;
    Sums running_;
    Sums finished_;
    double start_ = -1;
};

} // namespace gpu
