/*
 * Turns a finished label plan into the label states of one moment, and reports the plan as text.
 * For the frame's site time it finds the labels with a segment covering that time, computes
 * geometry for those, fills one state per label that has geometry, and then logs what appeared,
 * moved or went. The scratch lists are rebuilt on every call and work as parallel arrays, so their
 * entries must be added together. State objects are reused between calls, and the map of shown
 * labels carries over so that changes can be told from repeats.
 */
#include "space/SpaceLabelPlan.hpp"
#include "space/SpaceLabelPlanTables.hpp"

#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <cmath>

namespace space {

namespace {

// Does not clamp, so callers must pass a value from 0 to 1.
double statesSmoothstep(double x) { return x * x * (3 - 2 * x); }

/// 0 at the edges of [from, to], 1 from `ramp` seconds inside them.
double statesFade(double t, double from, double to, double ramp) {
    // Taking the smaller ramp lets one function fade both in and out. With a ramp of 0.6, a point
    // 0.3 s inside an edge gives 0.5, and a range only 0.6 s long peaks at 0.5.
    return std::min(statesSmoothstep(std::clamp((to - t) / ramp, 0.0, 1.0)),
                    statesSmoothstep(std::clamp((t - from) / ramp, 0.0, 1.0)));
}

} // namespace

// Blends neighbouring logs, which makes the distance change by ratio and not by difference. At t =
// 2.34 the index is 23.4, so samples 23 and 24 weigh 0.6 and 0.4.
double SpaceLabelPlan::dRef(double t) const {
    if (dRefLog_.empty()) return 1.495978707e11;
    const double x = std::clamp(10 * t, 0.0, static_cast<double>(dRefLog_.size() - 1));
    const auto k = static_cast<std::size_t>(x);
    // The last sample has no right neighbour; blending there would read past the end.
    if (k + 1 >= dRefLog_.size()) return std::exp(dRefLog_.back());
    const double f = x - static_cast<double>(k);
    return std::exp((1 - f) * dRefLog_[k] + f * dRefLog_[k + 1]);
}

// The returned reference is to a member that the next call overwrites.
const std::vector<overlay::LabelState>& SpaceLabelPlan::states(const data::SpaceFrameInput& input, bool descriptions) {
    const double t = input.siteTime;
    active_.clear();
    activeSegment_.clear();
    stateSlots_.clear();
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const auto& list = segments_[i];
        // Both ends are inclusive, so where two segments share an instant the earlier one in the
        // list wins.
        const auto seg = std::find_if(list.begin(), list.end(), [t](const Segment& s) { return s.t0 <= t && t <= s.t1; });
        if (seg == list.end()) continue;
        active_.push_back(static_cast<int>(i));
        activeSegment_.push_back(static_cast<int>(seg - list.begin()));
    }
    frameInto(input.tdb, input.camera, input.bodies, &active_, nullptr, geomScratch_);
    const double dR = dRef(t);
    std::size_t n = 0;
    for (std::size_t k = 0; k < active_.size(); ++k) {
        const auto i = static_cast<std::size_t>(active_[k]);
        // A label without geometry is skipped here, which is why n advances separately from k and
        // the states stay dense.
        if (!geomScratch_[i]) continue;
        if (n == states_.size()) states_.emplace_back();
        const Segment& seg = segments_[i][static_cast<std::size_t>(activeSegment_[k])];
        fillState(states_[n], active_[k], *geomScratch_[i], seg, t, dR, descriptions);
        // Pushed only for filled states, so that entry n is the slot of state n when the changes
        // are logged.
        stateSlots_.push_back(seg.slot);
        ++n;
    }
    // Drops states left from a call that showed more labels; logging must follow, since it walks
    // this list.
    states_.resize(n);
    logChanges(t);
    return states_;
}

void SpaceLabelPlan::fillState(overlay::LabelState& state, int i, const Geom& g, const Segment& seg, double t, double dR,
                               bool descriptions) const {
    const Spec& s = specs_[static_cast<std::size_t>(i)];
    const double near = nearness(i, g, dR);
    // Text shrinks with distance: nearness 0 gives 0.62 and nearness 1 gives full size.
    const double scale = near * 0.38 + 0.62;
    const platform::Rect r = rect(i, g, seg.slot, scale, seg.blurb);
    double blurbOpacity = 0;
    // Turning descriptions off only zeroes the opacity. Text size and placement still follow the
    // segment, so the name does not jump.
    if (descriptions)
        for (const auto& [p, q] : seg.blurbOn) blurbOpacity = std::max(blurbOpacity, statesFade(t, p, q, 0.7));
    state.id = s.id;
    state.name = s.name;
    // The state may have held another label last time, so a missing blurb has to be cleared
    // explicitly.
    if (seg.blurb && s.blurb)
        state.blurb = *s.blurb;
    else
        state.blurb.reset();
    state.anchor = g.point;
    state.anchorOpacity = statesFade(t, seg.t0, seg.t1, 0.6);
    state.dotScale = 1;
    // Relative to the anchor point, not to the screen.
    state.textOrigin = {r.minX() - g.point.x, r.minY() - g.point.y};
    state.textSize = seg.blurb ? s.fullSize : s.nameSize;
    // At nearness 0.5 the text has opacity 0.725, and a marker 0.616.
    state.textOpacity = (0.45 + 0.55 * near) * (s.kind == Kind::marker ? 0.85 : 1.0);
    state.alignTrailing = seg.slot == 1 || seg.slot == 4 || seg.slot == 5;
    state.leader = false;
    // A craft is drawn as a marker while its disc is under 2 pixels.
    const bool marked = s.kind == Kind::marker || (s.kind == Kind::craft && g.discPx < 2);
    state.anchorStyle = marked ? overlay::LabelState::AnchorStyle::marker : overlay::LabelState::AnchorStyle::none;
    state.textScale = scale;
    state.split = seg.blurb;
    state.blurbOpacity = blurbOpacity;
}

// The map is kept up to date even when logging is off, so switching it on later reports only real
// changes.
void SpaceLabelPlan::logChanges(double t) {
    const bool log = logEnabled();
    for (std::size_t n = 0; n < states_.size(); ++n) {
        const int slot = stateSlots_[n];
        const auto was = shown_.find(states_[n].id);
        if (was != shown_.end() && was->second == slot) continue;
        if (log)
            platform::Log::system(platform::stringf("LABELPLAN t=%.1f %s in (%s)%s", t, states_[n].id.c_str(),
                                                    slotNames[static_cast<std::size_t>(slot)],
                                                    was != shown_.end() ? " slot change" : ""));
        if (was != shown_.end())
            was->second = slot;
        else
            shown_.emplace(states_[n].id, slot);
    }
    for (auto it = shown_.begin(); it != shown_.end();) {
        const bool kept = std::any_of(states_.begin(), states_.end(), [&](const auto& s) { return s.id == it->first; });
        if (kept) {
            ++it;
            continue;
        }
        if (log) platform::Log::system(platform::stringf("LABELPLAN t=%.1f %s out", t, it->first.c_str()));
        // Erasing invalidates the iterator, so the walk goes on from the one returned.
        it = shown_.erase(it);
    }
}

std::string SpaceLabelPlan::formatSummary(const Tables& t, double sampleMs) const {
    int windows = 0, changes = 0;
    for (const auto& list : segments_) {
        windows += static_cast<int>(list.size());
        // A gap of up to 0.15 s counts as continuous, because samples lie 0.1 s apart; after 0.2 s
        // a new slot is a fresh appearance.
        for (std::size_t k = 1; k < list.size(); ++k)
            if (list[k].t0 - list[k - 1].t1 <= 0.15 && list[k].slot != list[k - 1].slot) ++changes;
    }
    // The floor avoids dividing by zero for a scene without duration.
    const double minutes = std::max(scene_->duration() / 60, 1e-6);
    int most = 0;
    double total = 0;
    std::vector<int> histogram(8, 0);
    for (const int c : t.count) {
        most = std::max(most, c);
        total += c;
        // The last bin collects samples with seven or more labels.
        ++histogram[static_cast<std::size_t>(std::min(c, 7))];
    }
    std::string bins;
    for (int k = 0; k < 8; ++k)
        bins += platform::stringf("%s%d:%.0f%%", k ? " " : "", k, 100.0 * histogram[static_cast<std::size_t>(k)] / t.L);
    return platform::stringf("site %s: %d labels, %d windows (%.1f/min), %d slot changes (%.2f/min, all at window "
                             "boundaries), visible max %d mean %.1f [%s], sampled in %.0f ms, planned in %.0f ms",
                             scene_->siteId().c_str(), static_cast<int>(specs_.size()), windows, windows / minutes,
                             changes, changes / minutes, most, total / t.L, bins.c_str(), sampleMs, buildMs_);
}

std::string SpaceLabelPlan::describe() const {
    std::string text = summary_;
    for (std::size_t i = 0; i < specs_.size(); ++i) {
        // The segment list can be shorter than the specs, so its size is checked before indexing.
        if (segments_.size() <= i || segments_[i].empty()) continue;
        text += "\n  " + specs_[i].id + ": ";
        for (std::size_t k = 0; k < segments_[i].size(); ++k) {
            const Segment& s = segments_[i][k];
            std::string tail;
            if (s.blurb) {
                tail = " blurb ";
                for (std::size_t b = 0; b < s.blurbOn.size(); ++b)
                    tail += platform::stringf("%s%.1f-%.1f", b ? "," : "", s.blurbOn[b].first, s.blurbOn[b].second);
            }
            text += platform::stringf("%s%.1f-%.1f %s%s", k ? "; " : "", s.t0, s.t1,
                                      slotNames[static_cast<std::size_t>(s.slot)], tail.c_str());
        }
    }
    return text;
}

} // namespace space
