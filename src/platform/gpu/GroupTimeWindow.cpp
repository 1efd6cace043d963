/*
 * Sums GPU times per group and divides them by the number of command buffers measured. add() folds
 * a buffer into the running sums through addTo(), and once the window's length has passed those
 * sums become the finished ones, which the two getters read through shown(). The mutex covers both
 * sets of sums and the window's start.
 */
#include "platform/gpu/GroupTimeWindow.hpp"

#include <algorithm>
#include <cmath>

namespace gpu {

namespace {

bool usable(double seconds) { return std::isfinite(seconds) && seconds >= 0; }

} // namespace

void GroupTimeWindow::addTo(Sums& sums, const std::vector<GroupTime>& groups, double whole) {
    for (const GroupTime& g : groups) {
        if (!usable(g.seconds)) continue;
        auto it = std::find_if(sums.groups.begin(), sums.groups.end(),
                               [&](const GroupTime& s) { return s.group == g.group; });
        if (it == sums.groups.end()) {
            sums.groups.push_back({g.group, 0});
            it = sums.groups.end() - 1;
        }
        it->seconds += g.seconds;
    }
    if (usable(whole)) sums.whole += whole;
    ++sums.count;
}

void GroupTimeWindow::add(const std::vector<GroupTime>& groups, double whole, double now) {
    std::lock_guard guard(lock_);
    if (start_ < 0) start_ = now;
    // A window closes when a later buffer arrives, and that buffer opens the next one. With a
    // length of 1, buffers at 0, 0.5 and 1.0 finish a window holding two.
    if (now - start_ >= length_ && running_.count > 0) {
        finished_ = std::move(running_);
        running_ = {};
        start_ = now;
    }
    addTo(running_, groups, whole);
}

std::vector<GroupTime> GroupTimeWindow::averages() const {
    std::lock_guard guard(lock_);
    const Sums& sums = shown();
    std::vector<GroupTime> out = sums.groups;
    for (GroupTime& g : out) g.seconds /= std::max(sums.count, 1);
    return out;
}

double GroupTimeWindow::averageWhole() const {
    std::lock_guard guard(lock_);
    const Sums& sums = shown();
    return sums.count > 0 ? sums.whole / sums.count : 0;
}

void GroupTimeWindow::reset() {
    std::lock_guard guard(lock_);
    running_ = {};
    finished_ = {};
    start_ = -1;
}

} // namespace gpu
